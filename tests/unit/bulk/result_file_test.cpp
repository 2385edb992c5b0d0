#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "bulk/bulk_result_file.hpp"

namespace brf = quillnest::bulk::bulk_result_file;

namespace {

brf::ChunkSource pieces(std::vector<std::string> chunks) {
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
        if (!line || !*line) break;
        out.emplace_back(**line);
    }
    return out;
}

TEST(LineBuffer, TakeLineBytesCountsTheLineFeedAndKeepsTheRest) {
    brf::LineBuffer buffer;
    buffer.append("ab\ncd");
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
        if (calls++ == 0) return std::string("one\ntw");
        return std::unexpected(quillnest::http::Error{"Connection reset"});
    });
    EXPECT_EQ(broken.next_line().value(), "one");
    auto failed = broken.next_line();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Connection reset");
}

}  // namespace
