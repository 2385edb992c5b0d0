// Product search: strict reply records, rows and their JSON, the command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <string>

#include "catalogue/products.hpp"
#include "core/graphql.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "store.hpp"

namespace quillnest::catalogue::products {
namespace {

using catalogue_test::kDomain;
using catalogue_test::ScriptedStore;
using ::testing::MatchesRegex;

using Reply = core::graphql::GraphQLResponse<SearchData>;

// The decoding failure of a reply whose one product node is `node`.
std::string failure_of(const std::string& node) {
    // Puts the node into the smallest envelope that decodes and returns the bare message without a
    // position. Success is reported as the word "decoded", so one table can hold accepted and
    // rejected nodes alike.
    auto r = json::decode<Reply>(R"({"data":{"products":{"edges":[{"node":)" + node + "}]}}}");
    if (r) return "decoded";
    return r.error().message;
}

// The three members a node cannot do without, written without braces so that a case can append its
// own member before closing the object.
const std::string kMin = R"("id":"gid://shopify/Product/1","title":"T","handle":"h")";

// Decoding does not convert between types and does not skip bad members: a single wrong value
// anywhere in a node fails the whole reply.
TEST(SearchReply, StrictDecodingFailsWithTheReadersTexts) {
    struct Case {
        std::string node;
        const char* message;
    };
    // totalVariants is an unsigned 32-bit number, so 4294967295 is the last value accepted.
    // totalInventory is signed 64-bit: -5 is fine, but 1e2 is refused as floating point although
    // it is whole. Optional members such as tags may be null, yet an element inside the list may
    // not. A repeated known member fails even if the first one was null, while a repeated unknown
    // one is ignored. Member names are case-sensitive, so "Title" leaves title missing, and of
    // several missing members the first is named.
    const Case cases[] = {
        {"{" + kMin + R"(,"totalVariants":-1})", "invalid value: integer `-1`, expected u32"},
        {"{" + kMin + R"(,"totalVariants":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"{" + kMin + R"(,"totalVariants":4294967295})", "decoded"},
        {"{" + kMin + R"(,"totalInventory":-5})", "decoded"},
        {"{" + kMin + R"(,"totalInventory":2.5})", "invalid type: floating point `2.5`, expected i64"},
        {"{" + kMin + R"(,"totalInventory":1e2})", "invalid type: floating point `100.0`, expected i64"},
        {"{" + kMin + R"(,"totalInventory":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"{" + kMin + R"(,"variants":{"edges":[{"node":{"inventoryQuantity":"5"}}]}})",
         "invalid type: string \"5\", expected i64"},
        {"{" + kMin + R"(,"priceRangeV2":{"minVariantPrice":{"amount":12,"currencyCode":"EUR"}}})",
         "invalid type: integer `12`, expected a string"},
        {"{" + kMin + R"(,"priceRangeV2":{"minVariantPrice":{"amount":"12.50"}}})", "missing field `currencyCode`"},
        {"{" + kMin + R"(,"vendor":null,"vendor":"V"})", "duplicate field `vendor`"},
        {"{" + kMin + R"(,"x":1,"x":[{"deep":[1]}],"vendor":"V"})", "decoded"},
        {R"({"id":"a","title":"t"})", "missing field `handle`"},
        {R"({"id":"a"})", "missing field `title`"},
        {R"({"id":"a","Title":"t","handle":"h"})", "missing field `title`"},
        {"{" + kMin + R"(,"tags":null})", "decoded"},
        {"{" + kMin + R"(,"tags":["a",null]})", "invalid type: null, expected a string"},
        {"{" + kMin + R"(,"featuredImage":{"altText":"x"}})", "missing field `url`"},
        {"{" + kMin + R"(,"featuredImage":"u"})", "invalid type: string \"u\", expected struct ProductImage"},
        {"{" + kMin + R"(,"variants":{"edges":null}})", "invalid type: null, expected a sequence"},
        {"{" + kMin + R"(,"variants":{"edges":[{"node":{}}]}})", "decoded"},
        {"{" + kMin + R"(,"variants":{"edges":[{"node":{"taxable":"yes"}}]}})",
         "invalid type: string \"yes\", expected a boolean"},
        {"{" + kMin + R"(,"metafields":{"edges":[{"node":{"namespace":"n","key":"k","value":"v","type":null}}]}})",
         "decoded"},
        {"{" + kMin + R"(,"metafields":{"edges":[{"node":{"namespace":"n","key":"k","value":null}}]}})",
         "invalid type: null, expected a string"},
        {"{" + kMin + R"(,"metafields":{"edges":[{"node":{"namespace":"n","key":"k"}}]}})",
         "missing field `value`"},
        {"{" + kMin + R"(,"metafields":{"edges":{}}})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_of(c.node), c.message) << c.node;
}

TEST(SearchReply, EnvelopeLevelShapes) {
    // "products" itself is required and cannot be null, unlike the optional members inside a node.
    EXPECT_EQ(json::decode<Reply>(R"({"data":{"products":null}})").error().message,
              "invalid type: null, expected struct ProductConnection");
    EXPECT_EQ(json::decode<Reply>(R"({"data":{}})").error().message, "missing field `products`");
    auto ok = json::decode<Reply>(
        R"({"extensions":{"cost":1},"data":{"products":{"pageInfo":{"hasNextPage":true},"edges":[]}}})");
    // Unknown members beside "data" are skipped, and a list without edges is a valid result rather
    // than an error.
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->data->products.edges.empty());
    // The position names the line and column where decoding stopped.
    auto pos = json::decode<Reply>("{\"data\":{\"products\":{\"edges\":[\n{\"node\":{\"id\":\"a\",\"title\":\"t\"}}]}}}");
    ASSERT_FALSE(pos);
    // A missing member is noticed where its object closes. On the second line the opening takes 9
    // characters, the id 9 and the title 11, so the closing brace of the node is at column 30.
    EXPECT_EQ(pos.error().display(), "missing field `handle` at line 2 column 30");
}

// The type name decides how the text is read. Text that does not fit its type is never an error;
// it is returned unchanged as a JSON string.
TEST(MetafieldValue, TypedByTypeName) {
    struct Case {
        std::string value;
        std::optional<std::string> type;
        std::string json;
    };
    // Twenty digits are more than a signed 64-bit integer can hold, so the text has to survive as
    // a string without losing digits.
    const std::string twenty_nines(20, '9');
    // Integers may have a plus sign or leading zeros, but no spaces, and must fit 64 signed bits:
    // 9223372036854775808 is one too large and stays text. A decimal in plain JSON form keeps its
    // kind, so "12" gives 12, whereas "007" gives 7.0. 1e400 overflows a double, and JSON has no
    // infinity or NaN, so these stay text. Booleans and type names match exactly: "True" and the
    // type "JSON" are not recognised. Parsed objects are written with sorted keys, as the rating
    // shows.
    const Case cases[] = {
        {"42", "number_integer", "42"},
        {"+42", "number_integer", "42"},
        {"-42", "number_integer", "-42"},
        {"007", "number_integer", "7"},
        {"-9223372036854775808", "number_integer", "-9223372036854775808"},
        {"9223372036854775808", "number_integer", "\"9223372036854775808\""},
        {"4.2", "number_integer", "\"4.2\""},
        {" 5", "number_integer", "\" 5\""},
        {"+", "number_integer", "\"+\""},
        {"", "number_integer", "\"\""},
        {twenty_nines, "number_integer", "\"" + twenty_nines + "\""},
        {"007", "number_decimal", "7.0"},
        {"12", "number_decimal", "12"},
        {"12.50", "number_decimal", "12.5"},
        {"+1.5", "number_decimal", "1.5"},
        {".5", "number_decimal", "0.5"},
        {"1e400", "number_decimal", "\"1e400\""},
        {"abc", "number_decimal", "\"abc\""},
        {"inf", "number_decimal", "\"inf\""},
        {"NaN", "number_decimal", "\"NaN\""},
        {R"({"value":"4.5","scale_min":"1.0","scale_max":"5.0"})", "rating",
         R"({"scale_max":"5.0","scale_min":"1.0","value":"4.5"})"},
        {R"({"unit":"KILOGRAMS","value":2})", "weight", R"({"unit":"KILOGRAMS","value":2})"},
        {"3.25", "volume", "3.25"},
        {"true", "boolean", "true"},
        {"false", "boolean", "false"},
        {"True", "boolean", "\"True\""},
        {"[1,2]", "list.number_integer", "[1,2]"},
        {" [\"a\"] ", "list.single_line_text_field", "[\"a\"]"},
        {"not json", "json", "\"not json\""},
        {"{\"a\":1}", "json", "{\"a\":1}"},
        {"{\"a\":1}", "JSON", "\"{\\\"a\\\":1}\""},
        {"x", std::nullopt, "\"x\""},
        {"42", "single_line_text_field", "\"42\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::write(metafield_value_to_json(c.value, c.type)), c.json) << c.value << " " << c.type.value_or("-");

    // Nesting beyond the reader's limit stays text.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // The text is well-formed JSON, 200 opening brackets matched by 200 closing ones, so the depth
    // is the sole reason for refusing it.
    EXPECT_TRUE(metafield_value_to_json(deep, "json").is_string());
}

// Uses EXPECT_TRUE because the fatal ASSERT macros work only in functions that return void. A node
// that does not decode is therefore reported, but does not end the function here. The node is
// moved out of the local reply, so the caller owns it.
ProductNode decode_node(const std::string& node) {
    auto r = json::decode<Reply>(R"({"data":{"products":{"edges":[{"node":)" + node + "}]}}}");
    EXPECT_TRUE(r) << r.error().display();
    return std::move(r->data->products.edges.at(0).node);
}

// Maps one node with nearly every member set to its row and compares the complete JSON, so the
// order of the keys is pinned as well as the values.
TEST(ProductRows, FullProductWithVariantsAsJson) {
    // Several members are there to force a choice. custom.size occurs twice and the later value,
    // 2, wins. The first variant has four options, but a row has room for three, so "Extra" is
    // dropped, and "Fit" without a value gives a name with a null value. The second variant lacks
    // almost everything, and its missing members appear as null instead of being left out.
    const std::string node = R"({"id":"gid://shopify/Product/1","title":"Tee","handle":"tee","vendor":"Acme",
        "productType":"Shirt","status":"ACTIVE","totalInventory":-3,"description":"<p>x</p>","tags":["a","b"],
        "publishedAt":null,"createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-02T00:00:00Z","totalVariants":2,
        "category":{"fullName":"Apparel > Shirts"},"featuredImage":{"url":"https://cdn/x.png","altText":null},
        "priceRangeV2":{"minVariantPrice":{"amount":"10.00","currencyCode":"EUR"}},
        "variants":{"edges":[
          {"node":{"id":"gid://shopify/ProductVariant/1","title":"S / Red","sku":"S1","barcode":null,"price":"10.00",
                   "compareAtPrice":"12.00","inventoryQuantity":-1,"position":1,"taxable":false,
                   "selectedOptions":[{"name":"Size","value":"S"},{"name":"Color","value":"Red"},{"name":"Fit"},
                                      {"name":"Extra","value":"ignored"}],
                   "metafields":{"edges":[{"node":{"namespace":"custom","key":"n","value":"3","type":"number_integer"}}]}}},
          {"node":{"compareAtPrice":null,"selectedOptions":[{"name":"Size","value":"M"}]}}]},
        "metafields":{"edges":[{"node":{"namespace":"custom","key":"size","value":"1","type":"number_integer"}},
                               {"node":{"namespace":"custom","key":"size","value":"2","type":"number_integer"}}]}})";
    const ProductRow row = build_product_row(decode_node(node), true);
    // The row takes compareAtPrice from the first variant, "12.00", and currency from the price
    // range. variantsCount is the totalVariants of the reply. The dropped fourth option and the
    // overwritten metafield leave no trace.
    EXPECT_EQ(json::encode(row),
              R"({"id":"gid://shopify/Product/1","title":"Tee","handle":"tee","vendor":"Acme","productType":"Shirt",)"
              R"("status":"ACTIVE","totalInventory":-3,"imageUrl":"https://cdn/x.png","imageAlt":null,"price":"10.00",)"
              R"("currency":"EUR","description":"<p>x</p>","tags":["a","b"],"category":"Apparel > Shirts",)"
              R"("publishedAt":null,"createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-02T00:00:00Z",)"
              R"("compareAtPrice":"12.00","weight":null,"weightUnit":null,"variantsCount":2,)"
              R"("metafields":{"custom.size":2},"variants":[)"
              R"({"id":"gid://shopify/ProductVariant/1","title":"S / Red","sku":"S1","barcode":null,"price":"10.00",)"
              R"("compareAtPrice":"12.00","inventoryQuantity":-1,"position":1,"taxable":false,"option1Name":"Size",)"
              R"("option1Value":"S","option2Name":"Color","option2Value":"Red","option3Name":"Fit","option3Value":null,)"
              R"("metafields":{"custom.n":3}},)"
              R"({"id":null,"title":null,"sku":null,"barcode":null,"price":null,"compareAtPrice":null,)"
              R"("inventoryQuantity":null,"position":null,"taxable":null,"option1Name":"Size","option1Value":"M",)"
              R"("option2Name":null,"option2Value":null,"option3Name":null,"option3Value":null,"metafields":{}}]})");
}

// The "variants" key needs two things: the caller asks for it, and the reply contains a variants
// member. An empty edge list then gives an empty array, but a missing member gives no key at all.
TEST(ProductRows, VariantsKeyFollowsTheSwitchAndTheReply) {
    const std::string first_only = "{" + kMin + R"(,"variants":{"edges":[{"node":{"compareAtPrice":"9.90"}}]}})";
    const std::string no_edges = "{" + kMin + R"(,"variants":{"edges":[]}})";
    const std::string no_variants = "{" + kMin + "}";
    struct Case {
        // A reference, so the strings it names must live longer than the table. Here they are
        // locals declared before it.
        const std::string& node;
        bool include;
        const char* tail;  // from "compareAtPrice" on
    };
    // In the first case the variant is not listed in the row, but its compareAtPrice of 9.90 is
    // still used. variantsCount stays null there although one variant is present, because edges
    // are not counted as a substitute for totalVariants.
    const Case cases[] = {
        {first_only, false, R"("compareAtPrice":"9.90","weight":null,"weightUnit":null,"variantsCount":null,"metafields":{}})"},
        {no_edges, false, R"("compareAtPrice":null,"weight":null,"weightUnit":null,"variantsCount":null,"metafields":{}})"},
        {no_edges, true, R"("compareAtPrice":null,"weight":null,"weightUnit":null,"variantsCount":null,"metafields":{},"variants":[]})"},
        {no_variants, true, R"("compareAtPrice":null,"weight":null,"weightUnit":null,"variantsCount":null,"metafields":{}})"},
    };
    for (const auto& c : cases) {
        const std::string out = json::encode(build_product_row(decode_node(c.node), c.include));
        // The tail and the head below together cover the whole row except the three timestamps
        // between them.
        EXPECT_TRUE(out.ends_with(c.tail)) << out;
        EXPECT_TRUE(out.starts_with(
            R"({"id":"gid://shopify/Product/1","title":"T","handle":"h","vendor":null,"productType":null,"status":null,)"
            R"("totalInventory":null,"imageUrl":null,"imageAlt":null,"price":null,"currency":null,"description":null,)"
            R"("tags":null,"category":null,)"))
            << out;
    }
}

// ---- the command against a loopback store ----

const char* kOneProduct =
    R"({"products":{"edges":[{"node":{"id":"gid://shopify/Product/1","title":"T","handle":"h"}}],"pageInfo":{"hasNextPage":false}}})";

// The number the caller wants and the number sent in one request are different things. The first
// is 10 by default and clamped to 1 to 250; the second is further limited by how much is requested
// for each product.
TEST(SearchProducts, PageSizeQueryTextAndSwitchesAsSent) {
    struct Case {
        // No value means the default of 10, which is not the same as 0, since 0 is clamped up to
        // 1.
        std::optional<std::int64_t> first;
        std::string query;
        bool v, vm;
        const char* variables;
        bool want_vm;
    };
    // Each request asks for no more products than fit the platform's cost limit.
    const Case cases[] = {
        {std::nullopt, "", false, true, R"({"after":null,"first":10,"q":null})", false},
        {0, "   \t", true, false, R"({"after":null,"first":1,"q":null})", false},
        {-5, "\xE2\x80\x83", false, false, R"({"after":null,"first":1,"q":null})", false},
        {250, " vendor:Acme ", true, true, R"({"after":null,"first":1,"q":" vendor:Acme "})", true},
        {1000, "tag:\"a\"", false, false, R"({"after":null,"first":16,"q":"tag:\"a\""})", false},
        {10, "x", true, false, R"({"after":null,"first":6,"q":"x"})", false},
        // The ends of the range a page can send are clamped, never overflowed.
        {std::numeric_limits<std::int64_t>::min(), "", false, false, R"({"after":null,"first":1,"q":null})", false},
        {std::numeric_limits<std::int64_t>::max(), "", false, false, R"({"after":null,"first":16,"q":null})", false},
    };
    for (const auto& c : cases) {
        ScriptedStore store;
        // The reply says there is no next page, so each case ends after one request even when far
        // more products were wanted.
        store.push_data(kOneProduct);
        log::Capture cap;
        auto rows = search_products(kDomain, "tok", SearchArgs{c.query, c.first, c.v, c.vm}, store.routing());
        ASSERT_TRUE(rows) << rows.error().display();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front().handle, "h");
        const auto bodies = store.bodies();
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(json::write(bodies[0]["variables"]), c.variables);
        EXPECT_EQ(bodies[0]["query"], build_search_query(c.v, c.vm));
        const auto events = cap.events();
        // The checks on the events sit inside conditions and would pass unnoticed if an event were
        // never logged. These flags make its absence a failure.
        bool posted = false, returned = false;
        for (const auto& e : events) {
            if (e.message == "POST search_products") {
                posted = true;
                EXPECT_EQ(e.target, "quillnest_lib::commands::products");
                // The log shows the clamped number the caller wants, not the size of the request.
                // For 1000 it says first=250 while the variables say 16.
                const std::int64_t sent = c.first ? std::clamp<std::int64_t>(*c.first, 1, 250) : 10;
                EXPECT_THAT(e.line, ::testing::EndsWith("POST search_products first=" + std::to_string(sent) +
                                                        " want_variants=" + (c.v ? "true" : "false") +
                                                        " want_variant_metafields=" + (c.want_vm ? "true" : "false")));
            }
            if (e.message == "search_products returning rows") {
                returned = true;
                EXPECT_THAT(e.line, ::testing::EndsWith("count=1"));
            }
        }
        EXPECT_TRUE(posted && returned);
    }
}

// A reply page of n products; the last page has no next page.
std::string products_page(int from, int n, const char* cursor) {
    // Products are numbered from `from` to from + n - 1, so pages can be joined and the handles
    // checked for gaps. The cursor "x" on each edge is a decoy: paging has to use the endCursor of
    // the page information. A null `cursor` argument marks the last page.
    json::Value edges = json::Value::array();
    for (int i = from; i < from + n; ++i)
        edges.push_back({{"cursor", "x"},
                         {"node", {{"id", "gid://shopify/Product/" + std::to_string(i)}, {"title", "T"}, {"handle", "h" + std::to_string(i)}}}});
    json::Value info = cursor ? json::Value{{"hasNextPage", true}, {"endCursor", cursor}} : json::Value{{"hasNextPage", false}};
    return json::write(json::Value{{"products", {{"edges", edges}, {"pageInfo", info}}}});
}

// One search may need several requests. It ends when enough rows are there or the store has no
// more, and each request asks for no more than is still missing.
TEST(SearchProducts, APageLargerThanOneRequestFollowsTheCursor) {
    ScriptedStore store;
    store.push_data(products_page(0, 16, "c1"));
    // The reply still claims a next page, but 16 + 4 rows reach the 20 wanted, so "c2" must not be
    // followed.
    store.push_data(products_page(16, 4, "c2"));
    auto rows = search_products(kDomain, "tok", SearchArgs{"", 20}, store.routing());
    ASSERT_TRUE(rows) << rows.error().display();
    ASSERT_EQ(rows->size(), 20u);
    EXPECT_EQ((*rows)[19].handle, "h19");
    const auto bodies = store.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(json::write(bodies[1]["variables"]), R"({"after":"c1","first":4,"q":null})");

    // The store runs out first: the rows it has.
    ScriptedStore few;
    // With variants a request is limited to 6 products. The second page brings 2 and is the last,
    // so 8 of the 50 wanted rows are a complete and successful result.
    few.push_data(products_page(0, 6, "c1"));
    few.push_data(products_page(6, 2, nullptr));
    rows = search_products(kDomain, "tok", SearchArgs{"", 50, true}, few.routing());
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 8u);
    EXPECT_EQ(few.requests().size(), 2u);

