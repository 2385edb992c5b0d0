// Desktop notifications through libnotify (the freedesktop notification service).
#pragma once

#include <mutex>

#include "platform/notifier.hpp"

namespace quillnest::platform {

class LibnotifyNotifier final : public Notifier {
public:
    // The application name the notification service shows.
    explicit LibnotifyNotifier(std::string app_name = "Quillnest");
    ~LibnotifyNotifier() override;
    std::expected<void, std::string> notify(const std::string& title, const std::string& body) override;

private:
    std::string app_name_;
    std::mutex mutex_;
    bool initialised_ = false;
};

}  // namespace quillnest::platform
