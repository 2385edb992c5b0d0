// Metafield definitions and markets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "catalogue/markets.hpp"
#include "catalogue/metafields.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "store.hpp"

namespace quillnest::catalogue {
namespace {

using catalogue_test::Dispatcher;
using catalogue_test::kDomain;
using catalogue_test::ScriptedStore;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using catalogue::metafields::MetafieldDefinition;

// Both nodes share namespace and key but differ in id, so a test can see that neither is merged
// away. The second has its fields in another order, and the first carries keys that the answer
// leaves out, namely cursor, category and extra. The type object is reduced to its name.
const char* kTwoDefinitions = R"({"metafieldDefinitions":{"edges":[
    {"cursor":"x","node":{"id":"gid://shopify/MetafieldDefinition/1","namespace":"custom","key":"colour","name":"Colour",
      "description":null,"type":{"name":"metaobject_reference","category":"REFERENCE"},"extra":[1,{"a":2}]}},
    {"node":{"type":{"name":"list.single_line_text_field"},"key":"colour","namespace":"custom","name":"Colour again",
      "id":"gid://shopify/MetafieldDefinition/2","description":"Say \"why\""}}]}})";

TEST(MetafieldDefinitions, EachCommandSendsItsOwnerTypeAndAnswersInReplyOrder) {
    struct Case {
        const char* command;
        const char* owner;
    };
    // The three commands differ in the owner type alone; the query, the parsing and the answer are
    // shared, so one reply serves them all.
    const Case cases[] = {{"get_product_metafield_definitions", "PRODUCT"},
                          {"get_variant_metafield_definitions", "PRODUCTVARIANT"},
                          {"get_collection_metafield_definitions", "COLLECTION"}};
    for (const auto& c : cases) {
        ScriptedStore store;
        store.push_data(kTwoDefinitions);
        Dispatcher d(store.routing());
        log::Capture cap;
        auto a = d.call(c.command, json::Value{{"domain", kDomain}, {"token", "shpat_x"}});
        ASSERT_TRUE(a.ok) << a.json;
        EXPECT_EQ(a.json,
                  R"([{"id":"gid://shopify/MetafieldDefinition/1","namespace":"custom","key":"colour","name":"Colour",)"
                  R"("description":null,"type":"metaobject_reference"},)"
                  R"({"id":"gid://shopify/MetafieldDefinition/2","namespace":"custom","key":"colour",)"
                  R"("name":"Colour again","description":"Say \"why\"","type":"list.single_line_text_field"}])");
        const auto req = store.requests();
        ASSERT_EQ(req.size(), 1u);
        // Compares the body as text, so the order of the keys and the absence of further variables
        // are checked as well.
        EXPECT_EQ(req[0].body, "{\"query\":" + json::quote(catalogue::metafields::kMetafieldDefsQuery) +
                                   ",\"variables\":{\"owner\":\"" + c.owner + "\"}}");
        const std::string text = cap.text();
        // The token appears in the log by its length alone: "shpat_x" has 7 characters. The check
        // that follows makes sure the token text itself is nowhere in the captured log.
        EXPECT_THAT(text, HasSubstr(std::string(c.command) +
                                    "{domain=\"test-store.myshopify.com\" token_len=7}: "
                                    "quillnest_lib::commands::metafields: fetched metafield definitions owner=\"" +
                                    c.owner + "\" count=2"));
        EXPECT_THAT(text, ::testing::Not(HasSubstr("shpat_x")));
    }
}

