// Every catalogue command against the fake Admin API, which refuses any
// document the real 2026-04 schema would refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "log/log.hpp"
#include "store.hpp"
#include "support/fake_admin.hpp"

namespace quillnest::catalogue {
namespace {

using catalogue_test::Dispatcher;
using ::testing::HasSubstr;
using test::FakeAdmin;

// Runs catalogue commands through a dispatcher wired to the fake store and checks both the JSON
// they answer and how many GraphQL requests they took. Each test starts from a reset store, may
// add data or plant a fault through the fake's control calls, and then calls a command by name
// with the helpers for success or failure. Request counts run from a mark, so a test that has
// already called commands must set the mark just before the call it measures. A planted fault
// likewise has to be in place before the command it should hit.
class FakeStore : public ::testing::Test {
protected:
    // The store is reset before the dispatcher is made, so data, faults and logged requests of an
    // earlier test do not reach this one.
    void SetUp() override {
        QUILLNEST_REQUIRE_FAKE_ADMIN(fake);
        fake.reset();
        dispatcher = std::make_unique<Dispatcher>(fake.routing());
    }

    // Keys in extra replace the defaults, so a test can pass another domain or token.
    json::Value args(json::Value extra = json::Value::object()) const {
        json::Value a{{"domain", "test-store"}, {"token", test::kTestToken}};
        a.update(extra);
        return a;
    }

    // The answer's JSON; fails the test when the command failed.
    json::Value ok(std::string_view command, json::Value extra = json::Value::object()) {
        // A failed command is reported without stopping the test, because a fatal assertion cannot
        // be used in a function that returns a value. The caller then gets whatever was parsed, or
        // a null value if the answer is not JSON.
        auto a = dispatcher->call(command, args(std::move(extra)));
        EXPECT_TRUE(a.ok) << command << ": " << a.json;
        return json::parse(a.json).value_or(json::Value());
    }
    // A failed command answers with its message as a JSON string. Text that cannot be parsed
    // becomes an empty string, which then fails the caller's comparison.
    std::string failed(std::string_view command, json::Value extra = json::Value::object()) {
        auto a = dispatcher->call(command, args(std::move(extra)));
        EXPECT_FALSE(a.ok) << command << ": " << a.json;
        return json::parse(a.json).value_or(json::Value("")).get<std::string>();
    }

    // GraphQL requests the store received since the last reset or mark().
    std::size_t graphql_requests() const {
        // Only paths with /graphql.json count, so other traffic in the fake's log does not disturb
        // the numbers.
        std::size_t n = 0;
        for (const auto& r : fake.control("GET", "requests?since=" + std::to_string(mark_)))
            if (r.value("path", "").find("/graphql.json") != std::string::npos) ++n;
        return n;
    }
    // Takes the highest sequence number logged so far; later counts cover what comes after it. The
    // mark only ever moves up.
    void mark() {
        for (const auto& r : fake.control("GET", "requests")) mark_ = std::max<std::int64_t>(mark_, r.value("seq", 0));
    }
    // Lets the first `skip` requests of the operation through and fails the next one, once. As the
    // fault is then spent, a command that sent the request again would succeed, so an expected
    // failure also shows that it did not.
    void fault(const std::string& operation, int skip, int status = 500) {
        fake.control("POST", "faults",
                     {{"match", {{"operation", operation}}},
                      {"skip", skip},
                      {"times", 1},
                      {"action", {{"type", "status"}, {"status", status}, {"body", "{}"}}}});
    }
    // Merging keeps what the store already holds, so seeded items come on top of the standard
    // ones.
    void seed(json::Value data) { fake.control("POST", "seed", {{"domain", test::kTestStore}, {"merge", true}, {"data", data}}); }

