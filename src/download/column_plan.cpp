/*
 * Turns chosen column names into key paths, then follows those paths through each row object to
 * make cell text. plan_product_columns tries a name as an image column, then as a metafield, then
 * against a fixed table, and drops it when no path results. For a row, first_value walks one
 * column's paths in order and append_cell_text formats what it finds. product_row_cells copies
 * every cell, while product_row_cell_views points at plain strings in the row. Both work by index,
 * so cell k belongs to plan entry k, and nothing is kept between calls except the buffers the
 * caller passes in.
 */
#include "download/column_plan.hpp"

#include <array>
#include <charconv>

#include "bulk/product_columns.hpp"

namespace quillnest::download::column_plan {

namespace {

// The array sizes fit the longest entries: four steps for inventoryItem, measurement, weight,
// value and three for the priceRangeV2 paths. Shorter entries leave empty views behind them, which
// end the path; a full array has no such end mark and stops at its bound. A longer path needs a
// larger array.
struct KnownColumn {
    std::string_view name;
    std::array<std::string_view, 4> variant_path;  // under __variant; empty: none
    std::array<std::string_view, 3> product_path;  // empty: none
};

// Paths end at the first empty step.
constexpr std::array<KnownColumn, 31> kKnown{{
    {"title", {}, {"title"}},
    {"handle", {}, {"handle"}},
    {"vendor", {}, {"vendor"}},
    {"productType", {}, {"productType"}},
    {"status", {}, {"status"}},
    {"tags", {}, {"tags"}},
    {"description", {}, {"description"}},
    {"createdAt", {}, {"createdAt"}},
    {"updatedAt", {}, {"updatedAt"}},
    {"publishedAt", {}, {"publishedAt"}},
    {"totalInventory", {}, {"totalInventory"}},
    {"category", {}, {"category", "fullName"}},
    {"variantsCount", {}, {"variantsCount", "count"}},
    {"currency", {}, {"priceRangeV2", "minVariantPrice", "currencyCode"}},
    {"price", {"price"}, {"priceRangeV2", "minVariantPrice", "amount"}},
    {"compareAtPrice", {"compareAtPrice"}, {"compareAtPriceRange", "minVariantCompareAtPrice", "amount"}},
    {"sku", {"sku"}, {}},
    {"barcode", {"barcode"}, {}},
    {"inventoryQuantity", {"inventoryQuantity"}, {}},
    {"position", {"position"}, {}},
    {"taxable", {"taxable"}, {}},
    {"option1Name", {"_option1_name"}, {}},
    {"option2Name", {"_option2_name"}, {}},
    {"option3Name", {"_option3_name"}, {}},
    {"option1Value", {"_option1_value"}, {}},
    {"option2Value", {"_option2_value"}, {}},
    {"option3Value", {"_option3_value"}, {}},
    {"cost", {"inventoryItem", "unitCost", "amount"}, {}},
    {"weight", {"inventoryItem", "measurement", "weight", "value"}, {}},
    {"weightUnit", {"inventoryItem", "measurement", "weight", "unit"}, {}},
    {"inventoryTracked", {"_inventory_tracked"}, {}},
}};

// Puts `first` ahead of the steps unless it is empty: "__variant" with {"price"} gives
// ["__variant", "price"], while an empty `first` gives the product path alone.
template <std::size_t N>
KeyPath to_path(std::string_view first, const std::array<std::string_view, N>& steps) {
    KeyPath path;
    if (!first.empty()) path.emplace_back(first);
    for (std::string_view s : steps) {
        if (s.empty()) break;
        path.emplace_back(s);
    }
    return path;
}

// The value at the end of a path, or null when the path breaks off.
const json::Value* walk(const json::Value& from, const KeyPath& path) {
    const json::Value* cur = &from;
    for (const auto& key : path) {
        // A null, scalar or array met before the last key ends the walk, so a row whose
        // priceRangeV2 is null reads as having no price.
        if (!cur->is_object()) return nullptr;
        auto it = cur->find(key);
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    // A null at the very end comes back as a pointer to that null, not as nullptr, so callers test
    // for both. An empty path gives `from` itself.
    return cur;
}

// Presence decides, not content: a row whose variant member is null still counts as a variant row
// and gets no product-level fallback.
bool has_variant(const json::Value& row) { return row.is_object() && row.contains(kVariantMember); }

}  // namespace

bool is_reserved_column(std::string_view name) {
    return name == "id" || name == "TYPE" || name == "ORDER" || name == "HASH" || name == "COMMAND" ||
           name == "__vid__" || name == "__hash__";
}

std::optional<ImageColumn> parse_image_column(std::string_view name) {
    // Nine characters is the shortest valid name: "image", one digit and a three-letter side. The
    // check also keeps the subtraction of 8 below from wrapping around.
    if (!name.starts_with("image") || name.size() < 9) return std::nullopt;
    const std::string_view side = name.substr(name.size() - 3);
    ImageColumn out;
    if (side == "Src")
        out.side = ImageColumn::Side::Src;
    else if (side == "Alt")
        out.side = ImageColumn::Side::Alt;
    else
        return std::nullopt;
    // For "image12Src", ten characters long, this takes two characters from position 5: "12".
    const std::string_view digits = name.substr(5, name.size() - 8);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps n far below the 64-bit limit however long the digits run,
        // and makes the narrowing to 32 bits lossless.
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    out.slot = static_cast<std::uint32_t>(n);
    return out;
}

// The number is written without leading zeros, so the columns "image7Src" and "image007Src" both
// read "_image7_src".
std::string image_member(std::uint32_t slot, ImageColumn::Side side) {
    return "_image" + std::to_string(slot) + (side == ImageColumn::Side::Src ? "_src" : "_alt");
}

// The two views point into the caller's text. "custom.a.b" gives "custom" and "a.b"; ".b" gives an
// empty namespace, which the planner rejects itself.
std::optional<MetafieldName> split_metafield_column(std::string_view rest) {
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return MetafieldName{rest.substr(0, dot), rest.substr(dot + 1)};
}

std::vector<ColumnSpec> plan_product_columns(const std::vector<std::string>& columns, bool include_variants) {
    std::vector<ColumnSpec> plan;
    plan.reserve(columns.size());
    for (const auto& name : columns) {
        ColumnSpec spec{name, {}};
        if (auto image = parse_image_column(name)) {
            spec.paths.push_back({image_member(image->slot, image->side)});
        } else if (name.starts_with("variantMetafields.") || name.starts_with("metafields.")) {
            const bool variant = name.starts_with("variantMetafields.");
            // 18 and 11 are the lengths of "variantMetafields." and "metafields."; they must
            // change together with the prefixes.
            const std::string_view rest = std::string_view(name).substr(variant ? 18 : 11);
            const auto mf = split_metafield_column(rest);
            if (!mf || mf->ns.empty() || mf->key.empty()) continue;
            KeyPath path;
            if (variant) path.emplace_back(kVariantMember);
            path.push_back(bulk::product_columns::metafield_alias(mf->ns, mf->key));
            path.emplace_back("value");
            spec.paths.push_back(std::move(path));
        } else {
            for (const auto& known : kKnown) {
                if (known.name != name) continue;
                // The variant path has to come first, because first_value stops at a product path
                // only after it has seen a variant one. With variants, "price" gets both paths;
                // without them, only the product path, and "sku" gets none and is dropped.
                if (include_variants && !known.variant_path[0].empty())
                    spec.paths.push_back(to_path(kVariantMember, known.variant_path));
                if (!known.product_path[0].empty()) spec.paths.push_back(to_path({}, known.product_path));
                break;
            }
            if (spec.paths.empty()) continue;
        }
        plan.push_back(std::move(spec));
    }
    return plan;
}

std::vector<ColumnSpec> writable_column_specs(const std::vector<ColumnSpec>& plan) {
    std::vector<ColumnSpec> out;
    out.reserve(plan.size());
    for (const auto& spec : plan)
        if (!is_reserved_column(spec.name)) out.push_back(spec);
    return out;
}

void append_cell_text(std::string& out, const json::Value& v) {
    switch (v.type()) {
        case json::Value::value_t::string: out.append(v.get_ref<const std::string&>()); return;
        case json::Value::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); return;
        case json::Value::value_t::number_unsigned:
        case json::Value::value_t::number_integer: {
            // The longest 64-bit integer texts, signed or unsigned, take 20 characters, so the
            // conversion cannot run out of room.
            char buf[24];
            auto res = v.is_number_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>())
                                              : std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
            out.append(buf, res.ptr);
            return;
        }
        case json::Value::value_t::number_float: json::write_double(out, v.get<double>()); return;
        case json::Value::value_t::array:
        case json::Value::value_t::object: json::write_to(out, v); return;
        default: return;
    }
}

