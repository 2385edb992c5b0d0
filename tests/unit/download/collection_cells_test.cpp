/*
 * Checks the text of collection export cells by parsing a JSON record and rendering one cell for
 * each requested column. Expected vectors follow the order of the requested columns, so a mismatch
 * is traced by its index. A shared label map holds one metaobject id, which shows where a
 * reference is replaced by its label. The records cover smart and custom collections as well as
 * missing, null and non-object shapes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/collection_cells.hpp"
#include "json/json.hpp"

namespace json = quillnest::json;
using quillnest::download::collection_cells::collection_cell;
using quillnest::download::metaobject_cache::MetaobjectLabelMap;

namespace {

const MetaobjectLabelMap kLabels = {{"gid://shopify/Metaobject/1", "Summer"}};

// The record must be valid JSON, because its parsed value is dereferenced for each column. The
// result has one entry per column, in the order asked, with repeated names kept.
std::vector<std::string> cells(std::string_view record, const std::vector<std::string>& columns) {
    auto v = json::parse(record);
    EXPECT_TRUE(v) << record;
    std::vector<std::string> out;
    for (const auto& c : columns) out.push_back(collection_cell(*v, c, kLabels));
    return out;
}

// The tail holds names that give empty cells: a metafield without a key, a bare "metafields."
// prefix, "Title" with the wrong case, and "id", which stays empty although the smart record has
// one.
const std::vector<std::string> kColumns = {"handle",   "type",     "rules",    "products",
                                           "title",    "imageSrc", "imageAlt", "seoTitle",
                                           "seoDescription", "templateSuffix", "sortOrder", "descriptionHtml",
                                           "metafields.custom.banner", "metafields.custom.size.cm",
                                           "metafields.custom", "metafields.", "id", "updatedAt", "Title"};

}  // namespace

TEST(CollectionCells, SmartAndCustomCollections) {
    const auto smart = cells(R"({"id":"gid://shopify/Collection/1","handle":"sale","title":"Sale",
        "ruleSet":{"appliedDisjunctively":true,"rules":[{"column":"TAG","relation":"EQUALS","condition":"a"},
                                                     {"column":"TITLE","relation":"CONTAINS","condition":"b"}]},
        "image":{"url":"https://cdn/x.png","altText":null},"seo":{"title":"T","description":"D"},
        "templateSuffix":null,"sortOrder":"MANUAL","descriptionHtml":"<p>x</p>",
        "mf_custom_banner":{"value":"gid://shopify/Metaobject/1","type":"metaobject_reference"},
        "mf_custom_size_cm":{"value":"12","type":"number_integer"},
        "_children":{"Product":[{"id":"gid://shopify/Product/9","handle":"p9"}]}})",
                             kColumns);
    // A smart collection leaves products empty even with child p9 in the record. The key "size.cm"
    // is found under mf_custom_size_cm, its dot turned into an underscore.
    EXPECT_EQ(smart, (std::vector<std::string>{"sale", "SMART", "(TAG = 'a') OR (TITLE CONTAINS 'b')", "", "Sale",
                                               "https://cdn/x.png", "", "T", "D", "", "MANUAL", "<p>x</p>", "Summer",
                                               "12", "", "", "", "", ""}));

    // Children win over the inline edges, so "inline" does not appear. An empty handle keeps its
    // place and a missing one is skipped, which gives "a,,b". The title 7 is not text and yields
    // an empty cell.
    const auto custom = cells(R"({"handle":"shirts","ruleSet":null,"title":7,
        "_children":{"Product":[{"handle":"a"},{"handle":""},{"id":"x"},{"handle":"b"}]},
        "products":{"edges":[{"node":{"handle":"inline"}}]}})",
                              {"type", "rules", "products", "title"});
    EXPECT_EQ(custom, (std::vector<std::string>{"CUSTOM", "", "a,,b", ""}));
}

TEST(CollectionCells, EdgeShapes) {
    // The presence of a ruleSet object makes a collection SMART, even with no rules in it.
    EXPECT_EQ(cells(R"({"ruleSet":{"rules":[]}})", {"type", "rules", "products"}),
              (std::vector<std::string>{"SMART", "", ""}));
    EXPECT_EQ(cells(R"({"ruleSet":{}})", {"type", "rules"}), (std::vector<std::string>{"SMART", ""}));
    // Without _children the handles come from the inline edges.
    EXPECT_EQ(cells(R"({"products":{"edges":[{"node":{"handle":"x"}},{"node":{"handle":"y"}}]}})", {"type", "products"}),
              (std::vector<std::string>{"CUSTOM", "x,y"}));
    EXPECT_EQ(cells(R"({"image":null,"seo":null})", {"products", "imageSrc", "imageAlt", "seoTitle"}),
              (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(cells("[1,2]", {"type", "rules", "products", "handle", "metafields.custom.banner"}),
              (std::vector<std::string>{"CUSTOM", "", "", "", ""}));
}
