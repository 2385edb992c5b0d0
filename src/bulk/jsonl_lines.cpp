/*
 * Cuts a byte stream into trimmed, non-blank lines and checks each for valid UTF-8. Every call to
 * next() first tries the buffer and pulls another chunk only when no complete line is there, so a
 * line may span several chunks. The end of the stream is remembered, and what is left in the
 * buffer then counts as a last line.
 */
#include "bulk/jsonl_lines.hpp"

#include <cstring>

#include "text/text.hpp"

namespace quillnest::bulk::jsonl_lines {

namespace {

// The sequence at p: its length when valid; else 0, with `bad` the length
// of the invalid part, or 0 when the bytes end inside a valid beginning.
std::size_t sequence_length(const unsigned char* p, std::size_t avail, std::size_t& bad) {
    const unsigned char b = p[0];
    std::size_t len;
    // Bounds for the second byte only; later bytes need just the 10xxxxxx pattern. The narrowed
    // cases shut out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (k >= avail) {
            bad = 0;
            return 0;
        }
        const unsigned char c = p[k];
        if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) {
            // k is the number of bytes that were still good: E2 82 41 gives 2, so the 41 is not
            // part of the invalid sequence.
            bad = k;
            return 0;
        }
    }
    return len;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            // An ASCII byte has its top bit clear, so one mask tests all eight, whatever the byte
            // order.
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = sequence_length(p + i, n - i, bad);
        if (len == 0) {
            if (bad == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
        }
        i += len;
    }
    return std::nullopt;
}

LineSource::LineSource(http::Stream stream) : stream_(std::move(stream)) {}

std::expected<std::optional<Line>, LineError> LineSource::next() {
    while (true) {
        std::string_view raw;
        bool trailing = false;
        const std::size_t n = buffer_.line_length();
        // Checked before the line is taken, when line_ still counts only earlier lines, hence the
        // + 1.
        if (buffer_.overlong(n)) return std::unexpected(LineError(Overlong{line_ + 1}));
        if (n) {
            raw = bulk::bulk_result_file::take_line_bytes(buffer_, n);
            raw.remove_suffix(1);
        } else if (ended_) {
            if (buffer_.empty()) return std::nullopt;
            // The last line has no LF, so no byte is stripped here as it is above.
            raw = bulk::bulk_result_file::take_line_bytes(buffer_, buffer_.size());
            trailing = true;
        } else {
            auto chunk = stream_.next();
            if (!chunk) return std::unexpected(LineError(std::move(chunk.error())));
            // An empty chunk result marks the end; the loop runs once more to hand out what the
            // buffer still holds.
            if (!*chunk)
                ended_ = true;
            else
                buffer_.append(**chunk);
            continue;
        }
        // Blank and invalid lines count too, so an overlong line is reported by its position in
        // the stream.
        ++line_;
        if (auto bad = utf8_error(raw)) return std::unexpected(LineError(BadUtf8{std::move(*bad), trailing}));
        const std::string_view text = text::trim(raw);
        if (!text.empty()) return Line{text};
    }
}

}  // namespace quillnest::bulk::jsonl_lines
