/*
 * Checks the way from requested column names to cell text for product rows. Planning turns names
 * into key paths and drops names it does not know, and the cell functions then follow those paths
 * through a JSON row. Paths are tried in order, so a plan also decides which value wins. Further
 * tests cover number formatting, the product-level price fallback, metaobject labels, and the
 * agreement between copied cells and cell views.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/column_plan.hpp"
#include "json/json.hpp"

namespace cp = quillnest::download::column_plan;
namespace json = quillnest::json;
using quillnest::download::metaobject_cache::MetaobjectLabelMap;

namespace {

// A failed parse is recorded and yields a null value, so the calling test goes on to its own
// checks.
json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// Keeps the plan's order and its duplicates, so "title" requested twice is expected twice.
std::vector<std::string> names(const std::vector<cp::ColumnSpec>& plan) {
    std::vector<std::string> out;
    for (const auto& s : plan) out.push_back(s.name);
    return out;
}

}  // namespace

TEST(ColumnPlan, KnownNamesGetPathsUnknownOnesNone) {
    // An image number must lie between 1 and 4294967295, so one more than that is dropped.
    // Metafield names need both a namespace and a key: "metafields.custom" and "metafields..key"
    // fail this.
    const std::vector<std::string> columns = {"title",   "sku",        "price",     "imageUrl", "seoTitle",
                                              "id",      "image007Src", "image0Src", "imageSrc", "image1src",
                                              "Image1Src", "image1Src2", "image4294967296Alt", "image4294967295Alt",
                                              "metafields.custom.care-guide.en", "metafields.custom", "metafields..key",
                                              "variantMetafields.custom.size", "title"};
    const auto without = cp::plan_product_columns(columns, false);
    EXPECT_EQ(names(without), (std::vector<std::string>{"title", "price", "image007Src", "image4294967295Alt",
                                                        "metafields.custom.care-guide.en",
                                                        "variantMetafields.custom.size", "title"}));
    EXPECT_EQ(without[1].paths, (std::vector<cp::KeyPath>{{"priceRangeV2", "minVariantPrice", "amount"}}));
    // The column keeps its requested name image007Src, while its path uses the number without
    // leading zeros.
    EXPECT_EQ(without[2].paths, (std::vector<cp::KeyPath>{{"_image7_src"}}));
    // The namespace ends at the first dot after the prefix. Hyphens and dots in the rest become
    // underscores, so care-guide.en is looked up as care_guide_en.
    EXPECT_EQ(without[4].paths, (std::vector<cp::KeyPath>{{"mf_custom_care_guide_en", "value"}}));
    EXPECT_EQ(without[5].paths, (std::vector<cp::KeyPath>{{"__variant", "mf_custom_size", "value"}}));

    const auto with = cp::plan_product_columns(columns, true);
    // The flag adds just the sku column, which lands at index 1 as requested and moves price to
    // index 2.
    EXPECT_EQ(names(with).size(), names(without).size() + 1);
    EXPECT_EQ(with[1].name, "sku");
    EXPECT_EQ(with[1].paths, (std::vector<cp::KeyPath>{{"__variant", "sku"}}));
    // The variant's price has to come first, because the first path that yields a value wins.
    EXPECT_EQ(with[2].paths,
              (std::vector<cp::KeyPath>{{"__variant", "price"}, {"priceRangeV2", "minVariantPrice", "amount"}}));
}

TEST(ColumnPlan, ReservedNamesAreNeverDataColumns) {
    // Each spec has a path, so the reserved ones can only be removed by name.
    const std::vector<cp::ColumnSpec> plan = {{"TYPE", {{"a"}}}, {"title", {{"title"}}}, {"__hash__", {{"b"}}},
                                              {"HASH", {{"c"}}}, {"COMMAND", {{"d"}}}, {"__vid__", {{"e"}}},
                                              {"ORDER", {{"f"}}}, {"id", {{"g"}}}};
    EXPECT_EQ(names(cp::writable_column_specs(plan)), (std::vector<std::string>{"title"}));
}

TEST(ColumnPlan, ImageColumnNames) {
    EXPECT_EQ(cp::parse_image_column("image1Src"), (cp::ImageColumn{1, cp::ImageColumn::Side::Src}));
    EXPECT_EQ(cp::parse_image_column("image12Alt"), (cp::ImageColumn{12, cp::ImageColumn::Side::Alt}));
    EXPECT_EQ(cp::parse_image_column("image007Src"), (cp::ImageColumn{7, cp::ImageColumn::Side::Src}));
    // The whole name must match, with exact case and nothing extra: "image1Src2" has a trailing
    // digit and "image1 Src" a space.
    for (const char* bad : {"image0Src", "imageSrc", "image1src", "Image1Src", "image1Src2", "image4294967296Alt",
                            "image-1Src", "image1 Src", ""})
        EXPECT_FALSE(cp::parse_image_column(bad)) << bad;
}

// Every kind of JSON value as cell text.
TEST(CellText, ValuesAsCellText) {
    // Numbers are written from their parsed value, so 1.50 becomes 1.5 while the string "19.90"
    // keeps its zero. A whole floating-point number keeps ".0", which tells 12.0 from 12. The
    // largest unsigned and smallest signed 64-bit integers come out exactly. A top-level string
    // loses its quotes, so true and "true" read alike. Arrays and objects become compact JSON with
    // sorted keys, which puts "a" before "z".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12", "12"},
        {"12.0", "12.0"},
        {"1.50", "1.5"},
        {"1e21", "1e21"},
        {"1e16", "1e16"},
        {"1.5e-7", "1.5e-7"},
        {"-0.000001", "-1e-6"},
        {"0.00001", "0.00001"},
        {"-0.0", "-0.0"},
        {"0.0", "0.0"},
        {"-12", "-12"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"\"19.90\"", "19.90"},
        {"true", "true"},
        {"\"true\"", "true"},
        {"false", "false"},
        {"null", ""},
        {R"(["a","b"])", R"(["a","b"])"},
        {R"({ "z": 1.0, "a": [ 2, "x\ny", "é/\u0001" ] })", "{\"a\":[2,\"x\\ny\",\"é/\\u0001\"],\"z\":1.0}"},
    };
    for (const auto& [text, cell] : cases) {
        // The value is wrapped in an object because cells are reached by a key path.
        const json::Value row = parse(R"({"v":)" + text + "}");
        EXPECT_EQ(cp::cell_at_paths(row, {{"v"}}), cell) << text;
    }
}

TEST(CellText, PathsFallBackPastMissingAndNull) {
    const json::Value row = parse(R"({"a":null,"b":{"c":5},"s":"x"})");
    EXPECT_EQ(cp::cell_at_paths(row, {{"a"}, {"b", "c"}}), "5");
    // Stepping into the string "x" with key "c" counts as missing, not as an error, so the search
    // moves on to the third path.
    EXPECT_EQ(cp::cell_at_paths(row, {{"s", "c"}, {"zz"}, {"s"}}), "x");
    EXPECT_EQ(cp::cell_at_paths(row, {{"a"}, {"zz"}}), "");
    // A row that is not an object has no keys, so its cells are empty.
    EXPECT_EQ(cp::cell_at_paths(parse("[1]"), {{"a"}}), "");
}

// The product's minimum price stands in for a missing variant price only on
// a row without a variant; a variant's null compare-at price stays empty.
TEST(ProductRowCells, ProductLevelFallbackOnlyWithoutVariant) {
    const auto plan = cp::plan_product_columns({"price", "compareAtPrice", "sku", "title"}, true);
    const json::Value product = parse(R"({"title":"Shirt",
        "priceRangeV2":{"minVariantPrice":{"amount":"10.00","currencyCode":"EUR"}},
        "compareAtPriceRange":{"minVariantCompareAtPrice":{"amount":"12.00"}}})");
    const MetaobjectLabelMap none;
    EXPECT_EQ(cp::product_row_cells(product, plan, none), (std::vector<std::string>{"10.00", "12.00", "", "Shirt"}));

    // The copy keeps the product's price ranges, so 12.00 is still there to fall back on, and the
    // empty compare-at cell shows that it is not used.
    json::Value variant_row = product;
    variant_row["__variant"] = parse(R"({"price":"11.00","compareAtPrice":null,"sku":"S-1"})");
    EXPECT_EQ(cp::product_row_cells(variant_row, plan, none), (std::vector<std::string>{"11.00", "", "S-1", "Shirt"}));

    // Missing keys act as null does: the presence of __variant, not of a price in it, turns the
    // fallback off.
    variant_row["__variant"] = parse(R"({"sku":"S-2"})");
    EXPECT_EQ(cp::product_row_cells(variant_row, plan, none), (std::vector<std::string>{"", "", "S-2", "Shirt"}));
}

TEST(ProductRowCells, LabelsOnlyInProductMetafieldCells) {
    const auto plan = cp::plan_product_columns({"metafields.custom.season", "variantMetafields.custom.season"}, true);
    // Both cells hold the same id, so only the column kind can explain why one becomes "Summer"
    // and the other stays an id.
    const json::Value row = parse(R"({"mf_custom_season":{"value":"gid://shopify/Metaobject/1"},
        "__variant":{"mf_custom_season":{"value":"gid://shopify/Metaobject/1"}}})");
    const MetaobjectLabelMap labels = {{"gid://shopify/Metaobject/1", "Summer"}};
    EXPECT_EQ(cp::product_row_cells(row, plan, labels),
              (std::vector<std::string>{"Summer", "gid://shopify/Metaobject/1"}));
}

// The cells the CSV is written from are views into the row where they can
// be, and read exactly as the copied cells, whatever the value's kind.
TEST(ProductRowCells, ViewsReadAsTheCopiedCells) {
    const auto plan = cp::plan_product_columns(
        {"title", "tags", "totalInventory", "price", "taxable", "weight", "metafields.custom.season", "sku"}, true);
    const MetaobjectLabelMap none;
    const MetaobjectLabelMap labels = {{"gid://shopify/Metaobject/1", "Summer"}};
    // The rows mix strings, numbers, booleans, arrays, objects, nulls and missing keys. One wraps
    // the labelled id in an array, and the last is no object, so none of its paths match.
    const json::Value rows[] = {
        parse(R"({"title":"Shirt, \"blue\"","tags":["a","b"],"totalInventory":-3,
                  "mf_custom_season":{"value":"gid://shopify/Metaobject/1"},
                  "__variant":{"price":"1.50","taxable":true,"inventoryItem":{"measurement":{"weight":{"value":0.25}}}}})"),
        parse(R"({"title":null,"tags":{"z":1,"a":[null]},"totalInventory":18446744073709551615,
                  "mf_custom_season":{"value":["gid://shopify/Metaobject/1"]},"__variant":{"sku":""}})"),
        parse(R"([1,2])"),
    };
    for (const auto& row : rows)
        for (const auto* map : {&none, &labels}) {
            // Numbers and arrays have no ready text in the row to point at, so the call also gets
            // string storage. The row, the label map and scratch must outlive the reading of the
            // views.
            std::vector<std::string_view> views;
            std::vector<std::string> scratch;
            cp::product_row_cell_views(row, plan, *map, views, scratch);
            // The views are copied into strings because vectors of the two types do not compare
            // with each other.
            EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), cp::product_row_cells(row, plan, *map))
                << row.dump();
        }
}
