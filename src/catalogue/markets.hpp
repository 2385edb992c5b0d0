// The store's markets (one page of at most 250).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "core/error.hpp"
#include "core/graphql.hpp"
#include "http/client.hpp"

namespace quillnest::catalogue::markets {

inline constexpr std::string_view kMarketsQuery = "query { markets(first: 250) { edges { node { id name } } } }";
// Its requested cost: the connection 2 and 250 markets of 1.
inline constexpr double kMarketsCost = 252;

// One row per entry whose node holds a text id and a text name, in order;
// anything else is skipped. A value that is no array gives no rows.
std::vector<core::graphql::MarketRow> collect_market_rows(const json::Value& edges);

// Runs inside its own span, so a caller's span (the translation import
// planner's) encloses it.
std::expected<std::vector<core::graphql::MarketRow>, core::error::AppError> list_markets(std::string_view domain,
                                                                             std::string token,
                                                                             const http::Routing& routing = {});
// The same with a client of the caller's.
std::expected<std::vector<core::graphql::MarketRow>, core::error::AppError> list_markets(
    core::graphql::ShopifyClient& client);

core::call::Answer list_markets_call(core::call::Call& c);

}  // namespace quillnest::catalogue::markets
