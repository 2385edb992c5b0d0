// The bulk commands against the fake Admin API, which refuses any document
// the real 2026-04 schema would refuse and runs bulk operations for real.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "bulk/bulk_result_file.hpp"
#include "bulk/operations.hpp"
#include "json/json.hpp"
#include "support/fake_admin.hpp"

namespace quillnest {
namespace {

using test::FakeAdmin;

// The leading newline and indent matter: the export test expects the stored query to have "{
// products" straight after its header line, so white space in front of the query has to be gone by
// the time it is submitted.
constexpr const char* kProductsQuery =
    "\n  { products { edges { node { id title handle variants { edges { node { id sku } } } } } } }";
// Each JSONL line of an import supplies the variables of one run of this mutation. The identifier
// is nullable, so the tests can send it as null or leave it out, while input has to be an object
// for the line to run at all.
constexpr const char* kProductSet =
    "mutation BulkProductSet($input: ProductSetInput!, $identifier: ProductSetIdentifiers) { productSet(input: "
    "$input, identifier: $identifier, synchronous: true) { product { id } userErrors { field message } } }";

// The fake API is shared by all the tests and the bridge is new for each one. Anything a test
// leaves behind in the fake (operations, uploads, faults, settings) would be seen by the next, so
// SetUp resets it before building a bridge on its routing. A test that counts requests over
// several rounds resets it again itself.
class FakeStore : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLNEST_REQUIRE_FAKE_ADMIN(fake);
        fake.reset();
        bridge = std::make_unique<test::Bridge>(fake.routing());
    }

    // The extra arguments are merged last, so a test that passes its own "domain" or "token"
    // replaces the default.
    json::Value args(json::Value extra = json::Value::object()) const {
        json::Value a{{"domain", "test-store"}, {"token", test::kTestToken}};
        a.update(extra);
        return a;
    }
    // The check does not stop the test, because a function that returns a value cannot use ASSERT.
    // A reply that is not JSON comes back as a null value, so callers that go on to read members
    // assert is_object() first where a failure is plausible.
    json::Value ok(std::string_view command, json::Value extra = json::Value::object()) {
        auto a = bridge->call(command, args(std::move(extra)));
        EXPECT_TRUE(a.ok) << command << ": " << a.json;
        return json::parse(a.json).value_or(json::Value());
    }
    // The counterpart of ok(): the command has to fail, and its error has to be a JSON string,
    // which is returned without quotes. A reply that cannot be parsed becomes an empty string, so
    // the caller's comparison with the expected wording fails as well.
    std::string failed(std::string_view command, json::Value extra = json::Value::object()) {
        auto a = bridge->call(command, args(std::move(extra)));
        EXPECT_FALSE(a.ok) << command << ": " << a.json;
        return json::parse(a.json).value_or(json::Value("")).get<std::string>();
    }

    // Polls the listing, as the interface does, until the operation has finished.
    json::Value finished(const std::string& id) {
        // The bound is a number of listings, 20, and the loop itself does not wait between them.
        // Any status other than Created and Running ends it, so a failed or cancelled operation is
        // returned too and the caller has to check the status. An id that is not in the listing is
        // just looked for again.
        for (int i = 0; i < 20; ++i) {
            for (const auto& op : ok("get_bulk_operations"))
                if (op["id"] == id && op["status"] != "Created" && op["status"] != "Running") return op;
        }
        // This records the failure and lets the test continue with a null value, so the status
        // checks that follow in the caller fail too.
        ADD_FAILURE() << "operation did not finish: " << id;
        return {};
    }

    // The match is on the start of the path, so "/_staged/" finds uploads whatever follows it. A
    // request recorded without a path counts as "" and matches no prefix used here.
    std::vector<json::Value> requests_to(const std::string& prefix) const {
        std::vector<json::Value> out;
        for (const auto& r : fake.control("GET", "requests"))
            if (r.value("path", "").starts_with(prefix)) out.push_back(r);
        return out;
    }
    // Counts submissions by the text of the request body, so a submission the fake answered with
    // an error still counts. That makes zero a strong result: nothing was even sent. The count
    // starts again at each fake.reset().
    std::size_t mutations_run() const {
        std::size_t n = 0;
        for (const auto& r : requests_to("/admin/api/2026-04/graphql.json"))
            if (r.value("body", "").find("BulkRunMutation") != std::string::npos) ++n;
        return n;
    }

