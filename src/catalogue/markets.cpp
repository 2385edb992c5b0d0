/*
 * Fetches the store's markets with one fixed GraphQL query and turns the edges of the reply into
 * rows. Both public entry points open a log span and hand over to read_markets, which sends the
 * query, makes sure the `markets` field was answered and passes its edges to collect_market_rows.
 * The overload given a domain and token builds its own client first, and the command entry goes
 * through that one.
 */
#include "catalogue/markets.hpp"

#include <utility>

#include "log/log.hpp"

namespace quillnest::catalogue::markets {

namespace {
constexpr std::string_view kTarget = "quillnest_lib::commands::markets";
}  // namespace

std::vector<core::graphql::MarketRow> collect_market_rows(const json::Value& edges) {
    std::vector<core::graphql::MarketRow> rows;
    if (!edges.is_array()) return rows;
    for (const auto& edge : edges) {
        // An edge that yields no row is dropped without an error: three edges with one unusable
        // give two rows, and the logged count is then 2.
        if (auto row = core::graphql::market_row_from_edge(edge)) rows.push_back(std::move(*row));
    }
    return rows;
}

namespace {

std::expected<std::vector<core::graphql::MarketRow>, core::error::AppError> read_markets(
    core::graphql::ShopifyClient& client) {
    auto data = client.execute(kMarketsQuery, json::Value::object(), kMarketsCost);
    if (!data) return std::unexpected(std::move(data.error()));

    std::vector<core::graphql::MarketRow> rows;
    // Without the asked-for markets the answer is unknown, not "no markets".
    auto markets = core::graphql::asked_field(*data, "markets");
    if (!markets) return std::unexpected(std::move(markets.error()));
    if ((*markets)->is_object()) {
        auto edges = (*markets)->find("edges");
        // The edges need no type check here, since collect_market_rows answers a value that is no
        // array with no rows.
        if (edges != (*markets)->end()) rows = collect_market_rows(*edges);
    }
    log::info(kTarget, "fetched markets", {log::field("count", rows.size())});
    return rows;
}

}  // namespace

std::expected<std::vector<core::graphql::MarketRow>, core::error::AppError> list_markets(std::string_view domain,
                                                                             std::string token,
                                                                             const http::Routing& routing) {
    log::Span span(log::Level::Info, kTarget, "list_markets",
                   {log::field("domain", domain), log::field("token_len", token.size())});
    // The span above has to read the token's size first, because the token is moved away here.
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(std::move(client.error()));
    return read_markets(*client);
}

std::expected<std::vector<core::graphql::MarketRow>, core::error::AppError> list_markets(
    core::graphql::ShopifyClient& client) {
    log::Span span(log::Level::Info, kTarget, "list_markets",
                   {log::field("domain", client.domain()), log::field("token_len", client.token().size())});
    return read_markets(client);
}

core::call::Answer list_markets_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    // The arguments may only be dereferenced once this check has passed.
    if (c.rejected()) return c.rejection();
    return core::call::answer(list_markets(*domain, std::move(*token), c.services().routing));
}

}  // namespace quillnest::catalogue::markets
