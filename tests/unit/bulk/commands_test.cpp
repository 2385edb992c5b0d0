/*
 * Runs the bulk commands against a scripted HTTPS store and checks what is sent, what is returned
 * and what is logged. Replies are scripted by GraphQL operation name or by path; a command is then
 * called with the store's routing, and the recorded requests are compared with the expected text.
 * Exports submit a query in one step, or in two when both collection kinds are wanted, while
 * imports reserve an upload, send the file and then run the mutation. The last test goes through
 * the dispatcher instead, to cover argument decoding and log spans. A log capture must exist
 * before the call whose events it is to hold.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "bulk/collections.hpp"
#include "bulk/export.hpp"
#include "bulk/operations.hpp"
#include "bulk/staged_import.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "scripted_store.hpp"
#include "support/form_data.hpp"

namespace json = quillnest::json;
namespace qlog = quillnest::log;
namespace operations = quillnest::bulk::operations;
using quillnest::test::Bridge;
using quillnest::test::json_reply;
using quillnest::test::kToken;
using quillnest::test::Reply;
using quillnest::test::Request;
using quillnest::test::ScriptedStore;

namespace {

// Gives success and failure one text form, so a table needs a single expected string. Success is
// the encoded record; failure is the error as displayed, after "error: ".
template <class T>
std::string outcome(const std::expected<T, quillnest::core::error::AppError>& r) {
    return r ? json::encode(*r) : "error: " + r.error().display();
}

std::string dash() { return "\xE2\x80\x94"; }

// A freshly accepted operation as the store returns it. It serves as the reply to several
// submissions, and created_record gives the record it should turn into.
const std::string kNode =
    R"({"id":"gid://shopify/BulkOperation/123","status":"CREATED","errorCode":null,"createdAt":"2026-04-01T10:00:00Z","completedAt":null,"objectCount":"0","type":"QUERY","url":null})";

// The objectCount "0" of kNode does not show up here, because a Created operation has a dash for
// its count. The argument is the displayed word, Export or Import, and not the store's QUERY or
// MUTATION.
std::string created_record(const char* type) {
    return std::string(R"({"id":"gid://shopify/BulkOperation/123","type":")") + type +
           R"(","name":"Bulk Operation #123","status":"Created","count":")" + dash() +
           R"(","createdAt":"2026-04-01T10:00:00Z","resultUrl":null})";
}

// The messages of events recorded at a level, in order.
std::vector<std::string> messages_at(const qlog::Capture& capture, qlog::Level level, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& e : capture.events())
        if (e.level == level && e.target == target) out.push_back(e.message);
    return out;
}

// Compares whole request bodies, so a change of indentation or of member order in a document fails
// here even where the store would accept it.
TEST(Documents, SentByteForByte) {
    ScriptedStore store;
    // The list document has no operation name, so its reply is scripted under the word "query";
    // the others go by their names.
    store.on("query", R"({"data":{"bulkOperations":{"edges":[]}}})");
    store.on("BulkOpCancel", R"({"data":{"bulkOperationCancel":{"bulkOperation":null,"userErrors":[]}}})");
    store.on("BulkOpQuery", R"({"data":{"node":null}})");
    store.on("BulkRun", R"({"data":{"bulkOperationRunQuery":{"bulkOperation":)" + kNode + R"(,"userErrors":[]}}})");
    ASSERT_TRUE(operations::get_bulk_operations(store.routing(), "test-store", kToken));
    ASSERT_TRUE(operations::cancel_bulk_operation(store.routing(), "test-store", kToken, "gid://shopify/BulkOperation/5"));
    ASSERT_TRUE(operations::fetch_bulk_operation_query(store.routing(), "test-store", kToken, "gid://shopify/BulkOperation/5"));
    // No columns and both flags false: the header line then holds the kind alone, as the last body
    // below shows.
    ASSERT_TRUE(quillnest::bulk::export_::start_bulk_export(store.routing(), "test-store", kToken, "{ a }", {}, false,
                                                                false));

    const std::string list =
        "query {\n    bulkOperations(first: 10) {\n        edges {\n            node {\n                id\n"
        "                type\n                status\n                errorCode\n                createdAt\n"
        "                completedAt\n                objectCount\n                url\n                query\n"
        "            }\n        }\n    }\n}";
    const std::string cancel =
        "mutation BulkOpCancel($id: ID!) {\n    bulkOperationCancel(id: $id) {\n        bulkOperation {\n"
        "            id\n            type\n            status\n            errorCode\n            createdAt\n"
        "            completedAt\n            objectCount\n            url\n            query\n        }\n"
        "        userErrors {\n            field\n            message\n        }\n    }\n}";
    const std::string lookup =
        "query BulkOpQuery($id: ID!) {\n    node(id: $id) {\n        ... on BulkOperation { id query }\n    }\n}";
    const std::string run =
        "mutation BulkRun($q: String!) { bulkOperationRunQuery(query: $q, groupObjects: true) { bulkOperation { id "
        "status errorCode createdAt completedAt objectCount type url } userErrors { field message } } }";
    // The lengths guard the expected texts themselves: a slip made both here and in the program
    // would pass the comparison below, but not the count.
    EXPECT_EQ(list.size(), 319u);
    EXPECT_EQ(cancel.size(), 356u);
    EXPECT_EQ(lookup.size(), 99u);
    EXPECT_EQ(run.size(), 200u);

    auto bodies = store.graphql_bodies();
    ASSERT_EQ(bodies.size(), 4u);
    // Requests are recorded in the order of the four calls above, so index 0 is the list, 1 the
    // cancel, 2 the lookup and 3 the export.
    const auto requests = store.requests();
    EXPECT_EQ(requests[0].body, json::write(json::Value{{"query", list}}));  // no variables key
    EXPECT_EQ(requests[1].body, "{\"query\":" + json::quote(cancel) + ",\"variables\":{\"id\":\"gid://shopify/BulkOperation/5\"}}");
    EXPECT_EQ(requests[2].body, "{\"query\":" + json::quote(lookup) + ",\"variables\":{\"id\":\"gid://shopify/BulkOperation/5\"}}");
    // The caller passed "{ a }"; the header line and a newline were put before it inside the
    // variable, and the document around it stays fixed.
    EXPECT_EQ(requests[3].body, "{\"query\":" + json::quote(run) + ",\"variables\":{\"q\":\"# @meta: {\\\"k\\\":\\\"products_export\\\"}\\n{ a }\"}}");
    for (const auto& r : requests) EXPECT_EQ(r.header("x-shopify-access-token"), kToken);
}

TEST(GetBulkOperations, RecordsInEdgeOrderWithTheirJobDescriptions) {
    ScriptedStore store;
    // Five edges give three records. Of the three odd edges in the middle, two are skipped and one
    // yields the bare record with an empty id, so one malformed entry does not fail the list. The
    // last query has no header line, and its record has no meta.
    store.on("query", R"({"data":{"bulkOperations":{"edges":[
        {"node":{"id":"gid://shopify/BulkOperation/2","type":"MUTATION","status":"COMPLETED","objectCount":"3","createdAt":"b","completedAt":"c","url":"https://f/r.jsonl","query":"# @meta: {\"k\":\"products_import\",\"l\":\"phase 2\"}\nmutation M { x }"}},
        {"cursor":"no node"},
        "not an edge",
        {"node":null},
        {"node":{"id":"gid://shopify/BulkOperation/1","status":"RUNNING","createdAt":"a","query":"{ products { edges { node { id } } } }"}}]}}})");
    qlog::Capture capture;
    EXPECT_EQ(outcome(operations::get_bulk_operations(store.routing(), "test-store", kToken)),
              R"([{"id":"gid://shopify/BulkOperation/2","type":"Import","name":"Bulk Operation #2","status":"Completed","count":"3 objects","createdAt":"b","completedAt":"c","resultUrl":"https://f/r.jsonl","meta":{"kind":"products_import","label":"phase 2"}},)"
              R"({"id":"","type":"Export","name":"Bulk Operation #","status":"Completed","count":")" + dash() +
                  R"(","createdAt":"","resultUrl":null},)"
                  R"({"id":"gid://shopify/BulkOperation/1","type":"Export","name":"Bulk Operation #1","status":"Running","count":")" +
                  dash() + R"(","createdAt":"a","resultUrl":null}])");
    bool counted = false;
    // The logged count is that of the records returned, 3, and not of the 5 edges received.
    // std::get also fixes the field's type as an unsigned 64-bit integer.
    for (const auto& e : capture.events())
        if (e.message == "fetched bulk operations") counted = std::get<std::uint64_t>(*e.find("count")) == 3;
    EXPECT_TRUE(counted);
}

// The program's own store checks among the newest ten send the list once
// more, further back; otherwise one request is all.
TEST(GetBulkOperations, ReadsFurtherBackWhenStoreChecksTakeThePlacesOfTheNewest) {
    // The raw strings leave \" and \n as they are written, so they arrive as JSON escapes inside
    // the query member. The kind store_lookup in the header line marks an operation as one of the
    // program's own checks.
    const auto node = [](int n, bool lookup) {
        std::string query = lookup ? R"(# @meta: {\"k\":\"store_lookup\",\"l\":\"Store check before an import\"}\n{ products { edges { node { id } } } })"
                                   : R"(# @meta: {\"k\":\"products_export\"}\n{ products { edges { node { id } } } })";
        return R"({"node":{"id":"gid://shopify/BulkOperation/)" + std::to_string(n) +
               R"(","type":"QUERY","status":"COMPLETED","createdAt":"t","query":")" + query + R"("}})";
    };
    // Ids count down from the newest. page(100, 10, 3) holds 100 to 91, of which 100, 99 and 98
    // are store checks.
    const auto page = [&](int from, int count, int lookups) {
        std::string edges;
        for (int i = 0; i < count; ++i) edges += (i ? "," : "") + node(from - i, i < lookups);
        return R"({"data":{"bulkOperations":{"edges":[)" + edges + "]}}}";
    };
    struct Case {
        int edges, lookups;
        std::size_t requests, listed;
    };
    // The second read needs both conditions: a full page of ten and at least one store check in
    // it. Its fifty entries take the place of the first ten and are not added to them, hence 50
    // and not 60. Store checks stay in the list.
    const Case cases[] = {
        {10, 3, 2, 50},  // three checks among a full page: fifty read
        {10, 0, 1, 10},  // the merchant's own ten
        {7, 3, 1, 7},    // the store has no more
    };
    for (const auto& c : cases) {
        ScriptedStore store;
        store.on("query", page(100, c.edges, c.lookups));
        // Scripted in all three cases, so that an unneeded second read would get an answer and
        // show up in the request count.
        store.on("BulkOpsFurther", page(100, 50, c.lookups));
        auto listed = operations::get_bulk_operations(store.routing(), "test-store", kToken);
        ASSERT_TRUE(listed) << c.edges;
        EXPECT_EQ(store.requests().size(), c.requests) << c.edges << " " << c.lookups;
        EXPECT_EQ(listed->size(), c.listed);
        EXPECT_EQ(listed->front().id, "gid://shopify/BulkOperation/100");
        if (c.requests == 2) {
            const auto further = store.graphql_bodies("BulkOpsFurther");
            ASSERT_EQ(further.size(), 1u);
            // The first page's list, named and fifty long.
            EXPECT_EQ(further[0].at("query"),
                      "query BulkOpsFurther {\n    bulkOperations(first: 50) {\n        edges {\n            node {\n"
                      "                id\n                type\n                status\n                errorCode\n"
                      "                createdAt\n                completedAt\n                objectCount\n"
                      "                url\n                query\n            }\n        }\n    }\n}");
            EXPECT_FALSE(further[0].contains("variables"));
        }
    }
    // A failed read further back fails the listing, as the first would.
    ScriptedStore store;
    // One store check in a full page is enough to start the second read, and its null list then
    // decides the outcome: the ten entries already read are not returned instead.
    store.on("query", page(100, 10, 1));
    store.on("BulkOpsFurther", R"({"data":{"bulkOperations":null}})");
    EXPECT_EQ(outcome(operations::get_bulk_operations(store.routing(), "test-store", kToken)), "error: No bulk operations found");
}

TEST(GetBulkOperations, Failures) {
    ScriptedStore store;
    struct Case {
        std::string reply;
        std::string outcome;
    };
    // An empty edge list is a valid answer for a store without operations. A null list, or edges
    // that are missing or not an array, is an error. Errors beside usable data fail the call as
    // well, so the data is not shown as if it were complete.
    const Case cases[] = {
        {R"({"data":{"bulkOperations":{"edges":[]}}})", "[]"},
        {R"({"data":{"bulkOperations":null}})", "error: No bulk operations found"},
        {R"({"data":{"bulkOperations":{"edges":{}}}})", "error: No bulk operations found"},
        {R"({"data":{"bulkOperations":{}}})", "error: No bulk operations found"},
        {R"({"data":{"bulkOperations":{"edges":[]}},"errors":[{"message":"Throttled"}]})",
         "error: Shopify GraphQL error: Throttled"},
    };
    for (const auto& c : cases) {
        // Scripting the same operation again replaces its reply, which lets one store serve the
        // whole table.
        store.on("query", c.reply);
        qlog::Capture capture;
        EXPECT_EQ(outcome(operations::get_bulk_operations(store.routing(), "test-store", kToken)), c.outcome);
        const auto errors = messages_at(capture, qlog::Level::Error, "quillnest_lib::commands::bulk");
        // The missing list is logged as an error under this target; a GraphQL error is returned
        // without such an event, and success has none.
        EXPECT_EQ(errors.size(), c.outcome == "error: No bulk operations found" ? 1u : 0u) << c.reply;
    }
    const std::size_t sent = store.requests().size();
    // After trimming and removal of the scheme nothing is left of the domain. The request count
    // taken before shows that the call ends without sending anything.
    EXPECT_EQ(outcome(operations::get_bulk_operations(store.routing(), " https:// ", kToken)),
              "error: Store domain cannot be empty.");
    EXPECT_EQ(store.requests().size(), sent);
}

// User errors are looked at before the operation, so a reply with both is a refusal.
TEST(CancelBulkOperation, UserErrorsFirstThenTheOperation) {
    ScriptedStore store;
    struct Case {
        std::string data;
        std::string outcome;
        const char* event;
    };
    // Messages are joined with "; ", and entries without a text message add nothing, which leaves
    // "Cancel rejected: " with an empty end. A userErrors member that is not a list counts as no
    // errors. An operation that is null still gives the bare record, while one that is absent is
    // an error, and a missing bulkOperationCancel has a message of its own.
    const Case cases[] = {
        {R"({"bulkOperationCancel":{"bulkOperation":{"id":"gid://shopify/BulkOperation/5","status":"CANCELING","url":"https://u"},"userErrors":[]}})",
         R"({"id":"gid://shopify/BulkOperation/5","type":"Export","name":"Bulk Operation #5","status":"Cancelled","count":")" +
             dash() + R"(","createdAt":"","resultUrl":null})",
         "bulk operation cancelled"},
        {R"({"bulkOperationCancel":{"bulkOperation":{"id":"x"},"userErrors":[{"message":"Already done"},{"field":["id"],"message":"Second"}]}})",
         "error: Cancel rejected: Already done; Second", "bulkOperationCancel returned userErrors"},
        {R"({"bulkOperationCancel":{"userErrors":[{"field":null},{"message":1}]}})", "error: Cancel rejected: ",
         "bulkOperationCancel returned userErrors"},
        {R"({"bulkOperationCancel":{"bulkOperation":null,"userErrors":"odd"}})",
         R"({"id":"","type":"Export","name":"Bulk Operation #","status":"Completed","count":")" + dash() +
             R"(","createdAt":"","resultUrl":null})",
         "bulk operation cancelled"},
        {R"({"bulkOperationCancel":null})", "error: Cancel succeeded but no operation returned",
         "missing bulkOperationCancel.bulkOperation in response"},
        {R"({"bulkOperationCancel":{"userErrors":[]}})", "error: Cancel succeeded but no operation returned",
         "missing bulkOperationCancel.bulkOperation in response"},
        {R"({})", "error: Unexpected response from bulkOperationCancel", "missing bulkOperationCancel in response"},
    };
    for (const auto& c : cases) {
        store.on("BulkOpCancel", R"({"data":)" + c.data + "}");
        qlog::Capture capture;
        EXPECT_EQ(outcome(operations::cancel_bulk_operation(store.routing(), "test-store", kToken, "")), c.outcome);
        std::vector<std::string> own;
        for (const auto& e : capture.events())
            if (e.target == "quillnest_lib::commands::bulk") own.push_back(e.message);
        // The whole list is compared, so exactly one event per call may appear under this target,
        // at whatever level.
        EXPECT_EQ(own, std::vector<std::string>{c.event}) << c.data;
    }
    // The empty id is passed on to the store unchanged.
    EXPECT_EQ(json::write(store.graphql_bodies().back()["variables"]), R"({"id":""})");
}

// Three outcomes have to stay apart: a text, an operation without one, and a reply without the
// node member. A null node belongs to the second group and is not an error.
TEST(FetchBulkOperationQuery, TextOrNothingOrNotFound) {
    ScriptedStore store;
    const std::string text = "# @meta: {\"k\":\"products_export\",\"c\":[\"title\"]}\n{ products { edges { node { id } } } }";
    struct Case {
        std::string data;
        std::string outcome;
    };
    const Case cases[] = {
        {R"({"node":{"id":"g","query":)" + json::quote(text) + "}}", json::quote(text)},
        {R"({"node":null})", "null"},
        {R"({"node":{}})", "null"},
        {R"({"node":{"id":"g","query":""}})", "null"},
        {R"({"node":{"id":"g","query":null}})", "null"},
        {R"({})", "error: Bulk operation not found"},
    };
    for (const auto& c : cases) {
        store.on("BulkOpQuery", R"({"data":)" + c.data + "}");
        qlog::Capture capture;
        auto r = operations::fetch_bulk_operation_query(store.routing(), "test-store", kToken, "gid://shopify/BulkOperation/1");
        // The result is an optional inside an expected. An empty optional is written as the bare
        // word null, which cannot be mixed up with a text, since texts are quoted.
        EXPECT_EQ(r ? (*r ? json::quote(**r) : "null") : "error: " + r.error().display(), c.outcome);
        bool spanned = false, missing = false;
        for (const auto& e : capture.events()) {
            // The span must be the outermost one of some event during the call. A call that logs
            // nothing would therefore fail this check.
            spanned = spanned || (!e.spans.empty() && e.spans.front() == "fetch_bulk_operation_query");
            missing = missing || e.message == "missing node in bulk-op query response";
        }
        EXPECT_TRUE(spanned);
        EXPECT_EQ(missing, c.data == "{}");
    }
}

TEST(StartBulkExport, HeaderLineAndSubmissionOutcomes) {
    ScriptedStore store;
    const std::string ok = R"({"data":{"bulkOperationRunQuery":{"bulkOperation":)" + kNode + R"(,"userErrors":[]}}})";
    store.on("BulkRun", ok);
    qlog::Capture capture;
    // Leading whitespace of the query goes, so that it starts right below the header line, but the
    // newline at its end stays. The repeated "title" is kept in the header: this command does not
    // normalize the columns.
    EXPECT_EQ(outcome(quillnest::bulk::export_::start_bulk_export(
                  store.routing(), "test-store", kToken, "\n  { products { edges { node { id title } } } }\n",
                  {"title", "say \"hi\"", "title"}, true, true)),
              created_record("Export"));
    EXPECT_EQ(store.graphql_bodies().back()["variables"]["q"],
              "# @meta: {\"k\":\"products_export\",\"c\":[\"title\",\"say \\\"hi\\\"\",\"title\"],\"v\":true,\"h\":true}\n"
              "{ products { edges { node { id title } } } }\n");
    EXPECT_EQ(messages_at(capture, qlog::Level::Info, "quillnest_lib::commands::export"),
              (std::vector<std::string>{"submitting bulkOperationRunQuery", "bulk export queued"}));

    struct Case {
        std::string reply;
        std::string outcome;
    };
    // Columns in the decoding messages are counted over the whole reply. In the third case the
    // inner object closes at character 55, and in the fourth the null ends at 37: 8 characters up
    // to the data object, 25 up to the value, and 4 for null. That message also wins over the
    // errors beside it, which are reported when data itself is null.
    const Case cases[] = {
        {R"({"data":{"bulkOperationRunQuery":{"bulkOperation":)" + kNode +
             R"(,"userErrors":[{"field":["query"],"message":"Invalid query"}]}}})",
         "error: Bulk export rejected: Invalid query"},
        {R"({"data":{"bulkOperationRunQuery":{"bulkOperation":null,"userErrors":[]}}})",
         "error: bulkOperationRunQuery returned no bulkOperation"},
        {R"({"data":{"bulkOperationRunQuery":{"bulkOperation":null}}})",
         "error: Failed to parse GraphQL response: missing field `userErrors` at line 1 column 55"},
        {R"({"data":{"bulkOperationRunQuery":null},"errors":[{"message":"boom"}]})",
         "error: Failed to parse GraphQL response: invalid type: null, expected struct RunBulkResult at line 1 "
         "column 37"},
        {R"({"data":null,"errors":[{"message":"boom"}]})", "error: Shopify GraphQL error: boom"},
    };
    for (const auto& c : cases) {
        store.on("BulkRun", c.reply);
        qlog::Capture each;
        EXPECT_EQ(outcome(quillnest::bulk::export_::start_bulk_export(store.routing(), "test-store", kToken, "",
                                                                         {}, false, false)),
                  c.outcome);
        const auto errors = messages_at(each, qlog::Level::Error, "quillnest_lib::commands::export");
        // A refusal by user errors is the one outcome here that is logged as an error under this
        // target; the others are just returned.
        EXPECT_EQ(errors, c.outcome == "error: Bulk export rejected: Invalid query"
                              ? std::vector<std::string>{"bulk export rejected by Shopify"}
                              : std::vector<std::string>{});
    }
    // The header line of an empty query stands alone.
    EXPECT_EQ(store.graphql_bodies().back()["variables"]["q"], "# @meta: {\"k\":\"products_export\"}\n");

    // Two columns the download would read from one selection never reach the store.
    const std::size_t sent = store.requests().size();
    // Both columns give the alias mf_a_b_c, so a downloaded line could not tell which of them a
    // value belongs to.
    EXPECT_EQ(outcome(quillnest::bulk::export_::start_bulk_export(
                  store.routing(), "test-store", kToken, "{ a }", {"metafields.a.b_c", "metafields.a_b.c"}, false, false)),
              "error: The columns \"metafields.a.b_c\" and \"metafields.a_b.c\" would both be read from the metafield "
              "alias mf_a_b_c; export only one of them.");
    EXPECT_EQ(store.requests().size(), sent);
}

TEST(StartBulkCollectionExport, QueryUnderItsHeaderLine) {
    ScriptedStore store;
    store.on("BulkRun", R"({"data":{"bulkOperationRunQuery":{"bulkOperation":)" + kNode + R"(,"userErrors":[]}}})");
    qlog::Capture capture;
    EXPECT_EQ(outcome(quillnest::bulk::collections::start_bulk_collection_export(
                  store.routing(), "test-store", kToken, true, {"title", "metafields.custom.season", "title"}, "custom",
                  " title:\"Summer\" ")),
              created_record("Export"));
    // The header lists the normalized columns: "title" once, then the four appended ones. "rt"
    // stands beside the kind, and "h" appears because the flag is true. The custom kind needs no
    // second submission, so the products are selected in this same query.
    EXPECT_EQ(store.graphql_bodies().back()["variables"]["q"],
              "# @meta: {\"k\":\"collections_export\",\"rt\":\"COLLECTION\",\"c\":[\"title\",\"metafields.custom."
              "season\",\"handle\",\"type\",\"rules\",\"products\"],\"h\":true}\n"
              "{ collections(query: \"collection_type:custom AND (title:\\\"Summer\\\")\") { edges { node { id handle "
              "title ruleSet { appliedDisjunctively rules { column relation condition conditionObject { ... on "
              "CollectionRuleMetafieldCondition { metafieldDefinition { namespace key } } } } } products { edges { "
              "node { id handle } } } mf_custom_season: metafield(namespace: \"custom\", key: \"season\") { value "
              "type } } } } }");
    EXPECT_EQ(messages_at(capture, qlog::Level::Info, "quillnest_lib::commands::collections"),
              (std::vector<std::string>{"submitting collections bulkOperationRunQuery", "collection bulk export queued"}));

    // The reply holds an operation as well as errors, and the errors decide. Their two messages
    // are joined with "; ".
    store.on("BulkRun", R"({"data":{"bulkOperationRunQuery":{"bulkOperation":)" + kNode +
                            R"(,"userErrors":[{"message":"a"},{"message":"b"}]}}})");
    EXPECT_EQ(outcome(quillnest::bulk::collections::start_bulk_collection_export(store.routing(), "test-store",
                                                                                    kToken, false, {}, "smart", "")),
              "error: Collection export rejected: a; b");
    // The first 116 characters take in the header line and the start of the query. With the flag
    // false, "h" is left out and not written as false.
    EXPECT_EQ(store.graphql_bodies().back()["variables"]["q"].get<std::string>().substr(0, 116),
              "# @meta: {\"k\":\"collections_export\",\"rt\":\"COLLECTION\",\"c\":[\"handle\",\"type\",\"rules\",\"products\"]}\n"
              "{ collections(query: ");

    const std::size_t sent = store.requests().size();
    // The quote in the key makes the column unusable, and the unchanged request count below shows
    // that the refusal comes before any submission.
    EXPECT_EQ(outcome(quillnest::bulk::collections::start_bulk_collection_export(
                  store.routing(), "test-store", kToken, false, {"metafields.x.a\"b"}, "both", "")),
              "error: Cannot export the column \"metafields.x.a\\\"b\": a metafield namespace and key may hold only "
              "ASCII letters, digits, \"_\" and \"-\".");
    EXPECT_EQ(store.requests().size(), sent);
}

// Both kinds: the custom collections' members are submitted first, as one
// of the program's own reads, and the export's header names them; a
// refused export cancels them, a refused members' query sends nothing more.
TEST(StartBulkCollectionExport, BothKindsSubmitTheMembersFirstAndCancelThemWhenTheExportIsRefused) {
    const auto node = [](int n) {
        return R"({"id":"gid://shopify/BulkOperation/)" + std::to_string(n) +
               R"(","status":"CREATED","createdAt":"2026-04-01T10:00:00Z","type":"QUERY","url":null})";
    };
    // The answer a store gives when another bulk query is still running. The cases use it for
    // either submission, to see how far the command had got.
    const std::string refused = R"({"data":{"bulkOperationRunQuery":{"bulkOperation":null,"userErrors":[{"message":"A bulk query operation for this app and shop is already in progress."}]}}})";
    struct Case {
        const char* name;
        std::vector<std::string> replies;  // to the submissions, in turn
        std::string outcome;
        std::size_t submissions, cancels;
    };
    // A members query that is refused, or accepted without an id, ends the command after one
    // submission: without an id the export's header could not name the other part. When the export
    // is refused after the members were accepted, the command returns the export's error and
    // cancels the members once.
    const Case cases[] = {
        {"both accepted",
         {R"({"data":{"bulkOperationRunQuery":{"bulkOperation":)" + node(7) + R"(,"userErrors":[]}}})",
          R"({"data":{"bulkOperationRunQuery":{"bulkOperation":)" + node(8) + R"(,"userErrors":[]}}})"},
         R"({"id":"gid://shopify/BulkOperation/8","type":"Export","name":"Bulk Operation #8","status":"Created","count":")" +
             dash() + R"(","createdAt":"2026-04-01T10:00:00Z","resultUrl":null})",
         2, 0},
        {"export refused",
         {R"({"data":{"bulkOperationRunQuery":{"bulkOperation":)" + node(7) + R"(,"userErrors":[]}}})", refused},
         "error: Collection export rejected: A bulk query operation for this app and shop is already in progress.", 2, 1},
        {"members refused", {refused}, "error: Collection export rejected: A bulk query operation for this app and shop is already in progress.", 1, 0},
        {"members without an id",
         {R"({"data":{"bulkOperationRunQuery":{"bulkOperation":{"status":"CREATED"},"userErrors":[]}}})"},
         "error: Collection export rejected: the store gave the members' bulk query no operation id", 1, 0},
    };
    for (const auto& c : cases) {
        ScriptedStore store;
        // The counter is shared with the handler because a lambda's own copies cannot be changed
        // in a call that is not mutable. The handler refers to the case itself, which outlives the
        // store made in this loop.
        auto turn = std::make_shared<std::size_t>(0);
        store.on("BulkRun", [&c, turn](const Request&) {
            const std::size_t at = (*turn)++;
            // A submission beyond the scripted ones repeats the last reply, so an unexpected extra
            // request shows up in the count below and not as a read past the end.
            return json_reply(at < c.replies.size() ? c.replies[at] : c.replies.back());
        });
        store.on("BulkOpCancel", R"({"data":{"bulkOperationCancel":{"bulkOperation":)" + node(7) + R"(,"userErrors":[]}}})");
        EXPECT_EQ(outcome(quillnest::bulk::collections::start_bulk_collection_export(
                      store.routing(), "test-store", kToken, true, {"title"}, "both", " title:a OR title:b")),
                  c.outcome)
            << c.name;
        // Checked with ASSERT, because the lines below index into the list.
        const auto runs = store.graphql_bodies("BulkRun");
        ASSERT_EQ(runs.size(), c.submissions) << c.name;
        // In all four cases the members query goes first, marked with the program's own kind
        // store_lookup. The user's OR filter is in parentheses, bound to the custom kind.
        EXPECT_EQ(runs[0]["variables"]["q"],
                  "# @meta: {\"k\":\"store_lookup\",\"l\":\"Members of a collections export\"}\n"
                  "{ collections(query: \"collection_type:custom AND (title:a OR title:b)\") { edges { node { id products "
                  "{ edges { node { id handle } } } } } } }")
            << c.name;
        if (c.submissions == 2) {
            // The collections query covers both kinds, so it carries the user's filter without a
            // kind term. It selects no products, although the header still lists that column; the
            // @members line says which operation holds them. Id 7 comes from the reply to the
            // first submission.
            EXPECT_EQ(runs[1]["variables"]["q"],
                      "# @meta: {\"k\":\"collections_export\",\"rt\":\"COLLECTION\",\"c\":[\"title\",\"handle\",\"type\","
                      "\"rules\",\"products\"],\"h\":true}\n"
                      "# @members: gid://shopify/BulkOperation/7\n"
                      "{ collections(query: \"title:a OR title:b\") { edges { node { id handle title ruleSet { "
                      "appliedDisjunctively rules { column relation condition conditionObject { ... on "
                      "CollectionRuleMetafieldCondition { metafieldDefinition { namespace key } } } } } } } } }")
                << c.name;
        }
        const auto cancels = store.graphql_bodies("BulkOpCancel");
        ASSERT_EQ(cancels.size(), c.cancels) << c.name;
        if (c.cancels) {
            // The cancelled id is that of the accepted members query, 7; the refused export has no
            // id to cancel.
            EXPECT_EQ(json::write(cancels[0]["variables"]), R"({"id":"gid://shopify/BulkOperation/7"})");
        }
    }
}

// A finished export whose members part is listed and not finished well is
// not done: running while the part runs, failed or expired with it, and
// never offered for download until both parts are.
TEST(GetBulkOperations, AnExportInTwoPartsIsDoneWhenBothAre) {
    // Builds an operation as it looks after reading: a running one has a dash and no completion
    // time, others have both a count and a time. That gives join_parts something to take away when
    // a finished export has to wait.
    const auto op = [](std::string id, std::string status, bool url) {
        operations::BulkOperation o;
        o.id = std::move(id);
        o.type = "Export";
        o.status = std::move(status);
        o.count = o.status == "Running" ? dash() : "4 objects";
        if (o.status != "Running") o.completed_at = "c";
        if (url) o.result_url = "https://f/r.jsonl";
        return o;
    };
    struct Case {
        std::string main, part;  // status words; no part: not listed
        std::string status;
        bool url;
    };
    // A finished export takes over the state of its part: Running and Created both give Running,
    // Cancelled gives Failed, Expired stays Expired. An export that is not finished keeps its own
    // word whatever the part says, as with Running beside Failed. If the part is not listed, the
    // export stands as it is.
    const Case cases[] = {
        {"Completed", "Completed", "Completed", true}, {"Completed", "Running", "Running", false},
        {"Completed", "Created", "Running", false},    {"Completed", "Failed", "Failed", false},
        {"Completed", "Cancelled", "Failed", false},   {"Completed", "Expired", "Expired", false},
        {"Running", "Failed", "Running", false},       {"Failed", "Completed", "Failed", false},
        {"Completed", "", "Completed", true},
    };
    for (const auto& c : cases) {
        std::vector<operations::BulkOperation> ops{op("gid://shopify/BulkOperation/8", c.main, c.main == "Completed")};
        // The two vectors run in parallel: entry i of parts is the id of the members part that
        // ops[i] names, or nothing. Whenever an operation is added, an entry has to be added here
        // too.
        std::vector<std::optional<std::string>> parts{"gid://shopify/BulkOperation/7"};
        if (!c.part.empty()) {
            ops.push_back(op("gid://shopify/BulkOperation/7", c.part, c.part == "Completed"));
            parts.push_back(std::nullopt);
        }
        operations::join_parts(ops, parts);
        EXPECT_EQ(ops[0].status, c.status) << c.main << " " << c.part;
        EXPECT_EQ(ops[0].result_url.has_value(), c.url) << c.main << " " << c.part;
        // An export held back to Running must also look like a running one, so its count and
        // completion time are cleared, not just its status.
        if (c.status == "Running") {
            EXPECT_EQ(ops[0].count, dash());
            EXPECT_FALSE(ops[0].completed_at);
        }
        // The part's own entry keeps its status; the change goes from the part to the export and
        // not the other way.
        if (!c.part.empty()) {
            EXPECT_EQ(ops[1].status, c.part);
        }
    }
}

// Cancelling an export in two parts cancels its members part as well.
TEST(CancelBulkOperation, AnExportsMembersPartGoesWithIt) {
    ScriptedStore store;
    // The answer depends on which id the request names. The reply for 8 returns the query with its
    // @members line, and that text is where the id of the second cancellation can be read; the
    // reply for 7 names no further part, so the chain ends there.
    store.on("BulkOpCancel", [](const Request& r) {
        const bool main = r.body.find("BulkOperation/8") != std::string::npos;
        const std::string query = main ? R"(# @meta: {\"k\":\"collections_export\"}\n# @members: gid://shopify/BulkOperation/7\n{ a })"
                                       : R"(# @meta: {\"k\":\"store_lookup\"}\n{ a })";
        return json_reply(R"({"data":{"bulkOperationCancel":{"bulkOperation":{"id":"gid://shopify/BulkOperation/)" +
                          std::string(main ? "8" : "7") + R"(","status":"CANCELING","query":")" + query +
                          R"("},"userErrors":[]}}})");
    });
    auto cancelled = operations::cancel_bulk_operation(store.routing(), "test-store", kToken, "gid://shopify/BulkOperation/8");
    ASSERT_TRUE(cancelled) << cancelled.error().display();
    // The caller gets the operation it asked to cancel, not the part that went with it.
    EXPECT_EQ(cancelled->id, "gid://shopify/BulkOperation/8");
    std::vector<std::string> ids;
    for (const auto& b : store.graphql_bodies("BulkOpCancel")) ids.push_back(b["variables"]["id"]);
    // The order matters: the export is cancelled first, since the id of its part is learned from
    // that reply.
    EXPECT_EQ(ids, (std::vector<std::string>{"gid://shopify/BulkOperation/8", "gid://shopify/BulkOperation/7"}));
}

// The store's side of an import: the reservation, the upload target and the mutation.
struct ImportStore {
    // upload_url has to be set before targets(), which copies it into the scripted reservation.
    // Two parameters are called "key", to show that the first one becomes the staged path while
    // both are sent along.
    ImportStore() {
        upload_url = store.url("/upload?X-Goog-Signature=sig-secret&X-Goog-Credential=cred");
        targets(R"([{"name":"a","value":"1"},{"name":"key","value":"tmp/123/import.jsonl"},{"name":"policy","value":"policy-secret"},{"name":"key","value":"second"}])");
        // The handler reads the status and body when a request arrives, so a test may change them
        // after construction. It holds a pointer to this object, which must therefore not be
        // copied or moved.
        store.on_path("/upload", [this](const Request&) { return Reply(upload_status, upload_body); });
        store.on("BulkRunMutation", R"({"data":{"bulkOperationRunMutation":{"bulkOperation":)" + mutation_node() +
                                        R"(,"userErrors":[]}}})");
    }
    static std::string mutation_node() {
        return R"({"id":"gid://shopify/BulkOperation/123","status":"CREATED","errorCode":null,"createdAt":"2026-04-01T10:00:00Z","completedAt":null,"objectCount":"0","type":"MUTATION","url":null})";
    }
    // Scripts the reservation anew from the current upload_url and resource_url; a test that
    // changes either must call this again. The second target in the reply leads elsewhere, so
    // using any but the first would show as a missing upload.
    void targets(const std::string& parameters, const std::string& user_errors = "[]") {
        store.on("StagedUpload", R"({"data":{"stagedUploadsCreate":{"stagedTargets":[{"url":)" + json::quote(upload_url) +
                                     R"(,"resourceUrl":)" + resource_url + R"(,"parameters":)" + parameters +
                                     R"(},{"url":"https://elsewhere/","resourceUrl":"x","parameters":[]}],"userErrors":)" +
                                     user_errors + "}}}");
    }
    // The default mutation starts with whitespace, which makes it visible whether the text was
    // trimmed under a header line or sent as received.
    std::string run(const std::string& jsonl = "{\"input\":{\"title\":\"A\"}}\n",
                    std::optional<quillnest::bulk::job_meta::JobMeta> meta = std::nullopt,
                    const std::string& mutation = "\n  mutation BulkProductSet($input: ProductSetInput!) { x }") {
        auto routing = store.routing();
        // The routing returned by the store is changed in a local variable, so the limit applies
        // to this run.
        routing.stall_limit = stall_limit;
        return outcome(quillnest::bulk::staged_import::start_bulk_import(routing, "test-store", kToken, mutation, jsonl,
                                                                       meta));
    }
    // Picks out the file uploads, which go to a path of their own and are not among the GraphQL
    // bodies.
    std::vector<Request> uploads() const {
        std::vector<Request> out;
        for (const auto& r : store.requests())
            if (r.target.starts_with("/upload")) out.push_back(r);
        return out;
    }
    ScriptedStore store;
    std::string upload_url;
    // Holds JSON text with its quotes, not a plain string, so that a test can set it to null.
    std::string resource_url = R"("https://storage/tmp/123?sig=r")";
    int upload_status = 204;
    std::string upload_body;
    std::chrono::seconds stall_limit{120};
};

// Follows one import from the reservation to the queued mutation and checks what each of the three
// requests carries, and that no secret of theirs is logged.
TEST(StartBulkImport, StagesTheInputThenRunsTheMutation) {
    ImportStore s;
    // Captures from the trace level up, because the check for secrets at the end has to cover the
    // raw replies that are logged at that level.
    qlog::Capture capture(qlog::Filter::parse("trace").value());
    quillnest::bulk::job_meta::JobMeta meta;
    meta.kind = "products_import";
    EXPECT_EQ(s.run("{\"input\":{\"title\":\"A\"}}\n", meta), created_record("Import"));

    // Two GraphQL requests: the reservation comes first and the mutation last, with the upload
    // between them.
    auto bodies = s.store.graphql_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["query"].get<std::string>().size(), 184u);
    EXPECT_EQ(bodies[0]["query"],
              "mutation StagedUpload($input: [StagedUploadInput!]!) { stagedUploadsCreate(input: $input) { "
              "stagedTargets { url resourceUrl parameters { name value } } userErrors { field message } } }");
    // Compares the raw end of the body from the variables on, so the order of members is checked
    // too, which a parsed comparison might not show.
    EXPECT_EQ(s.store.requests()[0].body.substr(s.store.requests()[0].body.find(",\"variables\"")),
              R"(,"variables":{"input":[{"filename":"import.jsonl","httpMethod":"POST","mimeType":"text/jsonl","resource":"BULK_MUTATION_VARIABLES"}]}})");
    const std::string run_mutation =
        "mutation BulkRunMutation($mutation: String!, $path: String!) { bulkOperationRunMutation(mutation: $mutation, "
        "stagedUploadPath: $path) { bulkOperation { id status errorCode createdAt completedAt objectCount type url } "
        "userErrors { field message } } }";
    EXPECT_EQ(run_mutation.size(), 249u);
    EXPECT_EQ(bodies[1]["query"], run_mutation);
    // The header line is put before the mutation, whose leading newline and spaces are gone. The
    // path is the value of the first "key" parameter; the later one, "second", is ignored for
    // this.
    EXPECT_EQ(s.store.requests().back().body.substr(s.store.requests().back().body.find(",\"variables\"")),
              ",\"variables\":{\"mutation\":\"# @meta: {\\\"k\\\":\\\"products_import\\\"}\\nmutation "
              "BulkProductSet($input: ProductSetInput!) { x }\",\"path\":\"tmp/123/import.jsonl\"}}");

    // The upload: every parameter in order (both keys too), then the file; no token.
    auto uploads = s.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, "POST");
    EXPECT_EQ(uploads[0].target, "/upload?X-Goog-Signature=sig-secret&X-Goog-Credential=cred");
    // The upload address carries its own signature and may belong to another host, so the store's
    // access token must not go with it.
    EXPECT_FALSE(uploads[0].header("x-shopify-access-token"));
    EXPECT_FALSE(uploads[0].header("user-agent"));
    auto form = quillnest::test::parse_form_data(uploads[0]);
    ASSERT_EQ(form.size(), 5u);
    // The file has to be the last part: form uploads to object storage read the fields before it
    // and may ignore what follows. Both "key" fields are sent, in the order received.
    const char* names[] = {"a", "key", "policy", "key", "file"};
    const char* values[] = {"1", "tmp/123/import.jsonl", "policy-secret", "second", "{\"input\":{\"title\":\"A\"}}\n"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(form[i].name, names[i]);
        EXPECT_EQ(form[i].data, values[i]);
        // Only the fifth part, index 4, has a file name; the parameters are plain fields.
        EXPECT_EQ(form[i].file_name.has_value(), i == 4);
    }
    EXPECT_EQ(form[4].file_name, "import.jsonl");
    EXPECT_EQ(form[4].content_type, "text/jsonl");

    EXPECT_EQ(messages_at(capture, qlog::Level::Info, "quillnest_lib::commands::import"),
              (std::vector<std::string>{"staged upload reserved", "JSONL uploaded", "bulk import queued"}));
    for (const auto& e : capture.events()) {
        if (e.message == "staged upload reserved") {
            // Both addresses are logged up to the question mark, so the signature and credential
            // in the query string are cut off while the host and path stay useful.
            EXPECT_EQ(std::get<std::string>(*e.find("url")), s.store.url("/upload"));
            EXPECT_EQ(std::get<std::string>(*e.find("resource_url")), "https://storage/tmp/123");
        }
        if (e.message == "JSONL uploaded") {
            EXPECT_EQ(std::get<qlog::Display>(*e.find("upload_status")).text, "204 No Content");
            EXPECT_EQ(std::get<std::string>(*e.find("staged_path")), "tmp/123/import.jsonl");
        }
    }
    // No secret reaches a log line, the raw replies included.
    const std::string text = capture.text();
    // Searches the whole captured text, span fields included, for the token and for parts of the
    // addresses and of the policy parameter.
    for (const char* secret : {kToken, "sig-secret", "cred", "policy-secret", "sig=r"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// A THROTTLED answer means the store did not run the request: each step of
// an export and of an import waits it out and asks again, once, and goes on.
TEST(BulkSubmissions, EachStepWaitsOutAThrottledAnswer) {
    // The numbers keep the wait short: a cost of 10 with nothing available is restored at 100 a
    // second in a tenth of a second.
    const std::string throttled =
        R"({"errors":[{"message":"Throttled","extensions":{"code":"THROTTLED"}}],"extensions":{"cost":{)"
        R"("requestedQueryCost":10,"throttleStatus":{"maximumAvailable":2000,"currentlyAvailable":0,"restoreRate":100}}}})";
    // Answers the operation with `reply`, the first time THROTTLED.
    auto once_refused = [&](ScriptedStore& store, const std::string& operation, std::string reply) {
        // The flag is shared with the handler, which has to remember between calls that it has
        // refused once. From the second request on, the real reply is given.
        auto refused = std::make_shared<bool>(false);
        store.on(operation, [throttled, reply = std::move(reply), refused](const Request&) {
            if (*refused) return json_reply(reply);
            *refused = true;
            return json_reply(throttled);
        });
    };
    // Counts requests by operation name and not by body, so a repeated request is counted again.
    auto asked = [](const ScriptedStore& store, const std::string& operation) {
        int n = 0;
        for (const auto& r : store.requests())
            if (quillnest::test::operation_name(r) == operation) ++n;
        return n;
    };

    ScriptedStore exports;
    once_refused(exports, "BulkRun", R"({"data":{"bulkOperationRunQuery":{"bulkOperation":)" + kNode + R"(,"userErrors":[]}}})");
    EXPECT_EQ(outcome(quillnest::bulk::export_::start_bulk_export(exports.routing(), "test-store", kToken, "{ a }", {},
                                                                     false, false)),
              created_record("Export"));
    // One refused request and one repeat; more would mean that the answer to the repeat was not
    // accepted.
    EXPECT_EQ(asked(exports, "BulkRun"), 2);

    ImportStore fresh;
    once_refused(fresh.store, "BulkRunMutation",
                 R"({"data":{"bulkOperationRunMutation":{"bulkOperation":)" + ImportStore::mutation_node() +
                     R"(,"userErrors":[]}}})");
    EXPECT_EQ(fresh.run(), created_record("Import"));
    // Just the refused step is repeated. The reservation made before it is still good, so neither
    // it nor the upload is done again.
    EXPECT_EQ(asked(fresh.store, "StagedUpload"), 1);
    EXPECT_EQ(asked(fresh.store, "BulkRunMutation"), 2);
    EXPECT_EQ(fresh.uploads().size(), 1u);  // the input is uploaded once
}

// Walks through the import's failures step by step. The uploads and submitted columns say how far
// it may get: a failed reservation uploads nothing, and a failed upload runs no mutation.
TEST(StartBulkImport, EachStepStopsTheRest) {
    const std::string no_key =
        "error: stagedUploadsCreate target had no `key` parameter \xE2\x80\x94 cannot derive stagedUploadPath";
    // The 7 is the length of "error: ". The remaining 84 are bytes, with the dash counting as
    // three.
    EXPECT_EQ(no_key.size() - 7, 84u);
    struct Case {
        const char* parameters;
        const char* user_errors;
        int upload_status;
        const char* upload_body;
        std::string mutation_reply;  // empty: the scripted success
        std::string outcome;
        std::size_t uploads;
        bool submitted;
    };
    const std::string ok_node = ImportStore::mutation_node();
    // The parameter name must match exactly: neither "Key" nor " key" will do. An empty value is
    // accepted as a path. Upload statuses 200, 201 and 204 all count as success, and the body is
    // then ignored, while for 403 it becomes part of the message. In the decoding error, the null
    // ends at character 40: 8 up to the data object, 28 up to the value, and 4 for null.
    const Case cases[] = {
        {R"([{"name":"Key","value":"a"},{"name":" key","value":"b"}])", "[]", 204, "", "", no_key, 0, false},
        {"[]", "[]", 204, "", "", no_key, 0, false},
        {R"([{"name":"key","value":"p"}])", R"([{"message":"Bad input"},{"field":["x"],"message":"Too big"}])", 204, "",
         "", "error: Staged upload rejected: Bad input; Too big", 0, false},
        {R"([{"name":"key","value":"p"}])", "[]", 403, "<Error>AccessDenied</Error>", "",
         "error: Upload returned HTTP 403 Forbidden: <Error>AccessDenied</Error>", 1, false},
        {R"([{"name":"key","value":"p"}])", "[]", 201, "ignored", "", created_record("Import"), 1, true},
        {R"([{"name":"key","value":""}])", "[]", 200, "", "", created_record("Import"), 1, true},
        {R"([{"name":"key","value":"p"}])", "[]", 204, "",
         R"({"data":{"bulkOperationRunMutation":{"bulkOperation":)" + ok_node +
             R"(,"userErrors":[{"field":null,"message":"One"},{"field":["m"],"message":"Two"}]}}})",
         "error: Bulk import rejected: One; Two", 1, true},
        {R"([{"name":"key","value":"p"}])", "[]", 204, "",
         R"({"data":{"bulkOperationRunMutation":{"bulkOperation":null,"userErrors":[]}}})",
         "error: bulkOperationRunMutation returned no bulkOperation", 1, true},
        {R"([{"name":"key","value":"p"}])", "[]", 204, "",
         R"({"data":{"bulkOperationRunMutation":null},"errors":[{"message":"x"}]})",
         "error: Failed to parse GraphQL response: invalid type: null, expected struct RunMutationResult at line 1 "
         "column 40",
         1, true},
        {R"([{"name":"key","value":"p"}])", "[]", 204, "", R"({"errors":[{"message":"A"},{"message":"B"}]})",
         "error: Shopify GraphQL error: A, B", 1, true},
    };
    for (const auto& c : cases) {
        // A fresh store for each case, so that the counts below start from zero.
        ImportStore s;
        s.targets(c.parameters, c.user_errors);
        s.upload_status = c.upload_status;
        s.upload_body = c.upload_body;
        if (!c.mutation_reply.empty()) s.store.on("BulkRunMutation", c.mutation_reply);
        qlog::Capture capture;
        // The input is empty here, and an empty file is still uploaded where the reservation
        // succeeds.
        EXPECT_EQ(s.run(""), c.outcome) << c.parameters << c.user_errors;
        EXPECT_EQ(s.uploads().size(), c.uploads) << c.outcome;
        // The reservation is sent in each case, so one GraphQL request means that the mutation was
        // held back.
        EXPECT_EQ(s.store.graphql_bodies().size(), c.submitted ? 2u : 1u) << c.outcome;
        for (const auto& e : capture.events()) {
            // The 403 case is the one to log this event; it carries the status with its reason
            // phrase and the body the target returned.
            if (e.message == "non-success on JSONL upload") {
                EXPECT_EQ(std::get<qlog::Display>(*e.find("upload_status")).text, "403 Forbidden");
                EXPECT_EQ(std::get<std::string>(*e.find("body")), "<Error>AccessDenied</Error>");
            }
        }
    }

    // The platform names no resource for bulk mutation variables.
    ImportStore unnamed;
    // Set before targets() is called, as the scripted reply takes the value at that moment. A null
    // resourceUrl must not stop the import, since the path comes from the parameters.
    unnamed.resource_url = "null";
    unnamed.targets(R"([{"name":"key","value":"p"}])");
    EXPECT_EQ(unnamed.run(), created_record("Import"));

    // An upload target nobody answers: the client's own text, logged once.
    ImportStore gone;
    gone.upload_url = "https://127.0.0.1:1/upload?sig=x";
    gone.targets(R"([{"name":"key","value":"p"}])");
    qlog::Capture capture;
    const std::string failed = gone.run();
    // The rest of the message comes from the HTTP client and is not fixed here. What matters is
    // that the signature in the address does not appear in it.
    EXPECT_EQ(failed.substr(0, 7), "error: ");
    EXPECT_EQ(failed.find("sig=x"), std::string::npos);
    EXPECT_EQ(messages_at(capture, qlog::Level::Error, "quillnest_lib::error"),
              std::vector<std::string>{"JSONL upload failed"});

    // An upload target that takes the file and never answers: the stall limit ends the wait.
    ImportStore quiet;
    // One second instead of the default 120, so that the test does not have to wait for the full
    // limit.
    quiet.stall_limit = std::chrono::seconds(1);
    quiet.targets(R"([{"name":"key","value":"p"}])");
    quiet.store.on_path("/upload", [](const Request&) { return Reply::never(); });
    EXPECT_EQ(quiet.run(), "error: stalled: no data received for 1 s");
    // The file did arrive, yet it is not sent a second time after the stall.
    EXPECT_EQ(quiet.uploads().size(), 1u);
    EXPECT_EQ(quiet.store.graphql_bodies().size(), 1u);  // the mutation is never sent
}

// Goes through the dispatcher with JSON arguments, as the commands are called in use, so it also
// covers the names of the arguments, their error texts and the fields of the log spans.
TEST(CommandBridge, ArgumentsSpansAndAnswers) {
    ImportStore s;
    Bridge bridge(s.store.routing());
    qlog::Capture capture;

    // A description the reader refuses stops the call before anything is sent.
    const std::pair<const char*, const char*> refused[] = {
        {"{}", "missing field `kind`"},
        {"\"products_import\"", "invalid type: string \"products_import\", expected struct JobMeta"},
        {"5", "invalid type: integer `5`, expected struct JobMeta"},
        {R"({"kind":"k","columns":null})", "invalid type: null, expected a sequence"},
    };
    // The reader's own reason is put after the name of the argument and of the command. Null
    // columns are refused although leaving the member out is not what the message complains of: it
    // asks for a sequence.
    for (const auto& [meta, reason] : refused) {
        auto a = bridge.call("start_bulk_import",
                             *json::parse(std::string(R"({"domain":"test-store","token":"t","mutationString":"m","jsonlContent":"","meta":)") +
                                          meta + "}"));
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.json, json::quote(std::string("invalid args `meta` for command `start_bulk_import`: ") + reason));
    }
    // Neither an event nor a request: arguments are decoded before the command itself begins, so a
    // refused one leaves no trace of either kind.
    EXPECT_TRUE(capture.events().empty());
    EXPECT_TRUE(s.store.requests().empty());

    // Without a description the mutation goes out exactly as received.
    for (const char* meta : {"", R"(,"meta":null)"}) {
        // A store and a bridge for each round, so the last GraphQL body belongs to this call. An
        // absent meta and a null one must behave alike.
        ImportStore each;
        Bridge b(each.store.routing());
        qlog::Capture spans;
        // In the raw string \n is a JSON escape, so the input is {} and a newline, 3 bytes, which
        // is the jsonl_bytes value looked for below.
        auto a = b.call("start_bulk_import", *json::parse(std::string(R"({"domain":"test-store","token":"t","mutationString":"\n  mutation M { x } ","jsonlContent":"{}\n")") + meta + "}"));
        EXPECT_TRUE(a.ok) << a.json;
        EXPECT_EQ(a.json, created_record("Import"));
        // With no header line to put in front, the leading newline and the space at the end are
        // kept; with one, the start of the text is trimmed.
        EXPECT_EQ(each.store.graphql_bodies().back()["variables"]["mutation"], "\n  mutation M { x } ");
        bool seen = false;
        for (const auto& e : spans.events()) {
            if (e.message != "bulk import queued") continue;
            seen = true;
            // The span's fields are written into the line of each event inside it. The size of the
            // input is logged in place of its text, and the token has no field at all.
            EXPECT_NE(e.line.find("start_bulk_import{"), std::string::npos);
            EXPECT_NE(e.line.find("meta=None"), std::string::npos) << e.line;
            EXPECT_NE(e.line.find("jsonl_bytes=3"), std::string::npos) << e.line;
            EXPECT_EQ(e.line.find("token=") , std::string::npos);
        }
        // Without this check, a missing "bulk import queued" event would skip the comparisons
        // above and let the test pass.
        EXPECT_TRUE(seen);
    }

    // The other commands answer through the same table.
    s.store.on("query", R"({"data":{"bulkOperations":{"edges":[]}}})");
    EXPECT_EQ(bridge.call("get_bulk_operations", *json::parse(R"({"domain":"test-store","token":"t"})")).json, "[]");
    // The missing argument is reported by its JSON name opId, which is the one the caller has to
    // supply.
    auto cancel = bridge.call("cancel_bulk_operation", *json::parse(R"({"domain":"test-store","token":"t"})"));
    EXPECT_EQ(cancel.json, "\"command cancel_bulk_operation missing required key opId\"");
    auto inspect = bridge.call("inspect_bulk_result", *json::parse(R"({"url":""})"));
    // An empty address is refused with a message about the operation's state, because an operation
    // without output has no result address.
    EXPECT_FALSE(inspect.ok);
    EXPECT_EQ(inspect.json, "\"bulk operation has no result URL (still pending or no output)\"");
    // The number among the columns fails the whole list. Just the first 52 characters are
    // compared, up to the middle of the command's name, which leaves the wording of the reason
    // open.
    auto exp = bridge.call("start_bulk_export", *json::parse(R"({"domain":"test-store","token":"t","shopifyQuery":"q","columns":["a",1],"includeVariants":true,"includeRowHash":false})"));
    EXPECT_EQ(exp.json.substr(0, 52), "\"invalid args `columns` for command `start_bulk_expo");

    // A signed result address is logged without its query string.
    s.store.on_path("/r.jsonl", [](const Request&) { return Reply(200, "{}\n"); });
    qlog::Capture spans;
    json::Value args = {{"url", s.store.url("/r.jsonl?X-Goog-Signature=topsecret")}};
    // One line holding an empty object counts as a success: it parses and reports no errors.
    EXPECT_EQ(bridge.call("inspect_bulk_result", args).json,
              R"({"totalLines":1,"successCount":1,"errorCount":0,"unparseableCount":0,"firstErrors":[]})");
    const std::string text = spans.text();
    EXPECT_EQ(text.find("topsecret"), std::string::npos);
    // The span shows the address without its query string and gives a length beside it.
    EXPECT_NE(text.find("inspect_bulk_result{url=\"" + s.store.url("/r.jsonl") + "\" url_len="), std::string::npos) << text;
}

}  // namespace
