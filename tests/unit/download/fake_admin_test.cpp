// Exports of the fake store downloaded to CSV: the fake validates every
// document against the real 2026-04 schema and runs the bulk queries for
// real, so the JSONL here is shaped as the platform shapes it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bulk/collections.hpp"
#include "bulk/job_meta.hpp"
#include "bulk/operations.hpp"
#include "core/graphql.hpp"
#include "csv_reader.hpp"
#include "download/row_fingerprint.hpp"
#include "http/client.hpp"
#include "json/json.hpp"
#include "kept/disk_exports.hpp"
#include "support/command_fixture.hpp"

namespace quillnest {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using Rows = std::vector<std::vector<std::string>>;

// The mf_ aliases carry namespace and key of a metafield, which the download needs to find the
// cell for a column such as metafields.custom.season. The two images asked for match the columns
// image1 and image2.
constexpr const char* kProductsQuery = R"({
  products {
    edges {
      node {
        id
        hasOnlyDefaultVariant
        handle
        title
        vendor
        status
        tags
        description: descriptionHtml
        priceRangeV2 { minVariantPrice { amount currencyCode } }
        mf_custom_material: metafield(namespace: "custom", key: "material") { value type }
        mf_custom_season: metafield(namespace: "custom", key: "season") { value type }
        media(query: "media_type:IMAGE", sortKey: POSITION, first: 2) { edges { node { __typename ... on MediaImage { image { url altText } } } } }
        variants {
          edges {
            node {
              id
            selectedOptions { name value }
            sku
            price
            compareAtPrice
            mf_custom_size_note: metafield(namespace: "custom", key: "size_note") { value type }
            }
          }
        }
      }
    }
  }
})";

// The order here is the order of the cells in the file. With these 22 columns at indexes 0 to 21,
// TYPE is 22, ORDER 23, id 24, HASH 25 and COMMAND 26, which the fingerprint check relies on.
const std::vector<std::string> kProductColumns = {
    "handle", "option1Name", "option1Value", "option2Name", "option2Value", "option3Name", "option3Value",
    "title", "vendor", "status", "tags", "description", "price", "compareAtPrice", "sku",
    "metafields.custom.material", "metafields.custom.season", "variantMetafields.custom.size_note",
    "image1Src", "image1Alt", "image2Src", "image2Alt"};

// The file as Python's csv module reads it, or nothing when there is no python3.
std::optional<Rows> python_csv(const fs::path& file) {
    // newline="" hands the line ends to the csv module untouched, as it needs for line breaks
    // inside quoted cells. Error output is dropped, so a machine without python3 leaves no noise
    // in the test run.
    const std::string cmd = "python3 -c 'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
                            "newline=\"\", encoding=\"utf-8\")))))' '" + file.string() + "' 2>/dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // popen starts a shell, which works even when python3 is missing. The exit status is what
    // reveals that, and then the result is empty and the caller leaves its comparison out.
    if (::pclose(p) != 0) return std::nullopt;
    auto v = json::parse(out);
    if (!v) return std::nullopt;
    return v->get<Rows>();
}

// Adds to the fake store's command fixture what a download test needs: a finished product export,
// the download command with its arguments, a count of label lookups and products with season
// references.
class FakeDownload : public test::FakeAdminCommands {
protected:
    // A finished export: its id and result URL.
    std::pair<std::string, std::string> export_products(bool include_row_hash) {
        // Goes through the app's own start command, so the operation's text carries the job header
        // that the download later reads its columns from.
        const json::Value op = ok("start_bulk_export", {{"shopifyQuery", kProductsQuery},
                                                        {"columns", kProductColumns},
                                                        {"includeVariants", true},
                                                        {"includeRowHash", include_row_hash}});
        const std::string id = op.value("id", "");
        // The result URL exists once the operation has completed, so the export is brought to its
        // end first. A missing id or URL is returned as an empty string.
        const json::Value done = finished(id);
        EXPECT_EQ(done["status"], "Completed");
        return {id, done.value("resultUrl", "")};
    }
    // Returns the answer without judging it, because several tests expect a refusal and check its
    // text.
    core::call::Answer download(const std::string& id, const std::string& url, const fs::path& dest) {
        return call("download_bulk_csv", {{"url", url}, {"destPath", dest.string()}, {"opId", id},
                                          {"domain", "test-store"}, {"token", test::kTestToken},
                                          {"storeId", "store-1"}});
    }
    // Counts in the fake's own list of requests, so it covers lookups from each download in the
    // test so far.
    std::size_t resolve_requests() const {
        std::size_t n = 0;
        for (const auto& r : fake.control("GET", "requests"))
            if (r.value("body", "").find("query Resolve(") != std::string::npos) ++n;
        return n;
    }

