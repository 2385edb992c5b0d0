#include "log/line_queue.hpp"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using quillnest::log::detail::LineQueue;
using quillnest::log::detail::QueuedLine;

TEST(LineQueue, FullQueueDropsInsteadOfWaiting) {
    std::promise<void> writer_busy;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::string> written;  // writer thread only until close() has joined it
    bool first = true;
    LineQueue queue(2, [&](std::vector<QueuedLine>& batch) {
        for (auto& l : batch) written.push_back(l.text);
        if (first) {
            first = false;
            writer_busy.set_value();
            released.wait();  // a writer stuck on a slow disk
        }
    });

    ASSERT_TRUE(queue.push({"h", "a"}));
    writer_busy.get_future().wait();  // "a" is off the queue, the writer is stuck
    EXPECT_TRUE(queue.push({"h", "b"}));
    EXPECT_TRUE(queue.push({"h", "c"}));
    EXPECT_FALSE(queue.push({"h", "d"}));  // full: returns at once
    EXPECT_FALSE(queue.push({"h", "e"}));
    EXPECT_EQ(queue.dropped(), 2u);

    release.set_value();
    queue.close();  // writes what is still queued, then joins
    EXPECT_EQ(written, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(queue.push({"h", "late"}));
    EXPECT_EQ(queue.dropped(), 3u);
    queue.close();  // closing twice is harmless
}

TEST(LineQueue, BurstKeepsOrderAndCountsEveryLine) {
    std::vector<std::string> written;
    constexpr int kLines = 2000;
    int accepted = 0;
    {
        LineQueue queue(16, [&](std::vector<QueuedLine>& batch) {
            for (auto& l : batch) written.push_back(l.text);
        });
        for (int i = 0; i < kLines; ++i) accepted += queue.push({"h", std::to_string(i)}) ? 1 : 0;
        queue.close();
        EXPECT_EQ(queue.dropped() + static_cast<std::uint64_t>(accepted), static_cast<std::uint64_t>(kLines));
    }
    ASSERT_EQ(written.size(), static_cast<std::size_t>(accepted));
    for (std::size_t i = 1; i < written.size(); ++i) EXPECT_LT(std::stoi(written[i - 1]), std::stoi(written[i]));
}

}  // namespace