    // Every line gets an LF, the last one included, which is why the upload test expects the sum
    // of the line lengths plus one for each line.
    json::Value import(const std::vector<std::string>& lines, json::Value meta = {{"kind", "products_import"}}) {
        std::string jsonl;
        for (const auto& l : lines) jsonl += l + "\n";
        return ok("start_bulk_import",
                  {{"mutationString", kProductSet}, {"jsonlContent", jsonl}, {"meta", std::move(meta)}});
    }

    FakeAdmin& fake = FakeAdmin::shared();
    std::unique_ptr<test::Bridge> bridge;
};

TEST_F(FakeStore, ProductExportIsListedWithItsDescriptionAndServesJsonl) {
    const json::Value op = ok("start_bulk_export", {{"shopifyQuery", kProductsQuery},
                                                    {"columns", {"title", "handle", "sku"}},
                                                    {"includeVariants", true},
                                                    {"includeRowHash", false}});
    ASSERT_TRUE(op.is_object());
    EXPECT_EQ(op["type"], "Export");
    EXPECT_EQ(op["status"], "Created");
    // The reply to the start carries no description. It appears only in the listing, as checked
    // next.
    EXPECT_FALSE(op.contains("meta"));
    EXPECT_TRUE(op["resultUrl"].is_null());
    const std::string id = op["id"].get<std::string>();

    const json::Value listed = ok("get_bulk_operations");
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0]["id"], id);  // newest first
    // A false includeRowHash is left out, while the true includeVariants is written. The text is
    // compared whole, so an extra member would fail here; the members come in key order, not in
    // the order they were passed.
    EXPECT_EQ(json::write(listed[0]["meta"]),
              R"({"columns":["title","handle","sku"],"includeVariants":true,"kind":"products_export"})");

    const json::Value done = finished(id);
    EXPECT_EQ(done["status"], "Completed");
    EXPECT_TRUE(done.contains("completedAt"));
    ASSERT_TRUE(done["resultUrl"].is_string());
    // The bytes are an em dash. A finished export has to show a real count in its place, which is
    // compared with the number of lines read further down.
    EXPECT_NE(done["count"], "\xE2\x80\x94");

    // Submitted grouped, so children follow their parent.
    const json::Value ops = fake.control("GET", "bulk");
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back()["groupObjects"], true);
    // The description travels inside the query as a GraphQL comment line, under the short keys k,
    // c and v. The false row hash is left out here as well. The line break after the header is
    // essential: without it the query would be part of the comment.
    EXPECT_TRUE(ops.back()["query"].get<std::string>().starts_with(
        "# @meta: {\"k\":\"products_export\",\"c\":[\"title\",\"handle\",\"sku\"],\"v\":true}\n{ products"));

    // The result file: JSONL, a product line before each of its variant lines.
    auto file = bulk::bulk_result_file::open(done["resultUrl"].get<std::string>(), fake.routing());
    ASSERT_TRUE(file);
    std::string parent;
    std::size_t lines = 0, children = 0;
    // There are two levels to test: the outer value is false when reading fails and the inner one
    // is empty at the end of the file. Both end the loop, and a read that stopped early is caught
    // by the comparison of the line count afterwards.
    while (auto line = file->next_line()) {
        if (!*line) break;
        auto v = json::parse((*line)->text);
        ASSERT_TRUE(v) << (*line)->text;
        ++lines;
        if (v->contains("__parentId")) {
            ++children;
            // Only the latest product's id is kept, so this holds only if each variant comes after
            // its own product and before the next one. A variant on the very first line would be
            // compared with an empty id and fail.
            EXPECT_EQ((*v)["__parentId"], parent);
        } else {
            parent = (*v)["id"].get<std::string>();
        }
    }
    EXPECT_GT(children, 0u);
    // The count covers variants as well as products: two products with three variants each would
    // read "8 objects".
    EXPECT_EQ(std::to_string(lines) + " objects", done["count"]);

    // The download reads the whole text back, header line included.
    auto text = bulk::operations::fetch_bulk_operation_query(fake.routing(), "test-store", test::kTestToken, id);
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, ops.back()["query"].get<std::string>());
    // An id that is not a bulk operation's is not an error: the call succeeds and its inner value
    // is empty. Callers have to test both levels before they use the text.
    auto none = bulk::operations::fetch_bulk_operation_query(fake.routing(), "test-store", test::kTestToken,
                                                           "gid://shopify/Product/1");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(FakeStore, CollectionExportQueryIsAcceptedAndRuns) {
    const json::Value op = ok("start_bulk_collection_export",
                              {{"includeRowHash", true},
                               {"columns", {"title", "metafields.custom.banner", "imageSrc", "seoTitle", "sortOrder"}},
                               {"collectionType", "custom"},
                               {"filterQuery", "title:Summer OR title:Winter"}});
    ASSERT_TRUE(op.is_object()) << op;
    const json::Value done = finished(op["id"].get<std::string>());
    ASSERT_EQ(done["status"], "Completed");
    // The five requested columns keep their order, and handle, type, rules and products are added
    // after them. The listed columns are therefore those of the finished export, not just those
    // asked for.
    EXPECT_EQ(json::write(done["meta"]),
              R"({"columns":["title","metafields.custom.banner","imageSrc","seoTitle","sortOrder","handle","type","rules","products"],"includeRowHash":true,"kind":"collections_export","resourceType":"COLLECTION"})");

    // The kind term binds the OR filter: only the custom summer collection comes back.
    auto file = bulk::bulk_result_file::open(done["resultUrl"].get<std::string>(), fake.routing());
    ASSERT_TRUE(file);
    std::vector<std::string> handles;
    while (auto line = file->next_line()) {
        if (!*line) break;
        auto v = json::parse((*line)->text).value();
        // Lines with a parent are items nested in a collection, so they are passed over and only
        // the collections' own handles are collected.
        if (!v.contains("__parentId")) {
            handles.push_back(v["handle"].get<std::string>());
            // The metafield column comes back under an alias made from its name:
            // metafields.custom.banner is read as mf_custom_banner, since a GraphQL field name
            // cannot contain dots.
            EXPECT_TRUE(v["mf_custom_banner"].is_object()) << v;
        }
    }
    EXPECT_EQ(handles, std::vector<std::string>{"summer-sale"});

    // Both kinds, every column the export knows.
    const json::Value both = ok("start_bulk_collection_export",
                                {{"includeRowHash", false},
                                 {"columns", {"descriptionHtml", "templateSuffix", "imageAlt", "seoDescription"}},
                                 {"collectionType", "both"},
                                 {"filterQuery", ""}});
    EXPECT_EQ(finished(both["id"].get<std::string>())["status"], "Completed");
}

