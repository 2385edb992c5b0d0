// Opens addresses with the system's default handler (the browser for web addresses).
#pragma once

#include <expected>
#include <string>

namespace quillnest::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Only http, https, mailto and tel addresses are opened; never through a shell.
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

}  // namespace quillnest::platform
