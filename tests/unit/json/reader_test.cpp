/*
 * Pins the JSON parser and writer down to exact text, so a changed message, column, number kind or
 * spelling fails a test. The failure tests send raw text through one helper that turns the parse
 * result into a string, and compare that with the expected message. The value tests look into the
 * parsed tree for number kinds and undone escapes. The writer tests parse canonical text and write
 * it back, which needs both halves to agree on key order, escapes and number form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json.hpp"

namespace json = quillnest::json;

namespace {

// Turns success into a marker string, so a text that parses when it should not shows up as an
// ordinary mismatch; asking a successful result for its error would not be valid.
std::string failure(std::string_view text) {
    auto r = json::parse(text);
    if (r) return "<parsed>";
    return r.error().display();
}

// The strings are built from C literals, so a case text ends at its first NUL byte.
struct SyntaxCase {
    std::string text;
    std::string error;
};

TEST(JsonReader, SyntaxFailuresCarryTheirTextAndPosition) {
    const SyntaxCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"<html><body>Bad gateway</body></html>", "expected value at line 1 column 1"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"{\"a\":1}{}", "trailing characters at line 1 column 8"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[,1]", "expected value at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01z\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"tab\there\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        // Lines count from 1; the column is the byte count up to the stopping character.
        {"{\n  \"a\": 1,\n  \"b\": tru\n}", "expected ident at line 4 column 0"},
        {"{\n  \"a\": 1,\n  \"b\": x\n}", "expected value at line 3 column 8"},
        {"[1]\n\nx", "trailing characters at line 3 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.error) << "input: " << c.text;
}

// Each text is properly closed, so depth is the one thing that can fail. The 128th `[` is byte
// 128. Each `{"a":` takes 5 bytes, so the 128th `{` is byte 127 * 5 + 1 = 636, which is what 128 *
// 5 - 4 gives.
TEST(JsonReader, NestingLimitIs127Levels) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(json::parse(ok).has_value());
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(failure(deep), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    objects += "1" + std::string(128, '}');
    EXPECT_EQ(failure(objects), "recursion limit exceeded at line 1 column " + std::to_string(128 * 5 - 4));
}

TEST(JsonReader, NumbersKeepTheirKind) {
    struct NumberCase {
        const char* text;
        json::Value::value_t kind;
    };
    using K = json::Value::value_t;
    // Pairs of neighbours mark each boundary: 18446744073709551615 fits an unsigned 64-bit integer
    // and one more becomes a float, and likewise at the signed minimum. A fraction or an exponent
    // makes a float even when the value is whole. `-0` is a float because an integer has no
    // negative zero.
    const NumberCase cases[] = {
        {"0", K::number_unsigned},
        {"18446744073709551615", K::number_unsigned},
        {"18446744073709551616", K::number_float},
        {"-1", K::number_integer},
        {"-9223372036854775808", K::number_integer},
        {"-9223372036854775809", K::number_float},
        {"-0", K::number_float},
        {"12.0", K::number_float},
        {"1e3", K::number_float},
        {"1E-2", K::number_float},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->type(), c.kind) << c.text;
    }
    EXPECT_EQ(json::parse("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(json::parse("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
    // The sign bit is read directly because -0.0 == 0.0 holds, so an equality check would miss a
    // lost sign.
    EXPECT_TRUE(std::signbit(json::parse("-0")->get<double>()));
    // A number too small for a double becomes zero, while one too large, such as 1e400, is
    // refused.
    EXPECT_EQ(json::parse("1e-400")->get<double>(), 0.0);
    // These comparisons are exact, without tolerance: the parser has to round to the same double
    // as the compiler does for the same digits.
    EXPECT_EQ(json::parse("0.1")->get<double>(), 0.1);
    EXPECT_EQ(json::parse("2.2250738585072014e-308")->get<double>(), 2.2250738585072014e-308);
}

TEST(JsonReader, ObjectsAreOrderedByKeyAndTheLastDuplicateWins) {
    auto v = json::parse(R"({"b":1,"a":2,"b":3,"A":4,"é":5})");
    ASSERT_TRUE(v);
    // Order is by byte value: `A` is 0x41, `a` 0x61, `b` 0x62, and `é` starts with 0xC3 in UTF-8.
    // The repeated `b` appears once, with 3.
    EXPECT_EQ(json::write(*v), R"({"A":4,"a":2,"b":3,"é":5})");
}

TEST(JsonReader, EscapesAreUndone) {
    auto v = json::parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20ac", "\ud83d\ude00", "plain é"])");
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ((*v)[0], "\"\\/\b\f\n\r\t");
    EXPECT_EQ((*v)[1], "é€");
    // The two escapes form one surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
    // four bytes in UTF-8.
    EXPECT_EQ((*v)[2], "\xF0\x9F\x98\x80");
    EXPECT_EQ((*v)[3], "plain é");
}

TEST(JsonWriter, NumberText) {
    struct Case {
        double x;
        const char* text;
    };
    // Whole values keep a `.0` so that they read back as floats and not as integers. The rows on
    // either side of a switch fix where exponents begin: 9999999999999998.0 is written out but
    // 1e16 is not, and 0.00001 is written out but 1e-6 is not.
    const Case cases[] = {
        {12.0, "12.0"},        {1.5, "1.5"},
        {1e21, "1e21"},        {-1e-6, "-1e-6"},
        {1e16, "1e16"},        {1.5e-7, "1.5e-7"},
        {0.00001, "0.00001"},  {9999999999999998.0, "9999999999999998.0"},
        {0.1, "0.1"},          {-0.0, "-0.0"},
        {0.0, "0.0"},          {100.0, "100.0"},
        {1e15, "1000000000000000.0"}, {123.456, "123.456"},
        {1.2345678901234568e17, "1.2345678901234568e17"}, {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"}, {0.000123, "0.000123"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::number_text(c.x), c.text);
}

TEST(JsonWriter, CompactFormRoundTrips) {
    // These texts have no spaces, sorted keys and numbers in the writer's own form, so writing the
    // parsed value must give the same bytes. A new row has to meet the same conditions.
    const char* canonical[] = {
        R"({"a":[1,-2,3.5,true,false,null],"b":{"c":"d"}})",
        R"(["\"\\\n\r\t\b\f\u0001\u001f","é/€"])",
        R"({"":{},"x":[]})",
        R"([18446744073709551615,-9223372036854775808,12.0,1e21])",
    };
    for (const char* c : canonical) {
        auto v = json::parse(c);
        ASSERT_TRUE(v) << c;
        EXPECT_EQ(json::write(*v), c);
    }
    EXPECT_EQ(json::write(*json::parse(" { \"b\" : 1 ,\n \"a\" : [ 1.50 , 1E2 ] } ")), R"({"a":[1.5,100.0],"b":1})");
    // The byte 0x7F passes through as it is, unlike the control characters below 0x20, which are
    // escaped.
    EXPECT_EQ(json::quote("say \"hi\"\\\x7f"), "\"say \\\"hi\\\"\\\\\x7f\"");
}

}  // namespace
