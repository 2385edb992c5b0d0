// The lines of a streamed JSONL body for the download's two passes: cut at
// LF, checked for UTF-8, trimmed of white space; blank lines are skipped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bulk/bulk_result_file.hpp"
#include "http/client.hpp"

namespace quillnest::bulk::jsonl_lines {

struct Line {
    std::string_view text;  // trimmed, never empty; valid until the next call
};
// A line whose bytes are not UTF-8; `trailing` for a last line without LF.
struct BadUtf8 {
    std::string error;  // the decoder's text
    bool trailing = false;
};
// A line longer than bulk_result_file::kMaxLineBytes; none of it is held.
struct Overlong {
    std::uint64_t line = 0;  // its number in the body, from 1
};
using LineError = std::variant<http::Error, BadUtf8, Overlong>;

class LineSource {
public:
    explicit LineSource(http::Stream stream);
    // The next non-blank line, nullopt at the end of the body, or what broke it.
    std::expected<std::optional<Line>, LineError> next();

private:
    http::Stream stream_;
    bulk::bulk_result_file::LineBuffer buffer_;
    bool ended_ = false;
    std::uint64_t line_ = 0;  // lines taken so far
};

// Nothing when the bytes are UTF-8, else the decoder's text, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3".
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace quillnest::bulk::jsonl_lines
