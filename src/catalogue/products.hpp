// Products: the preview search with its strict reply records and flat rows,
// and the lookups of product handles and variant owners.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_choice.hpp"
#include "core/call.hpp"
#include "core/error.hpp"
#include "http/client.hpp"
#include "json/record.hpp"

namespace quillnest::catalogue::products {

// ---- the SearchProducts reply, decoded strictly in one pass ---------------

struct MetafieldNode {
    std::string namespace_;
    std::string key;
    std::string value;
    std::optional<std::string> type;
};
struct MetafieldEdge {
    MetafieldNode node;
};
struct MetafieldConnection {
    std::vector<MetafieldEdge> edges;
};
struct SelectedOption {
    std::optional<std::string> name;
    std::optional<std::string> value;
};
struct VariantNode {
    std::optional<std::string> id, title, sku, barcode, price, compareAtPrice;
    std::optional<std::int64_t> inventoryQuantity, position;
    std::optional<bool> taxable;
    std::optional<std::vector<SelectedOption>> selectedOptions;
    std::optional<MetafieldConnection> metafields;
};
struct VariantEdge {
    VariantNode node;
};
struct VariantConnection {
    std::vector<VariantEdge> edges;
};
struct Money {
    std::string amount;  // as the platform writes it
    std::string currencyCode;
};
struct PriceRange {
    Money minVariantPrice;
};
struct ProductImage {
    std::string url;
    std::optional<std::string> altText;
};
struct CategoryNode {
    std::optional<std::string> fullName;
};
struct ProductNode {
    std::string id, title, handle;
    std::optional<std::string> vendor, productType, status;
    std::optional<std::int64_t> totalInventory;
    std::optional<ProductImage> featuredImage;
    std::optional<PriceRange> priceRangeV2;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> tags;
    std::optional<CategoryNode> category;
    std::optional<std::string> publishedAt, createdAt, updatedAt;
    std::optional<std::uint32_t> totalVariants;
    std::optional<VariantConnection> variants;
    std::optional<MetafieldConnection> metafields;
};
struct ProductEdge {
    ProductNode node;
};
struct ProductConnection {
    std::vector<ProductEdge> edges;
    // Kept as it came: only the paging reads it, and a page information it
    // cannot use ends the paging instead of failing the search.
    std::optional<json::Value> pageInfo;
};
struct SearchData {
    ProductConnection products;
};

// ---- rows ----------------------------------------------------------------

using MetafieldMap = std::map<std::string, json::Value>;  // "namespace.key" -> typed value

struct VariantRow {
    std::optional<std::string> id, title, sku, barcode, price, compareAtPrice;
    std::optional<std::int64_t> inventoryQuantity, position;
    std::optional<bool> taxable;
    std::optional<std::string> option1Name, option1Value, option2Name, option2Value, option3Name, option3Value;
    MetafieldMap metafields;
};

struct ProductRow {
    std::string id, title, handle;
    std::optional<std::string> vendor, productType, status;
    std::optional<std::int64_t> totalInventory;
    std::optional<std::string> imageUrl, imageAlt, price, currency, description;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> category, publishedAt, createdAt, updatedAt, compareAtPrice;
    std::optional<double> weight;
    std::optional<std::string> weightUnit;
    std::optional<std::uint32_t> variantsCount;
    MetafieldMap metafields;
    std::optional<std::vector<VariantRow>> variants;  // left out of the JSON when absent
};

// The SearchProducts document for the two switches (the second counts only with the first).
std::string build_search_query(bool include_variants, bool include_variant_metafields);

// A page is read in requests of at most this many products: within the
// requested cost of `limit` (the platform refuses more than 1000).
std::int64_t products_per_request(bool include_variants, bool include_variant_metafields, double limit = 1000);

ProductRow build_product_row(ProductNode node, bool include_variants);
VariantRow build_variant_row(VariantNode node);

// Types a metafield's text value by its type name; never fails.
json::Value metafield_value_to_json(std::string_view value, const std::optional<std::string>& type);

struct SearchArgs {
    std::string query;
    std::optional<std::int64_t> first;
    bool include_variants = false;
    bool include_variant_metafields = false;
    // The "namespace.key" of the metafields the chosen columns show. With
    // either list the request asks for those metafields only (none for an
    // empty list) and for as many variants a product as lets `first`
    // products come in one request; without, the first 50 metafields of a
    // product, 10 of a variant and 50 variants.
    std::optional<std::vector<std::string>> product_metafield_keys = std::nullopt;
    std::optional<std::vector<std::string>> variant_metafield_keys = std::nullopt;
};

// What one search request selects: its document, its requested cost per
// product, and the variants asked of each product (0: variants not asked).
struct SearchShape {
    std::string query;
    std::int64_t product_cost = 0;
    std::int64_t variants_first = 0;
};
SearchShape search_shape(const SearchArgs& args);

std::expected<std::vector<ProductRow>, core::error::AppError> search_products(std::string_view domain, std::string token,
                                                                        const SearchArgs& args,
                                                                        const http::Routing& routing = {});

// How many products the search text matches (every product for an empty
// one): the total beside a preview of them.
std::expected<std::uint64_t, core::error::AppError> count_products(std::string_view domain, std::string token,
                                                                   std::string_view query,
                                                                   const http::Routing& routing = {});

// ---- lookups -------------------------------------------------------------

struct HandleResolution {
    std::string handle;
    std::optional<std::string> gid;
};

struct VariantProduct {
    std::string variantId;
    std::optional<std::string> productId;
};

// Handles are asked by aliases of productByIdentifier, each of 1 point,
// as many a request as the bucket holds and at most kHandleBatch; or, when
// that is sooner, all at once by one bulk query of the store's handles.
inline constexpr std::size_t kHandleBatch = 250;
inline constexpr std::string_view kBulkHandlesQuery = "{ products { edges { node { id handle } } } }";
// The request for `count` handles from `first`: aliases h0, h1, ... with
// variables of the same names.
core::graphql::Request build_handle_request(const std::vector<std::string>& handles, std::size_t first,
                                            std::size_t count);

inline constexpr std::string_view kVariantProductsQuery =
    "query VariantProducts($ids: [ID!]!) { nodes(ids: $ids) { ... on ProductVariant { id product { id } } } }";
inline constexpr std::size_t kVariantBatch = 250;

// Any failed request fails the whole lookup with its error: an unanswered
// lookup must not read as "not found". A handle asked twice is asked once.
std::expected<std::vector<HandleResolution>, core::error::AppError> resolve_product_handles(
    std::string_view domain, std::string token, const std::vector<std::string>& handles,
    const http::Routing& routing = {}, const core::read_choice::LookupOptions& options = {},
    core::read_choice::LookupStats* stats = nullptr);
std::expected<std::vector<VariantProduct>, core::error::AppError> resolve_variant_products(
    std::string_view domain, std::string token, const std::vector<std::string>& variant_gids,
    const http::Routing& routing = {}, const core::progress::Report& progress = {});

core::call::Answer search_products_call(core::call::Call& c);
core::call::Answer count_products_call(core::call::Call& c);
core::call::Answer resolve_product_handles_call(core::call::Call& c, const core::read_choice::LookupOptions& options = {});
core::call::Answer resolve_variant_products_call(core::call::Call& c);

}  // namespace quillnest::catalogue::products

