/*
 * Turns the cells of an imported file into clean text, numbers, messages and compact JSON for the
 * planners. Trimming, case mapping and number reading work on bytes where the text is ASCII and go
 * to the text library where Unicode matters. The message builders share one route: excerpt cuts a
 * cell to a bounded length, q quotes it and names invisible characters, and sheet_rows turns row
 * indices into spreadsheet numbers. The JSON half appends to a string the caller owns; PhaseText
 * wraps escaped lines in an object that finish must complete after the last line.
 */
#include "import/cells.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include "text/text.hpp"

namespace quillnest::import {

namespace {
// A byte from 0x21 to 0x7E is neither white space nor part of a multi-byte character, so an end
// that has one needs no trimming.
bool plain_ascii_edge(unsigned char c) { return c > 0x20 && c < 0x7F; }
bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}
}  // namespace

bool is_meta_column(std::string_view h) {
    return h == "id" || h == "TYPE" || h == "HASH" || h == "ORDER" || h == "COMMAND";
}

// Compares exactly, case included: "TYPE" and "type" are two different headers.
std::optional<std::size_t> find_header(std::span<const std::string> headers, std::string_view name) {
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (headers[i] == name) return i;
    return std::nullopt;
}

std::string_view trimmed(std::string_view s) {
    if (s.empty()) return s;
    // Both ends must be visible ASCII for the shortcut: "19.99" returns at once, " 19.99" goes to
    // text::trim. What lies between the ends does not matter.
    if (plain_ascii_edge(static_cast<unsigned char>(s.front())) &&
        plain_ascii_edge(static_cast<unsigned char>(s.back())))
        return s;
    return text::trim(s);
}

std::string upper(std::string_view s) {
    // One byte of 0x80 or more sends the whole text to the Unicode mapping, since changing bytes
    // one by one would leave letters such as é as they are.
    if (!is_ascii(s)) return text::to_upper(s);
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string lower(std::string_view s) {
    if (!is_ascii(s)) return text::to_lower(s);
    return ascii_lower(s);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Folding ASCII case never changes a length, so texts of different sizes cannot match. Bytes
    // outside A to Z are compared as they are.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool read_unsigned(std::string_view s, std::uint64_t& out) {
    // Takes off one sign only: "+5" reads as 5, "++5" fails at the digit check, and "+" alone is
    // empty and fails.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    // With only digits left, from_chars can fail only on overflow: 18446744073709551616 is one too
    // many for 64 bits, returns false and leaves out untouched.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

namespace {

// Characters a merchant cannot see, named in words: a message must say what
// to remove, not show a code.
std::string invisible_name(std::uint32_t cp) {
    switch (cp) {
        case 0xFEFF: return "[byte-order mark]";
        case 0x200B: return "[zero-width space]";
        case 0x200C: return "[zero-width non-joiner]";
        case 0x200D: return "[zero-width joiner]";
        case 0x2060: return "[word joiner]";
        case 0x00AD: return "[soft hyphen]";
        case 0x200E: return "[left-to-right mark]";
        case 0x200F: return "[right-to-left mark]";
        default: break;
    }
    std::string hex;
    char buf[16];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, cp, 16);
    hex.assign(buf, p);
    // to_chars writes lower-case hex without padding, so 0x7F comes as "7f", is raised to "7F" and
    // is then filled up to "007F".
    for (char& c : hex)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
    while (hex.size() < 4) hex.insert(hex.begin(), '0');
    return "[invisible character U+" + hex + "]";
}

}  // namespace

std::string q(std::string_view s) {
    std::string quoted = text::quoted(s);
    if (quoted.find("\\u{") == std::string::npos) return quoted;
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\' || i + 1 >= quoted.size()) {
            out.push_back(quoted[i]);
            continue;
        }
        const char next = quoted[i + 1];
        const std::size_t close = quoted.find('}', i);
        if (next == 'u' && i + 2 < quoted.size() && quoted[i + 2] == '{' && close != std::string::npos) {
            std::uint32_t cp = 0;
            std::from_chars(quoted.data() + i + 3, quoted.data() + close, cp, 16);
            out.append(invisible_name(cp));
            // The loop's own step then moves past the brace.
            i = close;
            continue;
        }
        // Any other escape is copied as a pair. Otherwise the second half of an escaped backslash
        // could be taken, with a following u{, for the start of a code point.
        out.push_back(quoted[i]);
        out.push_back(next);
        ++i;
    }
    return out;
}

