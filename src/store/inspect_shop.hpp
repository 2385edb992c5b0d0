// get_access_scopes: the Admin API access scopes that a store's token grants.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "core/error.hpp"

namespace quillnest::store::inspect_shop {

inline constexpr std::string_view kAccessScopesQuery =
    "query {\n"
    "    currentAppInstallation {\n"
    "        accessScopes {\n"
    "            handle\n"
    "        }\n"
    "    }\n"
    "}";

// The scope handles, sorted byte by byte; duplicates kept.
std::expected<std::vector<std::string>, core::error::AppError> get_access_scopes(core::call::Services& services,
                                                                           std::string_view domain, std::string token);

core::call::Answer get_access_scopes_call(core::call::Call& c);

}  // namespace quillnest::store::inspect_shop
