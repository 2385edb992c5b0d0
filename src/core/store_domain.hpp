// Store domains: normalising what the user typed, checking it is a bare host
// name, and finding a platform store domain in a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillnest::core::store_domain {

// The platform's store-domain suffix.
inline constexpr std::string_view kStoreDomainSuffix = ".myshopify.com";

struct Platform {
    std::string domain;
};
struct Custom {
    std::string domain;
};
struct Empty {};
using NormalizedDomain = std::variant<Platform, Custom, Empty>;

// Trim, lower-case (full Unicode mapping), strip leading "https://" copies,
// then "http://" copies, then trailing "/", then classify.
NormalizedDomain normalize_domain(std::string_view input);

// True when the text is a bare host name: only a-z, 0-9, "-" and ".".
bool is_bare_host(std::string_view domain);

// The sentence for a domain that is not a bare host name.
std::string invalid_domain_text(std::string_view domain);

// The first platform store domain standing in the text as a whole host name.
std::optional<std::string> find_store_host(std::string_view text);

}  // namespace quillnest::core::store_domain