namespace {
// The first non-null value along the paths; a product-level path is skipped
// for a row holding a variant when an earlier path read the variant.
const json::Value* first_value(const json::Value& row, const std::vector<KeyPath>& paths, bool variant_first) {
    bool read_variant = false;
    for (const auto& path : paths) {
        const bool variant_path = !path.empty() && path.front() == kVariantMember;
        // If a variant's price is null, this leaves the cell empty instead of showing the
        // product's minimum price. A column with only a product path, such as "title", is still
        // read on variant rows.
        if (variant_first && read_variant && !variant_path) break;
        read_variant = read_variant || variant_path;
        const json::Value* v = walk(row, path);
        if (v && !v->is_null()) return v;
    }
    return nullptr;
}
}  // namespace

std::string cell_at_paths(const json::Value& value, const std::vector<KeyPath>& paths) {
    std::string out;
    if (const json::Value* v = first_value(value, paths, false)) append_cell_text(out, *v);
    return out;
}

void product_row_cells(const json::Value& row, const std::vector<ColumnSpec>& plan,
                       const download::metaobject_cache::MetaobjectLabelMap& labels, std::vector<std::string>& cells) {
    // Passing the same vector for row after row lets its strings reuse their storage.
    cells.resize(plan.size());
    const bool variant = has_variant(row);
    for (std::size_t k = 0; k < plan.size(); ++k) {
        std::string& cell = cells[k];
        cell.clear();
        if (const json::Value* v = first_value(row, plan[k].paths, variant)) append_cell_text(cell, *v);
        if (!labels.empty() && plan[k].name.starts_with("metafields."))
            cell = download::metaobject_cache::substitute_metaobject_label(cell, labels);
    }
}

