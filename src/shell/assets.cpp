/*
 * Serves the interface files built into the executable. A request path goes through
 * resolve_asset(), which decodes it with percent_decode() and tries several names in the table;
 * decompress() then unpacks the chosen file and mime_type() names its content type from the
 * extension. The functions share no state, and a resolved file points into the caller's table.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>

namespace quillnest::shell {

namespace {

// Returns -1 for a character that is no hex digit, which makes percent_decode keep the "%" as it
// stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    // Bounds for the second byte only. They are narrowed below to shut out overlong forms (after
    // E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or anything from F5 up cannot begin a sequence.
        return 0;
    }
    // Checked before the following bytes are read, as the sequence may be cut off by the end of
    // the text.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

const EmbeddedFile* find(std::span<const EmbeddedFile> files, std::string_view path) {
    auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.path == path; });
    return it == files.end() ? nullptr : &*it;
}

}  // namespace

std::string percent_decode(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The bound requires both digits to be present. An incomplete or invalid escape such as
        // "%4" or "%zz" is kept literally.
        if (path[i] == '%' && i + 2 < path.size()) {
            int h = hex_value(path[i + 1]), l = hex_value(path[i + 2]);
            if (h >= 0 && l >= 0) {
                bytes.push_back(static_cast<char>(h * 16 + l));
                // Together with the loop's own step this passes the whole escape, so decoding
                // happens once: "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    // UTF-8 is checked in a second pass because one character may span several escapes: "%C3%A9"
    // gives the bytes C3 A9, a single character.
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a valid character right after a bad byte survives.
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

Resolved resolve_asset(std::span<const EmbeddedFile> files, std::string_view request_path) {
    std::string_view raw = request_path;
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";

    Resolved r;
    // For "/docs/" these are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The
    // leading "/" matches the form of the table's paths.
    const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                   std::string("/index.html")};
    for (const auto& c : candidates) {
        if (const EmbeddedFile* f = find(files, c)) {
            r.file = f;
            return r;
        }
        r.tried.push_back(c);
    }
    return r;
}

std::expected<std::string, std::string> decompress(const EmbeddedFile& file) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::unexpected(std::string("out of memory"));
    std::string out;
    std::array<std::uint8_t, 16384> chunk{};
    std::size_t in_left = file.brotli.size();
    const std::uint8_t* in = file.brotli.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each round yields at most one chunk. The loop also ends when the decoder wants more input,
    // since all of it was supplied at the start; that means a truncated stream.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t out_left = chunk.size();
        std::uint8_t* next = chunk.data();
        result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - out_left);
    }
    BrotliDecoderDestroyInstance(state);
    // Input left over after a successful end is refused as well, so the data must be exactly one
    // stream.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0)
        return std::unexpected("embedded file " + std::string(file.path) + " is not a complete Brotli stream");
    return out;
}

std::string_view mime_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types = {{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
    }};
    // Only the last path segment is searched for a dot, so "/v1.2/readme" gets the fallback type
    // and not one for ".2/readme".
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext(name.substr(dot));
        // Lower-cased to match the table, so "LOGO.PNG" is served as image/png.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (auto [e, t] : types)
            if (e == ext) return t;
    }
    return "application/octet-stream";
}

}  // namespace quillnest::shell
