// get_access_scopes: the Admin API access scopes that a store's token grants.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "call.hpp"
#include "error.hpp"

namespace quillnest::commands::inspect_shop {

inline constexpr std::string_view kAccessScopesQuery =
    "query {\n"
    "    currentAppInstallation {\n"
    "        accessScopes {\n"
    "            handle\n"
    "        }\n"
    "    }\n"
    "}";

// The scope handles, sorted byte by byte; duplicates kept.
std::expected<std::vector<std::string>, error::AppError> get_access_scopes(lib::Services& services,
                                                                           std::string_view domain, std::string token);

lib::Answer get_access_scopes_call(lib::Call& c);

}  // namespace quillnest::commands::inspect_shop