    FakeAdmin& fake = FakeAdmin::shared();
    std::unique_ptr<Dispatcher> dispatcher;
    std::int64_t mark_ = 0;
};

TEST_F(FakeStore, MetafieldDefinitionsOfEachOwnerType) {
    const json::Value product = ok("get_product_metafield_definitions");
    ASSERT_EQ(product.size(), 3u);
    std::vector<std::string> keys;
    for (const auto& d : product) {
        keys.push_back(d["namespace"].get<std::string>() + "." + d["key"].get<std::string>() + ":" +
                       d["type"].get<std::string>());
        EXPECT_TRUE(d["description"].is_null());
        EXPECT_TRUE(d["id"].get<std::string>().starts_with("gid://shopify/MetafieldDefinition/"));
    }
    // The order is the store's own, not alphabetical: season stands before rating.
    EXPECT_EQ(keys, (std::vector<std::string>{"custom.material:single_line_text_field",
                                              "custom.season:metaobject_reference", "custom.rating:number_integer"}));
    EXPECT_EQ(ok("get_variant_metafield_definitions").at(0)["key"], "size_note");
    EXPECT_EQ(ok("get_collection_metafield_definitions").at(0)["key"], "banner");
    // One request for each of the three commands.
    EXPECT_EQ(graphql_requests(), 3u);
}

TEST_F(FakeStore, MarketsAndImageProbe) {
    const json::Value markets = ok("list_markets");
    ASSERT_EQ(markets.size(), 2u);
    // In the platform's order (the fake sorts by name).
    EXPECT_EQ(markets[0]["name"], "Europe");
    EXPECT_EQ(markets[1]["name"], "United States");
    EXPECT_EQ(json::write(markets[0]).find("{\"id\":\"gid://shopify/Market/"), 0u);

    // A filter of blanks counts as no filter and gives the maximum over the whole store. The next
    // filter is matched without its outer spaces, and one that matches no product gives 0, not a
    // failure.
    EXPECT_EQ(ok("probe_max_image_count", {{"filter", "  "}}), 2);
    EXPECT_EQ(ok("probe_max_image_count", {{"filter", " handle:blue-mug "}}), 1);
    EXPECT_EQ(ok("probe_max_image_count", {{"filter", "vendor:Nobody"}}), 0);
}

TEST_F(FakeStore, SearchProductsRowsWithVariantsAndMetafields) {
    const json::Value rows = ok("search_products", {{"query", "vendor:Acme"}, {"first", 50}, {"includeVariants", true},
                                                    {"includeVariantMetafields", true}});
    ASSERT_EQ(rows.size(), 2u) << rows;
    // The row is found by handle, so the test does not depend on the order of the two products.
    // The pointer leads into rows, which must stay alive and unchanged.
    const json::Value* shirt = nullptr;
    for (const auto& r : rows)
        if (r["handle"] == "red-shirt") shirt = &r;
    ASSERT_TRUE(shirt) << rows;
    const json::Value& s = *shirt;
    EXPECT_EQ(s["title"], "Red Shirt");
    EXPECT_EQ(s["status"], "ACTIVE");
    EXPECT_EQ(s["vendor"], "Acme");
    // The product row has a compare-at price of its own, taken from its variants, and prices stay
    // text.
    EXPECT_EQ(s["compareAtPrice"], "24.99");
    EXPECT_EQ(s["variantsCount"], 3);
    EXPECT_EQ(s["category"], "Apparel & Accessories > Clothing > Clothing Tops > Shirts");
    EXPECT_EQ(s["imageUrl"], "https://cdn.example.test/red-shirt-1.jpg");
    // Metafields come as one object keyed by namespace and key joined with a dot.
    EXPECT_EQ(s["metafields"], json::Value({{"custom.material", "Cotton"}}));
    // The search document asks for no weight, so both fields come back null.
    EXPECT_TRUE(s["weight"].is_null() && s["weightUnit"].is_null());
    ASSERT_EQ(s["variants"].size(), 3u);
    // A variant's selected options are flattened into numbered fields by their position: Size is
    // the first option, and the second holds the colour.
    EXPECT_EQ(s["variants"][0]["option1Name"], "Size");
    EXPECT_EQ(s["variants"][0]["option1Value"], "S");
    EXPECT_EQ(s["variants"][0]["option2Value"], "Red");
    EXPECT_EQ(s["variants"][2]["metafields"], json::Value({{"custom.size_note", "Runs large"}}));

    // Without variants: no variants key, the compare-at price from the first variant all the same.
    const json::Value plain = ok("search_products", {{"query", "handle:red-shirt"}, {"includeVariantMetafields", true}});
    ASSERT_EQ(plain.size(), 1u);
    // The switch for variant metafields has no effect on its own, as in the document built for
    // that setting.
    EXPECT_FALSE(plain[0].contains("variants"));
    EXPECT_EQ(plain[0]["compareAtPrice"], "24.99");
    const json::Value typed = ok("search_products", {{"query", "handle:blue-mug"}});
    // A number_integer metafield becomes a JSON number, not the text "4".
    EXPECT_EQ(typed.at(0)["metafields"], json::Value({{"custom.rating", 4}}));
    // An empty query matches every product, so it is `first` that cuts the answer to one row.
    EXPECT_EQ(ok("search_products", {{"query", ""}, {"first", 1}}).size(), 1u);
}

TEST_F(FakeStore, CountProductsUnderTheSearchTextTheSampleIsTakenWith) {
    // Three products, two active: the preview's total is that of its filter.
    EXPECT_EQ(ok("count_products", {{"query", "status:active"}}), json::Value(2));
    // The same two products that the search for this vendor returns as rows.
    EXPECT_EQ(ok("count_products", {{"query", "vendor:Acme"}}), json::Value(2));
    EXPECT_EQ(ok("count_products", {{"query", "  "}}), json::Value(3));
    EXPECT_EQ(ok("count_products", {{"query", "handle:no-such-thing"}}), json::Value(0));
}

TEST_F(FakeStore, SearchProductsAsksForTheChosenMetafieldsOnly) {
    // The preview's request: the chosen columns' metafields, variants sized so the sample comes at once.
    mark();
    const json::Value rows =
        ok("search_products", {{"query", "vendor:Acme"}, {"first", 10}, {"includeVariants", true},
                               {"includeVariantMetafields", true}, {"productMetafieldKeys", {"custom.material"}},
                               {"variantMetafieldKeys", {"custom.size_note"}}});
    // With one key in each list a product costs 95 points, so ten make 953 and fit in one request.
    // Without the lists this search would go one product a request.
    EXPECT_EQ(graphql_requests(), 1u);
    ASSERT_EQ(rows.size(), 2u) << rows;
    for (const auto& r : rows) {
        if (r["handle"] != "red-shirt") continue;
        EXPECT_EQ(r["metafields"], json::Value({{"custom.material", "Cotton"}}));
        ASSERT_EQ(r["variants"].size(), 3u);
        EXPECT_EQ(r["variants"][2]["metafields"], json::Value({{"custom.size_note", "Runs large"}}));
        EXPECT_EQ(r["compareAtPrice"], "24.99");
    }
    // No metafield column chosen: none asked, the rows the same otherwise.
    const json::Value bare = ok("search_products", {{"query", "handle:red-shirt"}, {"first", 10}, {"includeVariants", true},
                                                    {"includeVariantMetafields", false}, {"productMetafieldKeys", json::Value::array()},
                                                    {"variantMetafieldKeys", json::Value::array()}});
    ASSERT_EQ(bare.size(), 1u);
    // Empty lists still leave a metafields object on the product and on each variant, so a reader
    // need not handle a missing key.
    EXPECT_EQ(bare[0]["metafields"], json::Value::object());
    EXPECT_EQ(bare[0]["variants"].size(), 3u);
    EXPECT_EQ(bare[0]["variants"][0]["metafields"], json::Value::object());
    const json::Value plain = ok("search_products", {{"query", "handle:blue-mug"}, {"productMetafieldKeys", {"custom.rating"}}});
    // A product key list works without variants, and the value keeps its type.
    EXPECT_EQ(plain.at(0)["metafields"], json::Value({{"custom.rating", 4}}));
    EXPECT_FALSE(plain.at(0).contains("variants"));
}

TEST_F(FakeStore, HandleAndVariantLookups) {
    // The answer has one entry for each handle asked, in that order, repeats included. A handle
    // must match in full and in case: "Red-Shirt" and "red" give a null gid without failing the
    // command.
    const json::Value handles =
        ok("resolve_product_handles", {{"handles", {"red-shirt", "Red-Shirt", "red", "blue-mug", "red-shirt"}}});
    ASSERT_EQ(handles.size(), 5u);
    const std::string shirt = handles[0]["gid"].get<std::string>();
    EXPECT_TRUE(shirt.starts_with("gid://shopify/Product/"));
    EXPECT_TRUE(handles[1]["gid"].is_null());
    EXPECT_TRUE(handles[2]["gid"].is_null());
    EXPECT_FALSE(handles[3]["gid"].is_null());
    EXPECT_EQ(handles[4]["gid"], shirt);

    const json::Value rows = ok("search_products", {{"query", "handle:red-shirt"}, {"includeVariants", true}});
    std::vector<std::string> ids;
    for (const auto& v : rows.at(0)["variants"]) ids.push_back(v["id"].get<std::string>());
    ASSERT_EQ(ids.size(), 3u);
    // 251 ids: 250 in the first request, the last (a real variant) alone in the second.
    std::vector<std::string> many;
    // The first entry is a product's id, and the others are variant ids the store does not know.
    // These come back with a null product and keep their places, so the real variant is still at
    // index 250.
    for (int i = 0; i < 250; ++i) many.push_back(i == 0 ? shirt : "gid://shopify/ProductVariant/999" + std::to_string(i));
    many.push_back(ids[2]);
    // Leaves the handle lookup and the search above out of the count.
    mark();
    const json::Value owners = ok("resolve_variant_products", {{"variantGids", many}});
    ASSERT_EQ(owners.size(), 251u);
    EXPECT_TRUE(owners[0]["productId"].is_null());  // a product id is no variant
    EXPECT_TRUE(owners[1]["productId"].is_null());
    EXPECT_EQ(owners[250]["variantId"], ids[2]);
    EXPECT_EQ(owners[250]["productId"], shirt);
    EXPECT_EQ(graphql_requests(), 2u);
}

TEST_F(FakeStore, AFailedLookupRequestFailsTheCommand) {
    // All three handles travel in one request, so failing the first one fails the whole lookup.
    fault("ProductsByHandle", 0);
    EXPECT_EQ(failed("resolve_product_handles", {{"handles", {"red-shirt", "blue-mug", "draft-lamp"}}}),
              "Shopify API error: HTTP 500 Internal Server Error");
    EXPECT_EQ(graphql_requests(), 1u);

    // The reset clears the request log, so the count below starts again from nothing, with the
    // mark put back to match.
    fake.reset();
    mark_ = 0;
    // 600 ids make batches of 250, 250 and 100. They are all the same id and are not merged, or
    // there would be no second batch to fail. After the second one fails the third is not sent, so
    // two requests are counted.
    std::vector<std::string> many(600, "gid://shopify/ProductVariant/1");
    fault("VariantProducts", 1, 503);
    EXPECT_EQ(failed("resolve_variant_products", {{"variantGids", many}}),
              "Shopify API error: HTTP 503 Service Unavailable");
    EXPECT_EQ(graphql_requests(), 2u);
}

// 100 extra definitions push one beyond the first page; a product metafield
// definition references it and a definition the store does not have.
json::Value beyond_first_page() {
    json::Value defs = json::Value::array();
    // The store's own season definition comes first, so a page of 100 ends at kind_98 and kind_99
    // is the 101st. Its id ends in 880099, the one referenced below.
    for (int i = 0; i < 100; ++i) defs.push_back({{"num", 880000 + i}, {"type", "kind_" + std::to_string(i)}});
    // The field holds a list of references, so discovery has to look at list types as well as
    // single ones.
    return {{"metaobjectDefinitions", defs},
            {"metafieldDefinitions",
             {{{"ownerType", "PRODUCT"},
               {"namespace", "custom"},
               {"key", "kind"},
               {"type", "list.metaobject_reference"},
               {"validations",
                {{{"name", "metaobject_definition_id"}, {"value", "gid://shopify/MetaobjectDefinition/880099"}},
                 {{"name", "metaobject_definition_id"}, {"value", "gid://shopify/MetaobjectDefinition/770000"}}}}}}}};
}

TEST_F(FakeStore, MetaobjectDefinitionsWithDiscovery) {
    fake.still_clock();  // the discovery's pages wait on the bucket
    const json::Value plain = ok("list_metaobject_definitions");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0]["type"], "season");
    EXPECT_EQ(plain[0]["metaobjectsCount"], 2);
    // No Resolve request is among these: discovery found no definition that the list did not
    // already have.
    EXPECT_EQ(graphql_requests(), 4u);  // the list and the discovery of each owner type

