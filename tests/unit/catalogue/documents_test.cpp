// Every document the catalogue sends, byte for byte, with its length.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/categories.hpp"
#include "catalogue/image_probe.hpp"
#include "catalogue/markets.hpp"
#include "catalogue/metafields.hpp"
#include "catalogue/metaobjects.hpp"
#include "catalogue/products.hpp"
#include "json/json.hpp"

namespace quillnest::catalogue {
namespace {

// Compares query text the catalogue builds with golden strings written out here, so a changed
// space or field name fails a test without any request being sent. The head and tail strings are
// shared: the first test puts one of three variants blocks between them. The second test checks
// how a search sizes its variants page to a point budget, and ties its unkeyed document back to
// the first test's builder. The remaining tests take constant queries and the two batch builders,
// whose variables are compared as written JSON next to the query text.
const std::string kHead =
    "query SearchProducts($q: String, $first: Int!, $after: String) { products(first: $first, query: $q, after: "
    "$after) { edges { node { id title handle vendor productType status totalInventory description tags "
    "publishedAt createdAt updatedAt totalVariants category { fullName } featuredImage { url altText } "
    "priceRangeV2 { minVariantPrice { amount currencyCode } } ";
// The leading space matters: the variants block placed before it ends in a brace without one.
const std::string kTail =
    " metafields(first: 50) { edges { node { namespace key value type } } } } } pageInfo { hasNextPage endCursor } } }";

TEST(Documents, SearchProductsForEachSwitchSetting) {
    // Checked first, and fatally, so a slip in the shared halves is not reported once per case.
    // Together they are 474 bytes, which leaves 56, 151 and 220 bytes for the three variants
    // blocks.
    ASSERT_EQ(kHead.size(), 361u);
    ASSERT_EQ(kTail.size(), 113u);
    const std::string without = kHead + "variants(first: 1) { edges { node { compareAtPrice } } }" + kTail;
    const std::string variants =
        kHead +
        "variants(first: 50) { edges { node { id title sku barcode price compareAtPrice inventoryQuantity position "
        "taxable selectedOptions { name value }  } } }" +
        kTail;
    const std::string both =
        kHead +
        "variants(first: 50) { edges { node { id title sku barcode price compareAtPrice inventoryQuantity position "
        "taxable selectedOptions { name value } metafields(first: 10) { edges { node { namespace key value type } } "
        "} } } }" +
        kTail;
    // The text is held by reference, so the golden strings above must outlive the table.
    struct Case {
        bool v, vm;
        const std::string& text;
        std::size_t size;
    };
    struct Sized : Case {
        std::int64_t per_request;
    };
    // The second row expects the same document as the first: variant metafields count for nothing
    // while variants are off. The last column falls as a product gets dearer. With both switches
    // on a product costs 759 points, so a second one would pass the limit of 1000.
    const Sized cases[] = {{{false, false, without, 530}, 16},
                           {{false, true, without, 530}, 16},
                           {{true, false, variants, 625}, 6},
                           {{true, true, both, 694}, 1}};
    for (const auto& c : cases) {
        const std::string q = catalogue::products::build_search_query(c.v, c.vm);
        EXPECT_EQ(q, c.text) << c.v << c.vm;
        EXPECT_EQ(q.size(), c.size) << c.v << c.vm;
        EXPECT_EQ(catalogue::products::products_per_request(c.v, c.vm), c.per_request) << c.v << c.vm;
    }
}

TEST(Documents, SearchProductsSizedToTheChosenColumns) {
    using catalogue::products::SearchArgs;
    using catalogue::products::search_shape;
    // The two key variables are declared only when key lists are given.
    const std::string keyed_head =
        "query SearchProducts($q: String, $first: Int!, $after: String, $pk: [String!], $vk: [String!]) { products(";
    // Both metafield pages have first: 1 because each list in this case holds one key.
    const std::string variants_of =
        "variants(first: 17) { edges { node { id title sku barcode price compareAtPrice inventoryQuantity position "
        "taxable selectedOptions { name value } metafields(first: 1, keys: $vk) { edges { node { namespace key value "
        "type } } } } } } metafields(first: 1, keys: $pk) { edges { node { namespace key value type } } } } } pageInfo "
        "{ hasNextPage endCursor } } }";
    struct Case {
        SearchArgs args;
        std::int64_t cost, variants_first;
    };
    const std::vector<std::string> one{"custom.a"};
    const std::vector<std::string> none;
    // For ten products the budget is (1000 - 3) / 10, so 99 points each. In the third row a
    // variant with its one metafield costs 5 points and the rest of the product 10: 17 variants
    // make 95, while an 18th would make 100 and the request 1003. In the last row 250 products
    // leave under 4 points each, yet one variant is still asked, for 15.
    const Case cases[] = {
        // What the page asked before: 759 points a product, one product a request.
        {{"", 10, true, true}, 759, 50},
        // No metafield column: 46 variants of 2 points, ten products within 1000.
        {{"", 10, true, false, none, none}, 99, 46},
        {{"", 10, true, true, one, one}, 95, 17},
        {{"", 10, false, false, one, none}, 11, 0},
        // A sample too large for one request still gets a variant a product.
        {{"", 250, true, true, one, one}, 15, 1},
    };
    for (const auto& c : cases) {
        const auto shape = search_shape(c.args);
        EXPECT_EQ(shape.product_cost, c.cost) << shape.query;
        EXPECT_EQ(shape.variants_first, c.variants_first) << shape.query;
        // The first row has no key lists and keeps its fixed pages, and the last asks for 250
        // products, so neither is held to the limit for ten products.
        if (c.args.product_metafield_keys && c.args.first == 10) {
            EXPECT_LE(3 + 10 * shape.product_cost, 1000) << shape.query;
        }
    }
    // The checks from here on pick cases by position, so a row added or moved in the table must be
    // followed here.
    const auto keyed = search_shape(cases[2].args).query;
    EXPECT_TRUE(keyed.starts_with(keyed_head)) << keyed;
    EXPECT_TRUE(keyed.ends_with(variants_of)) << keyed;
    const auto bare = search_shape(cases[1].args).query;
    // With both lists empty the metafields blocks go entirely, and the key variables must go with
    // them, since GraphQL refuses a declared variable that is not used.
    EXPECT_EQ(bare.find("metafields"), std::string::npos) << bare;
    EXPECT_TRUE(bare.starts_with("query SearchProducts($q: String, $first: Int!, $after: String) { products(")) << bare;
    // Absent lists are not the same as empty ones: without them the document is the one that asks
    // for 50 product and 10 variant metafields.
    EXPECT_EQ(search_shape(cases[0].args).query, catalogue::products::build_search_query(true, true));
}

// The line breaks and indentation of the metaobject queries are part of what is compared,
// including the newline at each end.
TEST(Documents, FixedQueries) {
    struct Case {
        std::string_view actual;
        const char* golden;
        std::size_t size;
    };
    const Case cases[] = {
        {catalogue::metafields::kMetafieldDefsQuery,
         "query MetafieldDefs($owner: MetafieldOwnerType!) { metafieldDefinitions(first: 100, ownerType: $owner) { "
         "edges { node { id namespace key name description type { name } } } } }",
         175},
        {catalogue::markets::kMarketsQuery, "query { markets(first: 250) { edges { node { id name } } } }", 60},
        {catalogue::image_probe::kProbeImagesQuery,
         "query ProbeImages($q: String, $cursor: String) { products(first: 250, query: $q, after: $cursor) { edges "
         "{ node { id mediaCount { count } } } pageInfo { hasNextPage endCursor } } }",
         180},
        {catalogue::products::kVariantProductsQuery,
         "query VariantProducts($ids: [ID!]!) { nodes(ids: $ids) { ... on ProductVariant { id product { id } } } }",
         104},
        {catalogue::metaobjects::kListDefinitionsQuery,
         "\nquery ListMetaobjectDefinitions {\n    metaobjectDefinitions(first: 100) {\n        nodes {\n"
         "            id\n            type\n            name\n            metaobjectsCount\n        }\n    }\n}\n",
         187},
        {catalogue::metaobjects::kDiscoverProductQuery,
         "\nquery DiscoverReferencedMetaobjectDefinitions {\n"
         "    product: metafieldDefinitions(first: 250, ownerType: PRODUCT) {\n        nodes {\n"
         "            type { name }\n            validations { name value }\n        }\n    }\n}\n",
         216},
        {catalogue::metaobjects::kDiscoverVariantQuery,
         "\nquery DiscoverReferencedMetaobjectDefinitions {\n"
         "    variant: metafieldDefinitions(first: 250, ownerType: PRODUCTVARIANT) {\n        nodes {\n"
         "            type { name }\n            validations { name value }\n        }\n    }\n}\n",
         223},
        {catalogue::metaobjects::kDiscoverCollectionQuery,
         "\nquery DiscoverReferencedMetaobjectDefinitions {\n"
         "    collection: metafieldDefinitions(first: 250, ownerType: COLLECTION) {\n        nodes {\n"
         "            type { name }\n            validations { name value }\n        }\n    }\n}\n",
         222},
        {catalogue::metaobjects::kFetchMetaobjectsQuery,
         "\nquery FetchMetaobjects($type: String!, $cursor: String) {\n"
         "    metaobjects(type: $type, first: 250, after: $cursor) {\n        pageInfo {\n            hasNextPage\n"
         "            endCursor\n        }\n        nodes {\n            id\n            handle\n"
         "            displayName\n            type\n        }\n    }\n}\n",
         302},
        {catalogue::categories::kCatSearchQuery,
         "query CatSearch($q: String!, $cursor: String) { taxonomy { categories(search: $q, first: 250, after: "
         "$cursor) { nodes { id fullName } pageInfo { hasNextPage endCursor } } } }",
         174},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.golden);
        // The number is a second lock: editing a query and its golden text together still fails
        // until the length is changed too.
        EXPECT_EQ(c.actual.size(), c.size) << c.golden;
    }
}

// An id's place in the batch gives both its alias and its variable, so dN in the answer belongs to
// the Nth id counted from zero. The ids themselves travel only as variables.
TEST(Documents, ResolveBatchNumbersAliasesFromZeroAndSortsVariableKeys) {
    auto two = catalogue::metaobjects::build_definition_batch_query({"gid://shopify/MetaobjectDefinition/1", "gid://x/2"});
    EXPECT_EQ(two.query,
              "query Resolve($id0: ID!, $id1: ID!) {\n"
              "  d0: metaobjectDefinition(id: $id0) { id type name metaobjectsCount }\n"
              "  d1: metaobjectDefinition(id: $id1) { id type name metaobjectsCount }\n"
              "}");
    EXPECT_EQ(two.query.size(), 181u);
    EXPECT_EQ(json::write(two.variables), R"({"id0":"gid://shopify/MetaobjectDefinition/1","id1":"gid://x/2"})");

    auto one = catalogue::metaobjects::build_definition_batch_query({"a"});
    EXPECT_EQ(one.query, "query Resolve($id0: ID!) {\n  d0: metaobjectDefinition(id: $id0) { id type name metaobjectsCount }\n}");

    std::vector<std::string> ids;
    // Twelve ids reach two-digit numbers, where text order and number order part: the written
    // variables put id10 and id11 before id2, while the query keeps counting upwards.
    for (int i = 0; i < 12; ++i) ids.push_back("m" + std::to_string(i));
    auto twelve = catalogue::metaobjects::build_definition_batch_query(ids);
    EXPECT_EQ(json::write(twelve.variables),
              R"({"id0":"m0","id1":"m1","id10":"m10","id11":"m11","id2":"m2","id3":"m3","id4":"m4","id5":"m5",)"
              R"("id6":"m6","id7":"m7","id8":"m8","id9":"m9"})");
    // The last variable is followed by the closing bracket, with no comma left over.
    EXPECT_NE(twelve.query.find("$id10: ID!, $id11: ID!) {\n"), std::string::npos);
    EXPECT_NE(twelve.query.find("  d11: metaobjectDefinition(id: $id11) { id type name metaobjectsCount }\n}"),
              std::string::npos);
}

TEST(Documents, HandleBatchAsksEachHandleByItsOwnVariable) {
    const std::vector<std::string> handles = {"skip", "tee", "a\"b\\c"};
    // The arguments leave out "skip" and take the two handles after it. Aliases count from h0
    // within the batch, not from the handle's place in the list, so a reader of the answer must
    // add the batch's start.
    auto two = catalogue::products::build_handle_request(handles, 1, 2);
    EXPECT_EQ(two.query,
              "query ProductsByHandle($h0: ProductIdentifierInput!, $h1: ProductIdentifierInput!) { "
              "h0: productByIdentifier(identifier: $h0) { id handle } "
              "h1: productByIdentifier(identifier: $h1) { id handle } }");
    // The quote and backslash are escaped by the JSON writer alone; the query text holds no part
    // of a handle and needs no escaping of its own.
    EXPECT_EQ(json::write(two.variables), R"({"h0":{"handle":"tee"},"h1":{"handle":"a\"b\\c"}})");
    // One point for each handle asked.
    EXPECT_EQ(two.cost, 2);
}

}  // namespace
}  // namespace quillnest::catalogue
