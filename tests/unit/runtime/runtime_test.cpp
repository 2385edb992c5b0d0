/*
 * Runs small closures through `spawn` and checks what arrives at the delivery callback. Task
 * threads append results and their thread ids to an `Inbox` under its mutex, and the test thread
 * blocks in `wait_for` until enough have come. The tests read `items` without the lock, so they
 * must first wait for as many deliveries as they have spawned tasks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "runtime/runtime.hpp"

namespace quillnest::runtime {
namespace {

// Collects deliveries from task threads.
struct Inbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<Result, std::thread::id>> items;
};

// Shared with the task threads, which may still be unwinding after the test.
std::function<void(Result)> deliver_to(const std::shared_ptr<Inbox>& inbox) {
    return [inbox](Result r) {
        std::lock_guard lock(inbox->mutex);
        inbox->items.emplace_back(std::move(r), std::this_thread::get_id());
        inbox->cv.notify_all();
    };
}

void wait_for(Inbox& inbox, std::size_t n) {
    std::unique_lock lock(inbox.mutex);
    inbox.cv.wait(lock, [&] { return inbox.items.size() >= n; });
}

TEST(Spawn, ConcurrentTasksBothDeliverOnTheirOwnThreads) {
    auto box = std::make_shared<Inbox>();
    Inbox& inbox = *box;
    // Each body waits until the other has started: this only finishes when
    // the two run at the same time.
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    // The returned closure keeps `value` by copy but `m`, `cv` and `started` by reference, so the
    // test may not leave this scope before both bodies have returned.
    auto body = [&](std::string value) {
        return [&, value]() -> Result {
            std::unique_lock lock(m);
            ++started;
            cv.notify_all();
            cv.wait(lock, [&] { return started == 2; });
            return value;
        };
    };
    spawn(body("1"), deliver_to(box));
    spawn(body("{\"a\":2}"), deliver_to(box));
    wait_for(inbox, 2);

    std::vector<std::string> values;
    for (const auto& [r, id] : inbox.items) {
        ASSERT_TRUE(r.has_value());
        values.push_back(*r);
        EXPECT_NE(id, std::this_thread::get_id());
    }
    // Either task may deliver first, so the values are sorted before they are compared.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"1", "{\"a\":2}"}));
    EXPECT_NE(inbox.items[0].second, inbox.items[1].second);
}

TEST(Spawn, ThrownBodiesAndErrorsArriveAsErrorResults) {
    auto box = std::make_shared<Inbox>();
    Inbox& inbox = *box;
    spawn([]() -> Result { throw std::runtime_error("disk \"full\""); }, deliver_to(box));
    // Waiting after each spawn fixes the order of arrival, so the indexes 0, 1 and 2 below match
    // the order of the spawns.
    wait_for(inbox, 1);
    spawn([]() -> Result { throw 42; }, deliver_to(box));
    wait_for(inbox, 2);
    spawn([]() -> Result { return std::unexpected(std::string("\"Bulk operation not found\"")); }, deliver_to(box));
    wait_for(inbox, 3);

    // The exception text is put into a JSON string, which escapes its inner quotes. An error that
    // the body returns itself, as in the third task, arrives unchanged and is not encoded again.
    EXPECT_EQ(inbox.items[0].first, std::unexpected(std::string("\"task failed: disk \\\"full\\\"\"")));
    EXPECT_EQ(inbox.items[1].first, std::unexpected(std::string("\"task failed: unknown exception\"")));
    EXPECT_EQ(inbox.items[2].first, std::unexpected(std::string("\"Bulk operation not found\"")));
}

}  // namespace
}  // namespace quillnest::runtime
