// The store's current state of the products a file names: each product's
// handle and title and, where asked, its variants with their sku, barcode and
// option values; given the file's columns, also the fields the export reads
// for them, so that the file's rows can be compared with the store's as the
// export would write them now. Read before an import is planned, so that the
// store, not an old file, decides.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "core/error.hpp"
#include "core/graphql.hpp"
#include "core/paced.hpp"
#include "catalogue/export_fields.hpp"
#include "http/client.hpp"
#include "json/record.hpp"

namespace quillnest::catalogue::live_products {

struct LiveOption {
    std::string name;
    std::string value;
};

struct LiveVariant {
    std::string id;
    std::optional<std::string> sku, barcode;
    std::vector<LiveOption> selectedOptions;
};

struct LiveProduct {
    std::string id, handle, title;
    // None when the variants were not asked for.
    std::optional<std::vector<LiveVariant>> variants;
    // With the file's columns: the product as the export's bulk result reads
    // once re-nested, as JSON text: the product node's fields for those
    // columns, its variant nodes (where asked) under
    // `_children.ProductVariant`, its images under `media.edges` or
    // `_children.MediaImage`. None without columns.
    std::optional<std::string> exportRecord;
};

// One product to read: its gid, whether its variants are wanted, and the
// variant count the file records for it (sizes the requests; none when the
// file has none).
struct LiveProductRequest {
    std::string id;
    bool variants = false;
    std::optional<std::int64_t> variantsCount;
};

// One line of a bulk query's result, handed over in order.
using LineSink = std::function<std::expected<void, core::error::AppError>(std::string_view line)>;
// Runs one bulk query on the store and hands every line of its result to
// the sink. The bulk operations live in a folder this one does not include,
// so the caller that may reach them passes this in.
using BulkQuery = std::function<std::expected<void, core::error::AppError>(
    core::graphql::ShopifyClient& client, std::string query, core::paced::Pacer& pacer, const LineSink& sink)>;

struct LookupOptions {
    core::paced::Clock clock = core::paced::Clock::system();
    // Without it every product is read by requests, however many.
    BulkQuery bulk;
    // The bulk query whatever the size (for measuring it).
    bool always_bulk = false;
    // The export's name for a metafield's selection; without it metafield
    // columns read nothing.
    export_fields::MetafieldAlias metafield_alias = {};
};

// How one lookup went: for its log event and the benchmark.
struct LookupStats {
    std::size_t requests = 0;  // GraphQL requests, retries of throttled ones included
    std::size_t throttled = 0;
    std::size_t bulk_operations = 0;
    double waited_seconds = 0;
};

// Requested cost of one request at most (the platform refuses more).
inline constexpr double kMaxRequestCost = 1000;
// A bulk query is chosen when the requests are expected to take longer than
// it: it costs a fixed start plus a share per product of the store. Measured
// on the test store (bench/live_products): a bulk query of 3-variant products
// takes about 0.3 s plus 0.13 ms a product; requests wait for every point
// past the bucket (10 points a product, 100 points a second back), so bulk
// wins from about 200 products on. A real store starts its bulk queries more
// slowly, hence the larger figures here (from about 235 products on such a
// bucket, ten times as many on a bucket that refills ten times as fast).
inline constexpr double kBulkStartSeconds = 3.0;
inline constexpr double kBulkSecondsPerProduct = 0.002;

// The products of the store among those asked for, in the order asked (an id
// asked twice answers once); an id the store does not know is left out. Any
// failed request fails the whole lookup: an unanswered lookup must not read
// as "no such variant". `columns`, the file's data columns, asks for each
// product's exportRecord.
std::expected<std::vector<LiveProduct>, core::error::AppError> read_live_products(
    std::string_view domain, std::string token, const std::vector<LiveProductRequest>& products,
    const http::Routing& routing = {}, const LookupOptions& options = {}, LookupStats* stats = nullptr,
    const std::optional<std::vector<std::string>>& columns = std::nullopt);

core::call::Answer read_live_products_call(core::call::Call& c, const LookupOptions& options = {});

}  // namespace quillnest::catalogue::live_products

namespace quillnest::json {

#define QN_RECORD(T, ...)                                       \
    template <>                                                 \
    struct Record<catalogue::live_products::T> {                 \
        using R = catalogue::live_products::T;                   \
        static constexpr std::string_view name = #T;            \
        static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    };

QN_RECORD(LiveOption, field("name", &R::name), field("value", &R::value))
QN_RECORD(LiveVariant, field("id", &R::id), field("sku", &R::sku), field("barcode", &R::barcode),
          field("selectedOptions", &R::selectedOptions))
QN_RECORD(LiveProduct, field("id", &R::id), field("handle", &R::handle), field("title", &R::title),
          field("variants", &R::variants), field_omit("exportRecord", &R::exportRecord))
QN_RECORD(LiveProductRequest, field("id", &R::id), field("variants", &R::variants),
          field("variantsCount", &R::variantsCount))

#undef QN_RECORD

}  // namespace quillnest::json
