// Calls commands through the dispatcher, as the page does, and waits.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "json/json.hpp"
#include "lib.hpp"
#include "platform/fakes.hpp"

namespace quillnest::test {

struct Bridge {
    explicit Bridge(const http::Routing& routing) { services.routing = routing; }
    lib::Answer call(std::string_view name, const json::Value& args) {
        auto promise = std::make_shared<std::promise<lib::Answer>>();
        auto future = promise->get_future();
        EXPECT_TRUE(lib::invoke_handler(services, name, args,
                                        [promise](lib::Answer a) { promise->set_value(std::move(a)); }));
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "\"timeout\""};
        return future.get();
    }
    platform::FakeCredentialStore credentials;
    platform::FakeFolders folders{std::nullopt};
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    lib::Services services{credentials, folders, notifier, opener};
};

}  // namespace quillnest::test