    // Red shirt references summer, blue mug winter; the cache knows winter only.
    void seasons() {
        // The store assigns the ids, so metaobjects and products are looked up first and then
        // matched by handle. A failed ASSERT in here ends this method but not the test that called
        // it.
        auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
        auto mos = client.execute("{ metaobjects(type: \"season\", first: 5) { nodes { id handle } } }", nullptr);
        ASSERT_TRUE(mos) << mos.error().display();
        std::map<std::string, std::string> by_handle;
        for (const auto& n : (*mos)["metaobjects"]["nodes"]) by_handle[n["handle"]] = n["id"];
        auto products = client.execute("{ products(first: 10) { nodes { id handle } } }", nullptr);
        ASSERT_TRUE(products) << products.error().display();
        json::Value inputs = json::Value::array();
        for (const auto& p : (*products)["products"]["nodes"]) {
            const std::string handle = p["handle"];
            if (handle != "red-shirt" && handle != "blue-mug") continue;
            inputs.push_back({{"ownerId", p["id"]}, {"namespace", "custom"}, {"key", "season"},
                              {"type", "metaobject_reference"},
                              {"value", by_handle[handle == "red-shirt" ? "summer" : "winter"]}});
        }
        auto set = client.execute(
            "mutation Set($m: [MetafieldsSetInput!]!) { metafieldsSet(metafields: $m) { userErrors { message } } }",
            {{"m", inputs}});
        ASSERT_TRUE(set) << set.error().display();
        // The mutation reports rejected input in userErrors of an otherwise successful answer, so
        // a check of the call alone would miss it.
        ASSERT_TRUE((*set)["metafieldsSet"]["userErrors"].empty()) << json::write(*set);

        fs::create_directories(dir / "data");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "data" / "quillnest.db").c_str(), &db), SQLITE_OK);
        // The cached name "Winter (cached)" is not what the store would answer. A cell with this
        // text therefore proves that the label came from the cache. The gid has to be the one that
        // the store gave out in this run, hence the built statement.
        const std::string sql =
            "CREATE TABLE metaobject_labels (store_id TEXT NOT NULL, gid TEXT NOT NULL, definition_type TEXT NOT NULL,"
            " display_name TEXT NOT NULL, handle TEXT, fetched_at INTEGER NOT NULL, PRIMARY KEY (store_id, gid));"
            "INSERT INTO metaobject_labels VALUES ('store-1','" + by_handle["winter"] + "','season','Winter (cached)','winter',0);";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
};

// The cells of one column without the header, so index 0 is the first data row. Needs at least the
// header row.
std::vector<std::string> column(const Rows& rows, std::string_view name) {
    std::vector<std::string> out;
    std::size_t k = 0;
    while (k < rows[0].size() && rows[0][k] != name) ++k;
    for (std::size_t r = 1; r < rows.size(); ++r) out.push_back(k < rows[r].size() ? rows[r][k] : "<none>");
    return out;
}

