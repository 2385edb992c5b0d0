// One CSV row as one variant of a productSet input: the variant object, the
// row's option name/value pairs, and the metafields of an existing variant,
// which are written later through metafieldsSet.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/cells.hpp"
#include "import/metafield_coerce.hpp"

namespace quillnest::import {

inline constexpr std::string_view kVariantGidPrefix = "gid://shopify/ProductVariant/";

// Where the variant's columns are, worked out once per plan.
struct VariantLayout {
    enum class Field { Sku, Price, Barcode, CompareAtPrice, Taxable, Cost, InventoryTracked, OptionName, OptionValue };
    struct Column {
        std::size_t pos;
        Field field;
        std::uint64_t slot = 0;  // option columns
    };
    std::vector<Column> columns;  // in column order
    std::optional<std::size_t> weight, weight_unit;
    std::size_t order_pos = 0, id_pos = 0;
    std::vector<MetafieldColumn> metafields;

    VariantLayout(std::span<const std::string> headers, std::size_t order_pos, std::size_t id_pos,
                  const DefinitionTypes& variant_defs);
    // True when the row has a non-empty cell in any variant column.
    bool has_variant_cells(Row row) const;
};

// The option slot named by a header, if it is an option column.
struct OptionColumn {
    std::uint64_t slot;
    bool name;  // else the value half
};
std::optional<OptionColumn> parse_option_column(std::string_view header);

// (option name, value) pairs in slot order.
using OptionPairs = std::vector<std::pair<std::string_view, std::string_view>>;

// The variant object; every view points into the row or the layout.
struct VariantObject {
    std::optional<std::string_view> barcode, compare_at_price, id, price, sku, cost;
    std::optional<bool> taxable, tracked;
    std::optional<std::uint32_t> position;
    std::optional<std::string_view> weight_unit;  // the platform's enum name
    double weight = 0;
    OptionPairs option_values;
    bool default_option = false;
    std::vector<MetafieldInput> metafields;

    bool empty() const;
};

struct VariantSetOutput {
    OptionPairs option_pairs;
    std::vector<MetafieldInput> deferred_metafields;
    VariantObject variant;
    // Why the row's product must not be sent (a price the platform would
    // read wrongly, a SKU a spreadsheet rewrote); empty when it may.
    std::string refusal;
};

// The store's current codes of an existing variant: a cell equal to one is
// the store's own value, whatever it looks like.
struct StoreCodes {
    std::optional<std::string_view> sku, barcode;
};

// The platform's WeightUnit for a unit cell: g, kg, lb, lbs, oz or the
// English names, any case.
std::optional<std::string_view> weight_unit_enum(std::string_view unit);

// store_options, when given, are the store's options of the variant: sent
// in place of the row's option cells.
void variant_set_input(const VariantLayout& layout, Row row, bool variant_row, const MetaobjectResolver* resolver,
                       Findings& findings, VariantSetOutput& out, const StoreCodes& store = {},
                       const OptionPairs* store_options = nullptr);

// Compact JSON, keys in byte order.
void write_variant(std::string& out, const VariantObject& v);

}  // namespace quillnest::import