TEST_F(FakeStore, RejectedExportsReportThePlatformsWords) {
    const std::string two_roots = failed(
        "start_bulk_export", {{"shopifyQuery", "{ products { edges { node { id } } } collections { edges { node { id } } } }"},
                              {"columns", json::Value::array()},
                              {"includeVariants", false},
                              {"includeRowHash", false}});
    // Only the prefix is fixed, because the words after it are the platform's own. The check below
    // shows that the refused query left no operation behind.
    EXPECT_TRUE(two_roots.starts_with("Bulk export rejected: ")) << two_roots;
    EXPECT_EQ(fake.control("GET", "bulk").size(), 0u);
}

TEST_F(FakeStore, ImportIsStagedRunAndCounted) {
    std::vector<std::string> lines;
    // Thirty products with a handle and no title fail with user errors, one complete product
    // succeeds, and the last line, whose input is a string, fails as a whole. That gives 32 lines,
    // 1 success and 30 + 1 = 31 errors.
    for (int i = 1; i <= 30; ++i)
        lines.push_back(R"({"input":{"handle":"untitled-)" + std::to_string(i) + R"("},"identifier":null})");
    lines.push_back(R"({"input":{"title":"Bulk Lamp","handle":"bulk-lamp"}})");
    lines.push_back(R"({"input":"not an object"})");
    const json::Value op = import(lines, {{"kind", "products_import"}, {"label", "phase 1"}});
    ASSERT_TRUE(op.is_object());
    EXPECT_EQ(op["type"], "Import");
    EXPECT_EQ(op["status"], "Created");

    // The upload carried every line; the mutation text carries the header.
    const json::Value uploads = fake.control("GET", "uploads");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["content"].get<std::string>().size(), [&] {
        std::size_t n = 0;
        for (const auto& l : lines) n += l.size() + 1;
        return n;
    }());
    // The staged upload goes to an address of its own, and the store's access token must not be
    // sent along. The name is compared in lower case, as the fake records it.
    for (const auto& r : requests_to("/_staged/")) {
        for (const auto& [name, value] : r["headers"].items()) EXPECT_NE(name, "x-shopify-access-token");
    }
    EXPECT_EQ(requests_to("/_staged/").size(), 1u);

    const json::Value done = finished(op["id"].get<std::string>());
    ASSERT_EQ(done["status"], "Completed");
    EXPECT_EQ(json::write(done["meta"]), R"({"kind":"products_import","label":"phase 1"})");
    EXPECT_EQ(fake.control("GET", "product?handle=bulk-lamp")["title"], "Bulk Lamp");

    const json::Value summary = ok("inspect_bulk_result", {{"url", done["resultUrl"]}});
    EXPECT_EQ(summary["totalLines"], 32);
    EXPECT_EQ(summary["successCount"], 1);
    EXPECT_EQ(summary["errorCount"], 31);  // the line that failed as a whole counts too
    EXPECT_EQ(summary["unparseableCount"], 0);
    // All 31 errors are counted but only the first 25 are listed. The first line created no
    // product, so there is no id to show and its targetId is empty.
    ASSERT_EQ(summary["firstErrors"].size(), 25u);
    EXPECT_EQ(summary["firstErrors"][0]["line"], 1);
    EXPECT_EQ(summary["firstErrors"][0]["targetId"], "");
    EXPECT_FALSE(summary["firstErrors"][0]["message"].get<std::string>().empty());

    // The same file served with CR LF, blank lines, a damaged first line and no final LF.
    fake.control("POST", "faults",
                 {{"match", {{"kind", "file"}}},
                  {"times", 1},
                  {"action", {{"type", "file"}, {"crlf", true}, {"blankLines", true}, {"invalidUtf8", true},
                              {"noFinalNewline", true}}}});
    const json::Value damaged = ok("inspect_bulk_result", {{"url", done["resultUrl"]}});
    EXPECT_EQ(damaged["errorCount"], 30);
    EXPECT_EQ(damaged["firstErrors"][0]["line"], 2);
    EXPECT_EQ(damaged["totalLines"], 32);
    EXPECT_EQ(damaged["successCount"], 1);
    EXPECT_EQ(damaged["unparseableCount"], 1);
}

