/*
 * Turns reply bytes into UTF-8 according to the charset parameter of a Content-Type value.
 * decode_text() gets the lower-cased label from charset_of() and picks one of three decoders:
 * utf8_lossy() for UTF-8 or no label, a fixed table for the windows-1252 family, and ICU for the
 * rest, with utf8_lossy() again when ICU cannot do it. Bad input does not fail the call but shows
 * up as U+FFFD. The functions share no mutable state.
 */
#include "http/charset.hpp"

#include <array>
#include <cstdint>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

namespace quillnest::http {

namespace {

// U+FFFD written out as UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Changes A to Z alone, whatever the locale; the label tests below compare with lower-case text.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Writes one to three bytes, enough up to U+FFFF. The callers pass a byte or an entry of the
// windows-1252 table, so nothing larger arrives; a larger code point would need a four-byte form
// added here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// 0x80..0x9F of windows-1252; the five unassigned bytes map to C1 controls.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_cp1252(std::string_view body) {
    std::string out;
    // A lower bound: each byte from 0x80 up grows to two or three.
    out.reserve(body.size());
    for (unsigned char b : body) {
        if (b >= 0x80 && b <= 0x9F) {
            // Byte 0x93 is entry 0x13, U+201C, and is written as E2 80 9C.
            append_utf8(out, kCp1252High[b - 0x80]);
        } else {
            // Outside 0x80..0x9F the byte value is the code point: 0xE9 is U+00E9, written as C3
            // A9.
            append_utf8(out, b);
        }
    }
    return out;
}

bool is_utf8_label(std::string_view l) {
    return l == "utf-8" || l == "utf8" || l == "unicode-1-1-utf-8" || l == "unicode11utf8" ||
           l == "unicode20utf8" || l == "x-unicode20utf8";
}

// Browsers read every Latin-1 and ASCII label as windows-1252.
bool is_cp1252_label(std::string_view l) {
    static constexpr std::string_view labels[] = {
        "windows-1252", "cp1252",   "x-cp1252",   "latin1",          "l1",
        "iso-8859-1",   "iso8859-1", "iso88591",  "iso_8859-1",      "iso_8859-1:1987",
        "iso-ir-100",   "csisolatin1", "ibm819",  "cp819",           "us-ascii",
        "ascii",        "ansi_x3.4-1968"};
    for (auto label : labels) {
        if (l == label) return true;
    }
    return false;
}

// ICU calls this for each sequence it cannot convert, with the error already in `err`. Clearing it
// lets the conversion go on after the U+FFFD; left set, it would end the whole text.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
    static const UChar fffd = 0xFFFD;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Gives nothing when ICU knows no converter by that name or the conversion fails, which sends
// decode_text() to its fallback.
std::optional<std::string> decode_icu(std::string_view body, const std::string& label) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> cnv(ucnv_open(label.c_str(), &status));
    if (U_FAILURE(status) || !cnv) return std::nullopt;
    // Must be set before the conversion below, which runs through this converter.
    ucnv_setToUCallBack(cnv.get(), to_u_replacement, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text(body.data(), static_cast<int32_t>(body.size()), cnv.get(), status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// Copies well-formed sequences unchanged and replaces the rest. The lead byte fixes how many bytes
// follow and the range of the second one; later ones must be 0x80..0xBF.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            // The narrowed ranges refuse what the lead byte alone lets through: E0 and F0 overlong
            // forms, ED surrogates, F4 code points above U+10FFFF.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // A stray continuation byte, C0, C1, or F5 and up cannot begin a sequence.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            const auto c = static_cast<unsigned char>(s[j]);
            if (c < lo || c > hi) {
                ok = false;
                break;
            }
            lo = 0x80;
            hi = 0xBF;
        }
        if (!ok) {
            // The maximal valid prefix becomes one replacement; the byte
            // that broke it starts over.
            out += kReplacement;
            // E2 82 41 gives one U+FFFD and then "A". ED A0 80 gives three: A0 is out of range
            // after ED, and then A0 and 80 each stand alone. `j` is at least i + 1, so the loop
            // moves on.
            i = j;
            continue;
        }
        out.append(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::optional<std::string> charset_of(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        std::size_t end = rest.find(';');
        std::string_view param = trim_ows(rest.substr(0, end));
        // Makes the offset within `rest` absolute again, and does so before the `continue`s, which
        // would otherwise repeat this parameter. In "text/html; charset=utf-8; x=1" pos is 9 and
        // end 14, so the next pos is 24.
        pos = end == std::string_view::npos ? end : pos + 1 + end;
        std::size_t eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (ascii_lower(trim_ows(param.substr(0, eq))) != "charset") continue;
        std::string_view value = trim_ows(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // The first charset parameter wins. An empty value gives an empty string, not nullopt, and
        // decode_text() treats both as UTF-8.
        return ascii_lower(trim_ows(value));
    }
    return std::nullopt;
}

std::string decode_text(std::string_view body, std::string_view content_type) {
    const auto label = charset_of(content_type);
    // The known labels are tested before ICU is asked, so Latin-1 and ASCII names reach the
    // windows-1252 table and not ICU's own converters for them.
    if (!label || label->empty() || is_utf8_label(*label)) return utf8_lossy(body);
    if (is_cp1252_label(*label)) return decode_cp1252(body);
    if (auto text = decode_icu(body, *label)) return std::move(*text);
    return utf8_lossy(body);
}

}  // namespace quillnest::http
