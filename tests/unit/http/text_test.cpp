/*
 * Three text helpers are checked against tables of inputs and exact results: the status text of a
 * code, a URL without its query and fragment, and a body decoded to UTF-8 by its content type. The
 * tests keep no state between them. A loop in each one feeds the table's rows to the helper, so a
 * new case is one more row.
 */
#include <gtest/gtest.h>

#include "http/charset.hpp"
#include "http/status.hpp"
#include "http/url.hpp"

namespace quillnest::http {
namespace {

TEST(StatusText, StandardPhrasesAndUnknownCodes) {
    const std::pair<int, std::string> cases[] = {
        {200, "200 OK"},
        {204, "204 No Content"},
        {302, "302 Found"},
        {401, "401 Unauthorized"},
        {403, "403 Forbidden"},
        {404, "404 Not Found"},
        {418, "418 I'm a teapot"},
        {421, "421 Misdirected Request"},
        {422, "422 Unprocessable Entity"},
        {425, "425 Too Early"},
        {429, "429 Too Many Requests"},
        {431, "431 Request Header Fields Too Large"},
        {451, "451 Unavailable For Legal Reasons"},
        {500, "500 Internal Server Error"},
        {508, "508 Loop Detected"},
        {511, "511 Network Authentication Required"},
        {306, "306 <unknown status code>"},
        {419, "419 <unknown status code>"},
        {509, "509 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(status_text(code), text) << code;
    }
    // For a code it doesn't know, reason_phrase gives an empty optional where status_text puts the
    // placeholder text.
    EXPECT_FALSE(reason_phrase(599).has_value());
    EXPECT_EQ(reason_phrase(404), "Not Found");
}

TEST(RedactUrl, DropsQueryAndFragment) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://storage.example/bucket/file.jsonl?X-Goog-Signature=abc&Expires=1",
         "https://storage.example/bucket/file.jsonl"},
        {"https://h/p#frag?x", "https://h/p"},
        {"https://h/p?", "https://h/p"},
        {"https://h/plain", "https://h/plain"},
        {"", ""},
    };
    for (const auto& [url, redacted] : cases) {
        EXPECT_EQ(redact_url(url), redacted) << url;
    }
}

TEST(DecodeText, DeclaredCharsets) {
    struct Case {
        std::string body;
        std::string content_type;
        std::string text;
    };
    // The parameter name is read in either case, and the label with or without quotes. Byte 0x81
    // has no character in windows-1252 and comes out as U+0081. The UTF-16 body needs its explicit
    // length of 4, as the string would otherwise end at its first NUL. In Big5 a lead byte before
    // a space gives one U+FFFD and the space is kept.
    const Case cases[] = {
        {"caf\xC3\xA9", "", "caf\xC3\xA9"},
        {"caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
        {"caf\xC3\xA9", "application/json; charset=utf-8", "caf\xC3\xA9"},
        {"caf\xE9", "text/html; charset=ISO-8859-1", "caf\xC3\xA9"},
        {"caf\xE9", "text/html;charset=\"latin1\"", "caf\xC3\xA9"},
        // Latin-1 and ASCII labels read as windows-1252, as browsers do.
        {"\x80 \x93q\x94", "text/plain; CHARSET=windows-1252", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
        {"\x80", "text/plain; charset=us-ascii", "\xE2\x82\xAC"},
        {"\x81", "text/plain; charset=iso-8859-1", "\xC2\x81"},
        // Through ICU.
        {"\x82\xA0", "text/plain; charset=Shift_JIS", "\xE3\x81\x82"},
        {"\xC1", "text/plain; charset=iso-8859-7", "\xCE\x91"},
        {std::string("a\0b\0", 4), "text/plain; charset=utf-16le", "ab"},
        {"\xA4\xA4\xA4 ", "text/plain; charset=big5", "\xE4\xB8\xAD\xEF\xBF\xBD "},
        // Nobody knows the label: UTF-8.
        {"caf\xC3\xA9", "text/plain; charset=x-no-such-charset", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text(c.body, c.content_type), c.text) << c.content_type;
    }
}

// Bytes that begin a valid sequence but break off become one U+FFFD together, as F0 9F 98 does. E0
// can't be followed by 80, so those two don't belong together and give two.
TEST(DecodeText, BadUtf8BecomesReplacementPerMaximalSubpart) {
    const std::string R = "\xEF\xBF\xBD";
    // Some literals are split because a hex escape takes in every hex digit that follows: \xFFb
    // would be one number, not FF and the letter b.
    const std::pair<std::string, std::string> cases[] = {
        {"a\xFF" "b", "a" + R + "b"},
        {"\xF0\x9F\x98", R},                      // truncated four-byte sequence
        {"\xF0\x9F\x98" "a", R + "a"},
        {"\xE0\x80", R + R},                      // overlong lead
        {"\xED\xA0\x80", R + R + R},              // surrogate
        {"\xC0\xAF", R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
        {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + R},
        {"\x80\x80", R + R},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(decode_text(bytes, "text/plain"), text);
    }
}

}  // namespace
}  // namespace quillnest::http
