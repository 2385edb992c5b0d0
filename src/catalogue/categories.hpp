// Category names of a product file resolved to the platform's taxonomy
// category ids.
#pragma once

#include <cstdint>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "core/error.hpp"
#include "http/client.hpp"
#include "json/record.hpp"

namespace quillnest::catalogue::categories {

struct CategoryResolution {
    std::string fullName;            // the requested name exactly as sent
    std::optional<std::string> gid;  // none when no category matched
};

struct CategoryCandidate {
    std::string id;
    std::string fullName;
};

// The items each page of the query below asks for.
inline constexpr std::uint64_t kCatSearchPage = 250;
inline constexpr std::string_view kCatSearchQuery =
    "query CatSearch($q: String!, $cursor: String) { taxonomy { categories(search: $q, first: 250, after: "
    "$cursor) { nodes { id fullName } pageInfo { hasNextPage endCursor } } } }";
// Its requested cost: the taxonomy 1, the connection 2, 250 categories and pageInfo.
inline constexpr double kCatSearchCost = 254;

// The requested name is trimmed; the first exact match wins, else the first
// that matches after full Unicode lower-casing of both.
std::optional<std::string> find_category_by_name(std::string_view name, std::span<const CategoryCandidate> candidates);

std::expected<std::vector<CategoryResolution>, core::error::AppError> resolve_taxonomy_categories(
    std::string_view domain, std::string token, const std::vector<std::string>& names,
    const http::Routing& routing = {}, const core::progress::Report& progress = {});

core::call::Answer resolve_taxonomy_categories_call(core::call::Call& c);

}  // namespace quillnest::catalogue::categories

namespace quillnest::json {
template <>
struct Record<catalogue::categories::CategoryResolution> {
    using R = catalogue::categories::CategoryResolution;
    static constexpr std::string_view name = "CategoryResolution";
    static constexpr auto fields = std::tuple{field("fullName", &R::fullName), field("gid", &R::gid)};
};
}  // namespace quillnest::json
