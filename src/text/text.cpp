/*
 * Trims, case-maps, validates, quotes and counts UTF-8 text. Trimming, validation and quoting
 * share one strict decoder that reports a malformed sequence as length 0, and each decides for
 * itself what that means: stop, fail, or escape one byte and go on. Case mapping goes through ICU
 * instead. Nothing is kept between calls, and the trimming functions return views into the
 * caller's text, which must outlive them.
 */
#include "text/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstddef>

namespace quillnest::text {
namespace {

// One decoded character; len 0 when the bytes at the position are not a
// valid UTF-8 sequence.
struct Decoded {
    char32_t cp = 0;
    std::size_t len = 0;
};

// The first byte is read unchecked, so i must be below s.size(). For E2 82 AC the lead byte leaves
// 2, the next two bytes add six bits each (0x82, then 0x20AC), and the result is U+20AC with len
// 3.
Decoded decode(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (s.size() - i < len) return {};
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte does not rule out every bad form: E0 80 80 decodes to 0, below the 0x800 that
    // three bytes must reach, and ED A0 80 gives the surrogate U+D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, len};
}

// The valid character that ends exactly at the end of s, if any.
Decoded decode_last(std::string_view s) {
    if (s.empty()) return {};
    std::size_t start = s.size() - 1;
    const std::size_t lowest = s.size() >= 4 ? s.size() - 4 : 0;
    while (start > lowest && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode(s, start);
    // The character must reach the very end. In E2 82 AC 80 the walk back lands on E2, whose
    // character takes 3 of the 4 bytes, so the text ends in an invalid byte.
    if (d.len != s.size() - start) return {};
    return d;
}

bool printable(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UNASSIGNED:
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        case U_SPACE_SEPARATOR:
            return c == U' ';
        default:
            return true;
    }
}

void append_hex_escape(std::string& out, const char* prefix, std::uint32_t v, bool braces) {
    static constexpr char digits[] = "0123456789abcdef";
    out += prefix;
    if (braces) out += '{';
    char buf[8];
    int n = 0;
    // Digits come out lowest first, so they are gathered in buf and copied backwards; eight places
    // hold any 32-bit value. The do loop gives zero its one digit.
    do {
        buf[n++] = digits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    if (!braces && n < 2) buf[n++] = '0';
    while (n > 0) out += buf[--n];
    if (braces) out += '}';
}

template <class Map>
std::string map_case(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no language-specific rules (Turkish i, ...).
    map("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
    // On an ICU error the text comes back as it was, not the part already written to out.
    if (U_FAILURE(status)) return std::string(s);
    return out;
}

}  // namespace

bool is_white_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const Decoded d = decode(s, i);
        if (d.len == 0 || !is_white_space(d.cp)) break;
        i += d.len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty()) {
        // Each round decodes backwards from the new end, so a white space of several bytes, such
        // as U+3000, is removed whole.
        const Decoded d = decode_last(s);
        if (d.len == 0 || !is_white_space(d.cp)) break;
        s.remove_suffix(d.len);
    }
    return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string to_lower(std::string_view s) {
    return map_case(s, [](auto&&... a) { icu::CaseMap::utf8ToLower(a...); });
}

std::string to_upper(std::string_view s) {
    return map_case(s, [](auto&&... a) { icu::CaseMap::utf8ToUpper(a...); });
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode(s, i);
        if (d.len == 0) return false;
        i += d.len;
    }
    return true;
}

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    // Text that needs no escape is appended in runs: flush copies from plain up to i. For a,
    // newline, b it copies a, the escape follows, and the last flush copies b.
    std::size_t plain = 0;  // start of the run copied as it stands
    std::size_t i = 0;
    const auto flush = [&] { out.append(s.substr(plain, i - plain)); };
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            ++i;
            continue;
        }
        const Decoded d = decode(s, i);
        if (d.len > 1 && printable(d.cp) && !u_hasBinaryProperty(static_cast<UChar32>(d.cp), UCHAR_GRAPHEME_EXTEND)) {
            i += d.len;
            continue;
        }
        flush();
        // One byte is consumed, not a guessed sequence length, so a valid character right after a
        // stray lead byte is still decoded and kept.
        if (d.len == 0) {
            append_hex_escape(out, "\\x", b, false);
            i += 1;
        } else {
            switch (d.cp) {
                case U'"': out += "\\\""; break;
                case U'\\': out += "\\\\"; break;
                case U'\n': out += "\\n"; break;
                case U'\r': out += "\\r"; break;
                case U'\t': out += "\\t"; break;
                case U'\0': out += "\\0"; break;
                default: append_hex_escape(out, "\\u", static_cast<std::uint32_t>(d.cp), true);
            }
            i += d.len;
        }
        plain = i;
    }
    flush();
    out += '"';
}

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_quoted(out, s);
    return out;
}

std::string quoted_list(std::span<const std::string> items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_quoted(out, items[i]);
    }
    out += "]";
    return out;
}

std::string quoted_optional(const std::optional<std::string>& v) {
    return v ? "Some(" + text::quoted(*v) + ")" : std::string("None");
}

std::string group_digits(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: in 1234567 before index 1
        // (six left) and index 4 (three left).
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    std::string out = group_digits(n);
    out += ' ';
    out.append(for_count(n, one, many));
    return out;
}

// Zero takes the plural, as in "0 rows". The result is one of the caller's views and lives no
// longer than its text.
std::string_view for_count(std::uint64_t n, std::string_view one, std::string_view many) { return n == 1 ? one : many; }

}  // namespace quillnest::text