    seed(beyond_first_page());
    mark();
    const json::Value all = ok("list_metaobject_definitions");
    // 100 from the first page and kind_99 from discovery. The referenced id the store does not
    // have is dropped without an error.
    ASSERT_EQ(all.size(), 101u);
    EXPECT_EQ(all[0]["type"], "season");
    EXPECT_EQ(all[100], json::Value({{"id", "gid://shopify/MetaobjectDefinition/880099"}, {"type", "kind_99"},
                                     {"name", "kind_99"}, {"metaobjectsCount", 0}}));
    EXPECT_EQ(graphql_requests(), 5u);  // and one Resolve batch

    // A failed discovery does not fail the command, unlike the lookups above: the first page's 100
    // definitions are returned, and the log alone tells that some may be missing.
    fault("Resolve", 0);
    // Must be in place before the command runs, or the warning is not caught.
    log::Capture cap;
    EXPECT_EQ(ok("list_metaobject_definitions").size(), 100u);
    EXPECT_THAT(cap.text(), HasSubstr("metaobject discovery via metafield validations failed; surfacing phase-1 only "
                                      "error=Shopify API error: HTTP 500 Internal Server Error"));
}

TEST_F(FakeStore, MetaobjectsOverSeveralPages) {
    const json::Value seasons = ok("fetch_metaobjects", {{"typeName", "season"}});
    ASSERT_EQ(seasons.size(), 2u);
    EXPECT_EQ(seasons[0]["handle"], "summer");
    EXPECT_EQ(seasons[0]["displayName"], "Summer");
    EXPECT_EQ(seasons[0]["type"], "season");

    json::Value objects = json::Value::array();
    // With pages of 250, 300 objects take two requests, the second holding the last 50.
    for (int i = 0; i < 300; ++i) objects.push_back({{"type", "colour"}, {"handle", "c" + std::to_string(i)}});
    seed({{"metaobjectDefinitions", {{{"type", "colour"}}}}, {"metaobjects", objects}});
    mark();
    const json::Value colours = ok("fetch_metaobjects", {{"typeName", "colour"}});
    ASSERT_EQ(colours.size(), 300u);
    // The last object comes from the second page, so this also shows that pages are joined in
    // order.
    EXPECT_EQ(colours[299]["handle"], "c299");
    EXPECT_EQ(graphql_requests(), 2u);
    // A type the store does not know gives an empty list, not a failure.
    EXPECT_EQ(ok("fetch_metaobjects", {{"typeName", "nothing"}}).size(), 0u);
}

