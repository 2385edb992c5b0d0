// Unicode text helpers: White_Space trimming, full case mapping, UTF-8
// validation, the quoted form used in messages, digit grouping.
//
// Texts are UTF-8. Bytes that do not form a valid sequence are never lost:
// trimming stops at them, case mapping copies them unchanged and quoted()
// writes each one as \xNN.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillnest::text {

// True for the characters of Unicode's White_Space property.
bool is_white_space(char32_t c);

std::string_view trim(std::string_view s);        // both ends
std::string_view trim_start(std::string_view s);  // leading only
std::string_view trim_end(std::string_view s);    // trailing only

// Full Unicode case mapping in the root locale ("İ" lower-cases to "i̇",
// "ß" upper-cases to "SS").
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// The quoted form of a text in messages: double quotes around it, with
// \" \\ \n \r \t \0 escaped; other control characters, characters that are
// not printable (unassigned, format, private use, separators other than the
// space) and combining marks (Grapheme_Extend) as \u{hex}, lower-case hex
// without leading zeros. Single quotes and printable non-ASCII stay as they are.
// Call it qualified (text::quoted): unqualified, std::quoted wins by ADL.
std::string quoted(std::string_view s);
void append_quoted(std::string& out, std::string_view s);

// The parts with `sep` between them.
template <class Parts>
std::string join(Parts&& parts, std::string_view sep) {
    std::string out;
    bool first = true;
    for (const auto& p : parts) {
        if (!first) out.append(sep);
        first = false;
        out.append(p);
    }
    return out;
}

// ["a", "b"]: each text in its quoted form, for a log field.
std::string quoted_list(std::span<const std::string> items);

// Some("x") or None: an optional text in its quoted form, for a log field.
std::string quoted_optional(const std::optional<std::string>& v);

// 1234567 -> "1,234,567".
std::string group_digits(std::uint64_t n);

// A count with its noun: (1, "row", "rows") -> "1 row", 12500 -> "12,500 rows".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many);
// The word for a count, without it: (1, "its", "their") -> "its".
std::string_view for_count(std::uint64_t n, std::string_view one, std::string_view many);

}  // namespace quillnest::text
