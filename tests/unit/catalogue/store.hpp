// A scripted store on loopback: each request takes the next reply in order
// (a 500 once they run out) and is kept for inspection as JSON.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "http/client.hpp"
#include "json/json.hpp"
#include "platform/fakes.hpp"
#include "support/https_server.hpp"

namespace quillnest::catalogue_test {

inline constexpr const char* kDomain = "test-store.myshopify.com";

inline test::Reply json_reply(std::string body, int status = 200) {
    test::Reply r(status, std::move(body));
    r.header("Content-Type", "application/json");
    return r;
}

// {"data": <data>}
inline test::Reply data_reply(std::string data) { return json_reply("{\"data\":" + data + "}"); }

class ScriptedStore {
public:
    // Builds a reply from the request's parsed body.
    using Responder = std::function<test::Reply(const json::Value& body)>;

    ScriptedStore()
        : server_([this](const test::Request& r) { return next(r); },
                  test::ServerOptions::for_hosts({kDomain})) {}

    void push(test::Reply r) {
        push_responder([r = std::move(r)](const json::Value&) { return r; });
    }
    void push_data(std::string data) { push(data_reply(std::move(data))); }
    void push_responder(Responder f) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(f));
    }

    http::Routing routing() const { return {{server_.connect_to(kDomain)}, server_.ca_file()}; }

    // The posted bodies, parsed.
    std::vector<json::Value> bodies() const {
        std::vector<json::Value> out;
        for (const auto& r : server_.requests()) out.push_back(json::parse(r.body).value());
        return out;
    }
    std::vector<test::Request> requests() const { return server_.requests(); }

private:
    test::Reply next(const test::Request& request) {
        Responder f;
        {
            std::lock_guard lock(mutex_);
            if (replies_.empty()) return json_reply("{}", 500);
            f = std::move(replies_.front());
            replies_.pop_front();
        }
        auto body = json::parse(request.body);
        return f(body ? *body : json::Value());
    }

    std::mutex mutex_;
    std::deque<Responder> replies_;
    test::TestServer server_;
};

// Calls a command by name through the dispatcher, as the page does, with
// requests routed to `routing`; waits for the one answer.
class Dispatcher {
public:
    explicit Dispatcher(http::Routing routing) : services_{credentials_, folders_, notifier_, opener_, std::move(routing)} {}

    // `backstop`: how long before the call counts as hung (a failure, never a measure).
    core::call::Answer call(std::string_view name, const json::Value& args,
                            std::chrono::seconds backstop = std::chrono::seconds(60)) {
        auto promise = std::make_shared<std::promise<core::call::Answer>>();
        auto future = promise->get_future();
        auto answered = std::make_shared<std::atomic<int>>(0);
        const bool handled = app::invoke_handler(services_, name, args, [promise, answered](core::call::Answer a) {
            if (answered->fetch_add(1) == 0) promise->set_value(std::move(a));
        });
        if (!handled) return {false, "not handled"};
        if (future.wait_for(backstop) != std::future_status::ready) return {false, "timeout"};
        return future.get();
    }

    // The command for the test store, with further arguments written as
    // JSON members ("\"first\":5"), or none.
    core::call::Answer call_for_store(std::string_view name, std::string_view members) {
        std::string args = R"({"domain":"test-store.myshopify.com","token":"shpat_x")";
        if (!members.empty()) args += "," + std::string(members);
        return call(name, json::parse(args + "}").value());
    }

private:
    platform::FakeCredentialStore credentials_;
    platform::FakeFolders folders_{std::nullopt};
    platform::FakeNotifier notifier_;
    platform::FakeOpener opener_;
    core::call::Services services_;
};

}  // namespace quillnest::catalogue_test