TEST_F(FakeStore, UploadReplies) {
    for (int status : {201, 204}) {
        // The reset keeps the rounds apart, so that mutations_run() counts this round's submission
        // only. Both 201 and 204 have to be taken as a finished upload and be followed by exactly
        // one submission.
        fake.reset();
        fake.control("POST", "settings", {{"bulk", {{"uploadStatus", status}}}});
        const json::Value op = import({R"({"input":{"title":"A","handle":"a-)" + std::to_string(status) + R"("}})"});
        EXPECT_EQ(op["type"], "Import") << status;
        EXPECT_EQ(mutations_run(), 1u) << status;
    }

    fake.reset();
    fake.control("POST", "faults",
                 {{"match", {{"kind", "upload"}}},
                  {"times", 1},
                  {"action", {{"type", "status"}, {"status", 403}, {"body", "<Error><Code>AccessDenied</Code></Error>"},
                              {"contentType", "application/xml"}}}});
    EXPECT_EQ(failed("start_bulk_import", {{"mutationString", kProductSet}, {"jsonlContent", "{}\n"}}),
              "Upload returned HTTP 403 Forbidden: <Error><Code>AccessDenied</Code></Error>");
    // The mutation refers to the uploaded file, so after a refused upload it must not be sent.
    EXPECT_EQ(mutations_run(), 0u);

    // A target without an exact "key": nothing is uploaded and nothing submitted.
    fake.reset();
    // The parameter is named "Key" with a capital, which must not pass for "key". Everything else
    // in the reply is in order, and the userErrors list is empty, so this name alone has to stop
    // the import.
    json::Value reply = {{"data",
                          {{"stagedUploadsCreate",
                            {{"stagedTargets",
                              {{{"url", "https://test-store.myshopify.com/_staged/"},
                                {"resourceUrl", nullptr},
                                {"parameters", {{{"name", "Key"}, {"value", "tmp/x"}}, {{"name", "policy"}, {"value", "p"}}}}}}},
                             {"userErrors", json::Value::array()}}}}}};
    fake.control("POST", "faults",
                 {{"match", {{"operation", "StagedUpload"}}},
                  {"times", 1},
                  {"action", {{"type", "status"}, {"status", 200}, {"body", reply}, {"contentType", "application/json"}}}});
    EXPECT_EQ(failed("start_bulk_import", {{"mutationString", kProductSet}, {"jsonlContent", "{}\n"}}),
              "stagedUploadsCreate target had no `key` parameter \xE2\x80\x94 cannot derive stagedUploadPath");
    EXPECT_TRUE(requests_to("/_staged/").empty());
    EXPECT_EQ(mutations_run(), 0u);
}

