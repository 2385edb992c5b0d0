// The product import plan: an edited typed-row product CSV becomes up to
// four bulk-mutation phases (productSet upserts, product deletions, variant
// deletions, metafield writes) with counts, skipped rows, warnings and the
// rows each phase acts on. Pure computation; it never fails: every problem
// of the file is reported inside the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/categories.hpp"
#include "catalogue/live_products.hpp"
#include "catalogue/metafields.hpp"
#include "catalogue/products.hpp"
#include "download/metaobject_cache.hpp"
#include "import/rows.hpp"
#include "kept/file_bases.hpp"

namespace quillnest::import {

inline constexpr std::string_view kProductSetMutation =
    "mutation BulkProductSet($input: ProductSetInput!, $identifier: ProductSetIdentifiers) { productSet(input: "
    "$input, identifier: $identifier, synchronous: true) { product { id } userErrors { field message } } }";
inline constexpr std::string_view kProductDeleteMutation =
    "mutation BulkProductDelete($input: ProductDeleteInput!) { productDelete(input: $input) { deletedProductId "
    "userErrors { field message } } }";
inline constexpr std::string_view kVariantsDeleteMutation =
    "mutation BulkVariantsDelete($productId: ID!, $variantsIds: [ID!]!) { productVariantsBulkDelete(productId: "
    "$productId, variantsIds: $variantsIds) { product { id } userErrors { field message } } }";
inline constexpr std::string_view kMetafieldsSetMutation =
    "mutation BulkMetafieldsSet($metafields: [MetafieldsSetInput!]!) { metafieldsSet(metafields: $metafields) { "
    "metafields { id namespace key } userErrors { field message } } }";

// The platform's limit of metafields in one metafieldsSet call.
inline constexpr std::size_t kMetafieldsPerLine = 25;

struct ProductPlanArgs {
    std::span<const std::string> headers;
    const Rows& rows;
    std::span<const catalogue::metafields::MetafieldDefinition> product_defs;
    std::span<const catalogue::metafields::MetafieldDefinition> variant_defs;
    std::span<const download::metaobject_cache::MetaobjectLabelRow> labels;
    std::span<const catalogue::categories::CategoryResolution> categories;
    std::span<const catalogue::products::VariantProduct> variant_products;
    // The store's products of the handles of PRODUCT rows without a Product
    // gid; gid none when free.
    std::span<const catalogue::products::HandleResolution> handle_products = {};
    // Each row's number in the merchant's spreadsheet, when the page sent them.
    std::span<const std::uint64_t> row_numbers = {};
    // The store's current state of the file's existing products; none when
    // the caller did not read it, and the checks against the store are off.
    std::optional<std::span<const catalogue::live_products::LiveProduct>> live_products = std::nullopt;
    // Beside them, each one's exportRecord as the JSON string literal it
    // stood in the call's text, where it was left there (empty: none, or
    // the product holds it).
    std::span<const std::string_view> live_records = {};
    // Each row's kept base (none: every row is compared with the store
    // alone, and the rows' HASH is the only base).
    const kept::file_bases::Bases* bases = nullptr;
    // Cells a spreadsheet could have rewritten are sent as the file has
    // them, not kept as the store has them.
    bool send_rewritten = false;
};

// The ImportPlan as compact JSON: upsert, delete, variantDelete, metafields
// (each {jsonl, mutation, lineCount} or null), the counts, unknownMetafields,
// coercionErrors, guardWarnings, actedRowIndices, baseNotice, comparedWith,
// storeOnlyRows, keptRewrites.
std::string build_import_plan(const ProductPlanArgs& args);

}  // namespace quillnest::import