TEST_F(FakeDownload, ProductExportBecomesTheTypedCsv) {
    // Has to run before the export, because the bulk query reads the metafields that this sets.
    seasons();
    const auto [id, url] = export_products(true);
    const fs::path dest = dir / "products.csv";
    const auto answer = download(id, url, dest);
    ASSERT_TRUE(answer.ok) << answer.json;
    // Three products with 3, 1 and 1 variants give 3 + 5 = 8 rows, and the file has 9 with its
    // header.
    EXPECT_EQ(answer.json, "8");
    EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{{"Download complete", "8 rows written to products.csv"}}));

    const Rows rows = test::read_csv(read_file(dest));
    ASSERT_EQ(rows.size(), 9u);
    std::vector<std::string> header = kProductColumns;
    header.insert(header.end(), {"TYPE", "ORDER", "id", "HASH", "COMMAND"});
    EXPECT_EQ(rows[0], header);
    EXPECT_EQ(column(rows, "handle"), (std::vector<std::string>{"red-shirt", "red-shirt", "red-shirt", "red-shirt",
                                                                "blue-mug", "blue-mug", "draft-lamp", "draft-lamp"}));
    EXPECT_EQ(column(rows, "TYPE"), (std::vector<std::string>{"PRODUCT", "PRODUCT_VARIANT", "PRODUCT_VARIANT",
                                                              "PRODUCT_VARIANT", "PRODUCT", "PRODUCT_VARIANT",
                                                              "PRODUCT", "PRODUCT_VARIANT"}));
    // ORDER starts again at 1 for each product and is blank on the product's own row.
    EXPECT_EQ(column(rows, "ORDER"), (std::vector<std::string>{"", "1", "2", "3", "", "1", "", "1"}));
    EXPECT_EQ(column(rows, "sku"), (std::vector<std::string>{"", "RS-S", "RS-M", "RS-L", "", "BM-1", "", "DL-1"}));
    // The two products with a single variant leave their option cells blank, on the variant row
    // too. Option names and values appear for the red shirt's variants alone.
    EXPECT_EQ(column(rows, "option1Value"), (std::vector<std::string>{"", "S", "M", "L", "", "", "", ""}));
    EXPECT_EQ(column(rows, "option2Name"), (std::vector<std::string>{"", "Color", "Color", "Color", "", "", "", ""}));
    // Index 1 is the first variant, RS-S, as index 0 is the product row. RS-M has no such price
    // and gives an empty cell.
    EXPECT_EQ(column(rows, "compareAtPrice")[1], "24.99");
    EXPECT_EQ(column(rows, "compareAtPrice")[2], "");
    // One label comes from the store and one from the cache, and both are on product rows. Variant
    // rows leave product metafields blank, just as product rows leave the variant's size note
    // blank.
    EXPECT_EQ(column(rows, "metafields.custom.season"),
              (std::vector<std::string>{"Summer", "", "", "", "Winter (cached)", "", "", ""}));
    EXPECT_EQ(column(rows, "variantMetafields.custom.size_note"),
              (std::vector<std::string>{"", "", "", "Runs large", "", "", "", ""}));
    EXPECT_EQ(column(rows, "image1Src")[0], "https://cdn.example.test/red-shirt-1.jpg");
    EXPECT_EQ(column(rows, "image1Alt")[0], "Front");
    EXPECT_EQ(column(rows, "image2Src")[0], "https://cdn.example.test/red-shirt-2.jpg");
    // An image without alt text gives an empty cell, while its address is still written.
    EXPECT_EQ(column(rows, "image2Alt")[0], "");
    EXPECT_EQ(column(rows, "image1Src")[4], "https://cdn.example.test/blue-mug.jpg");
    EXPECT_EQ(column(rows, "image1Src")[1], "");
    EXPECT_EQ(column(rows, "description")[0], "<p>A red shirt.</p>");
    EXPECT_EQ(column(rows, "tags")[0], R"(["sale","summer"])");
    // The prefix has no slash at its end, so it fits both Product and ProductVariant ids.
    for (const auto& v : column(rows, "id")) EXPECT_TRUE(v.starts_with("gid://shopify/Product")) << v;
    EXPECT_EQ(resolve_requests(), 1u);  // summer only; winter came from the cache

    // What the import planner will recompute: data cells, then ORDER.
    for (std::size_t r = 1; r < rows.size(); ++r) {
        // The fingerprint covers the 22 data cells and then ORDER at index 23. TYPE at 22 and id
        // at 24 are left out, and the result is compared with HASH at 25. A change to the fixed
        // columns would move these offsets.
        std::vector<std::string> items(rows[r].begin(), rows[r].begin() + kProductColumns.size());
        items.push_back(rows[r][kProductColumns.size() + 1]);
        EXPECT_EQ(rows[r][kProductColumns.size() + 3], download::row_fingerprint::row_fingerprint(items)) << r;
    }
    // A second reader, independent of the test's own CSV parser, guards against both sides of the
    // comparison sharing a mistake about quoting.
    if (auto py = python_csv(dest)) {
        EXPECT_EQ(*py, rows);
    }
}

