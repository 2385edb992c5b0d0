/*
 * Runs the text helpers over tables of inputs and expected results: white space and trimming, case
 * mapping, UTF-8 validation, quoting, and the wording of numbers. The loops use non-fatal checks
 * that print the failing input, so one bad row does not hide the rows after it. No test shares
 * state with another, so their order does not matter. Invalid UTF-8 turns up in several tables:
 * trimming and case mapping must keep such bytes, quoting must spell them out, and validation must
 * reject them.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace text = quillnest::text;

// Holds std::string rather than a C string pointer so that a row can carry a NUL byte when its
// length is given.
struct InOut {
    std::string in;
    std::string out;
};

TEST(WhiteSpace, ExactlyThePropertyList) {
    // These fourteen code points and the eleven from U+2000 to U+200A make up the 25 characters
    // with the Unicode White_Space property.
    std::vector<char32_t> yes = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c = 0x2000; c <= 0x200A; ++c) yes.push_back(c);
    for (char32_t c : yes) EXPECT_TRUE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    // Look-alikes that are not White_Space.
    for (char32_t c : {0x00u, 0x08u, 0x0Eu, 0x1Fu, 0x21u, 0x84u, 0x86u, 0x180Eu, 0x200Bu, 0x200Cu, 0x2060u, 0xFEFFu, 0x1FFFu,
                       0x2027u, 0x202Au})
        EXPECT_FALSE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Trim, UnicodeWhiteSpaceAtEachEnd) {
    struct T {
        std::string in, both, start, end;
    };
    // U+00A0 is the two bytes C2 A0 in UTF-8, so a lone A0 is an invalid byte and not white space.
    // A trim that compared single bytes with code points would eat it.
    const std::vector<T> cases = {
        {"", "", "", ""},
        {" \t\r\n", "", "", ""},
        {"  shop.example  ", "shop.example", "shop.example  ", "  shop.example"},
        {"\u00A0\u3000a b\u2028\u0085", "a b", "a b\u2028\u0085", "\u00A0\u3000a b"},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space stays
        {"\u2009\u00E9\u2009", "\u00E9", "\u00E9\u2009", "\u2009\u00E9"},
        // An invalid byte next to the white space stops the trim and survives.
        {" \xA0 x \xC2", "\xA0 x \xC2", "\xA0 x \xC2", " \xA0 x \xC2"},
        // A lone continuation byte before a trailing U+00A0 is not part of it.
        {"x\x80\xC2\xA0", "x\x80", "x\x80\xC2\xA0", "x\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trim(c.in), c.both) << c.in;
        EXPECT_EQ(text::trim_start(c.in), c.start) << c.in;
        EXPECT_EQ(text::trim_end(c.in), c.end) << c.in;
    }
}

// Text can change length and depends on its neighbours, so mapping in place or one character at a
// time would fail: U+0130 grows from two bytes to three, and a capital sigma at the end of a word
// becomes U+03C2 instead of U+03C3.
TEST(CaseMapping, FullMappingInTheRootLocale) {
    // The literals with invalid bytes are split because a hex escape takes in all hex digits that
    // follow: unsplit, the B after FF would become part of the escape.
    const std::vector<InOut> lower = {
        {"My-Shop.MyShopify.COM", "my-shop.myshopify.com"},
        {"\u0130stanbul", "i\u0307stanbul"},  // dotted capital I: i + combining dot, not Turkish
        {"I", "i"},                           // no dotless i either
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
        {"\u00C9T\u00C9", "\u00E9t\u00E9"},
        {"", ""},
        {"A\xFF" "B", "a\xFF" "b"},  // invalid bytes pass through unchanged
    };
    for (const auto& c : lower) EXPECT_EQ(text::to_lower(c.in), c.out) << c.in;
    const std::vector<InOut> upper = {
        {"stra\u00DFe", "STRASSE"},
        {"\uFB01le", "FILE"},  // ligature expands
        {"i", "I"},
        {"\u00E9t\u00E9", "\u00C9T\u00C9"},
        {"a\xC0" "b", "A\xC0" "B"},
    };
    for (const auto& c : upper) EXPECT_EQ(text::to_upper(c.in), c.out) << c.in;
}

TEST(Utf8, StrictValidation) {
    // EF BF BF is U+FFFF, a noncharacter but still well formed, and F4 8F BF BF is U+10FFFF, the
    // last code point. The explicit length of 3 keeps the NUL and the b behind it in the string.
    const std::vector<std::string> valid = {
        "", "plain", "\u00E9", "\u20AC", "\U0001F600", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", std::string("a\0b", 3),
    };
    for (const auto& s : valid) EXPECT_TRUE(text::is_valid_utf8(s)) << s;
    const std::vector<std::string> invalid = {
        "\x80",              // lone continuation
        "\xC0\xAF",          // overlong '/'
        "\xC1\xBF",          // overlong
        "\xE0\x80\xAF",      // overlong, 3 bytes
        "\xF0\x80\x80\xAF",  // overlong, 4 bytes
        "\xED\xA0\x80",      // surrogate D800
        "\xED\xBF\xBF",      // surrogate DFFF
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\xC3",              // truncated
        "\xE2\x82",          // truncated
        "a\xC3(",            // bad continuation
        "\xFF",
    };
    // PrintToString escapes the bytes, so the failure message stays readable although the input is
    // not valid UTF-8.
    for (const auto& s : invalid) EXPECT_FALSE(text::is_valid_utf8(s)) << testing::PrintToString(s);
}

TEST(Quoted, DebugRendering) {
    const std::vector<InOut> cases = {
        {"", R"("")"},
        {">=", R"(">=")"},
        {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
        {"it's", R"("it's")"},
        {"a\tb\r\nc", R"("a\tb\r\nc")"},
        {std::string("nul\0", 4), R"("nul\0")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"caf\u00E9 \u65E5\u672C \U0001F600", "\"caf\u00E9 \u65E5\u672C \U0001F600\""},
        {"e\u0301", R"("e\u{301}")"},          // combining mark, also after a base character
        {"\u0301x", R"("\u{301}x")"},
        {"a\u00A0b\u3000c", R"("a\u{a0}b\u{3000}c")"},  // separators other than the space
        {"\u200B\u00AD\uFEFF", R"("\u{200b}\u{ad}\u{feff}")"},  // format characters
        {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
        {"\u0085", R"("\u{85}")"},
        {"\uE000", R"("\u{e000}")"},          // private use
        {"\U000E0001", R"("\u{e0001}")"},    // format, plane 14
        {"\u0378", R"("\u{378}")"},          // unassigned
        {"\U0010FFFF", R"("\u{10ffff}")"},
        {"ok\xFFok\xC3", R"("ok\xffok\xc3")"},  // invalid bytes, one escape each
        {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::quoted(c.in), c.out) << testing::PrintToString(c.in);
    // The text already in the output must survive: the quoted form is added behind it.
    std::string out = "x=";
    text::append_quoted(out, "v\"");
    EXPECT_EQ(out, R"(x="v\"")");

    EXPECT_EQ(text::quoted_list(std::vector<std::string>{}), "[]");
    // An empty element still shows as a pair of quotes, which tells a list holding one empty
    // string from an empty list.
    EXPECT_EQ(text::quoted_list(std::vector<std::string>{"a b", "say \"hi\"", ""}), R"(["a b", "say \"hi\"", ""])");
}

TEST(GroupDigits, ThousandsSeparators) {
    // 999 and 1000 sit on either side of the first separator. The largest 64-bit value has 20
    // digits and takes six commas, and its inner group 073 must keep the leading zero.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0"},           {7, "7"},
        {999, "999"},       {1000, "1,000"},
        {12345, "12,345"},  {123456, "123,456"},
        {1234567, "1,234,567"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"},
    };
    for (const auto& [n, s] : cases) EXPECT_EQ(text::group_digits(n), s) << n;
}

TEST(Counted, GroupedWithTheNounOfItsNumber) {
    // Zero takes the plural, as 2 does; the singular belongs to 1.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 rows"}, {1, "1 row"}, {2, "2 rows"}, {1000, "1,000 rows"}, {12500, "12,500 rows"},
    };
    for (const auto& [n, s] : cases) EXPECT_EQ(text::counted(n, "row", "rows"), s) << n;
}

}  // namespace
