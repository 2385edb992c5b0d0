// Metaobject definitions (first page, discovery, Resolve batches, the WARN
// fallback) and metaobjects with paging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "catalogue/metaobjects.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "store.hpp"

namespace quillnest::catalogue::metaobjects {
namespace {

using catalogue_test::Dispatcher;
using catalogue_test::kDomain;
using catalogue_test::ScriptedStore;
using ::testing::EndsWith;

// The text before the number is 35 characters long, and resolve_reply depends on that when it cuts
// the number out with substr(35). A change to the prefix has to change that offset too.
std::string def_gid(int n) { return "gid://shopify/MetaobjectDefinition/" + std::to_string(n); }

// The count is a json::Value rather than an int so that a test can also plant a negative,
// fractional, textual or oversized number in a definition that is otherwise well formed.
json::Value def_node(int n, json::Value count = 1) {
    return {{"id", def_gid(n)}, {"type", "t" + std::to_string(n)}, {"name", "Def " + std::to_string(n)},
            {"metaobjectsCount", count}};
}

// Builds one metafield definition as discovery returns it: the field type by name and one
// validation entry for each id. A repeated id gives a repeated entry, which many_references uses
// to put the same id twice into one node.
json::Value reference(const std::string& type, std::vector<std::string> ids) {
    json::Value validations = json::Value::array();
    for (auto& id : ids) validations.push_back({{"name", "metaobject_definition_id"}, {"value", id}});
    return {{"type", {{"name", type}}}, {"validations", validations}};
}

// The three discovery replies, one per owner type.
void push_discovery(ScriptedStore& store, json::Value product, json::Value variant = json::Value::array(),
                    json::Value collection = json::Value::array()) {
    // Replies are queued in the order the code under test sends its requests: product, variant,
    // collection. PhaseOneRowsAndCounts pins that order by comparing the request bodies, so a
    // reordering there has to be mirrored here. The definition list must already be queued, since
    // it is requested before these three.
    store.push_data(json::write(json::Value{{"product", {{"nodes", product}}}}));
    store.push_data(json::write(json::Value{{"variant", {{"nodes", variant}}}}));
    store.push_data(json::write(json::Value{{"collection", {{"nodes", collection}}}}));
}

// The Resolve reply of one batch: every alias answered from its variables.
std::string resolve_reply(const json::Value& variables, const std::set<std::string>& unknown = {}) {
    // The reply is derived from the request, so it fits a batch of any size and any id order.
    // Variable "id7" holding definition 107 becomes the member "d7" with type "type-107".
    json::Value data = json::Value::object();
    for (auto& [key, id] : variables.items()) {
        const std::string alias = "d" + key.substr(2);
        const std::string gid = id.get<std::string>();
        // An id the store does not know still gets its alias, with null as the value. The caller
        // has to skip such a member instead of failing the whole batch.
        if (unknown.contains(gid)) {
            data[alias] = nullptr;
            continue;
        }
        // An id that ends right after the slash is exactly 35 characters long, so substr(35)
        // yields an empty string and does not throw. PhaseOneFailureFailsAndOddShapesDoNot sends
        // such an id.
        data[alias] = {{"id", gid}, {"type", "type-" + gid.substr(35)}, {"name", "N"}, {"metaobjectsCount", 0}};
    }
    return json::write(data);
}

// Points into `events`, which must outlive the result.
const log::CapturedEvent* find_event(std::vector<log::CapturedEvent>&&, std::string_view) = delete;
// Returns the first event with exactly this message, or null if there is none. The deleted
// overload above stops a call such as find_event(cap.events(), ...) at compile time, because the
// pointer would dangle once the temporary vector is gone. Callers therefore keep the events in a
// local variable first.
const log::CapturedEvent* find_event(const std::vector<log::CapturedEvent>& events, std::string_view message) {
    for (const auto& e : events)
        if (e.message == message) return &e;
    return nullptr;
}

// Covers a run in which discovery adds nothing: seven listed nodes give six rows, and no Resolve
// request follows the three discovery requests.
TEST(ListMetaobjectDefinitions, PhaseOneRowsAndCounts) {
    ScriptedStore store;
    json::Value nodes = json::Value::array();
    nodes.push_back(def_node(1, 3));
    // A negative count is an integer and is passed through as -3. The next two nodes carry 3.0 and
    // the string "7", and neither is converted: both rows stay, with a count of 0.
    nodes.push_back(def_node(2, -3));
    nodes.push_back(def_node(3, 3.0));
    nodes.push_back(def_node(4, "7"));
    // A node without metaobjectsCount keeps its row, with 0 as the count. A null type, as in the
    // next node, drops the row altogether, which is why the numbering in the expected rows jumps
    // from 5 to 7.
    nodes.push_back({{"id", def_gid(5)}, {"type", "t5"}, {"name", "N5"}});
    nodes.push_back({{"id", def_gid(6)}, {"type", nullptr}, {"name", "dropped"}});
    // This is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one, whose maximum
    // is 9223372036854775807. The expected count is 0, not a wrapped -1.
    nodes.push_back(def_node(7, json::parse("18446744073709551615").value()));
    store.push_data(json::write(json::Value{{"metaobjectDefinitions", {{"nodes", nodes}}}}));
    // A reference to a listed id, a short prefix and another type contribute nothing.
    json::Value product = json::Value::array();
    product.push_back(reference("metaobject_reference", {def_gid(1)}));
    // The id stops two characters before the end of the full prefix, so it does not pass as a
    // definition id. The bare prefix with its slash does pass, as a later test shows.
    product.push_back(reference("list.metaobject_reference", {"gid://shopify/MetaobjectDefinitio"}));
    product.push_back(reference("single_line_text_field", {def_gid(40)}));
    push_discovery(store, product);

    log::Capture cap;
    auto rows = list_metaobject_definitions(kDomain, "tok", store.routing());
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_EQ(json::encode(*rows),
              R"([{"id":"gid://shopify/MetaobjectDefinition/1","type":"t1","name":"Def 1","metaobjectsCount":3},)"
              R"({"id":"gid://shopify/MetaobjectDefinition/2","type":"t2","name":"Def 2","metaobjectsCount":-3},)"
              R"({"id":"gid://shopify/MetaobjectDefinition/3","type":"t3","name":"Def 3","metaobjectsCount":0},)"
              R"({"id":"gid://shopify/MetaobjectDefinition/4","type":"t4","name":"Def 4","metaobjectsCount":0},)"
              R"({"id":"gid://shopify/MetaobjectDefinition/5","type":"t5","name":"N5","metaobjectsCount":0},)"
              R"({"id":"gid://shopify/MetaobjectDefinition/7","type":"t7","name":"Def 7","metaobjectsCount":0}])");
    const auto req = store.requests();
    // One list request and three discovery requests. A fifth would mean that one of the three
    // references above was wrongly taken as wanted.
    ASSERT_EQ(req.size(), 4u);
    // No document carries variables.
    EXPECT_EQ(req[0].body, "{\"query\":" + json::quote(kListDefinitionsQuery) + "}");
    EXPECT_EQ(req[1].body, "{\"query\":" + json::quote(kDiscoverProductQuery) + "}");
    EXPECT_EQ(req[2].body, "{\"query\":" + json::quote(kDiscoverVariantQuery) + "}");
    EXPECT_EQ(req[3].body, "{\"query\":" + json::quote(kDiscoverCollectionQuery) + "}");
    const auto events = cap.events();
    // The batch event belongs to the Resolve step, so it must be absent when there is nothing to
    // resolve.
    EXPECT_FALSE(find_event(events, "resolving referenced metaobject definitions in batches"));
    EXPECT_THAT(find_event(events, "listed metaobject definitions")->line, EndsWith("phase1=6 discovered=0 total=6"));
}

// Answers a Resolve request from its own variables.
ScriptedStore::Responder echo_resolve(std::set<std::string> unknown = {}) {
    // The reply is worked out when the request arrives, because the test does not fix in advance
    // which ids land in which batch. The set is moved into the lambda, so the responder owns it
    // after this function has returned.
    return [unknown = std::move(unknown)](const json::Value& body) {
        return catalogue_test::data_reply(resolve_reply(body.at("variables"), unknown));
    };
}

// Each owner type defaults to an empty array, not to null, so a part left unset is still written
// as a valid list of nodes.
struct Discovery {
    json::Value product = json::Value::array(), variant = json::Value::array(), collection = json::Value::array();
};

// 118 ids referenced by a product definition, two more by a variant
// definition, and repeats (also within one node) by a collection definition.
Discovery many_references() {
    // The expected number of lookups follows from these lists: ids 100 to 217 are 118, and 300 and
    // 301 make 120. The collection adds nothing new, since 100 and 300 are repeats and 1 is
    // already in the first page of the test that uses it.
    Discovery d;
    std::vector<std::string> many;
    for (int i = 100; i < 218; ++i) many.push_back(def_gid(i));
    d.product.push_back(reference("metaobject_reference", many));
    d.variant.push_back(reference("list.metaobject_reference", {def_gid(300), def_gid(301)}));
    d.collection.push_back(reference("metaobject_reference", {def_gid(100), def_gid(300), def_gid(300), def_gid(1)}));
    return d;
}

// With 120 wanted ids and at most 50 in a batch, the split is 50, 50 and 20. Together with the
// list and the three discovery requests that makes seven requests.
TEST(ListMetaobjectDefinitions, DiscoveryResolvesEachWantedIdOnceIn50s) {
    ScriptedStore store;
    store.push_data(json::write(json::Value{{"metaobjectDefinitions", {{"nodes", {def_node(1)}}}}}));
    const Discovery d = many_references();
    push_discovery(store, d.product, d.variant, d.collection);
    // The same unknown id is given to all three responders, so the test does not depend on which
    // batch asks for definition 150.
    for (int k = 0; k < 3; ++k) store.push_responder(echo_resolve({def_gid(150)}));

    log::Capture cap;
    auto rows = list_metaobject_definitions(kDomain, "tok", store.routing());
    ASSERT_TRUE(rows) << rows.error().display();

    const auto bodies = store.bodies();
    ASSERT_EQ(bodies.size(), 7u);
    // A multiset keeps duplicates, so an id asked for twice makes the comparison with the expected
    // ids fail. A plain set would hide it.
    std::multiset<std::string> asked;
    const std::size_t sizes[] = {50, 50, 20};
    // The first four bodies are the list and the discovery requests, so batch b is found at index
    // 4 + b.
    for (std::size_t b = 0; b < 3; ++b) {
        const auto& vars = bodies[4 + b]["variables"];
        ASSERT_EQ(vars.size(), sizes[b]);
        std::vector<std::string> ids;
        // The ids are looked up by number to rebuild the order in which the batch was made.
        // Walking the keys in sorted order would put id10 before id2, and the query built from
        // them could then differ.
        for (std::size_t i = 0; i < sizes[b]; ++i) ids.push_back(vars.at("id" + std::to_string(i)).get<std::string>());
        // Each batch numbers its aliases from d0 and is the document the builder makes for its ids.
        EXPECT_EQ(bodies[4 + b]["query"], build_definition_batch_query(ids).query);
        asked.insert(ids.begin(), ids.end());
    }
    // Every referenced id that phase 1 lacks, once; the listed one never.
    std::multiset<std::string> expected;
    for (int i = 100; i < 218; ++i) expected.insert(def_gid(i));
    expected.insert(def_gid(300));
    expected.insert(def_gid(301));
    EXPECT_EQ(asked, expected);

    // The listed definition plus 119 of the 120 wanted ones, as 150 was answered with null.
    ASSERT_EQ(rows->size(), 1u + 119u);  // the unknown definition gives no row
    EXPECT_EQ((*rows)[0].id, def_gid(1));
    const auto events = cap.events();
    const auto* batches = find_event(events, "resolving referenced metaobject definitions in batches");
    ASSERT_TRUE(batches);
    EXPECT_EQ(batches->level, log::Level::Debug);
    // The number of ids asked for, not of rows gained: wanted=120 stands against discovered=119 in
    // the closing event. That total=120 shows the same number is chance, being 1 + 119.
    EXPECT_THAT(batches->line, EndsWith("wanted=120"));
    EXPECT_THAT(find_event(events, "listed metaobject definitions")->line, EndsWith("phase1=1 discovered=119 total=120"));
}

// Discovery is all or nothing. If any request after the first list fails, the call still succeeds,
// but it returns just the listed rows, even when earlier batches had already resolved further
// definitions.
TEST(ListMetaobjectDefinitions, FailedDiscoveryOrBatchSurfacesPhaseOneOnly) {
    const std::string phase1 = json::write(json::Value{{"metaobjectDefinitions", {{"nodes", {def_node(1), def_node(2)}}}}});
    const Discovery d = many_references();
    struct Case {
        const char* name;
        int good_batches;       // Resolve batches answered before the failure; -1, -2: a discovery request fails
        std::size_t requests;   // requests sent in all
    };
    // The request counts show that the work stops at the failure. A failing product request is
    // number 2 and a failing variant request number 3. After the list and three discovery replies,
    // the batches are numbers 5, 6 and 7.
    const Case cases[] = {{"first discovery request", -1, 2}, {"second discovery request", -2, 3},
                          {"first batch", 0, 5},                {"middle batch", 1, 6},
                          {"last batch", 2, 7}};
    for (const auto& c : cases) {
        ScriptedStore store;
        store.push_data(phase1);
        if (c.good_batches == -2) store.push_data(json::write(json::Value{{"product", {{"nodes", d.product}}}}));
        if (c.good_batches < 0) {
            // GraphQL errors in the body stand in for a failed discovery request, while the
            // batches below fail with HTTP status 500. Both kinds of failure thus go through the
            // fallback, and each leaves its own error text in the warning.
            store.push(catalogue_test::json_reply(R"({"errors":[{"message":"Access denied"}]})"));
        } else {
            push_discovery(store, d.product, d.variant, d.collection);
            // These batches know every id, so in the "last batch" case 100 definitions have been
            // resolved before the failure. The expected two rows prove that they are thrown away.
            for (int k = 0; k < c.good_batches; ++k) store.push_responder(echo_resolve());
            store.push(catalogue_test::json_reply("{}", 500));
        }
        log::Capture cap;
        auto rows = list_metaobject_definitions(kDomain, "tok", store.routing());
        ASSERT_TRUE(rows) << c.name;
        EXPECT_EQ(json::encode(*rows),
                  R"([{"id":"gid://shopify/MetaobjectDefinition/1","type":"t1","name":"Def 1","metaobjectsCount":1},)"
                  R"({"id":"gid://shopify/MetaobjectDefinition/2","type":"t2","name":"Def 2","metaobjectsCount":1}])")
            << c.name;
        EXPECT_EQ(store.requests().size(), c.requests) << c.name;
        const auto events = cap.events();
        const auto* warn = find_event(events, "metaobject discovery via metafield validations failed; surfacing phase-1 only");
        ASSERT_TRUE(warn) << c.name;
        EXPECT_EQ(warn->level, log::Level::Warn);
        EXPECT_EQ(warn->target, "quillnest_lib::commands::metaobjects");
        EXPECT_THAT(warn->line, EndsWith(c.good_batches < 0 ? "error=Shopify GraphQL error: Access denied"
                                                            : "error=Shopify API error: HTTP 500 Internal Server Error"))
            << c.name;
        // The closing event is logged after the fallback too, and reports discovered=0 whatever
        // the earlier batches returned.
        EXPECT_THAT(find_event(events, "listed metaobject definitions")->line, EndsWith("phase1=2 discovered=0 total=2"));
    }
}

// Without the first list there is nothing to fall back on, so its failure is the failure of the
// call. Unexpected shapes in the discovery replies, by contrast, count as no references and do not
// even trigger the fallback.
TEST(ListMetaobjectDefinitions, PhaseOneFailureFailsAndOddShapesDoNot) {
    {
        ScriptedStore store;
        // The 401 is turned into a text about the token, and no discovery request follows.
        store.push(catalogue_test::json_reply("{}", 401));
        auto rows = list_metaobject_definitions(kDomain, "tok", store.routing());
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().display(), "Invalid Admin API access token. Please check your token.");
        EXPECT_EQ(store.requests().size(), 1u);
    }
    {
        // An empty first list: every reference is wanted.
        ScriptedStore store;
        store.push_data(R"({"metaobjectDefinitions":{"nodes":[]}})");
        json::Value product = json::Value::array();
        // The second id is the bare prefix with no number after it. It is long enough to count as
        // a definition id and is resolved like any other.
        product.push_back(reference("metaobject_reference", {def_gid(1), "gid://shopify/MetaobjectDefinition/"}));
        product.push_back(json::Value{{"type", {{"name", "metaobject_reference"}}}, {"validations", "x"}});
        // The validation here is well formed, but the field type is missing, so definition 9 must
        // not be looked up. In the node before it the type is right and the validations are a
        // string instead of an array.
        product.push_back(json::Value{{"validations", {{{"name", "metaobject_definition_id"}, {"value", def_gid(9)}}}}});
        store.push_data(json::write(json::Value{{"product", {{"nodes", product}}}}));
        store.push_data(R"({"variant":null})");
        store.push_data(R"({})");
        // A single responder is enough, since the two wanted ids fit into one batch.
        store.push_responder(echo_resolve());
        auto rows = list_metaobject_definitions(kDomain, "tok", store.routing());
        ASSERT_TRUE(rows);
        std::set<std::string> ids;
        for (const auto& r : *rows) ids.insert(r.id);
        EXPECT_EQ(ids, (std::set<std::string>{def_gid(1), "gid://shopify/MetaobjectDefinition/"}));
    }
    EXPECT_EQ(list_metaobject_definitions("", "tok").error().display(), "Store domain cannot be empty.");
}

// ---- fetch_metaobjects ----

std::string page(json::Value nodes, json::Value has_next, json::Value cursor) {
    // The paging members are json::Value, so a test can send null as the cursor or the string
    // "true" where a boolean belongs.
    return json::write(json::Value{
        {"metaobjects", {{"nodes", nodes}, {"pageInfo", {{"hasNextPage", has_next}, {"endCursor", cursor}}}}}});
}

json::Value mo(int n, const char* type = "colour") {
    return {{"id", "gid://shopify/Metaobject/" + std::to_string(n)}, {"handle", "h" + std::to_string(n)},
            {"displayName", "Name " + std::to_string(n)}, {"type", type}};
}

// Three pages are joined in order. A node with a null or missing member is left out without an
// error, so each page here adds exactly one row.
TEST(FetchMetaobjects, FollowsEveryPageAndSkipsIncompleteNodes) {
    ScriptedStore store;
    store.push_data(page({mo(1), {{"id", "gid://shopify/Metaobject/x"}, {"handle", nullptr}, {"displayName", "n"}, {"type", "colour"}}},
                         true, "c1"));
    // A full page between two short ones (its incomplete nodes skipped): short pages twice in a row page for ever.
    json::Value full = {mo(2), {{"id", "gid://shopify/Metaobject/y"}, {"handle", "h"}, {"type", "colour"}}};
    for (int i = 0; full.size() < catalogue::metaobjects::kMetaobjectsPage; ++i)
        full.push_back({{"id", "gid://shopify/Metaobject/z" + std::to_string(i)}, {"handle", nullptr}});
    store.push_data(page(full, true, "c2"));
    store.push_data(page({mo(3)}, false, "c3"));
    log::Capture cap;
    auto rows = fetch_metaobjects(kDomain, "tok", "colour", store.routing());
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_EQ(json::encode(*rows),
              R"([{"id":"gid://shopify/Metaobject/1","handle":"h1","displayName":"Name 1","type":"colour"},)"
              R"({"id":"gid://shopify/Metaobject/2","handle":"h2","displayName":"Name 2","type":"colour"},)"
              R"({"id":"gid://shopify/Metaobject/3","handle":"h3","displayName":"Name 3","type":"colour"}])");
    const auto bodies = store.bodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["query"], kFetchMetaobjectsQuery);
    // The first request sends the cursor as an explicit null. Each later one sends the endCursor
    // of the page before it.
    EXPECT_EQ(json::write(bodies[0]["variables"]), R"({"cursor":null,"type":"colour"})");
    EXPECT_EQ(json::write(bodies[1]["variables"]), R"({"cursor":"c1","type":"colour"})");
    EXPECT_EQ(json::write(bodies[2]["variables"]), R"({"cursor":"c2","type":"colour"})");

    std::vector<std::string> pages;
    // The message contains "page " but not "page=", so the search finds the first field and the
    // cut leaves just the fields to compare.
    for (const auto& e : cap.events())
        if (e.message == "metaobjects page fetched") pages.push_back(e.line.substr(e.line.find("page=")));
    // running_total counts the rows kept, not the nodes received: the full second page raises it
    // by one. The cursor "c3" of the last page is not followed, because hasNextPage is false.
    EXPECT_EQ(pages, (std::vector<std::string>{"page=1 running_total=1 has_next=true",
                                               "page=2 running_total=2 has_next=true",
                                               "page=3 running_total=3 has_next=false"}));
    const auto events = cap.events();
    EXPECT_THAT(find_event(events, "fetched metaobjects")->line, EndsWith("fetched metaobjects total=3 pages=3"));
}

TEST(FetchMetaobjects, EndsOfPagingAndFailures) {
    struct Case {
        const char* name;
        std::vector<std::string> pages;  // data members; "!500" is a failed request
        // The number of rows expected on success. When it is empty the call has to fail, and the
        // error member is compared instead.
        std::optional<std::size_t> rows;
        std::string error;
        std::size_t requests;
    };
    // A null "metaobjects" means an empty list, but a missing one is an error, on later pages as
    // well. hasNextPage given as text ends the paging quietly. In the case of the unmoving cursor,
    // page 1 gives "c", the second request asks with "c" and gets "c" again, so going on would
    // fetch the same page for ever.
    const std::vector<Case> cases = {
        {"next page without a cursor", {page({mo(1)}, true, nullptr)}, std::nullopt,
         "Failed to parse GraphQL response: pageInfo says hasNextPage but gives no endCursor", 1},
        {"a cursor that does not move", {page({mo(1)}, true, "c"), page({mo(2)}, true, "c")}, std::nullopt,
         "Failed to parse GraphQL response: pageInfo says hasNextPage but gives the endCursor it was asked with", 2},
        {"hasNextPage not a boolean", {page({mo(1)}, "true", "c")}, 1, "", 1},
        {"metaobjects null", {R"({"metaobjects":null})"}, 0, "", 1},
        {"no metaobjects", {R"({"other":1})"}, std::nullopt, "metaobjects field missing from response", 1},
        {"no metaobjects on a later page", {page({mo(1)}, true, "c"), "{}"}, std::nullopt,
         "metaobjects field missing from response", 2},
        {"later page fails", {page({mo(1)}, true, "c"), "!500"}, std::nullopt,
         "Shopify API error: HTTP 500 Internal Server Error", 2},
    };
    for (const auto& c : cases) {
        ScriptedStore store;
        for (const auto& p : c.pages) {
            if (p == "!500") store.push(catalogue_test::json_reply("{}", 500));
            else store.push_data(p);
        }
        auto rows = fetch_metaobjects(kDomain, "tok", "colour", store.routing());
        if (c.rows) {
            ASSERT_TRUE(rows) << c.name << ": " << rows.error().display();
            EXPECT_EQ(rows->size(), *c.rows) << c.name;
        } else {
            // A failure on a later page fails the whole call, so the row from page 1 is not
            // returned as a partial result.
            ASSERT_FALSE(rows) << c.name;
            EXPECT_EQ(rows.error().display(), c.error) << c.name;
        }
        EXPECT_EQ(store.requests().size(), c.requests) << c.name;
    }
}

// The type name contains a quote, which must be escaped in the logged span and yet reach the store
// unchanged. The span gives the length of the token, 6, in place of its text.
TEST(FetchMetaobjects, SpanThroughTheDispatcher) {
    ScriptedStore store;
    store.push_data(page({mo(1, "mat\"erial")}, false, nullptr));
    Dispatcher d(store.routing());
    log::Capture cap;
    auto a = d.call("fetch_metaobjects", json::Value{{"domain", kDomain}, {"token", "secret"}, {"typeName", "mat\"erial"}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"([{"id":"gid://shopify/Metaobject/1","handle":"h1","displayName":"Name 1","type":"mat\"erial"}])");
    EXPECT_THAT(cap.text(), ::testing::HasSubstr(
                                "fetch_metaobjects{domain=\"test-store.myshopify.com\" token_len=6 type_name=\"mat\\\"erial\"}"));
    EXPECT_EQ(store.bodies().at(0)["variables"]["type"], "mat\"erial");
}

}  // namespace
}  // namespace quillnest::catalogue::metaobjects
