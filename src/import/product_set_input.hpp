// One product group of an edited CSV as the input of one productSet line:
// the product's own fields, tags, category, images, and its variants with
// the options they carry. Metafields of existing products and variants are
// handed back for the separate metafieldsSet phase.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/cells.hpp"
#include "import/metafield_coerce.hpp"
#include "import/variant_set_input.hpp"

namespace quillnest::import {

inline constexpr std::string_view kProductGidPrefix = "gid://shopify/Product/";

// The two category maps: trimmed full name, and its lower case, to gid.
struct CategoryLookup {
    TextMap<std::string> exact;
    TextMap<std::string> lower;
};

// Where the product's columns are, worked out once per plan.
struct ProductLayout {
    enum class Field { Title, Handle, Vendor, Status, ProductType, Description, Tags };
    struct Column {
        std::size_t pos;
        Field field;
    };
    struct ImageColumn {
        std::size_t pos;
        std::uint32_t slot;
        bool src;
    };
    std::vector<Column> columns;  // in column order
    std::optional<std::size_t> category;
    std::vector<ImageColumn> images;
    std::vector<MetafieldColumn> metafields;
    VariantLayout variant;

    ProductLayout(std::span<const std::string> headers, std::size_t order_pos, std::size_t id_pos,
                  const DefinitionTypes& product_defs, const DefinitionTypes& variant_defs);
};

struct ProductSetEntry {
    // The productSet JSONL line: {"identifier":{"handle":..},"input":{..}};
    // an existing product without a handle is identified by {"id":..}, a
    // new one without a handle has no identifier.
    std::string line;
    std::vector<MetafieldInput> product_metafields;
    std::vector<std::pair<std::string_view, std::vector<MetafieldInput>>> variant_metafields;
    // Cells of an existing product that the input leaves out on purpose.
    bool variant_cells_left_out = false;
    bool image_cells_left_out = false;
};

// The product row's label in messages: first cell, else id, trimmed, as
// far as a message quotes a cell.
std::string row_label(Row product_row, std::size_t id_pos);

// False (and one message in findings) when the product is skipped. An
// existing product (not new) is identified by its handle, else its id: its variants are
// sent only from its variant rows, and its images are never re-sent.
// variant_rows are the group's kept rows; group_has_variant_rows tells
// whether the group had any, DELETE rows included. store_codes, when not
// empty, holds the store's codes of each kept row's variant. found_id, when
// not empty, is the store's product the row's handle named: the line is
// identified by it. store_options, when not empty, holds for each kept row
// the store's options to send in place of its option cells, where it has.
bool product_set_input(const ProductLayout& layout, Row product_row, std::span<const Row> variant_rows,
                       bool group_has_variant_rows, bool new_product, const MetaobjectResolver* resolver, const CategoryLookup& categories,
                       Findings& findings, ProductSetEntry& out, std::span<const StoreCodes> store_codes = {},
                       std::string_view found_id = {},
                       std::span<const std::optional<OptionPairs>> store_options = {});

}  // namespace quillnest::import
