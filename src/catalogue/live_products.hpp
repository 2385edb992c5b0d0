// The store's current state of the products a file names: each product's
// handle and title and, where asked, its variants with their sku, barcode and
// option values. Read before an import is planned, so that the store, not an
// old file, decides which variants exist.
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
#include "catalogue/read_choice.hpp"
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
};

// One product to read: its gid, whether its variants are wanted, and the
// variant count the file records for it (sizes the requests; none when the
// file has none).
struct LiveProductRequest {
    std::string id;
    bool variants = false;
    std::optional<std::int64_t> variantsCount;
};

using LineSink = read_choice::LineSink;
using BulkQuery = read_choice::BulkQuery;
using LookupOptions = read_choice::LookupOptions;
using LookupStats = read_choice::LookupStats;

// The products of the store among those asked for, in the order asked (an id
// asked twice answers once); an id the store does not know is left out. Any
// failed request fails the whole lookup: an unanswered lookup must not read
// as "no such variant".
std::expected<std::vector<LiveProduct>, core::error::AppError> read_live_products(
    std::string_view domain, std::string token, const std::vector<LiveProductRequest>& products,
    const http::Routing& routing = {}, const LookupOptions& options = {}, LookupStats* stats = nullptr);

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
          field("variants", &R::variants))
QN_RECORD(LiveProductRequest, field("id", &R::id), field("variants", &R::variants),
          field("variantsCount", &R::variantsCount))

#undef QN_RECORD

}  // namespace quillnest::json