TEST(MetafieldDefinitions, OneBadNodeRefusesTheWholeReply) {
    struct Case {
        std::string data;
        std::string error;
    };
    // It has no description, which is allowed. Placed before a broken node, it shows that a bad
    // entry is not skipped to save the good one: the whole reply is refused.
    const std::string good = R"({"node":{"id":"a","namespace":"n","key":"k","name":"N","type":{"name":"t"}}})";
    const std::vector<Case> cases = {
        {R"({"metafieldDefinitions":{"edges":[)" + good + R"(,{"node":{"id":"b","namespace":"n","key":"k","type":{"name":"t"}}}]}})",
         "missing field `name`"},
        {R"({"metafieldDefinitions":{"edges":[)" + good + R"(,{"node":{"id":"b","namespace":"n","key":"k","name":null,"type":{"name":"t"}}}]}})",
         "invalid type: null, expected a string"},
        {R"({"metafieldDefinitions":{"edges":[{"node":{"id":"b","namespace":"n","key":"k","name":"N","type":"t"}}]}})",
         "invalid type: string \"t\", expected struct MetafieldType"},
        {R"({"metafieldDefinitions":{"edges":[{"node":{"id":"b","namespace":"n","key":"k","name":"N","name":"M","type":{"name":"t"}}}]}})",
         "duplicate field `name`"},
        {R"({"metafieldDefinitions":null})", "invalid type: null, expected struct MetafieldEdges"},
        {R"({})", "missing field `metafieldDefinitions`"},
    };
    // A missing name, a null name and a repeated name give three different errors. A reply without
    // metafieldDefinitions is likewise told apart from one where it is null.
    for (const auto& c : cases) {
        ScriptedStore store;
        store.push_data(c.data);
        log::Capture cap;
        auto defs = catalogue::metafields::fetch_metafield_definitions(kDomain, "tok", "PRODUCT", store.routing());
        ASSERT_FALSE(defs) << c.data;
        // The column depends on the length of each case's text, so the comparison stops before it.
        EXPECT_THAT(defs.error().display(), ::testing::StartsWith("Failed to parse GraphQL response: " + c.error + " at line 1 column "))
            << c.data;
        // The success line must be logged after parsing, or a refused reply would still report a
        // count.
        for (const auto& e : cap.events()) EXPECT_NE(e.message, "fetched metafield definitions");
    }
}

TEST(MetafieldDefinitions, EmptyStoreAndClientFailures) {
    ScriptedStore store;
    store.push_data(R"({"metafieldDefinitions":{"edges":[]}})");
    // This reply goes to the second call. It holds usable data as well as errors, and the errors
    // win: an empty list here would hide the failure.
    store.push(catalogue_test::json_reply(R"({"data":{"metafieldDefinitions":{"edges":[]}},"errors":[{"message":"x"}]})"));
    log::Capture cap;
    auto none = catalogue::metafields::fetch_metafield_definitions(kDomain, "tok", "COLLECTION", store.routing());
    ASSERT_TRUE(none);
    EXPECT_EQ(json::encode(*none), "[]");
    EXPECT_THAT(cap.events().back().line, EndsWith("fetched metafield definitions owner=\"COLLECTION\" count=0"));
    auto errors = catalogue::metafields::fetch_metafield_definitions(kDomain, "tok", "COLLECTION", store.routing());
    EXPECT_EQ(errors.error().display(), "Shopify GraphQL error: x");
    // A domain of a slash and spaces has nothing left after clean-up, so it is refused in the same
    // way as an empty one.
    EXPECT_EQ(catalogue::metafields::fetch_metafield_definitions(" / ", "tok", "PRODUCT").error().display(),
              "Store domain cannot be empty.");
}

