// A task still running when its caller lets go of the services (the window
// closing during a slow request) keeps them alive until it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/dispatcher.hpp"
#include "json/json.hpp"
#include "platform/fakes.hpp"
#include "support/https_server.hpp"

namespace app = quillnest::app;
namespace core = quillnest::core;
namespace json = quillnest::json;
namespace test = quillnest::test;
using namespace std::chrono_literals;

namespace {

struct HeldServices {
    quillnest::platform::FakeCredentialStore credentials;
    quillnest::platform::FakeFolders folders{std::nullopt};
    quillnest::platform::FakeNotifier notifier;
    quillnest::platform::FakeOpener opener;
    core::call::Services services{credentials, folders, notifier, opener};
};

TEST(TaskLifetime, ATaskHoldsTheServicesAfterTheirOwnerLetsGo) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    test::TestServer server(
        [released](const test::Request&) {
            released.wait();
            return test::Reply(200, R"({"data":{}})");
        },
        test::ServerOptions::for_hosts({"slow-store.myshopify.com"}));

    auto held = std::make_shared<HeldServices>();
    held->services.owner = held;
    held->services.routing = {{server.connect_to("slow-store.myshopify.com")}, server.ca_file()};
    std::weak_ptr<HeldServices> watch = held;

    std::promise<core::call::Answer> answered;
    auto answer = answered.get_future();
    const json::Value args = *json::parse(R"({"domain":"slow-store.myshopify.com","token":"shpat_x"})");
    ASSERT_TRUE(app::invoke_handler(held->services, "verify_store", args,
                                    [&answered](core::call::Answer a) { answered.set_value(std::move(a)); }));

    // The window closes: its reference goes while the request is still waiting.
    held.reset();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(watch.expired()) << "the blocked task lost its services";

    release.set_value();
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(answer.get().ok);  // the empty reply is no shop

    // Once the task's thread ends, nothing holds the services any more.
    for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
