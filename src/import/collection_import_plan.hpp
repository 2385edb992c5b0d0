// The collection import plan: an edited typed-row collections CSV becomes
// up to three bulk-mutation phases (create, update, delete) with counts,
// skipped rows, warnings and the rows each line acts on. Pure computation;
// every problem of the file is reported inside the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/metafields.hpp"
#include "catalogue/products.hpp"
#include "download/live_collections.hpp"
#include "download/metaobject_cache.hpp"
#include "kept/file_bases.hpp"
#include "import/rows.hpp"

namespace quillnest::import {

inline constexpr std::string_view kCollectionCreateMutation =
    "mutation BulkCollectionCreate($input: CollectionInput!) { collectionCreate(input: $input) { collection { id } "
    "userErrors { field message } } }";
inline constexpr std::string_view kCollectionUpdateMutation =
    "mutation BulkCollectionUpdate($input: CollectionInput!) { collectionUpdate(input: $input) { collection { id } "
    "userErrors { field message } } }";
inline constexpr std::string_view kCollectionDeleteMutation =
    "mutation BulkCollectionDelete($input: CollectionDeleteInput!) { collectionDelete(input: $input) { "
    "deletedCollectionId userErrors { field message } } }";

struct CollectionPlanArgs {
    std::span<const std::string> headers;
    const Rows& rows;
    std::span<const catalogue::metafields::MetafieldDefinition> collection_defs;
    std::span<const catalogue::metafields::MetafieldDefinition> product_defs;
    std::span<const catalogue::metafields::MetafieldDefinition> variant_defs;
    std::span<const download::metaobject_cache::MetaobjectLabelRow> labels;
    std::span<const catalogue::products::HandleResolution> product_handles;
    // Each row's number in the merchant's spreadsheet, when the page sent them.
    std::span<const std::uint64_t> row_numbers = {};
    // The store's current state of the file's collections (read_live_collections);
    // none: the store was not read, and the file alone decides.
    const download::live_collections::LiveCollections* live = nullptr;
    // The Product gids among new collections' members that the store has;
    // none: they were not checked.
    std::optional<std::span<const std::string>> member_products = std::nullopt;
    // Each row's kept base; none: every row is compared with the store
    // alone, and the rows' HASH is the only base.
    const kept::file_bases::Bases* bases = nullptr;
    // Cells a spreadsheet could have rewritten are sent as the file has them.
    bool send_rewritten = false;
};

// The CollectionImportPlan as compact JSON: create, update, delete (each
// {jsonl, mutation, lineCount} or null), the counts, unknownMetafields,
// coercionErrors, guardWarnings, actedRowIndices, baseNotice, comparedWith,
// storeOnlyRows, rewrittenCells.
std::string build_collection_import_plan(const CollectionPlanArgs& args);

}  // namespace quillnest::import
