// The fast path against the strict reader on the same text: both read the
// same value (same kinds of numbers, same bytes) or both fail with the same
// text and position. Inputs: the reader's own cases, values that sit on the
// edges of the two parsers' rules, and a generated corpus with mutations.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/fast.hpp"
#include "json/record.hpp"

namespace json = quillnest::json;

namespace {

struct Inner {
    std::uint32_t u32 = 0;
    std::int32_t i32 = 0;
    // Optional, so that the texts can leave it out of an object or write null in its place in an
    // array.
    std::optional<double> f;
};
struct Outer {
    std::string s;
    std::optional<std::string> os;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    bool b = false;
    std::vector<Inner> list;
    std::map<std::string, std::int64_t> counts;
    std::optional<json::Value> any;
    // The initial value differs from an empty string, so a document without this member shows in
    // the encoded output whether the default survived.
    std::string kept = "default";
};

}  // namespace

// The unnamed namespace is closed around the two specialisations because C++ wants them in a
// namespace that encloses the json template. They must also come before the first decode of Outer,
// which would otherwise use the primary template.
template <>
struct json::Record<Inner> {
    static constexpr std::string_view name = "Inner";
    // The order matters to the inputs as well: the edge texts and the generator also write an
    // Inner as an array of u32, i32 and f, such as [1,2,null].
    static constexpr auto fields =
        std::tuple{json::field("u32", &Inner::u32), json::field("i32", &Inner::i32), json::field("f", &Inner::f)};
};
template <>
struct json::Record<Outer> {
    static constexpr std::string_view name = "Outer";
    // The edge texts that write an Outer as an array put nine values in this order, from s to
    // kept, and one of them adds a tenth. Moving a field changes what those cases exercise.
    static constexpr auto fields =
        std::tuple{json::field("s", &Outer::s),         json::field("os", &Outer::os),
                   json::field("u", &Outer::u),         json::field("i", &Outer::i),
                   json::field("b", &Outer::b),         json::field("list", &Outer::list),
                   json::field("counts", &Outer::counts), json::field("any", &Outer::any),
                   json::field_default("kept", &Outer::kept)};
};