TEST_F(FakeDownload, EscapedResultFileGivesTheSameCsv) {
    // Text the writers escape, on a product line and on a variant line.
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    auto products = client.execute("{ products(first: 1, query: \"handle:red-shirt\") { nodes { id } } }", nullptr);
    ASSERT_TRUE(products) << products.error().display();
    // The value mixes what JSON writers treat differently: an accented letter, the signs <, > and
    // &, an emoji outside the basic plane and the line separator U+2028. The literal is split
    // before the last b, because that letter would otherwise be read as part of the hex escape.
    auto set = client.execute(
        "mutation Set($m: [MetafieldsSetInput!]!) { metafieldsSet(metafields: $m) { userErrors { message } } }",
        {{"m", {{{"ownerId", (*products)["products"]["nodes"][0]["id"]}, {"namespace", "custom"}, {"key", "material"},
                 {"type", "single_line_text_field"}, {"value", "Caf\xC3\xA9 <b>&</b> \xF0\x9F\x98\x80 a\xE2\x80\xA8" "b"}}}}});
    ASSERT_TRUE(set) << set.error().display();
    ASSERT_TRUE((*set)["metafieldsSet"]["userErrors"].empty()) << json::write(*set);

    std::map<std::string, std::string> csv;
    for (const std::string mode : {"", "html", "all"}) {
        // Set before the export starts, since it decides how the result file is written. The empty
        // mode is sent as null and means no escaping.
        fake.control("POST", "settings",
                     {{"domain", test::kTestStore}, {"bulk", {{"escapeResults", mode.empty() ? json::Value() : json::Value(mode)}}}});
        const auto [id, url] = export_products(true);
        http::Client files(http::ClientOptions::files(fake.routing()));
        auto served = files.get(url);
        ASSERT_TRUE(served) << served.error().display();
        // Looks into the file as served for the six characters of the escape for "<". They have to
        // be there exactly when a mode is set; otherwise the equal CSVs below would prove nothing
        // about escaping.
        EXPECT_EQ(served->body.find("\\u003c") != std::string::npos, !mode.empty()) << mode;
        const fs::path dest = dir / ("products-" + mode + ".csv");
        const auto answer = download(id, url, dest);
        ASSERT_TRUE(answer.ok) << answer.json;
        csv[mode] = read_file(dest);
    }
    // The plain run is checked for the real characters first. Comparing the other two with it then
    // shows that their escapes were decoded too.
    EXPECT_NE(csv[""].find("Caf\xC3\xA9 <b>&</b> \xF0\x9F\x98\x80 a\xE2\x80\xA8" "b"), std::string::npos) << csv[""];
    EXPECT_EQ(csv["html"], csv[""]);
    EXPECT_EQ(csv["all"], csv[""]);
}

TEST_F(FakeDownload, CollectionExportBecomesTheTypedCsv) {
    // No row hash is asked for, so the header expected below goes from id straight to COMMAND.
    const json::Value op = ok("start_bulk_collection_export",
                              {{"includeRowHash", false},
                               {"columns", {"title", "handle", "type", "rules", "products", "metafields.custom.banner"}},
                               {"collectionType", ""},
                               {"filterQuery", ""}});
    const std::string id = op.value("id", "");
    const json::Value done = finished(id);
    ASSERT_EQ(done["status"], "Completed");
    const fs::path dest = dir / "collections.csv";
    const auto answer = download(id, done.value("resultUrl", ""), dest);
    ASSERT_TRUE(answer.ok) << answer.json;
    const Rows rows = test::read_csv(read_file(dest));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"title", "handle", "type", "rules", "products",
                                                 "metafields.custom.banner", "TYPE", "ORDER", "id", "COMMAND"}));
    // Keyed by handle, at index 1, so the checks don't depend on the order in which the store
    // lists the collections.
    std::map<std::string, std::vector<std::string>> by_handle;
    for (std::size_t r = 1; r < rows.size(); ++r) by_handle[rows[r][1]] = rows[r];
    // A custom collection has its members as a list of handles and no rules. The smart one below
    // is the reverse: its rules are written as text and its products cell stays empty.
    EXPECT_EQ(by_handle["summer-sale"][2], "CUSTOM");
    EXPECT_EQ(by_handle["summer-sale"][3], "");
    EXPECT_EQ(by_handle["summer-sale"][4], "red-shirt,blue-mug");
    EXPECT_EQ(by_handle["summer-sale"][5], "Hot deals");
    EXPECT_EQ(by_handle["acme-goods"][2], "SMART");
    EXPECT_EQ(by_handle["acme-goods"][3], "(VENDOR = 'Acme')");
    EXPECT_EQ(by_handle["acme-goods"][4], "");
    EXPECT_EQ(by_handle["acme-goods"][6], "COLLECTION");
    if (auto py = python_csv(dest)) {
        EXPECT_EQ(*py, rows);
    }
}