TEST(MetafieldDefinitions, ReadBackFromAPlannerArgument) {
    using List = std::vector<MetafieldDefinition>;
    // Decodes the list on its own, without a store, since a planner passes back what a command
    // wrote earlier.
    auto read = [](std::string_view text) { return json::decode<List>(text); };
    // Extra keys, a missing description, and the positional form.
    auto ok = read(R"([{"type":"t","x":{"deep":[1]},"name":"N","key":"k","namespace":"n","id":"a"},)"
                   R"(["b","n","k2","N2",null,"json"],["c","n","k3","N3","about","boolean"]])");
    ASSERT_TRUE(ok) << ok.error().display();
    // The positional rows are read in the order id, namespace, key, name, description, type.
    // Whatever form came in, the output is an object with those six keys in that order, and a
    // missing description is written as null.
    EXPECT_EQ(json::encode(*ok),
              R"([{"id":"a","namespace":"n","key":"k","name":"N","description":null,"type":"t"},)"
              R"({"id":"b","namespace":"n","key":"k2","name":"N2","description":null,"type":"json"},)"
              R"({"id":"c","namespace":"n","key":"k3","name":"N3","description":"about","type":"boolean"}])");
    // What the commands write reads back unchanged.
    EXPECT_EQ(json::encode(*read(json::encode(*ok))), json::encode(*ok));

    struct Case {
        const char* text;
        const char* message;
    };
    // The object form may leave out the description, but the positional form may not leave out an
    // element: with five of them there is no type, and the row is refused. A wrong type is not
    // converted either, so 5 does not become "5".
    const Case bad[] = {
        {R"([{"id":"a","namespace":"n","key":"k","type":"t"}])", "missing field `name`"},
        {R"([{"id":"a","namespace":"n","key":"k","name":"N","type":5}])", "invalid type: integer `5`, expected a string"},
        {R"([{"id":"a","id":"b","namespace":"n","key":"k","name":"N","type":"t"}])", "duplicate field `id`"},
        {R"([["a","n","k","N",null]])", "invalid length 5, expected struct MetafieldDefinition with 6 elements"},
        {R"(null)", "invalid type: null, expected a sequence"},
    };
    for (const auto& c : bad) {
        auto r = read(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
    // Seven elements are refused too: extra keys are ignored in an object, but extra elements in a
    // row are not.
    EXPECT_FALSE(read(R"([["a","n","k","N",null,"t","extra"]])"));
}

TEST(Markets, RowsFromReadableEdgesOnly) {
    ScriptedStore store;
    // Unlike the metafield definitions, a bad edge here is skipped and does not fail the reply. Of
    // the seven edges, five are dropped: no node, a null node, a null name, a numeric name and a
    // bare 5. The first and last remain, and "handle" is not carried over.
    store.push_data(R"({"markets":{"edges":[{"node":{"id":"gid://shopify/Market/1","name":"Europe"}},{},{"node":null},)"
                    R"({"node":{"id":"gid://shopify/Market/2","name":null}},{"node":{"id":"gid://shopify/Market/3","name":7}},)"
                    R"(5,{"node":{"id":"gid://shopify/Market/4","name":"Japan","handle":"jp"}}]}})");
    Dispatcher d(store.routing());
    log::Capture cap;
    auto a = d.call("list_markets", json::Value{{"domain", kDomain}, {"token", "abc"}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"([{"id":"gid://shopify/Market/1","name":"Europe"},{"id":"gid://shopify/Market/4","name":"Japan"}])");
    // The variables are an empty object, never left out.
    EXPECT_EQ(store.requests().at(0).body, "{\"query\":" + json::quote(catalogue::markets::kMarketsQuery) + ",\"variables\":{}}");
    EXPECT_THAT(cap.text(), HasSubstr("list_markets{domain=\"test-store.myshopify.com\" token_len=3}: "
                                      "quillnest_lib::commands::markets: fetched markets count=2"));
}

TEST(Markets, NoUsableMarketsIsAnEmptyList) {
    // Markets that came but hold nothing usable; without them the command fails.
    for (const char* data : {R"({"markets":{}})", R"({"markets":{"edges":{}}})", R"({"markets":[]})"}) {
        ScriptedStore store;
        store.push_data(data);
        log::Capture cap;
        auto rows = catalogue::markets::list_markets(kDomain, "tok", store.routing());
        ASSERT_TRUE(rows) << data;
        EXPECT_TRUE(rows->empty()) << data;
        EXPECT_THAT(cap.text(), HasSubstr("fetched markets count=0")) << data;
    }
    ScriptedStore store;
    // A refused request must stay an error, so that a caller can tell "no access" from "no
    // markets".
    store.push(catalogue_test::json_reply("{}", 403));
    EXPECT_THAT(catalogue::markets::list_markets(kDomain, "tok", store.routing()).error().display(),
                ::testing::StartsWith("Forbidden (HTTP 403)"));
    // White space alone counts as an empty domain, and the call fails without a scripted store.
    EXPECT_EQ(catalogue::markets::list_markets("   ", "tok").error().display(), "Store domain cannot be empty.");
}

}  // namespace
}  // namespace quillnest::catalogue
