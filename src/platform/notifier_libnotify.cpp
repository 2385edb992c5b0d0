/*
 * Shows desktop notifications through libnotify, which is initialised by the first notify() call
 * and shut down by the destructor only if that succeeded.
 */
#include "platform/notifier_libnotify.hpp"

#include <libnotify/notify.h>

namespace quillnest::platform {

LibnotifyNotifier::LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
    if (initialised_) notify_uninit();
}

std::expected<void, std::string> LibnotifyNotifier::notify(const std::string& title, const std::string& body) {
    // libnotify keeps process-wide state; calls may come from task threads.
    std::lock_guard lock(mutex_);
    // A failed notify_init leaves the flag false, so the next call tries again.
    if (!initialised_) {
        if (!notify_init(app_name_.c_str())) return std::unexpected(std::string("notification service unavailable"));
        initialised_ = true;
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    // GLib needs the error pointer to be null before the call that may set it.
    GError* error = nullptr;
    bool shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
        // The message belongs to the GError, so it is copied before the error is freed.
        std::string text = error != nullptr ? error->message : "notification could not be shown";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(std::move(text));
    }
    return {};
}

}  // namespace quillnest::platform
