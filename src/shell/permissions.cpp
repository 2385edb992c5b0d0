/*
 * Decides which calls from the page go through and which addresses the opener may receive.
 * check_invoke tests the caller's origin and window first and then, for plugin names, looks in the
 * fixed grant list. origin_of reduces an address to the scheme and host form that app_origin is
 * written in. Nothing here keeps state, and a refused call comes back as an error text, not an
 * exception.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quillnest::shell {

namespace {

// Each granted operation, for window "main" and the local page only.
constexpr std::array<std::string_view, 135> grant = {
    // app (8)
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|version",
    "plugin:app|shell_version",
    // dialog (3)
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    // event (4)
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image (5)
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    // menu (22)
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // notification (16)
    "plugin:notification|batch", "plugin:notification|cancel", "plugin:notification|check_permissions",
    "plugin:notification|create_channel", "plugin:notification|delete_channel", "plugin:notification|get_active",
    "plugin:notification|get_pending", "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels", "plugin:notification|notify", "plugin:notification|permission_state",
    "plugin:notification|register_action_types", "plugin:notification|register_listener",
    "plugin:notification|remove_active", "plugin:notification|request_permission", "plugin:notification|show",
    // opener (2)
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    // path (8)
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // resources (1)
    "plugin:resources|close",
    // sql (4)
    "plugin:sql|close", "plugin:sql|execute", "plugin:sql|load", "plugin:sql|select",
    // store (14)
    "plugin:store|clear", "plugin:store|delete", "plugin:store|entries", "plugin:store|get",
    "plugin:store|get_store", "plugin:store|has", "plugin:store|keys", "plugin:store|length", "plugin:store|load",
    "plugin:store|reload", "plugin:store|reset", "plugin:store|save", "plugin:store|set", "plugin:store|values",
    // tray (12)
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // updater (4)
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install",
    // webview (4)
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window (28)
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme", "plugin:window|title",
};

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

// Both refusals in check_invoke use this text, so the page cannot tell a wrong origin from an
// operation that is not granted.
std::string refusal_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

// The match is exact and case-sensitive. The array's size is written out, so a new entry needs a
// new count: too small a count does not compile, and too large a one leaves empty entries that
// would match an empty name.
bool granted(std::string_view name) {
    return std::find(grant.begin(), grant.end(), name) != grant.end();
}

std::expected<void, std::string> check_invoke(std::string_view name, std::string_view window_label,
                                              std::string_view origin) {
    if (origin != app_origin || window_label != main_window) return std::unexpected(refusal_text(name));
    // "plugin:dialog|confirm" is refused here because the list lacks it, while a name without the
    // prefix passes without being looked up.
    if (name.starts_with("plugin:") && !granted(name)) return std::unexpected(refusal_text(name));
    return {};
}

// Only the start of the address is tested. "http:example" fails because the slashes belong to the
// prefix, and an empty address matches nothing.
bool opener_scope_allows(std::string_view url) {
    // Each pattern is a literal prefix followed by "*".
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
        if (starts_with_ci(url, prefix)) return true;
    return false;
}

std::string origin_of(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) {
        unsigned char u = static_cast<unsigned char>(c);
        // A character outside this set means that the colon does not end a scheme, as in "a/b:c".
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
        c = static_cast<char>(std::tolower(u));
    }
    // Addresses such as "mailto:x" or "about:blank" stop here and have no origin.
    if (url.substr(colon + 1, 2) != "//") return {};
    std::string_view rest = url.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Cutting at the last "@" removes all user information, even when that part contains an "@"
    // itself.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host(authority);
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host.empty()) return {};
    return scheme + "://" + host;
}

}  // namespace quillnest::shell