namespace {

// Success and failure share one string type so that a single equality check covers both. No JSON
// text begins with the letter e, so a written value cannot be mistaken for an error.
std::string strict_parse(std::string_view text) {
    json::Reader r(text);
    auto v = r.value();
    if (!v) return "error: " + v.error().display();
    // Reading a value stops at its end, so finish is what turns trailing text, as in {"a":1} x,
    // into an error.
    if (auto s = r.finish(); !s) return "error: " + s.error().display();
    return json::write(*v);
}

// The caller owns the parser and passes the same one for many texts, so the comparison also covers
// whatever state a parser carries from one text to the next.
std::string fast_parse(std::string_view text, json::fast::Parser& parser) {
    auto v = json::parse(text, parser);
    if (!v) return "error: " + v.error().display();
    return json::write(*v);
}

std::string strict_decode(std::string_view text) {
    json::Reader r(text);
    Outer out{};
    // Calls the codec on a Reader directly, with no fast parser involved, so this result is an
    // independent yardstick for fast_decode.
    if (auto s = json::Codec<Outer>::read(r, out); !s) return "error: " + s.error().display();
    if (auto s = r.finish(); !s) return "error: " + s.error().display();
    return json::encode(out);
}

std::string fast_decode(std::string_view text, json::fast::Parser& parser) {
    auto v = json::decode<Outer>(text, parser);
    if (!v) return "error: " + v.error().display();
    return json::encode(*v);
}

// Each text goes through both routes whatever its shape. A bare number is no Outer, yet the two
// decoders must still word the refusal alike and place it at the same spot.
void expect_same(std::string_view text, json::fast::Parser& parser) {
    EXPECT_EQ(fast_parse(text, parser), strict_parse(text)) << "input: " << text;
    EXPECT_EQ(fast_decode(text, parser), strict_decode(text)) << "input: " << text;
}

// Texts on the edges of the rules of one parser or the other.
const char* const kEdges[] = {
    "", "   ", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", "{\"a\":1} x", "{\"a\":1}{}", "[1,2", "{\"a\":1", "{\"a\"", "\"abc",
    "[1,", "tru", "trux", "nul", "truex", "[true1]", "{\"a\" 1}", "[1 2]", "{\"a\":1 \"b\":2}", "{1:2}", "[1,]",
    "{\"a\":1,}", "[,1]", "01", "-x", "1.x", "1.", "1e", "1e+x", "1e400", "-1e400", "+1", ".5", "-", "--1", "1.5.2",
    "0x10", "NaN", "Infinity", "-Infinity", "1\x00", "[1]\x00", "\"\\q\"", "\"\\u12G4\"", "\"\\u12", "\"\\ud800\"",
    "\"\\ud800\\n\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\\ud800\\ud800\"", "\"\\uDBFF\\uDFFF\"", "\"\\ud83d\\ude00\"",
    "\"\\u0000\"", "\"\\u00e9\\u20ac\"", "\"\\\\ud800\"", "\"a\x01z\"", "\"tab\there\"", "\"\x7f\"", "\"\xff\"", "\"\xc3\"",
    "\"\xed\xa0\x80\"", "\"\xc0\xaf\"", "\"\xe0\x80\xaf\"", "\"\xf4\x90\x80\x80\"", "\"\xf0\x9f\x98\x80\"", "\xc3\xa9",
    "[\"\xc3\xa9\"]", "{\n  \"a\": 1,\n  \"b\": tru\n}", "[1]\n\nx", " \t\r\n[ \t\r\n1 \t\r\n] \t\r\n", "\f[]", "[]\v",
    "0", "-0", "-0.0", "-0e0", "[-0]", "{\"a\":-0}", "-0 ", "[-0,-0.5]", "-01", "18446744073709551615",
    "18446744073709551616", "99999999999999999999", "-9223372036854775808", "-9223372036854775809",
    "9223372036854775807", "9223372036854775808", "-18446744073709551616", "123456789012345678901234567890",
    "0.1", "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9e-324", "5e-324", "2e-324", "1e-400",
    "-1e-400", "1.7976931348623157e308", "1.7976931348623159e308", "1e308", "1e309", "0e999999", "-0e-99999",
    "1e-99999999999999999999", "1e99999999999999999999", "0.000000000000000000000000000001e30",
    "3.1415926535897932384626433832795028841971693993751", "1E2", "1e+2", "1e-2", "100000000000000000000000e-24",
    "{\"b\":1,\"a\":2,\"b\":3}", "{\"s\":\"x\",\"s\":\"y\"}", "{\"counts\":{\"a\":1,\"a\":2}}", "{\"zz\":1,\"zz\":[}",
    "{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[],\"counts\":{},\"any\":null,\"os\":null}",
    "{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[{\"u32\":4294967295,\"i32\":-2147483648,\"f\":-0}],\"counts\":{}}",
    "{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[[1,2,null]],\"counts\":{\"k\":-0}}",
    "{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[[1,2]],\"counts\":{}}",
    "{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[[1,2,3,4]],\"counts\":{}}",
    "[\"x\",null,1,-1,false,[],{},{\"nested\":[1]},\"k\"]", "[\"x\",null,1,-1,false,[],{},{},\"k\",5]",
    "{\"s\":\"x\",\"u\":1.0,\"i\":-1,\"b\":true,\"list\":[],\"counts\":{}}",
    "{\"s\":\"x\",\"u\":-1,\"i\":-1,\"b\":true,\"list\":[],\"counts\":{}}",
    "{\"s\":\"x\",\"u\":1,\"i\":9223372036854775808,\"b\":true,\"list\":[],\"counts\":{}}",
    "{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[{\"u32\":4294967296,\"i32\":0}],\"counts\":{}}",
    "{\"s\":null,\"u\":1,\"i\":-1,\"b\":true,\"list\":[],\"counts\":{}}",
    "{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[],\"counts\":{},\"kept\":null}",
    "{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[],\"counts\":{},\"kept\":\"k\",\"x\":[[[[{}]]]]}",
    "{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[],\"counts\":{},\"u\":2}",
    "{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[],\"counts\":{},\"\\u0073\":\"y\"}",
    "{\"u\":1}",
    "[\"-0\",-0]", "[\"a -0,\"]", "{\"-0\":-0}", "[1,-0 ]", "[-0\n]", "{\"a\":\"x-0\",\"b\":-0}", "[\"\\\\ud800\",1]",
};

// Wraps the number 1 in the given count of containers: nested(2, false) is [[1]] and nested(2,
// true) is {"a":{"a":1}}.
std::string nested(int levels, bool objects) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += objects ? "{\"a\":" : "[";
    s += "1";
    for (int i = 0; i < levels; ++i) s += objects ? "}" : "]";
    return s;
}

TEST(JsonFastPath, ReadsEdgeCasesAsTheStrictReaderDoes) {
    // One parser reads the whole table, so a rejected text that left something behind would show
    // up as a mismatch on a later one.
    json::fast::Parser parser;
    for (const char* text : kEdges) expect_same(text, parser);
    // The explicit lengths keep the zero byte inside the text; a plain C string would end there.
    // The first has seven bytes, counting the zero and the space, and the second has five.
    expect_same(std::string_view("[1,\0 2]", 7), parser);
    expect_same(std::string_view("\"a\0b\"", 5), parser);
    // The levels 126 to 129 go one at a time, so a depth limit that differed by a single level
    // between the two readers would show. 1100 lies far beyond them.
    for (int levels : {1, 126, 127, 128, 129, 1100})
        for (bool objects : {false, true}) expect_same(nested(levels, objects), parser);
    // Depth counts only what a record decodes: a deep undeclared member is skipped.
    expect_same("{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[],\"counts\":{},\"deep\":" + nested(200, false) + "}",
                parser);
    // The record's own object adds a level: 126 inside the member make 127 in all, and the next
    // call makes 128.
    expect_same("{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[],\"counts\":{},\"any\":" + nested(126, true) + "}",
                parser);
    expect_same("{\"s\":\"x\",\"u\":1,\"i\":-1,\"b\":true,\"list\":[],\"counts\":{},\"any\":" + nested(127, true) + "}",
                parser);
}

// Random documents: values of every kind, with the numbers and strings the
// two parsers could disagree on, in the shape of Outer or not.
class Generator {
public:
    // The same seed gives the same corpus wherever the test runs. The standard fixes the output of
    // mt19937, and pick reduces it with a plain remainder instead of a library distribution, whose
    // results may vary between implementations.
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    std::string document() {
        std::string out;
        // One document in three, on average, is a value of any kind, which mostly exercises the
        // generic parse and the decoder's refusals. The others resemble Outer, so that decoding
        // gets past the first member.
        if (pick(3) == 0)
            value(out, 0);
        else
            outer(out);
        return out;
    }

