// URLs in log lines: signed storage URLs carry their secrets in the query.
#pragma once

#include <string>
#include <string_view>

namespace quillnest::http {

// The URL without its query string and fragment.
std::string redact_url(std::string_view url);

}  // namespace quillnest::http