    // A store that answers more than asked gives no row past `first`.
    ScriptedStore lavish;
    // Forty products arrive where five were requested. The surplus is cut off, and the offered
    // next page is not fetched because the search already has enough.
    lavish.push_data(products_page(0, 40, "c1"));
    rows = search_products(kDomain, "tok", SearchArgs{"", 5}, lavish.routing());
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 5u);
    EXPECT_EQ(lavish.requests().size(), 1u);

    // A later request that fails fails the search; no partial page.
    ScriptedStore failing;
    // Sixteen of 30 rows are in hand when the second request fails, and they are discarded with
    // it.
    failing.push_data(products_page(0, 16, "c1"));
    failing.push(catalogue_test::json_reply("{}", 500));
    rows = search_products(kDomain, "tok", SearchArgs{"", 30}, failing.routing());
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().display(), "Shopify API error: HTTP 500 Internal Server Error");
}

TEST(SearchProducts, PageInformationIsReadOnlyForPaging) {
    // Whatever else the page information holds, the rows stand; only a true
    // hasNextPage with a text cursor asks for more.
    const char* shapes[] = {
        "null", R"("next")", "[]", R"({"hasNextPage":"yes","endCursor":"c1"})",
        R"({"hasNextPage":null,"endCursor":null,"startCursor":1,"extra":{"a":[1]}})",
    };
    for (const char* info : shapes) {
        ScriptedStore store;
        store.push_data(R"({"products":{"edges":[{"node":{"id":"gid://shopify/Product/1","title":"T","handle":"h"}}],"pageInfo":)" +
                        std::string(info) + "}}");
        // Twenty rows are wanted and one arrives, so the search would go on if the page
        // information allowed it. The single request proves that it did not.
        auto rows = search_products(kDomain, "tok", SearchArgs{"", 20}, store.routing());
        ASSERT_TRUE(rows) << info << ": " << rows.error().display();
        EXPECT_EQ(rows->size(), 1u) << info;
        EXPECT_EQ(store.requests().size(), 1u) << info;
    }
    // A true hasNextPage that gives no text cursor, or the cursor it was asked with, fails the search.
    const std::pair<std::vector<std::string>, const char*> broken[] = {
        {{R"({"hasNextPage":true,"endCursor":5})"}, "gives no endCursor"},
        {{R"({"hasNextPage":true})"}, "gives no endCursor"},
        {{R"({"hasNextPage":true,"endCursor":"c1"})", R"({"hasNextPage":true,"endCursor":"c1"})"},
         "gives the endCursor it was asked with"},
    };
    for (const auto& [infos, why] : broken) {
        ScriptedStore store;
        for (const auto& info : infos)
            store.push_data(R"({"products":{"edges":[{"node":{"id":"gid://shopify/Product/1","title":"T","handle":"h"}}],"pageInfo":)" +
                            info + "}}");
        auto rows = search_products(kDomain, "tok", SearchArgs{"", 20}, store.routing());
        ASSERT_FALSE(rows) << infos.back();
        EXPECT_EQ(rows.error().display(), std::string("Failed to parse GraphQL response: pageInfo says hasNextPage but ") + why);
        // As many requests as replies, so the search went as far as the broken page and stopped
        // there.
        EXPECT_EQ(store.requests().size(), infos.size());
    }
    ScriptedStore more;
    // hasPreviousPage has a value of the wrong type here, and the next page is fetched all the
    // same, because that member plays no part in paging.
    more.push_data(R"({"products":{"edges":[{"node":{"id":"a","title":"T","handle":"h"}}],"pageInfo":{"hasNextPage":true,"endCursor":"c1","hasPreviousPage":"?"}}})");
    more.push_data(products_page(1, 1, nullptr));
    auto rows = search_products(kDomain, "tok", SearchArgs{"", 20}, more.routing());
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_EQ(rows->size(), 2u);
}

