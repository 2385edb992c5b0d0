/*
 * Hands an address to the desktop's default handler after two checks: openable_url() must accept
 * its scheme, and it may hold no control character. A refusal or a failed launch comes back as
 * text.
 */
#include "platform/opener_gio.hpp"

#include <array>
#include <cctype>

#include <gio/gio.h>

namespace quillnest::platform {

bool openable_url(std::string_view url) {
    static constexpr std::array<std::string_view, 4> schemes = {"http://", "https://", "mailto:", "tel:"};
    for (auto scheme : schemes) {
        if (url.size() <= scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(url[i])) == scheme[i];
        if (same) return true;
    }
    return false;
}

std::expected<void, std::string> GioOpener::open_url(const std::string& url) {
    if (!openable_url(url)) return std::unexpected("refused to open a non-web address");
    // Control characters have no place in an address handed to another program.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return std::unexpected("refused to open a malformed address");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // GLib owns the message, so it is copied before g_error_free releases it.
        std::string text = error != nullptr ? error->message : "no handler for the address";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(std::move(text));
    }
    return {};
}

}  // namespace quillnest::platform
