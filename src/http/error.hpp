// The HTTP client's own description of a failed request.
#pragma once

#include <string>

namespace quillnest::http {

// One line, never holding a URL's query string.
struct Error {
    std::string message;
    const std::string& display() const { return message; }
};

}  // namespace quillnest::http
