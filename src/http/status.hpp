// Status codes as text: "404 Not Found", "599 <unknown status code>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillnest::http {

// The standard reason phrase of a status code, if it has one.
std::optional<std::string_view> reason_phrase(int code);

// The code, a space and its reason phrase, or "<unknown status code>".
std::string status_text(int code);

// 200..299.
inline bool is_success(int code) { return code >= 200 && code <= 299; }

}  // namespace quillnest::http
