// The member scan: where each top-level value of an object's text lies,
// without a tree of the whole text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/members.hpp"

namespace quillnest::json {
namespace {

TEST(Members, FindsEachValueAsItStands) {
    const std::string text = R"( {"cmd" : "plan", "args": {"rows" : [["a\"b", "\u00e9"]]}, "n":1, "n" : [2] } )";
    auto m = Members::scan(text);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->find("cmd"), R"("plan")");
    EXPECT_EQ(m->find("args"), R"({"rows" : [["a\"b", "\u00e9"]]})");
    EXPECT_EQ(m->find("n"), "[2]");  // a repeated key keeps its last value, and the first repeat is told
    ASSERT_TRUE(m->repeated());
    EXPECT_EQ(m->repeated()->key, "n");
    EXPECT_EQ(m->repeated()->error.display(), "duplicate field `n` at line 1 column 70");
    EXPECT_EQ(m->find("none"), std::nullopt);
    EXPECT_EQ(m->decode<std::string>(*m->find("cmd")), "plan");
}

TEST(Members, RefusesWhatTheFullParseRefuses) {
    for (const char* text : {"", R"({"a":1,})", R"({"a":[1,]})", R"({"a":1} x)", R"({"a":)", "{\"a\":\"\xff\"}",
                             R"({"a" 1})"}) {
        EXPECT_FALSE(Members::scan(text)) << text;
        EXPECT_FALSE(parse(text)) << text;
    }
    // Only an object has members.
    for (const char* text : {"[1]", "\"x\"", "null"}) EXPECT_FALSE(Members::scan(text)) << text;
}

// A key named twice inside a member's value, at any depth, is told as that
// member's, placed in the whole text; the first in the text is told.
TEST(Members, TellsAKeyNamedTwiceAtAnyLevel) {
    struct Case {
        const char* text;
        std::optional<std::string> member;
        const char* error = "";
    };
    const Case cases[] = {
        {R"({"a":{"b":1,"b":2}})", "a", "duplicate field `b` at line 1 column 15"},
        {R"({"c":[{"d":1},{"d":1,"e":[{"f":{"g":0,"g":0}}]}]})", "c", "duplicate field `g` at line 1 column 41"},
        // Escapes are read: "\u0062" is "b".
        {R"({"a":{"b":1,"\u0062":2}})", "a", "duplicate field `b` at line 1 column 20"},
        {"{\"a\":{\"b\":1,\n  \"b\" :2}}", "a", "duplicate field `b` at line 2 column 6"},
        {R"({"a":{"b":1,"b":2},"a":3})", "a", "duplicate field `b` at line 1 column 15"},
        {R"({"x":1,"x":2,"a":{"b":1,"b":2}})", "x", "duplicate field `x` at line 1 column 10"},
        // Each object has keys of its own; only one object's own repeat counts.
        {R"({"a":[{"b":1},{"b":2}],"c":{"b":{"b":1}},"d":"{\"b\":1,\"b\":2}"})", std::nullopt},
        // Past the 16 keys kept as a list.
        {R"({"m":{"k1":1,"k2":1,"k3":1,"k4":1,"k5":1,"k6":1,"k7":1,"k8":1,"k9":1,"k10":1,"k11":1,"k12":1,"k13":1,"k14":1,"k15":1,"k16":1,"k17":1,"k18":1,"k2":1}})",
         "m", "duplicate field `k2` at line 1 column 145"},
        {R"({"m":{"k1":1,"k2":1,"k3":1,"k4":1,"k5":1,"k6":1,"k7":1,"k8":1,"k9":1,"k10":1,"k11":1,"k12":1,"k13":1,"k14":1,"k15":1,"k16":1,"k17":1,"k18":1}})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = Members::scan(c.text);
        ASSERT_TRUE(m) << c.text;
        ASSERT_EQ(m->repeated().has_value(), c.member.has_value()) << c.text;
        if (!c.member) continue;
        EXPECT_EQ(m->repeated()->key, *c.member) << c.text;
        EXPECT_EQ(m->repeated()->error.display(), c.error) << c.text;
    }
    // The member read by its own reader is not searched.
    auto m = Members::scan(R"({"rows":{"b":1,"b":2}})", "rows", [](Reader& r) { return r.skip_value().has_value(); });
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->repeated());
}

// A decoding failure of one value is placed in the whole text.
TEST(Members, PlacesAValuesErrorInTheText) {
    const std::string text = "{\"a\": 1,\n  \"b\": [1, \"x\"]}";
    auto m = Members::scan(text);
    ASSERT_TRUE(m);
    auto b = m->decode<std::vector<int>>(*m->find("b"));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().line, 2u);
    auto whole = decode<std::vector<int>>(std::string_view("[1, \"x\"]"));
    ASSERT_FALSE(whole);
    EXPECT_EQ(b.error().column, whole.error().column + 7);  // "  \"b\": " stands before the value
}

// The reader of one key's value takes part in the scan; when it cannot read
// the value, the text is scanned again plainly.
TEST(Members, OneKeysValueReadByTheCaller) {
    const std::string text = R"({"rows":[["a"],["b"]],"x":true})";
    int calls = 0;
    auto m = Members::scan(text, "rows", [&](Reader& r) {
        ++calls;
        return r.skip_value().has_value();
    });
    ASSERT_TRUE(m);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(m->find("rows"), R"([["a"],["b"]])");
    EXPECT_EQ(m->find("x"), "true");

    calls = 0;
    auto again = Members::scan(text, "rows", [&](Reader& r) {
        ++calls;
        r.eat();
        return false;
    });
    ASSERT_TRUE(again);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(again->find("rows"), R"([["a"],["b"]])");
}

}  // namespace
}  // namespace quillnest::json
