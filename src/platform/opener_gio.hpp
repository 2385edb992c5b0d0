// Opens web, mail and phone addresses with the desktop's default handler (GIO).
#pragma once

#include <string_view>

#include "platform/opener.hpp"

namespace quillnest::platform {

// True for addresses the opener may hand on: http:, https:, mailto:, tel:
// (scheme compared without regard to case).
bool openable_url(std::string_view url);

class GioOpener final : public Opener {
public:
    std::expected<void, std::string> open_url(const std::string& url) override;
};

}  // namespace quillnest::platform
