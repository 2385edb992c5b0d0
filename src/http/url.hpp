// URLs in log lines (signed storage URLs carry their secrets in the
// query) and the schemes fetched.
#pragma once

#include <string>
#include <string_view>

namespace quillnest::http {

// The URL without its query string and fragment.
std::string redact_url(std::string_view url);

// Whether the URL begins with "http://" or "https://", in any case. An
// address without a scheme is none: the HTTP library would guess one.
bool has_web_scheme(std::string_view url);
inline constexpr std::string_view kWebSchemesOnly = "only http and https addresses are fetched";

}  // namespace quillnest::http
