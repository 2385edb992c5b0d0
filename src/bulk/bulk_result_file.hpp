// Reading the JSONL result file of a finished bulk operation: one GET
// without credentials, then whole lines pulled one at a time while the body
// streams in. Memory holds the longest line plus what the transfer reads
// ahead, never the file.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"

namespace quillnest::bulk::bulk_result_file {

// Bytes received and not yet cut into lines. A cursor marks the start of
// the unread part, so cutting many lines out of one chunk copies nothing;
// the consumed part is dropped when the next chunk arrives.
class LineBuffer {
public:
    void append(std::string_view bytes);
    std::size_t size() const { return bytes_.size() - cursor_; }
    bool empty() const { return size() == 0; }
    std::string_view unread() const { return std::string_view(bytes_).substr(cursor_); }
    // Length of the first line including its LF, or 0 while no LF has come.
    std::size_t line_length();

private:
    friend std::string_view take_line_bytes(LineBuffer& buffer, std::size_t n);
    std::string bytes_;
    std::size_t cursor_ = 0;
    std::size_t scanned_ = 0;  // unread bytes already known to hold no LF
};

// Takes the first n unread bytes (n counts the LF; at most size()) and
// returns them in order; the rest stays for the next line. The view holds
// until the buffer changes again.
std::string_view take_line_bytes(LineBuffer& buffer, std::size_t n);

// The next piece of a body, nullopt at its end, or the error that broke it.
using ChunkSource = std::function<std::expected<std::optional<std::string>, http::Error>()>;

class LineReader {
public:
    explicit LineReader(ChunkSource source) : source_(std::move(source)) {}

    // The next line without its LF (a CR before the LF stays); a last line
    // without LF counts when it is not empty. nullopt after the last line.
    // The view holds until the next call.
    std::expected<std::optional<std::string_view>, http::Error> next_line();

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

}  // namespace quillnest::bulk::bulk_result_file
