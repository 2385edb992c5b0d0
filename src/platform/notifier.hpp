// Desktop notifications.
#pragma once

#include <expected>
#include <string>

namespace quillnest::platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Fails with a text when no notification service can be reached.
    virtual std::expected<void, std::string> notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace quillnest::platform