// A store of both kinds: custom ones with members and without, smart ones
// whose rules match products.
void seed_both_kinds(const test::FakeAdmin& fake) {
    // Merging keeps the collections that the store already has, so summer-sale and acme-goods stay
    // beside the three added here. A products list makes a collection custom, a ruleSet makes it
    // smart. Kitchen's rules are joined by "or": the tag or the title is enough.
    fake.control("POST", "seed",
                 {{"domain", test::kTestStore},
                  {"merge", true},
                  {"data",
                   {{"collections",
                     {{{"title", "Empty Shelf"}, {"handle", "empty-shelf"}, {"products", json::Value::array()}},
                      {{"title", "Kitchen"},
                       {"handle", "kitchen"},
                       {"ruleSet",
                        {{"appliedDisjunctively", true},
                         {"rules", {{{"column", "TAG"}, {"relation", "EQUALS"}, {"condition", "kitchen"}},
                                    {{"column", "TITLE"}, {"relation", "CONTAINS"}, {"condition", "Lamp"}}}}}}},
                      {{"title", "Mugs"}, {"handle", "mugs"}, {"products", {"blue-mug"}}}}}}}});
}

// The export of both kinds as one query reading every collection's
// members, as it was submitted before it read them apart.
std::string submit_in_one_query(const test::FakeAdmin& fake, const std::vector<std::string>& columns, bool hash) {
    // Builds the job header by hand, since the start command no longer submits this form. The
    // header gets the normalised columns, because the download takes its layout from there.
    bulk::job_meta::JobMeta meta;
    meta.kind = "collections_export";
    meta.resource_type = "COLLECTION";
    meta.columns = bulk::collections::normalize_collection_columns(columns);
    meta.include_row_hash = hash;
    auto query = bulk::collections::build_collections_query(columns, bulk::collections::CollectionType::Both, "");
    // EXPECT is used because this function returns a value, which ASSERT doesn't allow. When the
    // submission fails, the caller gets an empty id.
    EXPECT_TRUE(query);
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    auto op = bulk::operations::submit_bulk_query(client, bulk::job_meta::prepend_meta_header(*query, meta),
                                                  {"t", "rejected", "rejected: ", "queued"});
    EXPECT_TRUE(op) << op.error().display();
    return op ? op->id : "";
}

