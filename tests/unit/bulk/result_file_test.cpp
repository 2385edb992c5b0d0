/*
 * Scripted chunk sources feed the line splitter of a result file, and the tests check which lines
 * come out. A source hands out strings until it returns nullopt for the end or an error. One
 * helper turns a list of pieces into such a source and another drains a reader into a list, so a
 * test can vary where the chunks split and compare whole results. The later tests step a reader by
 * hand to check failures, the length bound and the peak memory.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "bulk/bulk_result_file.hpp"
#include "support/line_bound.hpp"

namespace brf = quillnest::bulk::bulk_result_file;

namespace {

brf::ChunkSource pieces(std::vector<std::string> chunks) {
    // The queue is shared, so copies of the returned callable drain one sequence. Once empty, it
    // answers nullopt however often it is asked.
    auto queue = std::make_shared<std::deque<std::string>>(chunks.begin(), chunks.end());
    return [queue]() -> std::expected<std::optional<std::string>, quillnest::http::Error> {
        if (queue->empty()) return std::nullopt;
        std::string next = std::move(queue->front());
        queue->pop_front();
        return next;
    };
}

std::vector<std::string> all_lines(brf::LineReader reader) {
    std::vector<std::string> out;
    while (true) {
        auto line = reader.next_line();
        EXPECT_TRUE(line);
        // A failed result must be tested before it is dereferenced; an empty optional inside a
        // good result is the normal end. EXPECT_TRUE does not stop the loop, so this break has to.
        if (!line || !*line) break;
        EXPECT_FALSE((*line)->too_long);
        out.emplace_back((*line)->text);
    }
    return out;
}

TEST(LineBuffer, TakeLineBytesCountsTheLineFeedAndKeepsTheRest) {
    brf::LineBuffer buffer;
    buffer.append("ab\ncd");
    // The length includes the line feed, so "ab\n" gives 3. Zero means that no whole line is
    // buffered yet, as with "cd" below.
    EXPECT_EQ(buffer.line_length(), 3u);
    EXPECT_EQ(brf::take_line_bytes(buffer, 0), "");
    EXPECT_EQ(buffer.unread(), "ab\ncd");
    EXPECT_EQ(brf::take_line_bytes(buffer, 3), "ab\n");
    EXPECT_EQ(buffer.unread(), "cd");
    EXPECT_EQ(buffer.line_length(), 0u);
    buffer.append("e\n\nf");
    EXPECT_EQ(buffer.line_length(), 4u);
    EXPECT_EQ(brf::take_line_bytes(buffer, 4), "cde\n");
    EXPECT_EQ(buffer.line_length(), 1u);
    EXPECT_EQ(brf::take_line_bytes(buffer, 1), "\n");
    EXPECT_EQ(brf::take_line_bytes(buffer, buffer.size()), "f");
    EXPECT_TRUE(buffer.empty());
}

TEST(LineReader, SameLinesWhereverTheChunksSplit) {
    const std::string body = "{\"a\":1}\r\n\n  \n{\"b\":\"\xC3\xA9\"}\n\xFF\xFE\nlast";
    const std::vector<std::string> expected = {"{\"a\":1}\r", "", "  ", "{\"b\":\"\xC3\xA9\"}", "\xFF\xFE", "last"};
    EXPECT_EQ(all_lines(brf::LineReader(pieces({body}))), expected);
    // When j equals i the middle piece is empty, so an empty chunk must not pass for the end.
    // Other splits cut the two bytes of the accented letter apart.
    for (std::size_t i = 1; i < body.size(); ++i) {
        for (std::size_t j = i; j < body.size(); ++j) {
            auto got = all_lines(brf::LineReader(pieces({body.substr(0, i), body.substr(i, j - i), body.substr(j)})));
            ASSERT_EQ(got, expected) << i << " " << j;
        }
    }
    // One byte at a time.
    std::vector<std::string> bytes;
    for (char c : body) bytes.emplace_back(1, c);
    EXPECT_EQ(all_lines(brf::LineReader(pieces(bytes))), expected);
}

TEST(LineReader, EndsAndBreaksOff) {
    EXPECT_TRUE(all_lines(brf::LineReader(pieces({}))).empty());
    EXPECT_EQ(all_lines(brf::LineReader(pieces({"a\n"}))), std::vector<std::string>{"a"});
    EXPECT_EQ(all_lines(brf::LineReader(pieces({"\n"}))), std::vector<std::string>{""});

    int calls = 0;
    brf::LineReader broken([&]() -> std::expected<std::optional<std::string>, quillnest::http::Error> {
        // "tw" is still unfinished when the source fails, so the next call must give the error and
        // not "tw" as a last line.
        if (calls++ == 0) return std::string("one\ntw");
        return std::unexpected(quillnest::http::Error{"Connection reset"});
    });
    EXPECT_EQ(broken.next_line().value()->text, "one");
    auto failed = broken.next_line();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Connection reset");
}

TEST(LineReader, LineLongerThanTheBoundIsDroppedWithoutBeingHeld) {
    // A line of 70 pieces of a 64th of the bound, made as they are asked for.
    const std::size_t bound = quillnest::test::line_bound();
    const std::string piece(bound / 64, 'x');
    for (const bool ends : {true, false}) {
        int served = 0;
        auto source = [&]() -> std::expected<std::optional<std::string>, quillnest::http::Error> {
            ++served;
            if (served == 1) return std::string("{\"a\":1}\n") + piece;
            if (served <= 70) return piece;
            if (served == 71 && ends) return std::string("tail\n{\"b\":2}\n");
            if (served == 71) return std::string("tail");
            return std::nullopt;
        };
        brf::LineReader reader(source, bound);
        EXPECT_EQ(reader.next_line().value()->text, "{\"a\":1}");
        auto long_line = reader.next_line();
        ASSERT_TRUE(long_line && *long_line);
        EXPECT_TRUE((*long_line)->too_long);
        EXPECT_EQ((*long_line)->text, "");
        if (ends) {
            auto next = reader.next_line();
            ASSERT_TRUE(next && *next);
            EXPECT_EQ((*next)->text, "{\"b\":2}");
            EXPECT_FALSE((*next)->too_long);
        }
        EXPECT_FALSE(reader.next_line().value().has_value());
        // That is 70 pieces, the tail and one nullopt: the long line is read through to its end,
        // and the source is not asked again after it.
        EXPECT_EQ(served, 72);
        EXPECT_LE(reader.peak_bytes(), bound + 2 * piece.size());
    }
    // A line of exactly the bound is read whole.
    const std::string full(bound, 'y');
    // The line feed does not count towards the bound.
    brf::LineReader at_limit(pieces({full.substr(0, 100), full.substr(100) + "\nz"}), bound);
    auto whole = at_limit.next_line();
    ASSERT_TRUE(whole && *whole);
    EXPECT_FALSE((*whole)->too_long);
    EXPECT_EQ((*whole)->text.size(), bound);
    EXPECT_EQ(at_limit.next_line().value()->text, "z");
    EXPECT_EQ(brf::overlong_line_text(7), "line 7 is longer than 64 MiB");
}

}  // namespace