// Each kind of failure has its own text, and none of them may log the event that announces
// returned rows.
TEST(SearchProducts, FailuresAreTheClientsTexts) {
    struct Case {
        test::Reply reply;
        std::string text;
    };
    // In the first case the value -1 ends at column 121 of the reply, which is the position
    // reported. With data that decodes, the errors decide the outcome, even beside an empty
    // product list, and their messages are joined with a comma.
    const std::vector<Case> cases = {
        // Bad data beside errors: the decoding failure wins, the platform's messages are not shown.
        {catalogue_test::json_reply(
             R"({"errors":[{"message":"boom"}],"data":{"products":{"edges":[{"node":{"id":"a","title":"t","handle":"h","totalVariants":-1}}]}}})"),
         "Failed to parse GraphQL response: invalid value: integer `-1`, expected u32 at line 1 column 121"},
        {catalogue_test::json_reply(R"({"errors":[{"message":"a"},{"message":"b"}],"data":{"products":{"edges":[]}}})"),
         "Shopify GraphQL error: a, b"},
        {catalogue_test::json_reply(R"({"data":null})"), "No data returned in GraphQL response"},
        {catalogue_test::json_reply("{}", 502), "Shopify API error: HTTP 502 Bad Gateway"},
    };
    for (const auto& c : cases) {
        ScriptedStore store;
        store.push(c.reply);
        log::Capture cap;
        auto rows = search_products(kDomain, "tok", SearchArgs{"", 5}, store.routing());
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().display(), c.text);
        for (const auto& e : cap.events()) EXPECT_NE(e.message, "search_products returning rows");
    }
    // The domain consists of blanks and slashes and is rejected with the same text as an empty
    // one, so the emptiness check does not look at the raw input. No scripted store is needed for
    // it.
    auto empty = search_products(" // ", "tok", SearchArgs{"", 5});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "Store domain cannot be empty.");
}