void product_row_cell_views(const json::Value& row, const std::vector<ColumnSpec>& plan,
                            const download::metaobject_cache::MetaobjectLabelMap& labels,
                            std::vector<std::string_view>& views, std::vector<std::string>& scratch) {
    views.resize(plan.size());
    // Sized before any view is taken: growing `scratch` inside the loop could move its strings and
    // leave earlier views dangling.
    scratch.resize(plan.size());
    const bool variant = has_variant(row);
    for (std::size_t k = 0; k < plan.size(); ++k) {
        const json::Value* v = first_value(row, plan[k].paths, variant);
        // Labelled cells go through `scratch` even when the value is a string, since the
        // substitution makes new text that the row does not hold.
        const bool labelled = !labels.empty() && plan[k].name.starts_with("metafields.");
        if (v && v->is_string() && !labelled) {
            views[k] = v->get_ref<const std::string&>();
            continue;
        }
        std::string& cell = scratch[k];
        cell.clear();
        if (v) append_cell_text(cell, *v);
        if (labelled) cell = download::metaobject_cache::substitute_metaobject_label(cell, labels);
        views[k] = cell;
    }
}

std::vector<std::string> product_row_cells(const json::Value& row, const std::vector<ColumnSpec>& plan,
                                           const download::metaobject_cache::MetaobjectLabelMap& labels) {
    std::vector<std::string> cells;
    product_row_cells(row, plan, labels, cells);
    return cells;
}

}  // namespace quillnest::download::column_plan
