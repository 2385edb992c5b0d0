// What the store-connection tests share: the fake platform services, a
// loopback HTTPS server standing in for the store hosts, and log helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "platform/fakes.hpp"
#include "support/https_server.hpp"

namespace quillnest::test {

inline constexpr const char* kStoreHost = "test-store.myshopify.com";
inline constexpr const char* kCustomHost = "shop.example.com";
inline constexpr const char* kSecretToken = "shpat_0123456789abcdef_secret";

struct FakeServices {
    platform::FakeCredentialStore credentials;
    platform::FakeFolders folders{std::nullopt};
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    core::call::Services services{credentials, folders, notifier, opener};
};

// Every store host of the tests reaches one server.
struct StoreHosts : FakeServices {
    explicit StoreHosts(Handler handler)
        : server(std::move(handler), ServerOptions::for_hosts({kStoreHost, kCustomHost, "other-store.myshopify.com"})) {
        services.routing.ca_file = server.ca_file();
        for (const char* host : {kStoreHost, kCustomHost, "other-store.myshopify.com"})
            services.routing.connect_to.push_back(server.connect_to(host));
    }
    TestServer server;
};

inline Reply json_reply(int status, std::string body) {
    return Reply(status, std::move(body)).header("Content-Type", "application/json; charset=utf-8");
}

// "host target" of each request, in order.
inline std::vector<std::string> visits(const TestServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.header("host").value_or("?") + r.target);
    return out;
}

// Messages of the events of one target, in order.
inline std::vector<std::string> messages(const log::Capture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& e : capture.events())
        if (e.target == target) out.push_back(e.message);
    return out;
}

// The first event with this message.
inline std::optional<log::CapturedEvent> event(const log::Capture& capture, std::string_view message) {
    for (auto& e : capture.events())
        if (e.message == message) return e;
    return std::nullopt;
}

inline std::string text_field(const std::optional<log::CapturedEvent>& e, std::string_view name) {
    if (!e) return "<no event>";
    const log::Value* v = e->find(name);
    if (!v) return "<no field>";
    if (auto* s = std::get_if<std::string>(v)) return *s;
    if (auto* d = std::get_if<log::Display>(v)) return d->text;
    if (auto* u = std::get_if<std::uint64_t>(v)) return std::to_string(*u);
    if (auto* i = std::get_if<std::int64_t>(v)) return std::to_string(*i);
    return "<other>";
}

}  // namespace quillnest::test