namespace quillnest::json {

// Every record is named after its type, as decoding failures name it.
#define QN_RECORD(T, ...)                                       \
    template <>                                                 \
    struct Record<catalogue::products::T> {                      \
        using R = catalogue::products::T;                        \
        static constexpr std::string_view name = #T;            \
        static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    };

QN_RECORD(MetafieldNode, field("namespace", &R::namespace_), field("key", &R::key), field("value", &R::value),
          field("type", &R::type))
QN_RECORD(MetafieldEdge, field("node", &R::node))
QN_RECORD(MetafieldConnection, field("edges", &R::edges))
QN_RECORD(SelectedOption, field("name", &R::name), field("value", &R::value))
QN_RECORD(VariantNode, field("id", &R::id), field("title", &R::title), field("sku", &R::sku),
          field("barcode", &R::barcode), field("price", &R::price), field("compareAtPrice", &R::compareAtPrice),
          field("inventoryQuantity", &R::inventoryQuantity), field("position", &R::position),
          field("taxable", &R::taxable), field("selectedOptions", &R::selectedOptions),
          field("metafields", &R::metafields))
QN_RECORD(VariantEdge, field("node", &R::node))
QN_RECORD(VariantConnection, field("edges", &R::edges))
QN_RECORD(Money, field("amount", &R::amount), field("currencyCode", &R::currencyCode))
QN_RECORD(PriceRange, field("minVariantPrice", &R::minVariantPrice))
QN_RECORD(ProductImage, field("url", &R::url), field("altText", &R::altText))
QN_RECORD(CategoryNode, field("fullName", &R::fullName))
QN_RECORD(ProductNode, field("id", &R::id), field("title", &R::title), field("handle", &R::handle),
          field("vendor", &R::vendor), field("productType", &R::productType), field("status", &R::status),
          field("totalInventory", &R::totalInventory), field("featuredImage", &R::featuredImage),
          field("priceRangeV2", &R::priceRangeV2), field("description", &R::description), field("tags", &R::tags),
          field("category", &R::category), field("publishedAt", &R::publishedAt), field("createdAt", &R::createdAt),
          field("updatedAt", &R::updatedAt), field("totalVariants", &R::totalVariants),
          field("variants", &R::variants), field("metafields", &R::metafields))
QN_RECORD(ProductEdge, field("node", &R::node))
QN_RECORD(ProductConnection, field("edges", &R::edges), field("pageInfo", &R::pageInfo))
QN_RECORD(SearchData, field("products", &R::products))

QN_RECORD(VariantRow, field("id", &R::id), field("title", &R::title), field("sku", &R::sku),
          field("barcode", &R::barcode), field("price", &R::price), field("compareAtPrice", &R::compareAtPrice),
          field("inventoryQuantity", &R::inventoryQuantity), field("position", &R::position),
          field("taxable", &R::taxable), field("option1Name", &R::option1Name),
          field("option1Value", &R::option1Value), field("option2Name", &R::option2Name),
          field("option2Value", &R::option2Value), field("option3Name", &R::option3Name),
          field("option3Value", &R::option3Value), field("metafields", &R::metafields))
QN_RECORD(ProductRow, field("id", &R::id), field("title", &R::title), field("handle", &R::handle),
          field("vendor", &R::vendor), field("productType", &R::productType), field("status", &R::status),
          field("totalInventory", &R::totalInventory), field("imageUrl", &R::imageUrl),
          field("imageAlt", &R::imageAlt), field("price", &R::price), field("currency", &R::currency),
          field("description", &R::description), field("tags", &R::tags), field("category", &R::category),
          field("publishedAt", &R::publishedAt), field("createdAt", &R::createdAt),
          field("updatedAt", &R::updatedAt), field("compareAtPrice", &R::compareAtPrice),
          field("weight", &R::weight), field("weightUnit", &R::weightUnit),
          field("variantsCount", &R::variantsCount), field("metafields", &R::metafields),
          field_omit("variants", &R::variants))

QN_RECORD(HandleResolution, field("handle", &R::handle), field("gid", &R::gid))
QN_RECORD(VariantProduct, field("variantId", &R::variantId), field("productId", &R::productId))

#undef QN_RECORD

}  // namespace quillnest::json
