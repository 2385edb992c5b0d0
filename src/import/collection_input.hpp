// One collection row as the CollectionInput of a collectionCreate or
// collectionUpdate line: plain fields, metafields, image, SEO texts, and by
// kind the member products (new custom collections) or the rule set (smart
// collections).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/cells.hpp"
#include "import/metafield_coerce.hpp"

namespace quillnest::import {

inline constexpr std::string_view kCollectionGidPrefix = "gid://shopify/Collection/";

// Positions of the columns the collection planner reads.
struct CollectionColumns {
    std::size_t type = 0, id = 0, command = 0;
    std::optional<std::size_t> hash, kind, rules, products;
};

// Where the input's columns are, worked out once per plan.
struct CollectionLayout {
    enum class Field { DescriptionHtml, Handle, SortOrder, TemplateSuffix, Title };
    struct Column {
        std::size_t pos;
        Field field;
    };
    std::vector<Column> columns;
    std::optional<std::size_t> image_src, image_alt, seo_title, seo_description;
    std::vector<MetafieldColumn> metafields;
    CollectionColumns meta;

    CollectionLayout(std::span<const std::string> headers, const CollectionColumns& meta,
                     const DefinitionTypes& collection_defs);
};

struct CollectionLookups {
    const MetaobjectResolver* resolver = nullptr;
    const TextMap<std::string>* product_handles = nullptr;  // none: no handles were resolved
    const TextMap<std::string>& product_definition_ids;
    const TextMap<std::string>& variant_definition_ids;
    // The Product gids of new collections' members that the store has;
    // none: not checked.
    const TextSet* member_products = nullptr;
};

// What the row is to the store: a new collection, or an update whose kind
// the store knows (then its type cell decides nothing).
struct CollectionTarget {
    bool new_collection = false;
    std::optional<bool> smart;
    // The row the messages name it by, when `row` is a copy with cells left out.
    std::optional<Row> named;
};

struct CollectionInputResult {
    std::string input;  // compact JSON of the CollectionInput, after what the caller put there
    // An update of a custom collection whose products cell is filled: its
    // membership is not sent.
    bool membership_left_out = false;
    // The input holds more than the collection's id.
    bool sends = false;
    // Why the row is held back, when it is.
    std::string refusal;
};

// The platform's rule columns.
bool is_rule_column(std::string_view column);

// False when the row is refused, with its reason in `out.refusal`.
bool collection_input(const CollectionLayout& layout, Row row, CollectionTarget target,
                      const CollectionLookups& lookups, Findings& findings, CollectionInputResult& out);

}  // namespace quillnest::import