std::vector<std::string> repeated_headers(std::span<const std::string> headers) {
    std::vector<std::string> out;
    // The keys are views into the headers, which outlive this map.
    std::unordered_map<std::string_view, int> seen;
    for (const auto& h : headers) {
        if (h.empty()) continue;
        // Testing for exactly 2 gives one message for a header that stands three times as well.
        // Messages follow the second copies: a, b, b, a reports b first, then a.
        if (++seen[h] == 2)
            out.push_back("column " + q(excerpt(h)) +
                          " appears twice \u2014 keep one of the two columns and choose the file again; nothing "
                          "imported.");
    }
    return out;
}

std::string sheet_rows(std::span<const std::uint64_t> numbers, std::span<const std::size_t> indices) {
    constexpr std::size_t kShown = 3;
    std::string out = indices.size() == 1 ? "row " : "rows ";
    for (std::size_t k = 0; k < indices.size() && k < kShown; ++k) {
        if (k) out.append(", ");
        const std::size_t i = indices[k];
        // Without a number for the row, index 0 is row 2, below the header. Indices 3, 7, 10 and
        // 12 give "rows 5, 9, 12, …".
        put_uint(out, i < numbers.size() ? numbers[i] : i + 2);
    }
    if (indices.size() > kShown) out.append(", \u2026");
    return out;
}

std::string number_rewrite_warning(std::span<const std::string> headers, const RewrittenCells& cells,
                                   std::span<const std::uint64_t> row_numbers, bool sent) {
    std::size_t n = 0;
    // The total is worded only when the cells are sent; the other text names no number.
    for (const auto& [at, rows] : cells) n += rows.size();
    std::string w = sent ? text::group_digits(n) + (n == 1 ? " cell" : " cells") +
                               " that a spreadsheet could have rewritten will be sent as your file has them"
                         : "cells a spreadsheet rewrote kept the store's values";
    // "; where it writes true and false in capitals: handle (row 4)" after
    // ", where it rewrites numbers: sku (rows 3, 4), barcode (row 3)".
    auto kind = text::number_rewrite::Rewrite::none;
    // The map sorts by kind and then by column, so the columns of one kind stand together and a
    // change of kind opens a new clause. The column of each key must be a position in headers.
    for (const auto& [at, rows] : cells) {
        if (at.first != kind) {
            w.append(kind == text::number_rewrite::Rewrite::none ? ", where it " : "; where it ")
                .append(text::number_rewrite::what_it_does(at.first))
                .append(": ");
            kind = at.first;
        } else {
            w.append(", ");
        }
        w.append(excerpt(headers[at.second])).append(" (").append(sheet_rows(row_numbers, rows)).append(")");
    }
    if (sent) return w;
    w.append(
        " \u2014 if you edited them so, choose to send them as your file has them; to keep such cells as they "
        "are, open the file with those columns as Text: in LibreOffice's Text Import dialog select the columns and "
        "set Column type to Text; in Excel use Data > From Text/CSV and change the columns' type to Text");
    return w;
}

