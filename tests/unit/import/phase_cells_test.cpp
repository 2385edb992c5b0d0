// What each line of a kept phase writes, read from the store's products and
// collections: only the cells a line writes are taken, a change of the store
// shows in the lines that write what it changed and nowhere else, and a line
// whose writes cannot be told says so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/phase_cells.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "product_store.hpp"

namespace quillnest {
namespace {

using import::phase_cells::LineCells;
using import::phase_cells::PhaseCells;
using Live = std::vector<catalogue::live_products::LiveProduct>;

const std::vector<std::string> kPhaseColumns = {"handle", "title", "vendor", "tags", "variantsCount", "sku", "price",
                                           "metafields.custom.material", "variantMetafields.custom.size_note"};

test::ProductStore store_with_metafields() {
    auto s = test::ProductStore::standard();
    s.product("shirt")["mf_custom_material"] = {{"value", "Cotton"}, {"type", "single_line_text_field"}};
    s.variant_of("RS-M")["mf_custom_size_note"] = {{"value", "Runs small"}, {"type", "single_line_text_field"}};
    return s;
}

Live live_of(const test::ProductStore& s) {
    auto decoded = json::decode_value<Live>(s.live());
    EXPECT_TRUE(decoded);
    return *decoded;
}

const std::string kPhase =
    R"({"metafields":[{"ownerId":"gid://shopify/Product/1","namespace":"custom","key":"material","type":"single_line_text_field","value":"Linen"}]})"
    "\n"
    R"({"metafields":[{"ownerId":"gid://shopify/ProductVariant/12","namespace":"custom","key":"size_note","type":"single_line_text_field","value":"True"}]})"
    "\n"
    R"({"input":{"id":"gid://shopify/Product/2"}})"
    "\n"
    R"({"productId":"gid://shopify/Product/1","variantsIds":["gid://shopify/ProductVariant/13"]})"
    "\n"
    R"({"identifier":{"id":"gid://shopify/Product/1"},"input":{"title":"Shirt"}})";

// owner/column=value, "?" for none.
std::vector<std::string> cells_of(const LineCells& line) {
    std::vector<std::string> out;
    for (const auto& c : line.cells)
        out.push_back(c.owner.substr(c.owner.rfind('/') + 1) + "/" + c.column + "=" + c.value.value_or("?"));
    return out;
}

TEST(PhaseCells, EachLineTakesTheCellsItWrites) {
    const Live live = live_of(store_with_metafields());
    const PhaseCells got = import::phase_cells::product_phase_cells(kPhase, kPhaseColumns, live);
    ASSERT_EQ(got.lines.size(), 5u);
    EXPECT_TRUE(got.unread.empty());

    EXPECT_EQ(got.lines[0].label, "shirt");
    EXPECT_EQ(cells_of(got.lines[0]), (std::vector<std::string>{"1/metafields.custom.material=Cotton"}));
    // A variant's metafield is its product's line, read with the variants.
    EXPECT_EQ(got.lines[1].target, "gid://shopify/Product/1");
    EXPECT_TRUE(got.lines[1].variants);
    EXPECT_EQ(cells_of(got.lines[1]), (std::vector<std::string>{"12/variantMetafields.custom.size_note=Runs small"}));
    // A delete holds every cell of what it removes but those that move by
    // themselves (the variant count), and the product's variants.
    EXPECT_EQ(got.lines[2].label, "mug");
    const auto mug = cells_of(got.lines[2]);
    EXPECT_NE(std::find(mug.begin(), mug.end(), "2/title=Mug"), mug.end());
    EXPECT_NE(std::find(mug.begin(), mug.end(), "21/sku=M-1"), mug.end());
    EXPECT_NE(std::find(mug.begin(), mug.end(), "2/variants=gid://shopify/ProductVariant/21"), mug.end());
    for (const auto& c : got.lines[2].cells) EXPECT_NE(c.column, "variantsCount");
    const auto variant = cells_of(got.lines[3]);
    EXPECT_NE(std::find(variant.begin(), variant.end(), "13/price=21.00"), variant.end());
    EXPECT_EQ(variant, (std::vector<std::string>{"13/sku=RS-L", "13/price=21.00", "13/variantMetafields.custom.size_note="}));
    // A productSet line is never kept, so it is not told.
    EXPECT_TRUE(got.lines[4].unknown.has_value());
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(got.lines[i].unknown.has_value()) << i;
}

TEST(PhaseCells, AStoreChangeShowsOnlyInTheLinesThatWriteIt) {
    auto before = store_with_metafields();
    auto after = before;
    after.product("shirt")["mf_custom_material"]["value"] = "Wool";
    after.product("shirt")["title"] = "Shirt (new)";  // no line writes it: a variant's delete takes its own cells
    after.variant_of("RS-L")["price"] = "22.00";
    const auto then = import::phase_cells::product_phase_cells(kPhase, kPhaseColumns, live_of(before));
    const auto now = import::phase_cells::product_phase_cells(kPhase, kPhaseColumns, live_of(after));
    EXPECT_EQ(cells_of(now.lines[0]), (std::vector<std::string>{"1/metafields.custom.material=Wool"}));
    EXPECT_EQ(cells_of(now.lines[1]), cells_of(then.lines[1]));
    EXPECT_EQ(cells_of(now.lines[2]), cells_of(then.lines[2]));
    EXPECT_EQ(cells_of(now.lines[3]), (std::vector<std::string>{"13/sku=RS-L", "13/price=22.00", "13/variantMetafields.custom.size_note="}));
}

TEST(PhaseCells, ProductsWithoutTheirStateAreAskedForOrHaveNoValues) {
    auto s = store_with_metafields();
    json::Value live = s.live();
    live[0].erase("exportRecord");  // read without the file's columns
    live.erase(1);                  // the mug: no longer in the store
    auto decoded = json::decode_value<Live>(live);
    ASSERT_TRUE(decoded);
    const auto got = import::phase_cells::product_phase_cells(kPhase, kPhaseColumns, *decoded);
    ASSERT_EQ(got.unread.size(), 2u);
    EXPECT_EQ(got.unread[0].id, "gid://shopify/Product/1");
    EXPECT_TRUE(got.unread[0].variants);
    EXPECT_EQ(got.unread[1].id, "gid://shopify/Product/2");
    EXPECT_EQ(cells_of(got.lines[0]), (std::vector<std::string>{"1/metafields.custom.material=?"}));
    EXPECT_EQ(got.lines[2].label, "gid://shopify/Product/2");
    for (const auto& c : got.lines[2].cells) EXPECT_FALSE(c.value.has_value());
}

TEST(PhaseCells, ACollectionsLineTakesTheColumnsOfItsFields) {
    download::live_collections::LiveCollections live;
    live.columns = {"handle", "title", "descriptionHtml", "sortOrder", "rules", "products", "seoTitle",
                    "metafields.custom.banner"};
    live.collections.push_back({"gid://shopify/Collection/7", "summer-sale", false,
                                {"summer-sale", "Summer", "<p>Hot</p>", "MANUAL", "", "a, b", "Sale", "Big"}, ""});
    const std::string jsonl =
        R"({"input":{"id":"gid://shopify/Collection/7","title":"Summer!","seo":{"title":"Sale!"},"metafields":[{"namespace":"custom","key":"banner","type":"single_line_text_field","value":"Huge"}]}})"
        "\n"
        R"({"input":{"id":"gid://shopify/Collection/7"}})"
        "\n"
        R"({"input":{"id":"gid://shopify/Collection/8","templateSuffix":"x"}})"
        "\n"
        R"({"input":{"title":"New"}})";
    const auto got = import::phase_cells::collection_phase_cells(jsonl, live);
    ASSERT_EQ(got.lines.size(), 4u);
    EXPECT_EQ(got.lines[0].label, "summer-sale");
    EXPECT_EQ(cells_of(got.lines[0]),
              (std::vector<std::string>{"7/metafields.custom.banner=Big", "7/seoTitle=Sale", "7/title=Summer"}));
    // A delete: every column but the members.
    EXPECT_EQ(cells_of(got.lines[1]), (std::vector<std::string>{"7/handle=summer-sale", "7/title=Summer",
                                                                "7/descriptionHtml=<p>Hot</p>", "7/sortOrder=MANUAL",
                                                                "7/rules=", "7/seoTitle=Sale",
                                                                "7/metafields.custom.banner=Big"}));
    // A column the store check did not read, and a create, cannot be told.
    EXPECT_EQ(got.lines[2].unknown, "its column templateSuffix was not read");
    EXPECT_TRUE(got.lines[3].unknown.has_value());
}

}  // namespace
}  // namespace quillnest
