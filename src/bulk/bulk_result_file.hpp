// Reading the JSONL result file of a finished bulk operation: one GET
// without credentials, then whole lines pulled one at a time while the body
// streams in. Memory holds the longest line (at most kMaxLineBytes) plus
// what the transfer reads ahead, never the file.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"

namespace quillnest::bulk::bulk_result_file {

// No line longer than this is held whole.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;
// "line N is longer than 64 MiB"
std::string overlong_line_text(std::uint64_t line);

// Bytes received and not yet cut into lines. A cursor marks the start of
// the unread part, so cutting many lines out of one chunk copies nothing;
// the consumed part is dropped when the next chunk arrives.
class LineBuffer {
public:
    // `max_line`: the longest line held (tests set a small one).
    explicit LineBuffer(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}
    void append(std::string_view bytes);
    std::size_t size() const { return bytes_.size() - cursor_; }
    bool empty() const { return size() == 0; }
    std::string_view unread() const { return std::string_view(bytes_).substr(cursor_); }
    // Length of the first line including its LF, or 0 while no LF has come.
    std::size_t line_length();
    // Whether the first line, of line_length() n, is longer than the longest held.
    bool overlong(std::size_t n) const { return n > max_line_ + 1 || (n == 0 && size() > max_line_); }
    // Drops what is unread and what comes after it up to and including
    // the next LF; the bytes after that are kept again.
    void skip_line();
    // The most bytes held at once.
    std::size_t peak() const { return peak_; }

private:
    friend std::string_view take_line_bytes(LineBuffer& buffer, std::size_t n);
    std::size_t max_line_;
    std::string bytes_;
    std::size_t cursor_ = 0;
    std::size_t scanned_ = 0;  // unread bytes already known to hold no LF
    bool skipping_ = false;
    std::size_t peak_ = 0;
};

// Takes the first n unread bytes (n counts the LF; at most size()) and
// returns them in order; the rest stays for the next line. The view holds
// until the buffer changes again.
std::string_view take_line_bytes(LineBuffer& buffer, std::size_t n);

// The next piece of a body, nullopt at its end, or the error that broke it.
using ChunkSource = std::function<std::expected<std::optional<std::string>, http::Error>()>;

struct Line {
    std::string_view text;  // without its LF (a CR before it stays)
    bool too_long = false;  // longer than the reader holds: text is empty, the bytes were dropped
};

class LineReader {
public:
    explicit LineReader(ChunkSource source, std::size_t max_line = kMaxLineBytes)
        : source_(std::move(source)), buffer_(max_line) {}

    // The next line; a last line without LF counts when it is not empty.
    // nullopt after the last line. The view holds until the next call.
    std::expected<std::optional<Line>, http::Error> next_line();
    std::size_t peak_bytes() const { return buffer_.peak(); }

private:
    ChunkSource source_;
    LineBuffer buffer_;
    bool ended_ = false;
};

// Why a file could not be opened: no reply at all (status 0, with the
// client's error: unusable URL, connection, TLS), or a reply outside
// 200-299 (its status; the body is not read).
struct OpenError {
    int status = 0;
    http::Error error;
};

// GET of the URL exactly as given, from a new client with default settings
// (http or https, no token, no time-out).
std::expected<LineReader, OpenError> open(const std::string& url, const http::Routing& routing = {});
// The same GET, its body as it comes, for a reader that bounds it.
std::expected<ChunkSource, OpenError> open_chunks(const std::string& url, const http::Routing& routing = {});

}  // namespace quillnest::bulk::bulk_result_file
