#include "core/read_choice.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "json/member.hpp"
#include "log/log.hpp"

namespace quillnest::core::read_choice {

namespace {
constexpr double kCountCost = 1;
}  // namespace

std::optional<double> seconds_by_requests(const core::graphql::ShopifyClient& client, double points,
                                          std::size_t requests, double seconds_per_request) {
    auto figures = client.pacer().figures();
    if (!figures) return std::nullopt;
    return std::max(0.0, points - figures->available) / figures->restore_rate +
           static_cast<double>(requests) * std::max(0.0, seconds_per_request);
}

std::expected<double, core::error::ShopifyError> store_count(core::graphql::ShopifyClient& client,
                                                             std::string_view field, std::string_view target) {
    const std::string name(field);
    // Named by what it counts (StoreProductsCount), so a store's log tells them apart.
    std::string operation = "Store" + name;
    if (!name.empty()) operation[5] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    auto counted = client.execute("query " + operation + " { " + name + "(limit: null) { count } }", nullptr, kCountCost);
    if (!counted) return std::unexpected(std::move(counted.error()));
    auto count = core::graphql::asked_field(*counted, name.c_str());
    if (!count) return std::unexpected(std::move(count.error()));
    const json::Value* n = json::member(**count, "count");
    if (!n || !n->is_number() || !(n->get<double>() >= 0)) {
        const std::string message = name + " without a number `count`";
        log::error(target, "malformed store reply", {log::display("error", message)});
        return std::unexpected(core::error::ShopifyError::Parse{message, json::write(**count)});
    }
    return std::min(n->get<double>(), 1e15);
}

std::expected<std::optional<std::uint64_t>, core::error::ShopifyError> bulk_is_sooner(
    core::graphql::ShopifyClient& client, std::optional<double> by_requests, std::string_view target) {
    if (!by_requests || *by_requests <= kBulkStartSeconds) return std::nullopt;
    auto products = store_count(client, "productsCount", target);
    if (!products) return std::unexpected(std::move(products.error()));
    const double by_bulk = kBulkStartSeconds + *products * kBulkSecondsPerProduct;
    log::info(target, "requests or bulk",
              {log::field("requests_s", static_cast<long long>(*by_requests)),
               log::field("bulk_s", static_cast<long long>(by_bulk))});
    if (*by_requests <= by_bulk) return std::nullopt;
    return static_cast<std::uint64_t>(*products);
}

void notice_bulk(const LookupOptions& options) {
    if (options.bulk_notice) options.bulk_notice(static_cast<std::uint64_t>(kBulkQueryBound.count() / 60));
}

}  // namespace quillnest::core::read_choice