TEST_F(FakeStore, ASubmissionWhoseReplyIsLostIsNotToldAsFailed) {
    const std::string tail = "). Check History before choosing the file again.";
    // Two outcomes are told apart. When the reply is lost or unreadable the store may already be
    // running the import, and calling that a failure would invite a second one. A 503 is an answer
    // in its own right and is told as a plain failure.
    const struct {
        const char* what;
        json::Value action;
        bool may_have_started;  // else the platform's refusal, told as a failure
    } cases[] = {
        {"connection dropped after the reply's head", {{"type", "drop"}, {"afterBytes", 0}}, true},
        {"connection dropped inside the reply", {{"type", "drop"}, {"afterBytes", 20}}, true},
        {"no answer at all", {{"type", "stall"}, {"beforeHeaders", true}}, true},
        {"an answer held back past the stall limit", {{"type", "hold"}}, true},
        {"an answer that came but cannot be read", {{"type", "malformedJson"}}, true},
        {"the platform's own error status", {{"type", "status"}, {"status", 503}, {"body", "busy"}}, false},
    };
    // Short enough for the stalled cases, long enough that the upload's own
    // requests never stall out on a loaded machine.
    http::Routing quick = fake.routing();
    // The limit is set on a copy of the routing and used by a second bridge, so the fixture's own
    // bridge, which reads the history below, keeps its usual limit.
    quick.stall_limit = std::chrono::seconds(10);
    test::Bridge impatient(quick);
    for (const auto& c : cases) {
        fake.reset();
        // The fault names the submitting operation, so the staged upload before it goes through
        // and the import gets as far as the request whose reply is lost.
        fake.control("POST", "faults", {{"match", {{"operation", "bulkOperationRunMutation"}}}, {"times", 1}, {"action", c.action}});
        auto a = impatient.call("start_bulk_import", args({{"mutationString", kProductSet},
                                                           {"jsonlContent", R"({"input":{"title":"Lost","handle":"lost"}})" "\n"},
                                                           {"meta", {{"kind", "products_import"}}}}));
        ASSERT_FALSE(a.ok) << c.what;
        const std::string text = json::parse(a.json).value_or(json::Value("")).get<std::string>();
        fake.control("DELETE", "faults");  // lets a held answer go
        // Comparing with may_have_started checks both directions: the lost replies have to carry
        // this wording, and the 503 must not. The same goes for the advice at the end of the text.
        EXPECT_EQ(text.starts_with("The store may have started this import: its reply was lost after the request went out ("),
                  c.may_have_started)
            << c.what << ": " << text;
        EXPECT_EQ(text.ends_with(tail), c.may_have_started) << c.what << ": " << text;
        // The history the page refreshes shows what the store did with it.
        const json::Value listed = ok("get_bulk_operations");
        if (c.may_have_started) {
            // Exactly one entry: the store did start the import although the caller got no usable
            // reply, and the bridge did not cause a second one by sending it again.
            ASSERT_EQ(listed.size(), 1u) << c.what;
            EXPECT_EQ(listed[0]["type"], "Import") << c.what;
            EXPECT_EQ(listed[0]["meta"]["kind"], "products_import") << c.what;
        } else {
            EXPECT_TRUE(listed.empty()) << c.what;
        }
    }

}

TEST_F(FakeStore, CancelAQueuedExport) {
    const json::Value op = ok("start_bulk_export", {{"shopifyQuery", kProductsQuery},
                                                    {"columns", {"title"}},
                                                    {"includeVariants", false},
                                                    {"includeRowHash", true}});
    fake.control("POST", "settings", {{"bulk", {{"mode", "manual"}}}});
    // The cancel goes out before any listing is read, while the export is still as it was started.
    // Its reply has to show the final state at once, with no result address.
    const json::Value cancelled = ok("cancel_bulk_operation", {{"opId", op["id"]}});
    EXPECT_EQ(cancelled["id"], op["id"]);
    EXPECT_EQ(cancelled["status"], "Cancelled");
    EXPECT_TRUE(cancelled["resultUrl"].is_null());
    const json::Value listed = ok("get_bulk_operations");
    EXPECT_EQ(listed[0]["status"], "Cancelled");
    // The description outlives the cancellation. A true includeRowHash is written out, whereas the
    // false one in the first export test was left out.
    EXPECT_EQ(listed[0]["meta"]["includeRowHash"], true);

    // The platform refuses to cancel what is finished.
    const std::string again = failed("cancel_bulk_operation", {{"opId", op["id"]}});
    EXPECT_TRUE(again.starts_with("Cancel rejected: ")) << again;
}

}  // namespace
}  // namespace quillnest
