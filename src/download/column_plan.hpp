// The product columns of a typed-row CSV: which member of a row object each
// chosen export column reads, and how a JSON value becomes cell text. The
// export remembers only the column names; the plan is rebuilt from them at
// download time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/metaobject_cache.hpp"
#include "json/json.hpp"

namespace quillnest::download::column_plan {

using KeyPath = std::vector<std::string>;

// One column: its header text and the key paths tried in order.
struct ColumnSpec {
    std::string name;
    std::vector<KeyPath> paths;
    bool operator==(const ColumnSpec&) const = default;
};

// The member under which the re-nesting puts a row's variant.
inline constexpr std::string_view kVariantMember = "__variant";

// Names that are meta columns of the file, never data columns.
bool is_reserved_column(std::string_view name);

// One entry per known column name, in order; unknown names, variant-only
// names without variants and malformed metafield names get none.
std::vector<ColumnSpec> plan_product_columns(const std::vector<std::string>& columns, bool include_variants);

// The plan without reserved names.
std::vector<ColumnSpec> writable_column_specs(const std::vector<ColumnSpec>& plan);

// The text of the first path that reaches a non-null value, else empty.
std::string cell_at_paths(const json::Value& value, const std::vector<KeyPath>& paths);

// The text of one JSON value as a cell: strings unchanged, true/false,
// integers as digits, other numbers in shortest round-trip form, arrays and
// objects as compact JSON. Null gives nothing.
void append_cell_text(std::string& out, const json::Value& v);

// One cell per plan entry. A product-level fallback (price, compare-at
// price) is read only when the row holds no variant, so a variant row shows
// its own value or nothing. "metafields." cells get metaobject labels.
void product_row_cells(const json::Value& row, const std::vector<ColumnSpec>& plan,
                       const download::metaobject_cache::MetaobjectLabelMap& labels, std::vector<std::string>& cells);
std::vector<std::string> product_row_cells(const json::Value& row, const std::vector<ColumnSpec>& plan,
                                           const download::metaobject_cache::MetaobjectLabelMap& labels);

// The same cells as views: a text value is viewed in the row itself; other
// cells are made in `scratch` (one string per plan entry, reused). The views
// last as long as the row and `scratch` are left alone.
void product_row_cell_views(const json::Value& row, const std::vector<ColumnSpec>& plan,
                            const download::metaobject_cache::MetaobjectLabelMap& labels,
                            std::vector<std::string_view>& views, std::vector<std::string>& scratch);

// Image columns: "image" + digits (leading zeros allowed, 1..4294967295) +
// "Src" or "Alt", case-sensitive.
struct ImageColumn {
    enum class Side { Src, Alt };
    std::uint32_t slot = 0;
    Side side = Side::Src;
    bool operator==(const ImageColumn&) const = default;
};
std::optional<ImageColumn> parse_image_column(std::string_view name);

// "_image<N>_src" / "_image<N>_alt": where a row object holds its N-th image.
std::string image_member(std::uint32_t slot, ImageColumn::Side side);

// The rest of "metafields.ns.key" split at its first dot into namespace
// and key (the key may hold dots); nothing when there is no dot.
struct MetafieldName {
    std::string_view ns;
    std::string_view key;
};
std::optional<MetafieldName> split_metafield_column(std::string_view rest);

}  // namespace quillnest::download::column_plan
