/*
 * Cuts a body that arrives in pieces into lines. LineReader::next_line first asks its LineBuffer
 * for a finished line and calls the chunk source only when there is none, so nothing is pulled
 * before the caller needs it. Handing out a line only moves a cursor; the next append erases what
 * lies before it, which is why a returned view ends there. open puts a LineReader on the source
 * that open_chunks makes.
 */
#include "bulk/bulk_result_file.hpp"

#include <algorithm>
#include <memory>

#include "http/status.hpp"

namespace quillnest::bulk::bulk_result_file {

std::string overlong_line_text(std::uint64_t line) {
    return "line " + std::to_string(line) + " is longer than 64 MiB";
}

void LineBuffer::append(std::string_view bytes) {
    if (skipping_) {
        const std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) return;
        skipping_ = false;
        bytes.remove_prefix(lf + 1);
    }
    if (cursor_ > 0) {
        bytes_.erase(0, cursor_);
        cursor_ = 0;
    }
    bytes_.append(bytes);
    peak_ = std::max(peak_, bytes_.size());
}

void LineBuffer::skip_line() {
    const std::size_t lf = bytes_.find('\n', cursor_);
    if (lf != std::string::npos) {
        cursor_ = lf + 1;
    } else {
        bytes_.clear();
        cursor_ = 0;
        skipping_ = true;
    }
    scanned_ = 0;
}

std::size_t LineBuffer::line_length() {
    const std::size_t lf = bytes_.find('\n', cursor_ + scanned_);
    if (lf == std::string::npos) {
        // Remembers how far the search came, so a line spread over many chunks is not searched
        // from its start each time. The count runs from the cursor and stays right when append
        // erases the front.
        scanned_ = size();
        return 0;
    }
    return lf - cursor_ + 1;
}

std::string_view take_line_bytes(LineBuffer& buffer, std::size_t n) {
    if (n > buffer.size()) n = buffer.size();
    std::string_view out = std::string_view(buffer.bytes_).substr(buffer.cursor_, n);
    buffer.cursor_ += n;
    buffer.scanned_ = 0;
    return out;
}

std::expected<std::optional<Line>, http::Error> LineReader::next_line() {
    while (true) {
        const std::size_t n = buffer_.line_length();
        // Must come before n is used, as an unfinished line has n == 0. With a limit of 4,
        // "abcd\n" gives n = 5 and passes, while "abcde" without LF is already refused at 5 bytes.
        if (buffer_.overlong(n)) {
            buffer_.skip_line();
            return Line{{}, true};
        }
        if (n) {
            std::string_view line = take_line_bytes(buffer_, n);
            line.remove_suffix(1);
            return Line{line};
        }
        if (ended_) {
            if (buffer_.empty()) return std::nullopt;
            return Line{take_line_bytes(buffer_, buffer_.size())};
        }
        auto chunk = source_();
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        if (!*chunk) {
            ended_ = true;
            continue;
        }
        buffer_.append(**chunk);
    }
}

std::expected<ChunkSource, OpenError> open_chunks(const std::string& url, const http::Routing& routing) {
    http::Client client(http::ClientOptions::files(routing));
    auto stream = client.open_stream(url);
    if (!stream) return std::unexpected(OpenError{0, std::move(stream.error())});
    if (!http::is_success(stream->status())) return std::unexpected(OpenError{stream->status(), {}});
    // std::function needs a callable that can be copied; copies of this one share a single stream
    // and its read position.
    auto shared = std::make_shared<http::Stream>(std::move(*stream));
    return ChunkSource([shared] { return shared->next(); });
}

std::expected<LineReader, OpenError> open(const std::string& url, const http::Routing& routing) {
    auto source = open_chunks(url, routing);
    if (!source) return std::unexpected(std::move(source.error()));
    return LineReader(std::move(*source));
}

}  // namespace quillnest::bulk::bulk_result_file
