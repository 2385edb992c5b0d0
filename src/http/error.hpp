// The HTTP client's own description of a failed request.
#pragma once

#include <string>

namespace quillnest::http {

// One line, never holding a URL's query string.
struct Error {
    std::string message;
    // The whole request had gone out before it failed: the server may have
    // acted on it, though its answer was lost.
    bool request_sent = false;
    const std::string& display() const { return message; }
};

}  // namespace quillnest::http
