// How far a store read has got, as read_progress answers the page: its
// counts, and once it turns to one bulk query the minutes after which that
// query is given up; a read that tells nothing keeps the record's first shape.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillnest::core::progress
