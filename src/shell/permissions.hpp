// Which shell and plugin operations the page may invoke, and from where.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillnest::shell {

// The origin the embedded interface is served from.
inline constexpr std::string_view app_scheme = "quillnest";
inline constexpr std::string_view app_host = "app";
inline constexpr std::string_view app_origin = "quillnest://app";
inline constexpr std::string_view main_window = "main";

// "Command <name> not allowed by ACL".
std::string refusal_text(std::string_view command);

// True when `name` is in the grant ("plugin:store|get" and the like).
bool granted(std::string_view name);

// Decides one invoke. Application commands (names without "plugin:") pass
// from the application's own page in window "main" and from nowhere else;
// plugin operations also need an entry in the grant.
std::expected<void, std::string> check_invoke(std::string_view name, std::string_view window_label,
                                              std::string_view origin);

// The opener's URL scope: mailto:*, tel:*, http://*, https://*.
bool opener_scope_allows(std::string_view url);

// The origin ("scheme://host[:port]") of an absolute address; empty when it has none.
std::string origin_of(std::string_view url);

}  // namespace quillnest::shell
