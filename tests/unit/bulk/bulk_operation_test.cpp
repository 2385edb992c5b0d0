/*
 * Checks how a bulk operation node from the store becomes the record shown to the user, how the
 * reply to a bulk query submission is decoded, and how a metafield's namespace and key become a
 * GraphQL alias. The tests work on JSON texts in memory and need no server; the alias test also
 * reads a vector file from the source tree. Records are compared as encoded text, so the order of
 * members and the absence of optional ones are checked along with the values.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bulk/bulk_operation.hpp"
#include "bulk/product_columns.hpp"
#include "json/record.hpp"

namespace json = quillnest::json;
using quillnest::bulk::bulk_operation::bulk_operation_query_text;
using quillnest::bulk::bulk_operation::summarize_bulk_operation;

namespace {

// The parse result is dereferenced without a check, so a case must hold well-formed JSON, even
// where it describes a node of the wrong shape.
std::string summary(const char* node) { return json::encode(summarize_bulk_operation(*json::parse(node))); }

TEST(BulkOperationRecord, WordsCountsAndOmissions) {
    const std::string dash = "\xE2\x80\x94";
    // The record of a node that tells nothing: an Export that is Completed, with a dash for the
    // count. completedAt and meta are left out altogether, while a missing resultUrl is written as
    // null.
    const std::string bare = R"({"id":"","type":"Export","name":"Bulk Operation #","status":"Completed","count":")" +
                             dash + R"(","createdAt":"","resultUrl":null})";
    struct Case {
        const char* node;
        std::string record;
    };
    // The name takes what follows the last slash of the id: ".../123" gives "#123", "x/" gives
    // "#", and "a" is kept whole. The exact word MUTATION makes an Import; lower-case "mutation"
    // stays an Export. An objectCount may be a number or a string, but it is shown for finished
    // states such as FAILED ("500 objects") and not for RUNNING or CREATED. Empty completedAt and
    // url strings count as missing.
    const Case cases[] = {
        {"null", bare},
        {"{}", bare},
        {"[1,2]", bare},
        // Members of another kind count as missing.
        {R"({"id":5,"type":true,"status":7,"createdAt":1,"completedAt":2,"url":3,"query":4,"objectCount":true})",
         bare},
        {R"({"id":"gid://shopify/BulkOperation/123","type":"MUTATION","status":"CREATED","objectCount":"0",
            "createdAt":"2026-04-01T10:00:00Z","completedAt":null,"url":null,"errorCode":null})",
         R"({"id":"gid://shopify/BulkOperation/123","type":"Import","name":"Bulk Operation #123","status":"Created","count":")" +
             dash + R"(","createdAt":"2026-04-01T10:00:00Z","resultUrl":null})"},
        {R"({"id":"gid://shopify/BulkOperation/9","type":"QUERY","status":"COMPLETED","objectCount":"1200",
            "createdAt":"c","completedAt":"d","url":"https://files.example/r.jsonl?sig=s",
            "query":"\n# @meta: {\"k\":\"products_export\",\"c\":[\"title\"],\"h\":true}\n{ products }"})",
         R"({"id":"gid://shopify/BulkOperation/9","type":"Export","name":"Bulk Operation #9","status":"Completed","count":"1200 objects","createdAt":"c","completedAt":"d","resultUrl":"https://files.example/r.jsonl?sig=s","meta":{"kind":"products_export","columns":["title"],"includeRowHash":true}})"},
        // Cancel states never carry a result address, and count nothing.
        {R"({"id":"a","status":"CANCELED","url":"u","objectCount":3})",
         R"({"id":"a","type":"Export","name":"Bulk Operation #a","status":"Cancelled","count":")" + dash +
             R"(","createdAt":"","resultUrl":null})"},
        {R"({"id":"a","status":"CANCELING","url":"u"})",
         R"({"id":"a","type":"Export","name":"Bulk Operation #a","status":"Cancelled","count":")" + dash +
             R"(","createdAt":"","resultUrl":null})"},
        {R"({"id":"a","status":"CANCELLED","url":"u"})",
         R"({"id":"a","type":"Export","name":"Bulk Operation #a","status":"Cancelled","count":")" + dash +
             R"(","createdAt":"","resultUrl":null})"},
        {R"({"id":"x/","status":"RUNNING","objectCount":500})",
         R"({"id":"x/","type":"Export","name":"Bulk Operation #","status":"Running","count":")" + dash +
             R"(","createdAt":"","resultUrl":null})"},
        {R"({"status":"FAILED","objectCount":500,"type":"mutation"})",
         R"({"id":"","type":"Export","name":"Bulk Operation #","status":"Failed","count":"500 objects","createdAt":"","resultUrl":null})"},
        {R"({"status":"EXPIRED","objectCount":"42","completedAt":"","url":""})",
         R"({"id":"","type":"Export","name":"Bulk Operation #","status":"Expired","count":"42 objects","createdAt":"","resultUrl":null})"},
        {R"({"objectCount":42,"createdAt":""})",
         R"({"id":"","type":"Export","name":"Bulk Operation #","status":"Completed","count":"42 objects","createdAt":"","resultUrl":null})"},
        {R"({"status":"COMPLETED","objectCount":null})", bare},
        // Unknown words pass through, keep their address and count nothing.
        {R"({"status":"PAUSED","url":"u","objectCount":"9"})",
         R"({"id":"","type":"Export","name":"Bulk Operation #","status":"PAUSED","count":")" + dash +
             R"(","createdAt":"","resultUrl":"u"})"},
        {R"({"status":"","url":"u"})",
         R"({"id":"","type":"Export","name":"Bulk Operation #","status":"","count":")" + dash +
             R"(","createdAt":"","resultUrl":"u"})"},
        // A query without a readable header line gives no description.
        {R"({"query":"{ products { edges { node { id } } } }"})", bare},
        {R"({"query":""})", bare},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(c.node), c.record) << c.node;
}

// The text comes back byte for byte, with its header line and its mixed line ends, so a caller can
// still read the description from it.
TEST(BulkOperationRecord, QueryTextOnlyWhenItIsANonEmptyString) {
    const std::string text = "# @meta: {\"k\":\"x\"}\r\nmutation M { a }\n";
    json::Value node = {{"query", text}};
    EXPECT_EQ(bulk_operation_query_text(node), text);
    // Having no text is reported as nullopt and not as an empty string. The last two nodes are not
    // objects, and the lookup has to tolerate them too.
    for (const char* other : {R"({"query":""})", R"({"query":5})", R"({"query":null})", "{}", "null", R"(["q"])"})
        EXPECT_EQ(bulk_operation_query_text(*json::parse(other)), std::nullopt) << other;
}

TEST(BulkRunReply, DecodingRules) {
    using quillnest::bulk::bulk_operation::RunBulkData;
    // An errorCode of an unexpected kind does not fail the decoding, a null bulkOperation becomes
    // an empty optional, and a user error may have a null field.
    auto ok = json::decode<RunBulkData>(
        R"({"bulkOperationRunQuery":{"errorCode":1,"bulkOperation":null,"userErrors":[{"field":null,"message":"m"}]}})");
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->bulk_operation_run_query.bulk_operation);
    ASSERT_EQ(ok->bulk_operation_run_query.user_errors.size(), 1u);

    // The operation is kept as plain JSON, so the member x survives although no record has a place
    // for it.
    auto node = json::decode<RunBulkData>(R"({"bulkOperationRunQuery":{"userErrors":[],"bulkOperation":{"id":"g","x":[1]}}})");
    ASSERT_TRUE(node);
    EXPECT_EQ(json::write(*node->bulk_operation_run_query.bulk_operation), R"({"id":"g","x":[1]})");

    // A missing userErrors list is an error and is not read as an empty one; otherwise a malformed
    // reply could pass for an accepted submission.
    EXPECT_EQ(json::decode<RunBulkData>(R"({"bulkOperationRunQuery":{"bulkOperation":{}}})").error().message,
              "missing field `userErrors`");
    EXPECT_EQ(json::decode<RunBulkData>(R"({"bulkOperationRunQuery":null})").error().message,
              "invalid type: null, expected struct RunBulkResult");
}

TEST(MetafieldAlias, LowerCasedAndReducedToLettersDigitsAndUnderscores) {
    using quillnest::bulk::product_columns::metafield_alias;
    // The interface's suite reads the same vectors.
    std::ifstream in(std::string(QUILLNEST_SOURCE_DIR) + "/ui/src/fixtures/metafield_alias.json", std::ios::binary);
    ASSERT_TRUE(in) << "ui/src/fixtures/metafield_alias.json";
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto vectors = json::parse(text);
    ASSERT_TRUE(vectors);
    const auto& cases = vectors->at("cases");
    // Without this check an empty vector list would let the loop below pass without comparing
    // anything.
    ASSERT_GT(cases.size(), 0u);
    for (const auto& c : cases) {
        // A vector is a triple of namespace, key and expected alias.
        const auto ns = c.at(0).get<std::string>(), key = c.at(1).get<std::string>();
        EXPECT_EQ(metafield_alias(ns, key), c.at(2).get<std::string>()) << ns << "." << key;
    }
    // A stray byte has no place in a JSON text; it counts as one character.
    EXPECT_EQ(metafield_alias("ns", "\xFF"), "mf_ns__");

    // The function appends to the string it is given, so "pre:" stays. In "a-Z 9" followed by a
    // two-byte letter, the dash, the space and the letter give one underscore apiece, and Z keeps
    // its case: the lower-casing seen in metafield_alias is not done here.
    std::string out = "pre:";
    quillnest::bulk::product_columns::sanitize_alias_chars("a-Z 9\xC3\xA9", out);
    EXPECT_EQ(out, "pre:a_Z_9_");
}

}  // namespace
