/*
 * Turns an export's column names into two GraphQL selection texts, one for the product node and
 * one for its variants, each with the cost it adds. Plain columns are looked up in the two tables,
 * metafield columns are built from their namespace and key, and image columns are gathered into a
 * single media selection at the end. Chosen collects each side and drops repeats by comparing
 * whole selection texts. A name that fits none of these adds nothing.
 */
#include "catalogue/export_fields.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>


namespace quillnest::catalogue::export_fields {

namespace {

// Several columns may share one selection, and its cost is then counted once: "price" and
// "currency" together add 2 on the product, not 4. This works only while such rows spell the
// selection exactly alike.
struct Field {
    std::string_view column;
    std::string_view selection;
    double cost;
};

// On the product node; price and compareAtPrice read the range here when a
// row holds no variant.
constexpr std::array<Field, 16> kProduct{{
    {"title", "title", 0},
    {"handle", "handle", 0},
    {"vendor", "vendor", 0},
    {"productType", "productType", 0},
    {"status", "status", 0},
    {"totalInventory", "totalInventory", 0},
    {"createdAt", "createdAt", 0},
    {"updatedAt", "updatedAt", 0},
    {"publishedAt", "publishedAt", 0},
    // The HTML text, as the export writes it.
    {"description", "description: descriptionHtml", 0},
    {"tags", "tags", 0},
    {"variantsCount", "variantsCount { count }", 1},
    {"price", "priceRangeV2 { minVariantPrice { amount currencyCode } }", 2},
    {"currency", "priceRangeV2 { minVariantPrice { amount currencyCode } }", 2},
    {"compareAtPrice", "compareAtPriceRange { minVariantCompareAtPrice { amount currencyCode } }", 2},
    {"category", "category { fullName }", 1},
}};

// The cost is one for each nested object, so weight has 3 for inventoryItem, measurement and
// weight. Different selections under inventoryItem stay separate texts, which GraphQL merges, but
// their costs add up: cost, weight and inventoryTracked give 2 + 3 + 1 = 6.
constexpr std::array<Field, 17> kVariant{{
    {"sku", "sku", 0},
    {"barcode", "barcode", 0},
    {"inventoryQuantity", "inventoryQuantity", 0},
    {"position", "position", 0},
    {"taxable", "taxable", 0},
    {"price", "price", 0},
    {"compareAtPrice", "compareAtPrice", 0},
    {"option1Name", "selectedOptions { name value }", 1},
    {"option1Value", "selectedOptions { name value }", 1},
    {"option2Name", "selectedOptions { name value }", 1},
    {"option2Value", "selectedOptions { name value }", 1},
    {"option3Name", "selectedOptions { name value }", 1},
    {"option3Value", "selectedOptions { name value }", 1},
    {"cost", "inventoryItem { unitCost { amount } }", 2},
    {"weight", "inventoryItem { measurement { weight { value unit } } }", 3},
    {"weightUnit", "inventoryItem { measurement { weight { value unit } } }", 3},
    {"inventoryTracked", "inventoryItem { tracked }", 1},
}};

// The most image columns an export offers.
constexpr std::uint32_t kMaxImages = 250;

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
// Names that pass can be put between quotes in the query without escaping, since a quote, a
// backslash or a space is refused. An empty name is refused too.
bool plain_name(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), name_char); }

// "image" + digits + "Src" or "Alt": the slot, 0 when it is none.
std::uint32_t image_slot(std::string_view name) {
    // Nine characters is the shortest form, as in "image1Src": five for "image", at least one
    // digit and three for the side.
    if (!name.starts_with("image") || name.size() < 9) return 0;
    const std::string_view side = name.substr(name.size() - 3);
    if (side != "Src" && side != "Alt") return 0;
    std::uint64_t n = 0;
    // The eight characters taken off are "image" and the side, so "image12Src" leaves "12".
    for (char c : name.substr(5, name.size() - 8)) {
        if (c < '0' || c > '9') return 0;
        // Held at the 32-bit maximum after each digit, so a long run of digits can overflow
        // neither the 64-bit product nor the cast below.
        n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - '0'), 0xFFFFFFFFull);
    }
    return static_cast<std::uint32_t>(n);
}

// One side's selections, joined by single spaces. `seen` can hold more than `text`, because the
// base selections are entered there alone.
struct Chosen {
    std::vector<std::string> seen;
    std::string text;
    double cost = 0;
    void add(std::string_view selection, double c) {
        if (std::find(seen.begin(), seen.end(), selection) != seen.end()) return;
        seen.emplace_back(selection);
        if (!text.empty()) text.push_back(' ');
        text.append(selection);
        cost += c;
    }
};

}  // namespace

// True also for price and compareAtPrice, which stand in both tables; image columns and product
// metafields give false.
bool variant_column(std::string_view column) {
    if (column.starts_with("variantMetafields.")) return true;
    return std::any_of(kVariant.begin(), kVariant.end(), [&](const Field& f) { return f.column == column; });
}

Selections export_selections(std::span<const std::string> columns, const MetafieldAlias& alias,
                             std::span<const std::string_view> base_product,
                             std::span<const std::string_view> base_variant) {
    Chosen product, variant;
    // Marks the base selections as seen without adding them, so a column that needs one of them
    // brings neither text nor cost.
    for (std::string_view b : base_product) product.seen.emplace_back(b);
    for (std::string_view b : base_variant) variant.seen.emplace_back(b);
    std::uint32_t images = 0;
    for (std::string_view name : columns) {
        if (const std::uint32_t slot = image_slot(name)) {
            // Only the highest slot counts: image3Src and image7Alt ask for 7 images, and
            // image300Src is held to 250.
            images = std::max(images, std::min(slot, kMaxImages));
            continue;
        }
        const bool variant_mf = name.starts_with("variantMetafields.");
        if (variant_mf || name.starts_with("metafields.")) {
            // 18 and 11 are the lengths of the two prefixes, their dots included.
            const std::string_view rest = name.substr(variant_mf ? 18 : 11);
            const auto dot = rest.find('.');
            if (dot == std::string_view::npos || !alias) continue;
            // Split at the first dot: "metafields.custom.color" gives "custom" and "color". A
            // further dot stays in the key, where plain_name refuses it and the column is skipped.
            const std::string_view ns = rest.substr(0, dot), key = rest.substr(dot + 1);
            if (!plain_name(ns) || !plain_name(key)) continue;
            // The alias lets one node carry several metafields; GraphQL refuses the same field
            // name with different arguments unless each has its own alias.
            const std::string selection = alias(ns, key) + ": metafield(namespace: \"" + std::string(ns) +
                                          "\", key: \"" + std::string(key) + "\") { value type }";
            (variant_mf ? variant : product).add(selection, 1);
            continue;
        }
        // Both tables are searched, so "price" adds the range with cost 2 to the product and the
        // plain field with cost 0 to the variant.
        for (const Field& f : kProduct)
            if (f.column == name) product.add(f.selection, f.cost);
        for (const Field& f : kVariant)
            if (f.column == name) variant.add(f.selection, f.cost);
    }
    // Built after the loop because `first` needs the highest slot of all columns. Five images cost
    // 2 + 2 * 5 = 12.
    if (images > 0)
        product.add("media(query: \"media_type:IMAGE\", sortKey: POSITION, first: " + std::to_string(images) +
                        ") { edges { node { __typename ... on MediaImage { image { url altText } } } } }",
                    2 + 2.0 * images);
    return Selections{std::move(product.text), std::move(variant.text), product.cost, variant.cost};
}

}  // namespace quillnest::catalogue::export_fields
