/*
 * Checks the two halves of passing large calls in pieces: arguments gathered chunk by chunk with
 * append and taken whole, and answers stored with keep and handed out slice by slice with give.
 * Both are keyed by call number, and both drop the oldest entry once their limit is passed.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/large_calls.hpp"

namespace quillnest::shell {
namespace {

TEST(LargeCalls, ArgumentsComeInOrderAndTheOldestUnfinishedCallsGo) {
    LargeCalls p;
    ASSERT_TRUE(p.append(1, 0, "{\"a\":"));
    ASSERT_TRUE(p.append(1, 1, "1}"));
    EXPECT_FALSE(p.append(1, 3, "x"));  // chunk 2 lost: the call is forgotten
    EXPECT_EQ(p.take(1, 2), std::nullopt);
    ASSERT_TRUE(p.append(2, 0, "stale"));
    ASSERT_TRUE(p.append(2, 0, "{}"));  // begun afresh
    EXPECT_EQ(p.take(2, 1), "{}");
    EXPECT_EQ(p.take(2, 1), std::nullopt);
    ASSERT_TRUE(p.append(3, 0, "{"));
    // take is told how many chunks to expect; one arrived where two were due, so nothing is given.
    EXPECT_EQ(p.take(3, 2), std::nullopt);  // its last chunk never came
    // Opens one call more than the limit, which pushes out call 10 and leaves call 11.
    for (std::uint64_t call = 10; call < 10 + LargeCalls::max_open + 1; ++call) ASSERT_TRUE(p.append(call, 0, "x"));
    EXPECT_EQ(p.take(10, 1), std::nullopt);
    EXPECT_EQ(p.take(11, 1), "x");
}

TEST(LargeCalls, AnswersAreCutBetweenCharactersAndGoOnceFetched) {
    LargeCalls p;
    const std::size_t n = LargeCalls::slice_bytes;
    const std::string euro = "\xe2\x82\xac";
    // The wire text is the kind's byte, then the JSON text.
    struct Case {
        bool ok;
        std::string json;
        std::vector<std::size_t> sizes;
    };
    // The kind byte counts towards a slice. With n - 2 letters it makes n - 1 bytes, so the
    // three-byte euro sign does not fit and moves whole to the next slice: sizes n - 1 and 3.
    const std::vector<Case> cases = {
        {true, "null", {5}},
        {false, "\"no\"", {5}},
        {true, std::string(n - 1, 'a'), {n}},
        {true, std::string(n - 2, 'a') + euro, {n - 1, 3}},
        {true, std::string(n - 3, 'a') + euro + "b", {n - 2, 4}},
        {true, std::string(2 * n, 'a'), {n, n, 1}},
    };
    std::uint64_t call = 1;
    for (const auto& c : cases) {
        ASSERT_EQ(p.keep(call, c.ok, c.json), c.sizes.size());
        std::string joined;
        for (std::size_t k = 0; k < c.sizes.size(); ++k) {
            auto slice = p.give(call, k);
            ASSERT_TRUE(slice);
            EXPECT_EQ(slice->size(), c.sizes[k]) << k;
            joined += *slice;
        }
        EXPECT_EQ(joined, (c.ok ? "1" : "0") + c.json);
        EXPECT_EQ(p.give(call, 0), std::nullopt);
        ++call;
    }
    for (std::uint64_t k = 100; k < 100 + LargeCalls::max_kept + 1; ++k) p.keep(k, true, std::to_string(k));
    EXPECT_EQ(p.give(100, 0), std::nullopt);
    // The leading 1 is the kind byte for a success, followed by the kept text "101".
    EXPECT_EQ(p.give(101, 0), "1101");
}

}  // namespace
}  // namespace quillnest::shell