// Both kinds: the CSV the one query gives, byte for byte, HASH cells and
// all, without the store computing a single smart collection's members;
// one job listed for the merchant, and the download asked again later
// gives the same file.
TEST_F(FakeDownload, BothKindsWriteTheOneQuerysCsvWithoutReadingSmartMembers) {
    seed_both_kinds(fake);
    const std::vector<std::string> columns = {"title", "handle", "type", "rules", "products", "metafields.custom.banner"};
    // Reads the fake's counter of smart collections whose members were computed. Only its change
    // matters, so the test takes a starting value and compares with that.
    const auto smart_reads = [&] { return fake.control("GET", "store")["smartMembersRead"].get<int>(); };

    const int before = smart_reads();
    const json::Value op = ok("start_bulk_collection_export", {{"includeRowHash", true}, {"columns", columns},
                                                               {"collectionType", "both"}, {"filterQuery", ""}});
    const std::string id = op.value("id", "");
    const json::Value done = finished(id);
    ASSERT_EQ(done["status"], "Completed");
    const fs::path dest = dir / "collections.csv";
    auto answer = download(id, done.value("resultUrl", ""), dest);
    ASSERT_TRUE(answer.ok) << answer.json;
    // Checked after both the export and the download, so neither of them may have caused a read of
    // smart members.
    EXPECT_EQ(smart_reads(), before);
    const std::string two_parts = read_file(dest);

    std::vector<std::string> merchants;
    // The export's second part is an operation in the store as well, marked as store_lookup. Once
    // those are left out, the list has to hold the export's id alone.
    for (const auto& listed : ok("get_bulk_operations"))
        if (listed["meta"].value("kind", "") != "store_lookup") merchants.push_back(listed["id"]);
    EXPECT_EQ(merchants, std::vector<std::string>{id});

    // The reference run comes after the checks of the counter and the list, because it would
    // change both.
    const std::string one_id = submit_in_one_query(fake, columns, true);
    const json::Value one_done = finished(one_id);
    ASSERT_EQ(one_done["status"], "Completed");
    ASSERT_TRUE(download(one_id, one_done.value("resultUrl", ""), dir / "one.csv").ok);
    // Also shows that the counter works: an unchanged value above would mean little if it could
    // not rise.
    EXPECT_GT(smart_reads(), before);  // the one query computes them
    EXPECT_EQ(two_parts, read_file(dir / "one.csv"));

    const Rows rows = test::read_csv(two_parts);
    std::map<std::string, std::string> products;
    // Handle and products cell of each row, at indexes 1 and 4.
    for (std::size_t r = 1; r < rows.size(); ++r) products[rows[r][1]] = rows[r][4];
    // An empty cell has two causes here: empty-shelf is custom and has no members, while
    // acme-goods and kitchen are smart and their members are not listed.
    EXPECT_EQ(products, (std::map<std::string, std::string>{{"summer-sale", "red-shirt,blue-mug"},
                                                            {"acme-goods", ""},
                                                            {"empty-shelf", ""},
                                                            {"kitchen", ""},
                                                            {"mugs", "blue-mug"}}));

    // Uses the first run's id and URL again, after another export has run in between. The members
    // part therefore has to remain readable beyond the first download.
    answer = download(id, done.value("resultUrl", ""), dir / "again.csv");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(read_file(dir / "again.csv"), two_parts);
}

// The members part failing fails the export: listed as failed with nothing
// to download, and a download names the part and writes nothing. A store
// that runs no second query at once refuses the export and keeps no part.
TEST_F(FakeDownload, BothKindsFailWithTheirMembersPart) {
    // Finds the second part in the store's own list by the marker in its query text, as the start
    // command returns the id of the main operation alone.
    const auto members_op = [&] {
        for (const auto& o : fake.control("GET", "bulk"))
            if (o.value("query", "").find("store_lookup") != std::string::npos) return o;
        return json::Value();
    };
    const json::Value op = ok("start_bulk_collection_export", {{"includeRowHash", false}, {"columns", json::Value::array()},
                                                               {"collectionType", "both"}, {"filterQuery", ""}});
    const std::string id = op.value("id", "");
    const std::string part = members_op().value("id", "");
    ASSERT_FALSE(part.empty());
    // The part is made to fail before the export is followed to its end, so the main operation
    // still completes normally.
    fake.control("POST", "bulk/advance", {{"id", part}, {"to", "FAILED"}});
    const json::Value done = finished(id);
    // The app's status combines both parts. The store itself calls the main operation COMPLETED,
    // as the query below confirms.
    EXPECT_EQ(done["status"], "Failed");
    EXPECT_TRUE(done["resultUrl"].is_null());

    // The app gives out no URL for the failed export, so the test asks the store for it. This
    // reaches the download's own check of the second part, which a caller with an older URL would
    // meet.
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    auto node = client.execute("query Q($id: ID!) { bulkOperation(id: $id) { status url } }", {{"id", id}});
    ASSERT_TRUE(node) << node.error().display();
    ASSERT_EQ((*node)["bulkOperation"]["status"], "COMPLETED");
    const fs::path dest = dir / "collections.csv";
    const auto answer = download(id, (*node)["bulkOperation"]["url"], dest);
    ASSERT_FALSE(answer.ok);
    // The text names the part that failed and the store's reason, and as JSON it includes its
    // quotes.
    EXPECT_EQ(answer.json,
              "\"The custom collections' members (the export's second part) were not read: The store's bulk lookup "
              "ended FAILED (INTERNAL_SERVER_ERROR)\"");
    EXPECT_FALSE(fs::exists(dest));
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].first, "Download failed");

    // Starts over with an empty list of operations, which the count of 1 at the end relies on.
    fake.reset();
    // With room for one running query, the members part is accepted and the export's main query is
    // refused.
    fake.control("POST", "settings", {{"domain", test::kTestStore}, {"bulk", {{"maxConcurrent", 1}}}});
    const auto refused = call("start_bulk_collection_export",
                              {{"domain", "test-store"}, {"token", test::kTestToken}, {"includeRowHash", false},
                               {"columns", json::Value::array()}, {"collectionType", "both"}, {"filterQuery", ""}});
    ASSERT_FALSE(refused.ok);
    EXPECT_TRUE(refused.json.starts_with("\"Collection export rejected: A bulk query operation for this app and shop is "
                                         "already in progress"))
        << refused.json;
    // The single operation left is the part that had been accepted. Its status shows that it was
    // cancelled once the export could not start.
    const json::Value ops = fake.control("GET", "bulk");
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["status"], "CANCELING");
}

