/*
 * Checks how metaobject ids are found in bulk results and how their labels are fetched. A scan
 * streams the result from a URL, collects ids line by line and drops those already in the known
 * map; the lookup takes a list of ids, asks for them in batches over GraphQL and returns a map
 * from id to label. DownloadStore plays the server for both: replies are set by path or by
 * operation name first, and its routing is then handed to the code under test. Each test has its
 * own store, so requests counted in one do not show in another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/metaobject_resolve.hpp"
#include "log/log.hpp"
#include "store.hpp"

namespace mr = quillnest::download::metaobject_resolve;
namespace json = quillnest::json;
namespace qlog = quillnest::log;
using quillnest::core::graphql::ShopifyClient;
using quillnest::download::metaobject_cache::MetaobjectLabelMap;
using quillnest::test::DownloadStore;
using quillnest::test::json_reply;
using quillnest::test::Reply;
using quillnest::test::Request;

namespace {

// The text before the number is 25 characters long, which resolve_reply relies on when it takes
// the number back with substr(25).
std::string gid(int n) { return "gid://shopify/Metaobject/" + std::to_string(n); }

// Makes comparisons blind to order and to repeated ids, as the collected set is.
mr::GidSet set_of(std::vector<std::string> ids) { return mr::GidSet(ids.begin(), ids.end()); }

// Answers every alias of a Resolve batch: ids ending in 0 have no metaobject,
// ids ending in 5 only a handle.
Reply resolve_reply(const Request& r) {
    // The reply is built from the variables of the request, so it fits a batch of any size.
    const auto body = *json::parse(r.body);
    json::Value data = json::Value::object();
    for (const auto& [key, id] : body["variables"].items()) {
        // Drops the "id" of the variable name: id12 is answered under m12, the alias that the
        // query document pairs with $id12.
        const std::string alias = "m" + key.substr(2);
        const std::string s = id.get<std::string>();
        // The three answers exercise the label rule: null gives no label, an empty display name
        // leaves the handle (id 15 gives "h-15"), and a display name wins over the handle "x".
        if (s.ends_with("0"))
            data[alias] = nullptr;
        else if (s.ends_with("5"))
            data[alias] = {{"displayName", ""}, {"handle", "h-" + s.substr(25)}};
        else
            data[alias] = {{"displayName", "Label " + s.substr(25)}, {"handle", "x"}};
    }
    return json_reply(json::write(json::Value{{"data", data}}));
}

}  // namespace

TEST(MetaobjectScan, FindsIdsWhereverTheyStand) {
    // A string counts when it starts with the id prefix, and one that starts with a bracket is
    // parsed as an array and searched again, level by level: the second case yields 2 from the
    // inner array and 3 from the array written inside that. A string holding an object, a blank
    // before the bracket, a broken inner array and object keys yield nothing. Escapes are decoded
    // first, and a trailing blank stays part of the id.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {R"({"mf_a":{"value":"gid://shopify/Metaobject/1"}})", {gid(1)}},
        {R"({"mf_a":{"value":"[\"gid://shopify/Metaobject/2\",\"[\\\"gid://shopify/Metaobject/3\\\"]\"]"}})",
         {gid(2), gid(3)}},
        {R"({"v":"{\"a\":\"gid://shopify/Metaobject/4\"}"})", {}},
        {R"({"v":" [\"gid://shopify/Metaobject/4\"]"})", {}},
        {R"({"v":"[\"gid://shopify/Metaobject/4\""})", {}},
        {R"({"gid://shopify/Metaobject/4":1,"p":"gid://shopify/Product/1","c":"gid://shopify/Metaobject"})", {}},
        {R"(["gid:\/\/shopify\/Metaobject\/5",{"x":[["\u0067id://shopify/Metaobject/6"]]}])", {gid(5), gid(6)}},
        {R"({"v":"gid://shopify/Metaobject/7" broken)", {}},
        {R"("gid://shopify/Metaobject/8 ")", {gid(8) + " "}},
    };
    for (const auto& [line, ids] : cases) {
        mr::GidSet from_line, from_tree;
        mr::collect_metaobject_gids_in_line(line, from_line);
        EXPECT_EQ(from_line, set_of(ids)) << line;
        // The line collector and the tree collector must agree. A line that does not parse has no
        // tree, so there only the empty result of the first is checked.
        if (auto v = json::parse(line)) {
            mr::collect_metaobject_gids(*v, from_tree);
            EXPECT_EQ(from_tree, from_line) << line;
        }
    }
}

TEST(MetaobjectScan, StreamsTheResultOnceAndDropsKnownIds) {
    DownloadStore store;
    // The body mixes a CRLF ending, an empty line, a blank line, a line that is not JSON and a
    // last line without LF; none of them may stop the scan. Id 1 occurs twice and id 2 is already
    // known, so ids 1 and 3 are left, which is the count of 2 expected in the log.
    store.file("/r.jsonl", "{\"a\":\"" + gid(1) + "\"}\r\n\n   \nnot json\n{\"b\":[\"" + gid(2) + "\",\"" + gid(1) +
                               "\"]}\n{\"c\":\"" + gid(3) + "\"}");
    const MetaobjectLabelMap known = {{gid(2), "Two"}};
    qlog::Capture capture;
    auto found = mr::scan_unresolved_metaobject_gids(store.url("/r.jsonl?sig=1"), known, store.routing());
    ASSERT_TRUE(found) << found.error().chain_text();
    EXPECT_EQ(*found, set_of({gid(1), gid(3)}));
    bool logged = false;
    for (const auto& e : capture.events())
        if (e.message == "scan: unresolved metaobject gids") {
            logged = true;
            EXPECT_EQ(*e.find("unresolved"), qlog::Value(std::uint64_t{2}));
        }
    EXPECT_TRUE(logged);
}

// The scan's failures are the download's: the same words as the write pass.
TEST(MetaobjectScan, Failures) {
    DownloadStore store;
    store.on_path("/gone", [](const Request&) { return Reply(404, "<Error/>"); });
    // A status with no standard reason phrase, so the message has to fill that place with words of
    // its own.
    store.on_path("/odd", [](const Request&) { return Reply(599, ""); });
    // The index in the message counts from the start of the line, not of the body: {"b":" takes up
    // bytes 0 to 5, so the bad byte is at 6.
    store.file("/bad", "{\"a\":1}\n{\"b\":\"\xFF\"}\n");
    // The last line has no LF and ends after the first byte of a two-byte character, which is
    // reported as incomplete rather than invalid, and as a trailing line.
    store.file("/bad-tail", "{\"a\":1}\n\"\xC3");
    store.on_path("/cut", [](const Request&) { return Reply(200, std::string(5000, ' ')).drop(100); });
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/gone", "HTTP 404 Not Found fetching bulk URL"},
        {"/odd", "HTTP 599 <unknown status code> fetching bulk URL"},
        {"/bad", "non-utf8 line: invalid utf-8 sequence of 1 bytes from index 6"},
        {"/bad-tail", "non-utf8 trailing line: incomplete utf-8 byte sequence from index 1"},
    };
    for (const auto& [path, text] : cases) {
        auto r = mr::scan_unresolved_metaobject_gids(store.url(path), {}, store.routing());
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().chain_text(), text) << path;
    }
    // The status was good and the body breaks off, so the failure has the prefix for reading. Only
    // that prefix is compared, as the rest depends on the transport.
    auto cut = mr::scan_unresolved_metaobject_gids(store.url("/cut"), {}, store.routing());
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().chain_text().starts_with("Stream read error: ")) << cut.error().chain_text();
    // The query string of a bulk URL can carry a signature, so the error text must not repeat it
    // even when the connection itself fails.
    auto refused = mr::scan_unresolved_metaobject_gids("http://127.0.0.1:1/x?sig=secret", {}, store.routing());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().chain_text().starts_with("Could not fetch bulk URL: ")) << refused.error().chain_text();
    EXPECT_EQ(refused.error().chain_text().find("secret"), std::string::npos);
}

TEST(MetaobjectResolve, DocumentForABatch) {
    // Ids travel as variables and never in the document's text, so the document depends on nothing
    // but the number of ids. Alias mN and variable $idN share a number that starts at 0.
    const std::vector<std::string> two = {gid(1), gid(2)};
    const auto q = mr::build_metaobject_resolve_query(two);
    EXPECT_EQ(q.document,
              "query Resolve($id0: ID!, $id1: ID!) {\n"
              "  m0: metaobject(id: $id0) { displayName handle }\n"
              "  m1: metaobject(id: $id1) { displayName handle }\n"
              "}");
    EXPECT_EQ(json::write(q.variables), R"({"id0":"gid://shopify/Metaobject/1","id1":"gid://shopify/Metaobject/2"})");
}

TEST(MetaobjectResolve, BatchesOfFiftyAndTheLabelRule) {
    DownloadStore store;
    store.on("Resolve", resolve_reply);
    std::vector<std::string> ids;
    // One id more than a full batch, so the lookup has to send 50 and then 1.
    for (int n = 1; n <= 51; ++n) ids.push_back(gid(n));
    auto client = *ShopifyClient::create("test-store", "shpat_x", store.routing());
    qlog::Capture capture;
    auto labels = mr::resolve_metaobject_labels(client, ids);
    ASSERT_TRUE(labels) << labels.error().chain_text();
    const auto bodies = store.graphql_bodies("Resolve");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["variables"].size(), 50u);
    // Numbering starts again in each batch: id 51 goes out as id0, not id50.
    EXPECT_EQ(bodies[1]["variables"], (json::Value{{"id0", gid(51)}}));
    EXPECT_EQ(bodies[1]["query"], "query Resolve($id0: ID!) {\n  m0: metaobject(id: $id0) { displayName handle }\n}");
    // The ids without a metaobject are absent from the map rather than present with an empty
    // label: 51 - 5 = 46.
    EXPECT_EQ(labels->size(), 46u);  // five ids end in 0
    EXPECT_EQ(labels->at(gid(7)), "Label 7");
    EXPECT_EQ(labels->at(gid(15)), "h-15");
    EXPECT_FALSE(labels->contains(gid(20)));
    std::vector<std::string> messages;
    // Filtered by target so that events logged elsewhere during the requests do not matter. The
    // order is fixed: the summary first, then the note about unresolved ids.
    for (const auto& e : capture.events())
        if (e.target == "quillnest_lib::metaobject_resolve") messages.push_back(e.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"JIT metaobject lookup complete",
                                                  "some metaobject gids did not resolve (deleted or no access)"}));
    // An empty list gives an empty map without a request, as the unchanged count of 2 shows.
    EXPECT_TRUE(mr::resolve_metaobject_labels(client, {})->empty());
    EXPECT_EQ(store.graphql_bodies("Resolve").size(), 2u);
}

// One failed batch discards the labels of the batches before it.
TEST(MetaobjectResolve, AFailedBatchFailsTheLookup) {
    DownloadStore store;
    int calls = 0;
    // The first batch is answered in full and later ones get a GraphQL error in an ordinary JSON
    // reply, so the failure has to be read from the body.
    store.on("Resolve", [&](const Request& r) {
        return ++calls == 1 ? resolve_reply(r) : json_reply(R"({"errors":[{"message":"Throttled"}]})");
    });
    std::vector<std::string> ids;
    // 120 ids make batches of 50, 50 and 20. The second fails, and two calls in all mean that it
    // was not tried again and the third was never sent.
    for (int n = 1; n <= 120; ++n) ids.push_back(gid(n));
    auto client = *ShopifyClient::create("test-store", "shpat_x", store.routing());
    auto labels = mr::resolve_metaobject_labels(client, ids);
    ASSERT_FALSE(labels);
    EXPECT_EQ(labels.error().chain_text(), "Shopify GraphQL error: Throttled");
    EXPECT_EQ(calls, 2);
}
