// Requests or one bulk query: the measured choice of the lookups that read
// what a file names (the store's current products and collections, the
// products of handles).
// After their first request they ask whether the rest is read sooner by one
// bulk query than by more requests: of the store's products, or of those in
// a few ranges of the ids asked.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/graphql.hpp"
#include "core/pacing.hpp"
#include "core/progress.hpp"

namespace quillnest::core::read_choice {

// One line of a bulk query's result, handed over in order.
using LineSink = std::function<std::expected<void, core::error::AppError>(std::string_view line)>;
// The root objects (products) the store has read so far, for progress.
using RootCount = std::function<void(std::uint64_t roots)>;
// Runs one bulk query on the store and hands every line of its result to
// the sink; a query not finished within kBulkQueryBound of its submission
// (on the client's clock) is given up. The bulk operations live in a folder
// this one does not include, so the caller that may reach them passes this in.
using BulkQuery = std::function<std::expected<void, core::error::AppError>(
    core::graphql::ShopifyClient& client, std::string query, const LineSink& sink, const RootCount& roots)>;
// As long as a command's waits for the bucket may take (pacing.hpp).
inline constexpr core::pacing::Seconds kBulkQueryBound{10 * 60};

struct LookupOptions {
    // The store's pacer; none: the process's pacer of that store.
    std::shared_ptr<core::pacing::Pacer> pacer;
    // Without it everything is read by requests, however much.
    BulkQuery bulk;
    // The bulk query of the whole store whatever the size (for measuring it).
    bool always_bulk = false;
    // How many of the things asked have been answered, as the lookup goes.
    core::progress::Report progress;
    // Told once the lookup turns to one bulk query, with its bound in minutes.
    core::progress::BulkNotice bulk_notice;
};

// Tells the lookup's page, if it listens, that the rest is read by one bulk query.
void notice_bulk(const LookupOptions& options);

// How one lookup went: for its log event and the benchmark.
struct LookupStats {
    std::size_t requests = 0;  // GraphQL requests, retries of throttled ones included
    std::size_t throttled = 0;
    std::size_t bulk_operations = 0;
    double waited_seconds = 0;
    bool filtered = false;  // the bulk query read only the ranges of the ids asked
};

// A bulk query costs a fixed start plus a share per product of the store.
// Measured on the test store (bench/live_products): a bulk query of
// 3-variant products takes about 0.3 s plus 0.13 ms a product; requests
// wait for every point past the bucket (100 points a second back). A real
// store starts its bulk queries more slowly, hence the larger figures here.
inline constexpr double kBulkStartSeconds = 3.0;
inline constexpr double kBulkSecondsPerProduct = 0.002;

// How long `points` in `requests` more requests take: the waits for what the
// bucket lacks (as the store's last figures tell it) and each request's own
// time. None while the store has given no figures.
std::optional<double> seconds_by_requests(const core::graphql::ShopifyClient& client, double points,
                                          std::size_t requests, double seconds_per_request);
double seconds_by_requests(const core::pacing::Figures& bucket, double points, std::size_t requests,
                           double seconds_per_request);

// The count a `field(limit: null) { count }` query of the store answers
// (`productsCount`, `collectionsCount`), a number of at least 0; with a
// search text, of what it matches.
std::expected<double, core::error::ShopifyError> store_count(core::graphql::ShopifyClient& client,
                                                             std::string_view field, std::string_view target,
                                                             std::optional<std::string> search = std::nullopt);

// The refusal of a file whose columns make one `thing` ("product",
// "collection"), read at its smallest, cost `least` points where the store
// answers `limit` in one request; none when it fits.
std::optional<std::string> past_request_limit(double least, double limit, std::string_view thing);

// Ids from lo to hi, both in.
struct IdRange {
    std::uint64_t lo = 0, hi = 0;
    bool operator==(const IdRange&) const = default;
};
// The most ranges one search text holds.
inline constexpr std::size_t kMaxIdRanges = 16;
// The ids (in any order, repeats allowed) in at most `most` ranges, apart at
// the widest gaps between them, so that the ranges hold as few other ids as
// that many can; ascending. Neighbouring ids share a range.
std::vector<IdRange> id_ranges(std::vector<std::uint64_t> ids, std::size_t most = kMaxIdRanges);
// The search text of those ranges, as the products search reads it:
// "id:7" for one id, "(id:>=9 AND id:<=40)" for more, joined by " OR ".
std::string id_search(const std::vector<IdRange>& ranges);

enum class Way { requests, filtered_bulk, whole_store_bulk };
struct Sizes {
    // What the rest takes by requests; none: the store gave no figures yet.
    std::optional<double> requests_seconds;
    double store_products = 0;
    // The store's products in the ranges of the ids; none: no ranges.
    std::optional<double> filtered_products;
};
// The quickest way by the bulk query's measured start and share per
// product: requests unless a bulk query is sooner; filtered unless its
// ranges hold the whole store.
Way choose_way(const Sizes& sizes);

// The store's product count when one bulk query reads sooner than
// `by_requests` seconds of requests; none when requests are sooner (the
// count is asked only when the requests take longer than a bulk query's start).
std::expected<std::optional<std::uint64_t>, core::error::ShopifyError> bulk_is_sooner(
    core::graphql::ShopifyClient& client, std::optional<double> by_requests, std::string_view target);

}  // namespace quillnest::core::read_choice