// A refused or broken result file leaves the earlier file as it was.
TEST_F(FakeDownload, BrokenResultFileLeavesTheEarlierFile) {
    const auto [id, url] = export_products(false);
    const fs::path dest = dir / "products.csv";
    { std::ofstream(dest) << "earlier\n"; }

    // Refused to the label scan already: the file is not asked for again.
    fake.control("POST", "faults", {{"match", {{"kind", "file"}}}, {"times", 1}, {"action", {{"type", "status"}, {"status", 403}}}});
    // The 403 is given once. A second request for the file would have succeeded and replaced the
    // earlier file, so the error also proves that the download gave up after the first.
    auto answer = download(id, url, dest);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "\"HTTP 403 Forbidden fetching bulk URL\"");
    EXPECT_EQ(read_file(dest), "earlier\n");

    // The scan reads the file whole; the write pass is cut off.
    fake.control("POST", "faults", {{"match", {{"kind", "file"}}}, {"skip", 1}, {"times", 1},
                                    {"action", {{"type", "drop"}, {"afterBytes", 300}}}});
    // Skipping one match lets the label scan's fetch pass, and the next fetch is dropped after 300
    // bytes. The failure thus comes while rows are being written, when a partial file could be
    // left behind.
    answer = download(id, url, dest);
    ASSERT_FALSE(answer.ok);
    // Only the beginning is compared, since the rest is the transport's own description of the
    // broken connection.
    EXPECT_TRUE(answer.json.starts_with("\"Stream read error: ")) << answer.json;
    EXPECT_EQ(read_file(dest), "earlier\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // One name in the folder means that the temporary output of the write pass was removed too.
    EXPECT_EQ(names, std::vector<std::string>{"products.csv"});
    // One notification for each of the two failed downloads.
    EXPECT_EQ(shown().size(), 2u);
    EXPECT_EQ(shown().back().first, "Download failed");
}