    // Works on a copy, so the caller's document stays as it was. The edits are made on bytes and
    // may split a UTF-8 sequence or an escape; they may also leave valid JSON, as when one digit
    // replaces another.
    std::string mutate(std::string text) {
        static const char kBytes[] = "{}[],:\"\\-0123456789.eE+ \t\n\rtfnul\x01\x7f\xc3\xa9\xff\xed\xa0\x80";
        const int edits = 1 + pick(3);
        // The emptiness check guards the call to pick, which must not get zero. A document of one
        // digit becomes empty after a single erase, and the loop ends there.
        for (int k = 0; k < edits && !text.empty(); ++k) {
            const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
            // One less than the array's size leaves out the terminating zero, so mutation never
            // inserts a zero byte.
            const char b = kBytes[pick(sizeof kBytes - 1)];
            switch (pick(3)) {
                case 0: text[at] = b; break;
                // Inserts in front of an existing byte, so this case never appends after the last
                // one.
                case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), b); break;
                default: text.erase(at, 1); break;
            }
        }
        return text;
    }

private:
    // Gives 0 to n - 1. n must be positive, since a remainder by zero is undefined.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

    void ws(std::string& out) {
        static const char* const kWs[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
        // The bound is the table's length written by hand, so it must change along with the
        // entries. The repeated empty string makes three draws in seven add nothing.
        out += kWs[pick(7)];
    }

    // Numbers are kept as text because the spelling is part of the test: -0, -0.0 and -0e5 must
    // reach the parsers as written. Several come in pairs astride an integer limit, such as
    // 4294967295 and 4294967296 for 32 bits.
    void number(std::string& out) {
        static const char* const kNumbers[] = {
            "0", "1", "-1", "-0", "-0.0", "-0e5", "42", "-42", "12.0", "1.5", "-2.25", "1e3", "1E-2", "2e-324", "5e-324",
            "4.9e-324", "1e-400", "-1e-400", "1e308", "1.7976931348623157e308", "2.2250738585072014e-308",
            "9223372036854775807", "9223372036854775808", "18446744073709551615", "18446744073709551616",
            "-9223372036854775808", "-9223372036854775809", "4294967295", "4294967296", "-2147483648", "-2147483649",
            "0.1", "0.30000000000000004", "123456789012345678901234567890", "1.00000000000000011102230246251565404",
            "100000000000000000000000e-24", "0.0000001", "7e22", "-7.0e-10",
        };
        out += kNumbers[pick(sizeof kNumbers / sizeof *kNumbers)];
    }

    // The pieces are already escaped, and each surrogate pair sits whole in one piece, so any
    // sequence of them forms a valid string. Brackets, commas and -0 are among them to check that
    // string content is not taken for structure or numbers.
    void string(std::string& out) {
        static const char* const kPieces[] = {
            "a", "plain text", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\b\\f\\r", "\\u0000", "\\u00e9", "\\u20AC",
            "\\ud83d\\ude00", "\\uD800\\uDC00", "\\udbff\\udfff", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "-0",
            "a-0b", ",", ":", "[", "{",
        };
        out += '"';
        const int n = pick(4);
        for (int k = 0; k < n; ++k) out += kPieces[pick(sizeof kPieces / sizeof *kPieces)];
        out += '"';
    }

    void value(std::string& out, int depth) {
        // Beyond depth 6 the draw stops at kind 4, which leaves out arrays and objects and so ends
        // the recursion. Numbers hold two kinds, hence two draws in seven, or two in five at the
        // bottom.
        const int kind = depth > 6 ? pick(5) : pick(7);
        switch (kind) {
            case 0: out += "null"; break;
            case 1: out += pick(2) ? "true" : "false"; break;
            case 2:
            case 3: number(out); break;
            case 4: string(out); break;
            case 5: {
                out += '[';
                const int n = pick(4);
                for (int k = 0; k < n; ++k) {
                    if (k) out += ',';
                    ws(out);
                    value(out, depth + 1);
                    ws(out);
                }
                out += ']';
                break;
            }
            default: {
                static const char* const kKeys[] = {"\"a\"", "\"b\"", "\"a\"", "\"\"", "\"\\u0061\"", "\"\xc3\xa9\""};
                out += '{';
                const int n = pick(4);
                for (int k = 0; k < n; ++k) {
                    if (k) out += ',';
                    ws(out);
                    out += kKeys[pick(6)];
                    ws(out);
                    out += ':';
                    ws(out);
                    value(out, depth + 1);
                }
                out += '}';
            }
        }
    }

    // Members come in the table's order, and a repeated one follows directly on its first copy
    // with a freshly drawn value. The last key, other, is not a field of the record and exercises
    // unknown members.
    void outer(std::string& out) {
        static const char* const kKeys[] = {"s", "os", "u", "i", "b", "list", "counts", "any", "kept", "other"};
        out += '{';
        // A flag decides the comma because the loop position cannot: when s is skipped, the first
        // member written is a later key.
        bool first = true;
        for (const char* key : kKeys) {
            if (pick(8) == 0) continue;  // sometimes missing
            const int times = pick(12) == 0 ? 2 : 1;  // sometimes repeated
            for (int t = 0; t < times; ++t) {
                if (!first) out += ',';
                first = false;
                out += '"';
                out += key;
                out += "\":";
                ws(out);
                // Copied into a string so that the comparisons below look at characters and not at
                // pointers.
                const std::string k = key;
                // One value in six ignores the field's type, so s may receive an array. Even the
                // matching branch for u and i draws from the whole number table, so fractions and
                // values out of range turn up there too.
                if (pick(6) == 0) value(out, 1);  // any kind
                else if (k == "s" || k == "os" || k == "kept") string(out);
                else if (k == "u" || k == "i") number(out);
                else if (k == "b") out += pick(2) ? "true" : "false";
                else if (k == "list") inner_list(out);
                else if (k == "counts") counts(out);
                else value(out, 1);
            }
        }
        out += '}';
    }

    // Writes up to two entries, about a third of them as arrays. An array always has three places,
    // so an absent f becomes null there, while the object form leaves the member out.
    void inner_list(std::string& out) {
        out += '[';
        const int n = pick(3);
        for (int k = 0; k < n; ++k) {
            if (k) out += ',';
            if (pick(3) == 0) {
                out += '[';
                number(out);
                out += ',';
                number(out);
                out += ',';
                if (pick(2)) number(out);
                else out += "null";
                out += ']';
            } else {
                out += "{\"u32\":";
                number(out);
                out += ",\"i32\":";
                number(out);
                if (pick(2)) {
                    out += ",\"f\":";
                    number(out);
                }
                out += '}';
            }
        }
        out += ']';
    }

    void counts(std::string& out) {
        out += '{';
        const int n = pick(3);
        for (int k = 0; k < n; ++k) {
            if (k) out += ',';
            // With two names for at most two entries, half of the two-entry maps repeat a key.
            out += pick(2) ? "\"x\":" : "\"y\":";
            number(out);
        }
        out += '}';
    }

    // All draws share this engine, so adding, removing or reordering a single pick, or changing a
    // table's length, alters the documents that follow it.
    std::mt19937 rng_;
};

