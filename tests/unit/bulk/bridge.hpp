// Calls commands through the dispatcher, as the page does, and waits.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "http/client.hpp"
#include "json/json.hpp"
#include "platform/fakes.hpp"

namespace quillnest::test {

// Gives a test a blocking call over a dispatcher that answers through a callback, using fake
// platform services and the routing passed in.
struct Bridge {
    explicit Bridge(const http::Routing& routing) { services.routing = routing; }
    core::call::Answer call(std::string_view name, const json::Value& args) {
        // The callback shares ownership of the promise, so an answer that comes after the
        // 60-second wait has given up still finds it alive.
        auto promise = std::make_shared<std::promise<core::call::Answer>>();
        auto future = promise->get_future();
        EXPECT_TRUE(app::invoke_handler(services, name, args,
                                        [promise](core::call::Answer a) { promise->set_value(std::move(a)); }));
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "\"timeout\""};
        return future.get();
    }
    platform::FakeCredentialStore credentials;
    platform::FakeFolders folders{std::nullopt};
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    // Built from the four fakes above, so it must stay below them: members are initialized in
    // declaration order.
    core::call::Services services{credentials, folders, notifier, opener};
};

}  // namespace quillnest::test
