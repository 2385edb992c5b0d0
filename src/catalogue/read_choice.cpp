/*
 * Weighs reading a store by many paced requests against one bulk operation. The estimate from
 * seconds_by_requests can feed bulk_is_sooner, which asks the store for its product count only
 * when that estimate exceeds the bulk start time. An empty result means stay with requests; a
 * number means bulk is sooner and carries the count.
 */
#include "catalogue/read_choice.hpp"

#include <algorithm>
#include <cmath>

#include "json/member.hpp"
#include "log/log.hpp"

namespace quillnest::catalogue::read_choice {

namespace {
constexpr std::string_view kCountQuery = "query StoreProductsCount { productsCount(limit: null) { count } }";
constexpr double kCountCost = 1;
}  // namespace

std::optional<double> seconds_by_requests(const core::graphql::ShopifyClient& client, double points,
                                          std::size_t requests, double seconds_per_request) {
    auto figures = client.pacer().figures();
    // No figures give no estimate, which bulk_is_sooner takes as staying with requests.
    if (!figures) return std::nullopt;
    // Only the shortfall waits: 500 points with 200 available at 50 a second take 6 s, and 10
    // requests of 0.5 s make it 11.
    return std::max(0.0, points - figures->available) / figures->restore_rate +
           static_cast<double>(requests) * std::max(0.0, seconds_per_request);
}

std::expected<std::optional<std::uint64_t>, core::error::ShopifyError> bulk_is_sooner(
    core::graphql::ShopifyClient& client, std::optional<double> by_requests, std::string_view target) {
    if (!by_requests || *by_requests <= kBulkStartSeconds) return std::nullopt;
    auto counted = client.execute(kCountQuery, nullptr, kCountCost);
    if (!counted) return std::unexpected(std::move(counted.error()));
    auto count = core::graphql::asked_field(*counted, "productsCount");
    if (!count) return std::unexpected(std::move(count.error()));
    const json::Value* n = json::member(**count, "count");
    // The negated comparison rejects NaN as well as negatives.
    if (!n || !n->is_number() || !(n->get<double>() >= 0)) {
        log::error(target, "malformed store reply", {log::display("error", "productsCount without a number `count`")});
        return std::unexpected(core::error::ShopifyError::Parse{"productsCount without a number `count`", json::write(**count)});
    }
    const double products = n->get<double>();
    const double by_bulk = kBulkStartSeconds + products * kBulkSecondsPerProduct;
    log::info(target, "requests or bulk",
              {log::field("requests_s", static_cast<long long>(*by_requests)),
               log::field("bulk_s", static_cast<long long>(by_bulk))});
    // A tie stays with requests.
    if (*by_requests <= by_bulk) return std::nullopt;
    // Capped because converting a double beyond the integer's range is undefined.
    return static_cast<std::uint64_t>(std::min(products, 1e15));
}

}  // namespace quillnest::catalogue::read_choice