TEST(JsonFastPath, ReadsAGeneratedCorpusAsTheStrictReaderDoes) {
    json::fast::Parser parser;
    Generator gen(20261215);
    for (int k = 0; k < 6000; ++k) {
        const std::string doc = gen.document();
        expect_same(doc, parser);
        // The mutant is drawn after its source has been compared, so every round tests a
        // well-formed text and a probably damaged neighbour of it.
        expect_same(gen.mutate(doc), parser);
        // The expectations in expect_same do not stop the test by themselves, hence the check
        // here, after both texts of the round.
        if (::testing::Test::HasFailure()) break;  // one input is enough to show a fault
    }
}

TEST(JsonFastPath, AParserForOneTextLeavesLargeTextsToTheStrictReader) {
    const std::string big = "[\"" + std::string(json::fast::Parser::kOneTextLimit, 'x') + "\",-0]";
    // Two bytes on either side of the x's make up for the 4 taken off, so this text is exactly
    // kOneTextLimit bytes long and shows that the limit itself is still accepted.
    const std::string fits = "[\"" + std::string(json::fast::Parser::kOneTextLimit - 4, 'x') + "\"]";
    json::fast::Parser once(json::fast::Parser::Use::OneText);
    EXPECT_FALSE(once.parse(big).has_value());
    EXPECT_TRUE(once.parse(fits).has_value());
    json::fast::Parser reused;
    // Cutting the last four bytes and closing the array again removes the -0, which would be
    // refused whatever the size. The text is still four bytes over the limit, so a parser meant
    // for reuse is shown to take it.
    EXPECT_TRUE(reused.parse(big.substr(0, big.size() - 4) + "]").has_value());
    // Called without a parser, json::parse must still give the strict reader's result for the
    // large text, -0 included.
    EXPECT_EQ(json::write(*json::parse(big)), strict_parse(big));
}

