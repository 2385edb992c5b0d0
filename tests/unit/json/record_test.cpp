/*
 * Checks how JSON text and parsed values are decoded into plain structs and encoded back, driven
 * by a compile-time field list for each struct. The structs come first, then the specialisations
 * that list their fields, then the tests that decode through those lists. Decoding from text
 * reports a position, while decoding from a parsed value gives a message without one. The failure
 * tables compare whole messages, so wording and column are both fixed. The same field order
 * governs object output and the array form, where values are matched by place.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace json = quillnest::json;

namespace {

struct Count {
    // Unsigned on purpose of the tests: -1 has to fail as an invalid value, while the largest
    // 64-bit value must decode unchanged.
    std::uint64_t count = 0;
};
struct Problem {
    std::string message;
};
struct Complaint {
    // The optional covers a missing key and null alike; once a list is given, each element must be
    // a string.
    std::optional<std::vector<std::string>> field;
    std::string message;
};
struct Envelope {
    // A null `data` leaves this empty rather than holding a null value, so has_value() tells
    // whether there was real data.
    std::optional<json::Value> data;
    std::optional<std::vector<Problem>> errors;
};
struct Label {
    std::string gid;
    std::optional<std::string> handle;
    std::string displayName;
};
struct Pair {
    std::string id;
    // The non-zero start value lets a test tell an element that was left out, giving 7, from one
    // that was decoded.
    std::int64_t n = 7;
    std::optional<std::string> note;
};
struct Meta {
    std::string k;
    std::optional<std::string> rt;
    std::optional<bool> v;
    std::int64_t n = 0;
};

}  // namespace

// The specialisations stand outside the unnamed namespace because a template may be specialised
// only in a scope that encloses it. They must also come before the first decode or encode of their
// type, which would otherwise instantiate the primary template.
template <>
struct json::Record<Count> {
    // The name is the one printed in messages such as "expected struct Count with 1 element"; the
    // number there comes from the field list.
    static constexpr std::string_view name = "Count";
    static constexpr auto fields = std::tuple{json::field("count", &Count::count)};
};
template <>
struct json::Record<Problem> {
    static constexpr std::string_view name = "Problem";
    static constexpr auto fields = std::tuple{json::field("message", &Problem::message)};
};
template <>
struct json::Record<Complaint> {
    static constexpr std::string_view name = "Complaint";
    static constexpr auto fields = std::tuple{json::field("field", &Complaint::field),
                                              json::field("message", &Complaint::message)};
};
template <>
struct json::Record<Envelope> {
    static constexpr std::string_view name = "Envelope";
    // Order matters: in `[{"a":1},[{"message":"p"}]]` the first element becomes data and the
    // second errors.
    static constexpr auto fields = std::tuple{json::field("data", &Envelope::data),
                                              json::field("errors", &Envelope::errors)};
};
template <>
struct json::Record<Label> {
    static constexpr std::string_view name = "Label";
    // With field_default a missing key leaves the member at its initial value, but a null is still
    // refused because the member is a plain string. The optional handle may be missing or null.
    static constexpr auto fields = std::tuple{json::field("gid", &Label::gid), json::field("handle", &Label::handle),
                                              json::field_default("displayName", &Label::displayName)};
};
template <>
struct json::Record<Pair> {
    static constexpr std::string_view name = "Pair";
    static constexpr auto fields = std::tuple{json::field("id", &Pair::id), json::field_default("n", &Pair::n),
                                              json::field("note", &Pair::note)};
    // Lets an array stop after the id. Without this constant an array must supply each listed
    // field, even the optional ones.
    static constexpr std::size_t min_elements = 1;
};
template <>
struct json::Record<Meta> {
    static constexpr std::string_view name = "Meta";
    // field_omit drops the key from the output when the optional is empty; an empty optional
    // listed with plain field is written as null.
    static constexpr auto fields = std::tuple{json::field("k", &Meta::k), json::field_omit("rt", &Meta::rt),
                                              json::field_omit("v", &Meta::v), json::field("n", &Meta::n)};
};

namespace {

// The type must be named by the caller, since it can't be deduced from the text. Success becomes a
// marker string, so an unexpected decode shows as a mismatch.
template <class T>
std::string decode_failure(std::string_view text) {
    auto r = json::decode<T>(text);
    return r ? "<decoded>" : r.error().display();
}

struct FailureCase {
    std::string text;
    std::string error;
};

TEST(JsonRecord, CountFailures) {
    // Columns show when a check happens. A wrong scalar is reported after it was read: `-1` ends
    // at byte 11. A wrong list is reported before its bracket is consumed, at byte 9. A repeated
    // key fails at its closing quote, byte 18, before its second value is read. A missing field is
    // known at the closing brace. Whole floats such as 12.0 are refused, and 1e3 is echoed in the
    // writer's form, 1000.0.
    const FailureCase cases[] = {
        {R"({"count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
        {R"({"count":12.0})", "invalid type: floating point `12.0`, expected u64 at line 1 column 13"},
        {R"({"count":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 12"},
        {R"({"count":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 29"},
        {R"({"count":null})", "invalid type: null, expected u64 at line 1 column 13"},
        {R"({"count":"7"})", "invalid type: string \"7\", expected u64 at line 1 column 12"},
        {R"({"count":true})", "invalid type: boolean `true`, expected u64 at line 1 column 13"},
        {R"({"count":[]})", "invalid type: sequence, expected u64 at line 1 column 9"},
        {R"({})", "missing field `count` at line 1 column 2"},
        {R"({"other":1})", "missing field `count` at line 1 column 11"},
        {R"({"count":1,"count":2})", "duplicate field `count` at line 1 column 18"},
        {R"({"count":1} x)", "trailing characters at line 1 column 13"},
        {R"("x")", "invalid type: string \"x\", expected struct Count at line 1 column 3"},
        {R"(null)", "invalid type: null, expected struct Count at line 1 column 4"},
        {R"([])", "invalid length 0, expected struct Count with 1 element at line 1 column 2"},
        {R"([1,2])", "trailing characters at line 1 column 4"},
        {R"([1,])", "trailing comma at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_failure<Count>(c.text), c.error) << c.text;
}

TEST(JsonRecord, CountsThatDecode) {
    EXPECT_EQ(json::decode<Count>(R"({"count":0})")->count, 0u);
    // An unknown key ahead of the wanted one is skipped, so decoding does not depend on key order
    // or on knowing each key.
    EXPECT_EQ(json::decode<Count>(R"({"precision":"EXACT","count":12})")->count, 12u);
    EXPECT_EQ(json::decode<Count>(R"({"count":18446744073709551615})")->count, UINT64_MAX);
    EXPECT_EQ(json::decode<Count>(R"([5])")->count, 5u);
}

TEST(JsonRecord, EnvelopeShapes) {
    auto only_data = json::decode<Envelope>(R"({"data":{"x":1}})");
    ASSERT_TRUE(only_data);
    EXPECT_TRUE(only_data->data.has_value());
    EXPECT_FALSE(only_data->errors.has_value());

    // An empty list is kept apart from a missing one: errors holds a value, and that value is
    // empty.
    auto empty_errors = json::decode<Envelope>(R"({"errors":[]})");
    ASSERT_TRUE(empty_errors);
    EXPECT_FALSE(empty_errors->data.has_value());
    ASSERT_TRUE(empty_errors->errors.has_value());
    EXPECT_TRUE(empty_errors->errors->empty());

    auto nulls = json::decode<Envelope>(R"({"data":null,"errors":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->data || nulls->errors);

    auto nothing = json::decode<Envelope>("{}");
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->data || nothing->errors);

    // Unknown keys are skipped at both levels, beside `errors` and inside one of its entries, even
    // when they hold nested values.
    auto extra = json::decode<Envelope>(
        R"({"extensions":{"cost":{"requestedQueryCost":1,"x":[1,{"y":null}]}},"errors":[{"message":"m","locations":[{"line":1}]}]})");
    ASSERT_TRUE(extra);
    // This must stop the test on a mismatch, since the next line indexes the first element.
    ASSERT_EQ(extra->errors->size(), 1u);
    EXPECT_EQ((*extra->errors)[0].message, "m");

    auto positional = json::decode<Envelope>(R"([{"a":1},[{"message":"p"}]])");
    ASSERT_TRUE(positional);
    EXPECT_EQ((*positional->data)["a"], 1);
    EXPECT_EQ((*positional->errors)[0].message, "p");
}

TEST(JsonRecord, EnvelopeFailures) {
    // Absence is judged by form. `{}` decodes, because both optionals may lack a key, but `[null]`
    // fails: the null fills data and no element is left for errors. In `{"errors":[{}]}` the
    // column is 13, the inner closing brace, so the position is that of the broken entry and not
    // the end of the text.
    const FailureCase cases[] = {
        {R"({"data":1,"data":2})", "duplicate field `data` at line 1 column 16"},
        {R"({"errors":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
        {R"({"errors":[{}]})", "missing field `message` at line 1 column 13"},
        // A broken entry fails the whole reply, even beside complete data.
        {R"({"data":{"shop":{}},"errors":[{"locations":[]}]})", "missing field `message` at line 1 column 46"},
        {R"({"errors":[{"message":5}]})", "invalid type: integer `5`, expected a string at line 1 column 23"},
        {R"([null])", "invalid length 1, expected struct Envelope with 2 elements at line 1 column 6"},
        {R"({"data":)", "EOF while parsing a value at line 1 column 8"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_failure<Envelope>(c.text), c.error) << c.text;
}

TEST(JsonRecord, FieldListMustHoldTexts) {
    EXPECT_TRUE(json::decode<Complaint>(R"({"field":["a","b"],"message":"m"})"));
    EXPECT_TRUE(json::decode<Complaint>(R"({"field":null,"message":"m"})"));
    EXPECT_TRUE(json::decode<Complaint>(R"({"message":"m"})"));
    EXPECT_EQ(decode_failure<Complaint>(R"({"field":"x","message":"m"})"),
              "invalid type: string \"x\", expected a sequence at line 1 column 12");
    EXPECT_EQ(decode_failure<Complaint>(R"({"field":[1],"message":"m"})"),
              "invalid type: integer `1`, expected a string at line 1 column 11");
    EXPECT_EQ(decode_failure<Complaint>(R"([["f"]])"),
              "invalid length 1, expected struct Complaint with 2 elements at line 1 column 7");
}

TEST(JsonRecord, SkippedMembersAreExemptFromTheDepthLimit) {
    // 300 levels is well past the 127 that a full parse accepts, so this passes only if the
    // unknown value is skipped without the depth check.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    auto r = json::decode<Count>(R"({"junk":)" + deep + R"(,"count":3})");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->count, 3u);
    // A skipped member is still read strictly.
    EXPECT_EQ(decode_failure<Count>(R"({"junk":[1,],"count":3})"), "trailing comma at line 1 column 12");
}

TEST(JsonRecord, DefaultFieldsAndDecodingFromValues) {
    auto l = json::decode<Label>(R"({"gid":"gid://shopify/Metaobject/1"})");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->displayName, "");
    EXPECT_FALSE(l->handle);
    EXPECT_EQ(decode_failure<Label>(R"({"gid":"g","displayName":null})"),
              "invalid type: null, expected a string at line 1 column 29");

    auto v = json::parse(R"({"gid":"g","handle":"h","displayName":"D","x":[1]})");
    auto from = json::decode_value<Label>(*v);
    ASSERT_TRUE(from);
    EXPECT_EQ(*from->handle, "h");
    EXPECT_EQ(from->displayName, "D");

    // The text parses, so the dereference is valid; the failure comes from decoding the value,
    // where no position is known.
    auto bad = json::decode_value<Label>(*json::parse(R"({"handle":"h"})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "missing field `gid`");
    EXPECT_EQ(json::decode_value<std::string>(json::Value(5)).error().display(),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(json::decode_value<std::vector<std::string>>(json::Value("x")).error().display(),
              "invalid type: string \"x\", expected a sequence");
    EXPECT_EQ(json::decode_value<bool>(json::Value(nullptr)).error().display(),
              "invalid type: null, expected a boolean");
}

TEST(JsonRecord, ShortArraysDownToTheDeclaredMinimum) {
    struct Good {
        const char* text;
        std::string id;
        std::int64_t n;
        std::optional<std::string> note;
    };
    const Good good[] = {
        {R"(["a"])", "a", 7, std::nullopt},
        {R"(["a",2])", "a", 2, std::nullopt},
        {R"(["a",2,"x"])", "a", 2, "x"},
        {R"(["a",2,null])", "a", 2, std::nullopt},
        {R"({"id":"a"})", "a", 7, std::nullopt},
    };
    for (const auto& c : good) {
        // Runs both routes on each text, straight from the text and through a parsed value, and
        // expects the same struct. Both calls must return the same type for the braced list to
        // compile.
        for (auto p : {json::decode<Pair>(c.text), json::decode_value<Pair>(*json::parse(c.text))}) {
            ASSERT_TRUE(p) << c.text << ": " << p.error().display();
            EXPECT_EQ(p->id, c.id) << c.text;
            EXPECT_EQ(p->n, c.n) << c.text;
            EXPECT_EQ(p->note, c.note) << c.text;
        }
    }
    struct Bad {
        const char* text;
        const char* from_value;  // decoding a parsed value
        const char* typed;       // decoding the text: the same with its position
    };
    // An array that is too long is worded differently on each route. A parsed value knows its
    // length, 4, while the text reader meets one more element after the third and reports it at
    // byte 12. An empty array falls below the minimum of 1, yet the message names the full count
    // of 3. A default covers a missing element but not a null one.
    const Bad bad[] = {
        {"[]", "invalid length 0, expected struct Pair with 3 elements",
         "invalid length 0, expected struct Pair with 3 elements at line 1 column 2"},
        {R"(["a",2,"x",4])", "invalid length 4, expected fewer elements in array", "trailing characters at line 1 column 12"},
        {R"(["a",null])", "invalid type: null, expected i64", "invalid type: null, expected i64 at line 1 column 9"},
    };
    for (const auto& c : bad) {
        auto from = json::decode_value<Pair>(*json::parse(c.text));
        ASSERT_FALSE(from) << c.text;
        EXPECT_EQ(from.error().display(), c.from_value) << c.text;
        auto typed = json::decode<Pair>(c.text);
        ASSERT_FALSE(typed) << c.text;
        EXPECT_EQ(typed.error().display(), c.typed) << c.text;
    }
    // Records without a minimum still want every element.
    EXPECT_EQ(decode_failure<Label>(R"(["g"])"), "invalid length 1, expected struct Label with 3 elements at line 1 column 5");
}

TEST(JsonRecord, EncodingKeepsDeclaredOrderAndOmitsAbsentFields) {
    // Values go in declaration order: k, rt, v, n. The empty rt vanishes from the output, while
    // the empty handle below is written as null.
    Meta m{"products_export", std::nullopt, true, -3};
    EXPECT_EQ(json::encode(m), R"({"k":"products_export","v":true,"n":-3})");
    Label l{"g\"1", std::nullopt, "é"};
    EXPECT_EQ(json::encode(l), R"({"gid":"g\"1","handle":null,"displayName":"é"})");
    // The pairs are given in reverse because a std::map iterates by key, so the output is sorted
    // whatever the insertion order.
    std::map<std::string, std::string> tokens{{"b.myshopify.com", "t2"}, {"a.myshopify.com", "t1"}};
    EXPECT_EQ(json::encode(tokens), R"({"a.myshopify.com":"t1","b.myshopify.com":"t2"})");
    // A map takes the last of two equal keys, unlike a record, which refuses a repeated field.
    auto back = json::decode<std::map<std::string, std::string>>(R"({"x":"1","x":"2"})");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at("x"), "2");
}

}  // namespace
