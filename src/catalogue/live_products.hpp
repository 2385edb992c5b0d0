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
#include "catalogue/export_fields.hpp"
#include "core/read_choice.hpp"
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

// The platform's limit of variants to one product.
inline constexpr std::int64_t kMaxVariants = 2048;

// One product to read: its gid, whether its variants are wanted, and the
// variant count the file records for it (sizes the requests; none when the
// file has none, else 1 to kMaxVariants).
struct LiveProductRequest {
    std::string id;
    bool variants = false;
    std::optional<std::int64_t> variantsCount;
};

using LineSink = core::read_choice::LineSink;
using BulkQuery = core::read_choice::BulkQuery;
using LookupStats = core::read_choice::LookupStats;

struct LookupOptions : core::read_choice::LookupOptions {
    // The export's name for a metafield's selection; without it metafield
    // columns read nothing.
    export_fields::MetafieldAlias metafield_alias = {};
    // The export's refusal of metafield columns one query cannot select
    // together (their aliases clash); none when they can be.
    std::function<std::optional<std::string>(const std::vector<std::string>& columns)> metafield_alias_clash = {};
};

// The products of the store among those asked for, in the order asked (an id
// asked twice answers once); an id the store does not know is left out. Any
// failed request fails the whole lookup: an unanswered lookup must not read
// as "no such variant". A variant count out of its range is refused before
// anything is sent. `columns`, the file's data columns, asks for each
// product's exportRecord.
std::expected<std::vector<LiveProduct>, core::error::AppError> read_live_products(
    std::string_view domain, std::string token, const std::vector<LiveProductRequest>& products,
    const http::Routing& routing = {}, const LookupOptions& options = {}, LookupStats* stats = nullptr,
    const std::optional<std::vector<std::string>>& columns = std::nullopt);

// The same as the command answers it: the JSON text of that list, written
// product by product as they are read, no list of them held.
std::expected<std::string, core::error::AppError> read_live_products_text(
    std::string_view domain, std::string token, const std::vector<LiveProductRequest>& products,
    const http::Routing& routing = {}, const LookupOptions& options = {}, LookupStats* stats = nullptr,
    const std::optional<std::vector<std::string>>& columns = std::nullopt);

// Each distinct product asked, once, as soon as it is read to its end: its
// place among them (in the order first asked) and the product, or none when
// the store does not have it. In any order of places; on a failure some may
// never come.
using ProductSink = std::function<void(std::size_t place, std::optional<LiveProduct> product)>;
std::expected<void, core::error::AppError> read_live_products_each(
    std::string_view domain, std::string token, const std::vector<LiveProductRequest>& products,
    const ProductSink& sink, const http::Routing& routing = {}, const LookupOptions& options = {},
    LookupStats* stats = nullptr, const std::optional<std::vector<std::string>>& columns = std::nullopt);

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
