// How far a store read has got, as read_progress answers the page: its
// counts, once it turns to one bulk query the minutes after which that
// query is given up, and while its store's requests wait for the bucket the
// seconds left; a read that tells nothing keeps the record's first shape.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/progress.hpp"
#include "json/record.hpp"

namespace quillnest::core::progress {
namespace {

TEST(ReadProgressBoard, CountsThenTheBulkQuerysBound) {
    Board board;
    {
        Scope read(board, std::string("products-1"));
        read.report()(120, 400);
        EXPECT_EQ(json::encode(*board.find("products-1")), R"({"done":120,"total":400})");
        read.bulk_notice()(10);
        read.report()(130, 400);
        EXPECT_EQ(json::encode(*board.find("products-1")), R"({"done":130,"total":400,"bulkMinutes":10})");
    }
    // Ended, and a read without an id reports nowhere.
    EXPECT_FALSE(board.find("products-1"));
    Scope unnamed(board, std::nullopt);
    EXPECT_FALSE(unnamed.report());
    EXPECT_FALSE(unnamed.bulk_notice());
}

TEST(ReadProgressBoard, TellsWhileItsStoreWaitsForTheBucket) {
    std::chrono::steady_clock::time_point at{};
    const auto pacer = std::make_shared<pacing::Pacer>(pacing::Clock{[&] { return at; }, [](pacing::Seconds) {}});
    Board board;
    Scope read(board, std::string("preview-1"), pacer);
    EXPECT_EQ(json::encode(*board.find("preview-1")), R"({"done":0,"total":0})");

    pacer->count_wait(pacing::Seconds(12.2));
    EXPECT_EQ(json::encode(*board.find("preview-1")), R"({"done":0,"total":0,"bucketWait":13})");
    // A shorter wait begun later does not shorten the one under way.
    at += std::chrono::seconds(2);
    pacer->count_wait(pacing::Seconds(1));
    EXPECT_EQ(board.find("preview-1")->bucketWait, 11u);
    at += std::chrono::milliseconds(10200);
    EXPECT_EQ(json::encode(*board.find("preview-1")), R"({"done":0,"total":0})");
}

}  // namespace
}  // namespace quillnest::core::progress