TEST_F(FakeStore, TaxonomyCategories) {
    // A name is matched as a full path, without regard to case or outer spaces. "Shirts" is the
    // last part of a real path but not a path itself, so it gets no gid.
    const json::Value out = ok("resolve_taxonomy_categories",
                               {{"names",
                                 {"Apparel & Accessories > Clothing > Clothing Tops > Shirts",
                                  " home & garden > kitchen & dining > tableware > drinkware > mugs ", "Shirts",
                                  "Nothing > Here"}}});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]["gid"], "gid://shopify/TaxonomyCategory/aa-1-13-8");
    // The name is given back just as it was asked, spaces and case included, so the caller can
    // find its own text again.
    EXPECT_EQ(out[1]["fullName"], " home & garden > kitchen & dining > tableware > drinkware > mugs ");
    EXPECT_EQ(out[1]["gid"], "gid://shopify/TaxonomyCategory/hg-11-10-5-6");
    EXPECT_TRUE(out[2]["gid"].is_null());
    EXPECT_TRUE(out[3]["gid"].is_null());
}

TEST_F(FakeStore, AStoreThatPagesOnUnderFreshIdsEndsEveryPagedRead) {
    // Every page says there is more, with a cursor never given before and the first page's items under new
    // ids: no cursor nor page comes round again, but two short pages in a row end the read at its second page.
    const struct {
        // The operation picks the requests the fault applies to, and must be the one the command
        // beside it sends.
        const char* operation;
        const char* command;
        json::Value args;
    } reads[] = {
        {"ProbeImages", "probe_max_image_count", {{"filter", ""}}},
        {"FetchMetaobjects", "fetch_metaobjects", {{"typeName", "season"}}},
        {"CatSearch", "resolve_taxonomy_categories", {{"names", {"Shirts"}}}},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.command);
        // Removes the fault planted for the previous command.
        fake.reset();
        // Here times is 0, so the fault is not used up after one page: the second page claims to
        // have more as well.
        fake.control("POST", "faults",
                     {{"match", {{"operation", read.operation}}},
                      {"times", 0},
                      {"action", {{"type", "freshCursor"}, {"freshIds", true}}}});
        mark();
        const std::string error = failed(read.command, read.args);
        EXPECT_TRUE(error.starts_with("Failed to parse GraphQL response: pageInfo says hasNextPage but pages 1 and 2 "
                                      "each give fewer items than asked ("))
            << error;
        // 250 is the page size all three queries ask for. The item counts before it differ between
        // the reads and are left unchecked.
        EXPECT_TRUE(error.ends_with(" of 250)")) << error;
        // The read stops once the second short page is in; no third page is asked for.
        EXPECT_EQ(graphql_requests(), 2u);
    }
}

}  // namespace
}  // namespace quillnest::catalogue
