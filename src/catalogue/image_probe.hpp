// The largest media count among the products that match a filter, read
// over every page of the search.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/call.hpp"
#include "core/error.hpp"
#include "http/client.hpp"

namespace quillnest::catalogue::image_probe {

// The items each page of the query below asks for.
inline constexpr std::uint64_t kProbeImagesPage = 250;
inline constexpr std::string_view kProbeImagesQuery =
    "query ProbeImages($q: String, $cursor: String) { products(first: 250, query: $q, after: $cursor) { edges { "
    "node { id mediaCount { count } } } pageInfo { hasNextPage endCursor } } }";
// Its requested cost: the connection 2, 250 products of 2 (each with its count) and pageInfo.
inline constexpr double kProbeImagesCost = 503;

// The filter is trimmed; nothing left sends no query (every product).
std::expected<std::uint32_t, core::error::AppError> probe_max_image_count(std::string_view domain, std::string token,
                                                                    std::string_view filter,
                                                                    const http::Routing& routing = {});

core::call::Answer probe_max_image_count_call(core::call::Call& c);

}  // namespace quillnest::catalogue::image_probe