// Runs the command with JSON arguments, where the names are in camel case and optional values may
// be null or absent.
TEST(SearchProducts, ThroughTheDispatcher) {
    ScriptedStore store;
    store.push_data(kOneProduct);
    catalogue_test::Dispatcher d(store.routing());
    log::Capture cap;
    // A null `first` counts as not given and leads to the default of 10. includeVariantMetafields
    // is true but includeVariants is absent, so the log has to say false for both.
    auto a = d.call("search_products", json::Value{{"domain", kDomain}, {"token", "shpat_1"}, {"query", " a "},
                                                   {"first", nullptr}, {"includeVariantMetafields", true}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_TRUE(a.json.starts_with(R"([{"id":"gid://shopify/Product/1","title":"T","handle":"h","vendor":null,)")) << a.json;
    EXPECT_EQ(json::write(store.bodies().at(0)["variables"]), R"({"after":null,"first":10,"q":" a "})");
    // The query shows up twice in the span, once quoted and once as the bare field q. The token
    // appears as its length, 7.
    EXPECT_THAT(cap.text(), ::testing::HasSubstr(
                                "search_products{domain=\"test-store.myshopify.com\" query=\" a \" token_len=7 q= a }: "
                                "quillnest_lib::commands::products: POST search_products first=10 want_variants=false "
                                "want_variant_metafields=false"));

    struct Case {
        json::Value args;
        const char* rejection;
    };
    // A missing required key and a null one have different texts. `first` accepts integers alone:
    // 10.0 is refused although it is whole, and so is the string "10". The last number is 2^63,
    // one more than a signed 64-bit integer holds, and needs the ull suffix to be written at all.
    const Case cases[] = {
        {{{"domain", kDomain}, {"token", "t"}}, "command search_products missing required key query"},
        {{{"domain", kDomain}, {"token", "t"}, {"query", nullptr}},
         "invalid args `query` for command `search_products`: invalid type: null, expected a string"},
        {{{"domain", kDomain}, {"token", "t"}, {"query", ""}, {"first", 2.5}},
         "invalid args `first` for command `search_products`: invalid type: floating point `2.5`, expected i64"},
        {{{"domain", kDomain}, {"token", "t"}, {"query", ""}, {"first", 10.0}},
         "invalid args `first` for command `search_products`: invalid type: floating point `10.0`, expected i64"},
        {{{"domain", kDomain}, {"token", "t"}, {"query", ""}, {"first", "10"}},
         "invalid args `first` for command `search_products`: invalid type: string \"10\", expected i64"},
        {{{"domain", kDomain}, {"token", "t"}, {"query", ""}, {"first", 9223372036854775808ull}},
         "invalid args `first` for command `search_products`: invalid value: integer `9223372036854775808`, expected i64"},
        {{{"domain", kDomain}, {"token", "t"}, {"query", ""}, {"includeVariants", "yes"}},
         "invalid args `includeVariants` for command `search_products`: invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        auto r = d.call("search_products", c.args);
        EXPECT_FALSE(r.ok) << c.args;
        // A rejection comes back as a JSON string, so the expected text has to be quoted before it
        // is compared.
        EXPECT_EQ(r.json, json::quote(c.rejection)) << c.args;
    }
    // The one request belongs to the successful call at the top. Rejected arguments never get as
    // far as the store.
    EXPECT_EQ(store.requests().size(), 1u);
}

}  // namespace
}  // namespace quillnest::catalogue::products