std::string old_values_warning(std::span<const OldValue> values, std::span<const std::string> headers,
                               std::span<const std::uint64_t> row_numbers) {
    constexpr std::size_t kShown = 5;
    const std::size_t n = values.size();
    std::string w = n == 1 ? std::string("1 cell was not written: it holds an older export's value where the store has "
                                         "another since (")
                           : text::group_digits(n) +
                                 " cells were not written: they hold an older export's values where the store has "
                                 "others since (";
    for (std::size_t k = 0; k < n && k < kShown; ++k) {
        const OldValue& o = values[k];
        // A span of one over the row index reuses sheet_rows and yields the "row 5" form.
        w.append(k ? "; " : "")
            .append(sheet_rows(row_numbers, std::span(&o.row, 1)))
            .append(" ")
            .append(excerpt(headers[o.column]))
            .append(": ")
            .append(q(excerpt(o.file)))
            .append(" in your file, ")
            .append(q(excerpt(o.store)))
            .append(" in the store");
    }
    if (n > kShown) w.append("; \u2026");
    w.append(") \u2014 to change them, edit them in a new export of the store");
    return w;
}

std::string excerpt(std::string_view s) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < kExcerptChars) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so three;
        // 0xF0 >> 3 is 30, so four. A stray byte counts as one character, so malformed text still
        // moves forward, and the min below stops a cut-off sequence at the end.
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i = std::min(s.size(), i + len);
        ++count;
    }
    // A text of exactly kExcerptChars characters ends here and gets no ellipsis.
    if (i >= s.size()) return std::string(s);
    std::string out(s.substr(0, i));
    out.append("\u2026");
    return out;
}

void put_uint(std::string& out, std::uint64_t n) {
    // The largest 64-bit number has 20 digits, so the buffer suffices and the error code is not
    // looked at.
    char buf[24];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, p);
}

void put_count(std::string& out, std::string_view key, std::uint64_t n) {
    // The comma is unconditional, so the object must be open and already hold a member.
    out.push_back(',');
    put_key(out, key);
    put_uint(out, n);
}

void put_list(std::string& out, std::string_view key, const std::vector<std::string>& items) {
    out.push_back(',');
    put_key(out, key);
    put_strs(out, items);
}

}  // namespace quillnest::import

namespace quillnest::import {

namespace {
// What a byte becomes inside a JSON string: 0 itself, else the letter after
// the backslash ('u' for the \u00XX form).
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> t{};
    // All control bytes get the long form first, and the lines below then replace those that have
    // a short one; the order matters. Bytes from 0x80 up stay 0, so UTF-8 passes through
    // unchanged.
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['"'] = '"';
    t['\\'] = '\\';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    return t;
}();
}  // namespace

void append_escaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Written in place: a JSON line has a quote every few bytes, so copying
    // the runs between them one append at a time costs more than the bytes.
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + 6 * s.size(), [&](char* buf, std::size_t) {
        char* p = buf + old;
        for (const char ch : s) {
            const unsigned char c = static_cast<unsigned char>(ch);
            const char e = kEscapes[c];
            if (e == 0) {
                *p++ = ch;
                continue;
            }
            *p++ = '\\';
            *p++ = e;
            if (e == 'u') {
                *p++ = '0';
                *p++ = '0';
                *p++ = kHex[c >> 4];
                *p++ = kHex[c & 15];
            }
        }
        // The length counts from buf, not from the old end, so it includes the text that was there
        // before.
        return static_cast<std::size_t>(p - buf);
    });
}

void PhaseText::finish(std::string_view mutation, std::uint64_t count) {
    // Cutting back to start_ removes the opening the constructor wrote, and leaves whatever the
    // caller had put before it.
    if (count == 0) {
        out_.resize(start_);
        out_.append("null");
        return;
    }
    // The first quote closes the jsonl string the constructor opened. A phase of two lines ends as
    // {"jsonl":"...","mutation":"...","lineCount":2}.
    out_.append("\",\"mutation\":");
    put_str(out_, mutation);
    out_.append(",\"lineCount\":");
    put_uint(out_, count);
    out_.push_back('}');
}

}  // namespace quillnest::import