// An empty result here means that the parser gives no answer, not that the text is invalid: -0 is
// a proper JSON number.
TEST(JsonFastPath, AnswersNothingForNumbersAndEscapesItWouldReadOtherwise) {
    json::fast::Parser parser;
    EXPECT_FALSE(parser.parse("-0").has_value());
    EXPECT_FALSE(parser.parse("[1,-0]").has_value());
    // A high surrogate followed by an escape that is no low surrogate, so the two do not form a
    // pair.
    EXPECT_FALSE(parser.parse("\"\\ud800\\u0041\"").has_value());
    EXPECT_FALSE(parser.parse("\xEF\xBB\xBF{}").has_value());
    // The date has -0 inside a string, and -0.5 starts with the same two characters without being
    // a negative zero. Neither may cost the fast path its answer.
    EXPECT_TRUE(parser.parse("[\"2024-01-01\",-0.5,-10]").has_value());
    // "-0" inside strings (handles, tags) is no number: the fast path answers.
    EXPECT_TRUE(parser.parse("{\"handle\":\"shirt-0\",\"tags\":[\"sale-0\",\"-0\",\"x -0\"],\"-0\":0}").has_value());
    // In JSON this is an escaped backslash followed by the plain letters ud800, so there is no
    // surrogate to refuse. The next text has both halves of a pair, which is also accepted.
    EXPECT_TRUE(parser.parse("[\"\\\\ud800\"]").has_value());
    EXPECT_TRUE(parser.parse("\"\\ud83d\\ude00\"").has_value());
}

}  // namespace
