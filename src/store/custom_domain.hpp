// Custom domains: the platform store domain behind a domain of the store's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"

namespace quillnest::store::custom_domain {

// The platform store domain behind a custom domain: the admin redirects
// ("/admin", then "/admin/auth/login", through a client of its own that
// follows no redirect), then the storefront page "/" read through `client`.
// Never fails: every failure is logged and ends in the next step or nothing.
std::optional<std::string> resolve_myshopify_domain(http::Client& client, std::string_view custom_domain,
                                                    const http::Routing& routing = {});

}  // namespace quillnest::store::custom_domain