// Every products and collections CSV downloaded is kept under its store, byte
// for byte, once it landed; a download that failed keeps nothing.
TEST_F(FakeDownload, DownloadedExportsAreKeptOnceTheyLand) {
    auto kept = std::make_shared<kept::disk_exports::DiskStore>(dir / "cache" / "exports");
    // Has to be in place before the first download, since exports are kept as part of downloading.
    services->kept_exports = kept;

    const auto [id, url] = export_products(true);
    const fs::path products = dir / "products.csv";
    ASSERT_TRUE(download(id, url, products).ok);

    const json::Value op = ok("start_bulk_collection_export",
                              {{"includeRowHash", true}, {"columns", {"title", "handle", "type", "rules"}},
                               {"collectionType", ""}, {"filterQuery", ""}});
    const std::string cid = op.value("id", "");
    const json::Value done = finished(cid);
    const fs::path collections = dir / "collections.csv";
    ASSERT_TRUE(download(cid, done.value("resultUrl", ""), collections).ok);

    // Cut off while written: the earlier exports stay, nothing of this one is kept.
    fake.control("POST", "faults", {{"match", {{"kind", "file"}}}, {"skip", 1}, {"times", 1},
                                    {"action", {{"type", "drop"}, {"afterBytes", 300}}}});
    // Repeats the products export under another path. Only the write pass is cut off, so this
    // attempt gets as far as writing before it fails, and the list below must still hold two
    // entries.
    ASSERT_FALSE(download(id, url, dir / "again.csv").ok);

    const auto listed = kept->list("test-store");
    ASSERT_EQ(listed.size(), 2u);
    // The collections file was downloaded last and is expected first in the list.
    const auto& c = listed[0];
    const auto& p = listed[1];
    EXPECT_EQ(c.kind, kept::exports::Kind::Collections);
    EXPECT_EQ(c.operation_id, cid);
    const Rows collection_rows = test::read_csv(read_file(collections));
    // The kept columns are the header of the written file, with the fixed columns at its end, and
    // not just the columns that the job asked for.
    EXPECT_EQ(c.columns, collection_rows[0]);
    EXPECT_EQ(c.columns.back(), "COMMAND");
    EXPECT_EQ(c.rows, collection_rows.size() - 1);
    // A kept file that can't be read turns into an empty text and so fails the comparison.
    EXPECT_EQ(kept->read("test-store", c.id).value_or(""), read_file(collections));
    EXPECT_EQ(p.kind, kept::exports::Kind::Products);
    EXPECT_EQ(p.operation_id, id);
    EXPECT_EQ(p.store, "test-store");
    EXPECT_EQ(kept->read("test-store", p.id).value_or(""), read_file(products));

    // The keys are the file's own id and HASH cells, row by row.
    const Rows rows = test::read_csv(read_file(products));
    auto keys = kept->keys("test-store", p.id);
    ASSERT_TRUE(keys);
    // There is one key for each data row, variants included, and none for the header.
    ASSERT_EQ(keys->size(), rows.size() - 1);
    EXPECT_EQ((*keys)[0].id, column(rows, "id")[0]);
    EXPECT_EQ((*keys)[0].hash, column(rows, "HASH")[0]);
    EXPECT_EQ(keys->back().hash, column(rows, "HASH").back());
}

// The platform's default (ungrouped) order puts children after all parents:
// the parent check refuses it instead of filing variants under the wrong product.
TEST_F(FakeDownload, UngroupedResultIsRefused) {
    bulk::job_meta::JobMeta meta;
    // resource_type is left unset and the file is still treated as a products export with
    // variants.
    meta.kind = "products_export";
    meta.columns = {"handle", "sku"};
    meta.include_variants = true;
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    // Sends the mutation directly, because the result has to come in the platform's default order.
    // The job header is still put in front, or the download would stop at the missing columns
    // before reaching the rows.
    auto run = client.execute(
        "mutation BulkRun($q: String!) { bulkOperationRunQuery(query: $q) { bulkOperation { id } userErrors { message } } }",
        {{"q", bulk::job_meta::prepend_meta_header(
                   "{ products { edges { node { id handle variants { edges { node { id sku } } } } } } }", meta)}});
    ASSERT_TRUE(run) << run.error().display();
    const std::string id = (*run)["bulkOperationRunQuery"]["bulkOperation"]["id"];
    // The operation itself completes without an error. The trouble lies in the order of its lines
    // and can be seen only by reading them.
    const json::Value done = finished(id);
    const auto answer = download(id, done.value("resultUrl", ""), dir / "products.csv");
    ASSERT_FALSE(answer.ok);
    // Only part of the text is compared, as the full message also names the two parents involved.
    EXPECT_NE(answer.json.find("the bulk result is not grouped by parent"), std::string::npos) << answer.json;
    // Rows may have been produced before the first misplaced child was met, so the refusal must
    // also leave no file at the target.
    EXPECT_FALSE(fs::exists(dir / "products.csv"));
}

}  // namespace
}  // namespace quillnest
