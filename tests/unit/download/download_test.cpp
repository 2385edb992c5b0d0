/*
 * Drives the bulk result download against a scripted store and checks the CSV, the notification,
 * the log and the requests it leaves behind. A test that downloads builds a Fixture, sets what the
 * store answers for the operation's text, the result file and the label lookup, and then starts
 * the download, since answers set later would come too late. The services member carries the fakes
 * into the download, so the notifier and the store's request list tell afterwards what was done.
 * kResult and kDownloadColumns are the shared sample: two products, two variants and three
 * metaobject references. Table-driven tests build a fresh fixture for each case, so requests and
 * notifications count from zero.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "bulk/job_meta.hpp"
#include "csv_reader.hpp"
#include "download/download_csv.hpp"
#include "log/log.hpp"
#include "platform/fakes.hpp"
#include "store.hpp"

namespace csv_download = quillnest::download::download_csv;
namespace fs = std::filesystem;
namespace json = quillnest::json;
namespace qlog = quillnest::log;
namespace app = quillnest::app;
namespace core = quillnest::core;
namespace platform = quillnest::platform;
using quillnest::test::DownloadStore;
using quillnest::test::json_reply;
using quillnest::test::read_csv;
using quillnest::test::Reply;
using quillnest::test::Request;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Sent as the access token and later searched for in the captured log, so it has to be a text that
// no log line would hold by chance.
constexpr const char* kToken = "shpat_download_secret";
// Put into the query part of the result URL. The log check looks for its value alone, so a leak
// counts even if the key is cut off.
constexpr const char* kSignature = "X-Goog-Signature=topsecret";
const std::string kNoMetadata =
    "Bulk operation has no embedded column metadata — it may have been started outside this app or before @meta "
    "column tracking.";

// Binary mode keeps CR and LF as they are on disk, which the byte comparisons rely on. A file that
// can't be opened reads as an empty string, so a comparison with expected content fails instead of
// throwing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Directory iteration has no promised order, so the names are sorted before they are compared with
// a fixed list. The comparison also shows any temporary file that a download left beside its
// target.
std::vector<std::string> dir_entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// One scripted store, one temporary folder and the fakes of the platform. Members are initialised
// in the order they are declared: dir has to exist before folders takes a path from it, and
// services comes last because its initialiser uses the fakes and the store's routing.
struct Fixture {
    DownloadStore store;
    fs::path dir;
    platform::FakeCredentialStore credentials;
    platform::FakeFolders folders;
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    core::call::Services services;

    Fixture()
        : dir(make_dir()), folders(dir / "data"), services{credentials, folders, notifier, opener, store.routing()} {}
    ~Fixture() { fs::remove_all(dir); }

    // Creates "out", where the CSVs land, but not "data", so a download runs without a label cache
    // unless the test puts one there. mkdtemp writes the chosen name over the six X characters,
    // which is why it gets a mutable buffer and not a literal.
    static fs::path make_dir() {
        std::string tmpl = (fs::temp_directory_path() / "qn-download-XXXXXX").string();
        fs::path p = mkdtemp(tmpl.data());
        fs::create_directory(p / "out");
        return p;
    }

    // The operation's text: a job header over a products query.
    void job(const quillnest::bulk::job_meta::JobMeta& meta) {
        operation_text(quillnest::bulk::job_meta::prepend_meta_header("{ products { edges { node { id } } } }", meta));
    }
    // Builds the store's answer about the operation. An empty optional leaves the "query" key out,
    // whereas an empty string is sent as an empty query, so the two can be told apart by the
    // reader of the answer.
    void operation_text(std::optional<std::string> text) {
        json::Value node = json::Value::object();
        node["id"] = "gid://shopify/BulkOperation/7";
        if (text) node["query"] = *text;
        node_reply(json::write(json::Value{{"data", {{"node", node}}}}));
    }
    // The body is captured by value, because the handler runs during the download, long after this
    // call has returned.
    void node_reply(std::string body) {
        store.on("BulkOpQuery", [body](const Request&) { return json_reply(body); });
    }

    std::string url() const { return store.url(std::string("/result.jsonl?") + kSignature); }
    std::string dest() const { return (dir / "out" / "products.csv").string(); }

    // Runs the download with the same operation id that operation_text puts into its answer. An
    // empty dest_path stands for dest(), so a test names a path only when the path is what it
    // checks.
    std::expected<std::uint64_t, quillnest::core::error::AppError> download(std::string dest_path = {}) {
        return csv_download::download_bulk_csv(services, {url(), dest_path.empty() ? dest() : dest_path,
                                                "gid://shopify/BulkOperation/7", "test-store", kToken, "store-1"});
    }

    // Copies the list while holding the notifier's own mutex, so the caller can compare it without
    // keeping the lock.
    std::vector<std::pair<std::string, std::string>> shown() {
        std::lock_guard lock(notifier.mutex);
        return notifier.shown;
    }
};

// The defaults give a product file with variant rows and no HASH column. Tests that want another
// layout change these flags or overwrite resource_type on the returned value.
quillnest::bulk::job_meta::JobMeta product_job(std::vector<std::string> columns, bool variants = true, bool hash = false) {
    quillnest::bulk::job_meta::JobMeta meta;
    meta.kind = "export";
    meta.resource_type = "PRODUCT";
    meta.columns = std::move(columns);
    meta.include_variants = variants;
    meta.include_row_hash = hash;
    return meta;
}

// Four JSON lines grouped by parent: product 1, its two variants, then product 2. Product 1 refers
// to a single metaobject; product 2 holds a JSON list written inside a string, hence the doubled
// escaping, and its metafield has no "type". Product 2 comes last, which the ungrouped case
// further down builds on.
const std::string kResult =
    R"({"id":"gid://shopify/Product/1","handle":"shirt","title":"Shirt","hasOnlyDefaultVariant":false,)"
    R"("mf_custom_season":{"value":"gid://shopify/Metaobject/1","type":"metaobject_reference"}})"
    "\n"
    R"({"id":"gid://shopify/ProductVariant/11","sku":"S-1","price":"10.00","__parentId":"gid://shopify/Product/1"})"
    "\n"
    R"({"id":"gid://shopify/ProductVariant/12","sku":"S-2","price":"11.00","__parentId":"gid://shopify/Product/1"})"
    "\n"
    R"({"id":"gid://shopify/Product/2","handle":"mug","title":"Mug",)"
    R"("mf_custom_season":{"value":"[\"gid://shopify/Metaobject/2\",\"gid://shopify/Metaobject/3\"]"}})"
    "\n";

// The season metafield is at index 4, the cell that the tests read as csv[row][4].
const std::vector<std::string> kDownloadColumns = {"handle", "title", "sku", "price", "metafields.custom.season"};

// Answers the label lookup for whatever ids it asks. Each variable name loses its first two
// characters and gets an "m" in front, so a variable id0 is answered under the alias m0.
Reply resolve_known(const Request& r) {
    // Metaobject 3 is gone.
    const auto body = *json::parse(r.body);
    json::Value data = json::Value::object();
    for (const auto& [key, id] : body["variables"].items()) {
        const std::string alias = "m" + key.substr(2);
        const std::string s = id.get<std::string>();
        // The three outcomes a label can have: a display name is used as it is, an empty display
        // name falls back to the handle "winter", and null leaves the raw gid in the cell.
        if (s.ends_with("/1")) data[alias] = {{"displayName", "Summer"}, {"handle", "summer"}};
        else if (s.ends_with("/2")) data[alias] = {{"displayName", ""}, {"handle", "winter"}};
        else data[alias] = nullptr;
    }
    return json_reply(json::write(json::Value{{"data", data}}));
}

}  // namespace

TEST(DownloadBulkCsv, WritesTheTypedCsvWithLabelsAndNotifies) {
    Fixture f;
    f.job(product_job(kDownloadColumns));
    f.store.file("/result.jsonl", kResult);
    f.store.on("Resolve", resolve_known);
    // The capture has to exist before the download starts, or the lines checked at the end would
    // not be in it.
    qlog::Capture capture;
    auto rows = f.download();
    ASSERT_TRUE(rows) << rows.error().display();
    // The count covers data rows without the header: two products and two variants make 4.
    EXPECT_EQ(*rows, 4u);
    // The job's columns come first, then the fixed TYPE, ORDER, id and COMMAND; HASH is absent
    // because the job did not ask for it. Variant rows repeat handle and title of their product,
    // leave the product's metafield blank and are numbered from 1 in ORDER, which stays blank on
    // product rows.
    EXPECT_EQ(read_csv(read_file(f.dest())),
              (Rows{{"handle", "title", "sku", "price", "metafields.custom.season", "TYPE", "ORDER", "id", "COMMAND"},
                    {"shirt", "Shirt", "", "", "Summer", "PRODUCT", "", "gid://shopify/Product/1", "UPDATE"},
                    {"shirt", "Shirt", "S-1", "10.00", "", "PRODUCT_VARIANT", "1", "gid://shopify/ProductVariant/11", "UPDATE"},
                    {"shirt", "Shirt", "S-2", "11.00", "", "PRODUCT_VARIANT", "2", "gid://shopify/ProductVariant/12", "UPDATE"},
                    {"mug", "Mug", "", "", R"(["winter","gid://shopify/Metaobject/3"])", "PRODUCT", "",
                     "gid://shopify/Product/2", "UPDATE"}}));
    EXPECT_EQ(f.shown(), (std::vector<std::pair<std::string, std::string>>{
                             {"Download complete",
                              "4 rows written to products.csv\n⚠ 1 metaobject reference kept raw gids (token may lack "
                              "the read_metaobjects scope)"}}));

    // Lookup, scan, resolution, write pass: the file is read twice.
    std::vector<std::string> order;
    // A GraphQL request is reduced to the first 17 characters of its query. That is exactly "query
    // BulkOpQuery", and it cuts the lookup to "query Resolve($id", so the rest of its variable
    // list doesn't matter. A file request is reduced to its path, without the signature.
    for (const auto& r : f.store.requests())
        order.push_back(r.target == quillnest::test::kGraphqlPath ? std::string(json::parse(r.body)->at("query").get<std::string>().substr(0, 17))
                                                                 : r.target.substr(0, r.target.find('?')));
    EXPECT_EQ(order, (std::vector<std::string>{"query BulkOpQuery", "/result.jsonl", "query Resolve($id", "/result.jsonl"}));
    // The access token belongs to the GraphQL endpoint alone. The result URL carries its own
    // signature, and sending the token there would hand it to a file host.
    for (const auto& r : f.store.requests()) {
        if (r.target != quillnest::test::kGraphqlPath) {
            EXPECT_FALSE(r.header("x-shopify-access-token")) << r.target;
        }
    }
    EXPECT_EQ(dir_entries(f.dir / "out"), std::vector<std::string>{"products.csv"});

    // Secrets never reach a log line; the URL is logged without its query.
    const std::string text = capture.text();
    EXPECT_EQ(text.find("topsecret"), std::string::npos);
    EXPECT_EQ(text.find(kToken), std::string::npos);
    // These two matches prove that the capture was recording. Without them the checks for absent
    // secrets would also pass on an empty log.
    EXPECT_NE(text.find("fetching bulk result"), std::string::npos);
    EXPECT_NE(text.find("CSV write complete"), std::string::npos);
}

// Labels from the cache are used as they are; only the missing ones are asked for.
TEST(DownloadBulkCsv, CachedLabelsNeedNoLookup) {
    Fixture f;
    // The cache is looked for in the folder that the fixture gave to FakeFolders, so the database
    // has to be at this path before the download begins.
    fs::create_directories(f.dir / "data");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((f.dir / "data" / "quillnest.db").c_str(), &db), SQLITE_OK);
    // The labels carry a fetched_at of 0 and are still expected in the file, so the age of a
    // cached label is no reason to ask for it again. Their wording differs from what resolve_known
    // would answer, which shows where a label came from.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE metaobject_labels (store_id TEXT NOT NULL, gid TEXT NOT NULL,"
                           " definition_type TEXT NOT NULL, display_name TEXT NOT NULL, handle TEXT,"
                           " fetched_at INTEGER NOT NULL, PRIMARY KEY (store_id, gid));"
                           "INSERT INTO metaobject_labels VALUES"
                           " ('store-1','gid://shopify/Metaobject/1','season','Cached summer',NULL,0),"
                           " ('store-1','gid://shopify/Metaobject/2','season','Cached winter',NULL,0),"
                           " ('store-1','gid://shopify/Metaobject/3','season','Cached spring',NULL,0);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    f.job(product_job(kDownloadColumns));
    f.store.file("/result.jsonl", kResult);
    auto rows = f.download();
    ASSERT_TRUE(rows) << rows.error().display();
    // operations() names the GraphQL calls and leaves out the file fetches. With all three gids in
    // the cache, no Resolve call may appear here.
    EXPECT_EQ(f.store.operations(), std::vector<std::string>{"BulkOpQuery"});
    const Rows csv = read_csv(read_file(f.dest()));
    EXPECT_EQ(csv[1][4], "Cached summer");
    // A list reference stays a JSON array in its cell, with the labels in the order of the gids:
    // Metaobject 2, then Metaobject 3.
    EXPECT_EQ(csv[4][4], R"(["Cached winter","Cached spring"])");
    EXPECT_EQ(f.shown().at(0).second, "4 rows written to products.csv");
}

TEST(DownloadBulkCsv, FailuresBeforeTheWritePassRaiseNoNotification) {
    struct Case {
        std::function<void(Fixture&)> setup;
        std::string error;
    };
    // A missing node means that the operation is unknown, while a null node or an empty text
    // counts as an operation without metadata. A text that is there but yields no usable header
    // gets the third message.
    const std::vector<Case> cases = {
        {[](Fixture& f) { f.node_reply(R"({"data":{}})"); }, "Bulk operation not found"},
        {[](Fixture& f) { f.node_reply(R"({"data":{"node":null}})"); }, kNoMetadata},
        {[](Fixture& f) { f.operation_text(""); }, kNoMetadata},
        {[](Fixture& f) { f.operation_text("{ products { edges { node { id } } } }"); },
         "Could not parse export column metadata from the bulk operation."},
        {[](Fixture& f) { f.operation_text("\n  # @meta: {\"k\":1}\n{ x }"); },
         "Could not parse export column metadata from the bulk operation."},
        {[](Fixture& f) {
             // The status decides the message here: a 401 becomes the hint about the token, and
             // the body's own "nope" is not shown.
             f.store.on("BulkOpQuery", [](const Request&) { return json_reply(R"({"errors":"nope"})", 401); });
         },
         "Invalid Admin API access token. Please check your token."},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.setup(f);
        // The result file is served in each case as well, so the failure can't come from it. The
        // request count below then proves that the download stopped before fetching it.
        f.store.file("/result.jsonl", kResult);
        auto rows = f.download();
        ASSERT_FALSE(rows) << c.error;
        EXPECT_EQ(rows.error().display(), c.error);
        EXPECT_TRUE(f.shown().empty()) << c.error;
        EXPECT_TRUE(fs::is_empty(f.dir / "out")) << c.error;
        EXPECT_EQ(f.store.file_requests("/result.jsonl"), 0u) << c.error;
    }
}

// A failed download announces itself, returns the same text and leaves the
// file that was at the path exactly as it was, with no partial file. What
// breaks the result file fails it in the label scan already, with the words
// of the write pass: the file is fetched once, and a stall costs one limit.
TEST(DownloadBulkCsv, AFailedDownloadLeavesTheEarlierFileAlone) {
    struct Case {
        std::function<void(Fixture&)> setup;
        std::string error;  // the whole text, or its beginning when it ends in "*"
        // How often the result file is requested: 1 when the label scan fails on it, 2 when the
        // scan gets through and the write pass is what finds the trouble. Broken JSON and a child
        // under the wrong parent are found in the write pass.
        std::size_t fetches;
    };
    // The positions in the texts count within the broken line. The text {"handle":" takes 11
    // bytes, so the first bad byte has the zero-based index 11; {"handle": takes 10, so the JSON
    // ends at column 10.
    const std::vector<Case> cases = {
        {[](Fixture& f) { f.store.on_path("/result.jsonl", [](const Request&) { return Reply(403, "<Error/>"); }); },
         "HTTP 403 Forbidden fetching bulk URL", 1},
        // Only the first fetch fails: the download does not carry on without labels.
        {[](Fixture& f) {
             // The counter is shared with the handler. fetch_add returns the value before adding,
             // so the first request sees 0 and gets the 500, and a second would get a complete
             // file. A download that went on without labels would therefore succeed and fail this
             // case.
             auto served = std::make_shared<std::atomic<int>>(0);
             f.store.on_path("/result.jsonl", [served](const Request&) {
                 return served->fetch_add(1) == 0 ? Reply(500, "") : Reply(200, kResult);
             });
         },
         "HTTP 500 Internal Server Error fetching bulk URL", 1},
        {[](Fixture& f) {
             // The cut comes 10 bytes into the padding, after all four lines have arrived whole.
             // Having read each row is not enough: a stream that breaks off before its end fails
             // the download.
             f.store.on_path("/result.jsonl",
                             [](const Request&) { return Reply(200, kResult + std::string(100000, ' ')).drop(kResult.size() + 10); });
         },
         "Stream read error: *", 1},
        {[](Fixture& f) { f.store.file("/result.jsonl", kResult + "{\"handle\":\"\xC0\xAF\"}\n"); },
         "non-utf8 line: invalid utf-8 sequence of 1 bytes from index 11", 1},
        {[](Fixture& f) { f.store.file("/result.jsonl", kResult + "{\"handle\":\"\xE2\x82"); },
         "non-utf8 trailing line: incomplete utf-8 byte sequence from index 11", 1},
        {[](Fixture& f) { f.store.file("/result.jsonl", kResult + "{\"handle\":\n"); },
         "Bad JSONL line: EOF while parsing a value at line 1 column 10", 2},
        {[](Fixture& f) {
             // kResult ends with product 2, so a variant of product 1 after it arrives under the
             // wrong parent. Writing it would repeat the wrong product's handle and title.
             f.store.file("/result.jsonl", kResult + R"({"id":"gid://shopify/ProductVariant/9","__parentId":"gid://shopify/Product/1"})" "\n");
         },
         "JSONL child of gid://shopify/Product/1 arrived while gid://shopify/Product/2 was the current parent — the bulk "
         "result is not grouped by parent",
         2},
        {[](Fixture& f) {
             f.store.file("/result.jsonl", kResult + R"({"id":"gid://shopify/Product/3","title":")" +
                                               std::string(65u << 20, 'x') + "\"}\n" + kResult);
         },
         "line 5 is longer than 64 MiB", 1},
        {[](Fixture& f) {
             // The first chunk arrives and the next is due after 60 s, so the limit of 1 s ends
             // the read. It has to be set before the download starts, and it keeps the case short.
             f.services.routing.stall_limit = std::chrono::seconds(1);
             f.store.on_path("/result.jsonl", [](const Request&) {
                 return Reply(200).chunked({kResult, kResult}, std::chrono::milliseconds(60000));
             });
         },
         "Stream read error: stalled: no data received for 1 s", 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.job(product_job(kDownloadColumns));
        c.setup(f);
        { std::ofstream(f.dest()) << "the earlier file\n"; }
        auto rows = f.download();
        ASSERT_FALSE(rows) << c.error;
        const std::string text = rows.error().display();
        // The star stands for a tail that is not compared, and it is cut off before the prefix
        // check. The other cases have to match to the last character.
        if (c.error.ends_with("*"))
            EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 1))) << text;
        else
            EXPECT_EQ(text, c.error);
        EXPECT_EQ(f.shown(), (std::vector<std::pair<std::string, std::string>>{{"Download failed", text}}));
        EXPECT_EQ(read_file(f.dest()), "the earlier file\n") << c.error;
        EXPECT_EQ(dir_entries(f.dir / "out"), std::vector<std::string>{"products.csv"}) << c.error;
        EXPECT_EQ(f.store.file_requests("/result.jsonl"), c.fetches) << c.error;
    }
}

TEST(DownloadBulkCsv, AddressWithoutSchemeIsRefused) {
    Fixture f;
    f.job(product_job(kDownloadColumns));
    f.store.file("/result.jsonl", kResult);
    const std::string bare = f.url().substr(std::string_view("https://").size());
    auto rows = csv_download::download_bulk_csv(f.services, {bare, f.dest(), "gid://shopify/BulkOperation/7", "test-store", kToken,
                                                   "store-1"});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().display(), "Could not fetch bulk URL: only http and https addresses are fetched");
    for (const auto& r : f.store.requests()) EXPECT_FALSE(r.target.starts_with("/result.jsonl")) << r.target;
    EXPECT_FALSE(fs::exists(f.dest()));
    EXPECT_EQ(dir_entries(f.dir / "out"), std::vector<std::string>{});
}

TEST(DownloadBulkCsv, DestinationThatCannotBeCreated) {
    Fixture f;
    f.job(product_job(kDownloadColumns));
    f.store.file("/result.jsonl", kResult);
    // The parent folder is missing and the download must not create it: the system's own reason is
    // expected, with the whole path in quotes.
    const std::string dest = (f.dir / "no such dir" / "out.csv").string();
    qlog::Capture capture;
    auto rows = f.download(dest);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().display(), "Could not create '" + dest + "': No such file or directory");
    EXPECT_EQ(f.shown().at(0).first, "Download failed");
    bool logged = false;
    // The log event is checked apart from the returned error, so that the failure can also be
    // found in the log under a fixed message.
    for (const auto& e : capture.events()) logged = logged || e.message == "open destination failed";
    EXPECT_TRUE(logged);

    // A directory at the path is not replaced.
    Fixture g;
    g.job(product_job(kDownloadColumns));
    g.store.file("/result.jsonl", kResult);
    fs::create_directory(g.dest());
    auto over_dir = g.download();
    ASSERT_FALSE(over_dir);
    EXPECT_EQ(over_dir.error().display(), "Could not create '" + g.dest() + "': Is a directory");
    // The one entry left is the directory itself, so neither a CSV nor a temporary file was put
    // beside it.
    EXPECT_EQ(dir_entries(g.dir / "out"), std::vector<std::string>{"products.csv"});
}

// CRLF line ends, blank lines and a last line without LF read like clean LF lines.
TEST(DownloadBulkCsv, LineEndsDoNotChangeTheFile) {
    std::string messy;
    for (char c : kResult) {
        // Each LF grows to 8 characters: CR LF, then two spaces and LF, then tab, CR and LF.
        // Cutting 8 from the end below therefore removes exactly the last line's ending, and the
        // LF put in front makes the file start with a blank line.
        if (c == '\n') messy += "\r\n  \n\t\r\n";
        else messy += c;
    }
    messy = "\n" + messy.substr(0, messy.size() - 8);
    std::string clean_csv, messy_csv;
    const std::string clean = kResult;
    // Walks over pointers so that the address tells which of the two results a pass has to fill.
    for (const std::string* body : std::initializer_list<const std::string*>{&clean, &messy}) {
        Fixture f;
        f.job(product_job(kDownloadColumns));
        f.store.file("/result.jsonl", *body);
        ASSERT_TRUE(f.download());
        (body == &clean ? clean_csv : messy_csv) = read_file(f.dest());
    }
    EXPECT_EQ(clean_csv, messy_csv);
}

TEST(DownloadBulkCsv, JobHeaderDecidesTheLayout) {
    // Collections: every job column in the header, COLLECTION rows, HASH.
    {
        Fixture f;
        auto meta = product_job({"title", "handle", "type", "rules", "products", "bogus"}, false, true);
        meta.resource_type = "COLLECTION";
        f.job(meta);
        // The product line is a child of collection 1 and becomes the text "p5" in its products
        // cell, not a row of its own. Three lines thus give 2 rows.
        f.store.file("/result.jsonl",
                     R"({"id":"gid://shopify/Collection/1","handle":"c","title":"C","ruleSet":null})" "\n"
                     R"({"id":"gid://shopify/Product/5","handle":"p5","__parentId":"gid://shopify/Collection/1"})" "\n"
                     R"({"id":"gid://shopify/Collection/2","handle":"s","ruleSet":{"appliedDisjunctively":false,)"
                     R"("rules":[{"column":"TAG","relation":"EQUALS","condition":"x"}]}})" "\n");
        auto rows = f.download();
        ASSERT_TRUE(rows) << rows.error().display();
        EXPECT_EQ(*rows, 2u);
        const Rows csv = read_csv(read_file(f.dest()));
        EXPECT_EQ(csv[0], (std::vector<std::string>{"title", "handle", "type", "rules", "products", "bogus", "TYPE",
                                                    "ORDER", "id", "HASH", "COMMAND"}));
        // Cell positions follow the header checked above: products is 4, rules 3, TYPE 6 and HASH
        // 9.
        EXPECT_EQ(csv[1][4], "p5");
        EXPECT_EQ(csv[2][3], "(TAG = 'x')");
        EXPECT_EQ(csv[2][6], "COLLECTION");
        EXPECT_EQ(csv[2][9].size(), 16u);
    }
    // "collection" in lower case is a product file; unknown columns vanish;
    // no handle column is only a warning.
    {
        Fixture f;
        // "id" and "TYPE" are also names of fixed columns. Asking for them must not double them:
        // they appear once, in their place after the job's columns.
        auto meta = product_job({"title", "bogus", "id", "TYPE"}, false);
        meta.resource_type = "collection";
        f.job(meta);
        f.store.file("/result.jsonl", R"({"id":"gid://shopify/Collection/1","title":"C","handle":"c"})" "\n");
        qlog::Capture capture;
        auto rows = f.download();
        ASSERT_TRUE(rows) << rows.error().display();
        EXPECT_EQ(read_file(f.dest()), "title,TYPE,ORDER,id,COMMAND\nC,PRODUCT,,gid://shopify/Collection/1,UPDATE\n");
        bool warned = false;
        for (const auto& e : capture.events())
            warned = warned || e.message == "export columns have no 'handle' — a re-import finds existing products by "
                                            "their id instead";
        EXPECT_TRUE(warned);
        EXPECT_EQ(f.shown().at(0).second, "1 row written to products.csv");
    }
    // An empty result: the header alone, 0 rows.
    {
        Fixture f;
        f.job(product_job(kDownloadColumns));
        f.store.file("/result.jsonl", "");
        auto rows = f.download();
        ASSERT_TRUE(rows);
        EXPECT_EQ(*rows, 0u);
        EXPECT_EQ(f.shown().at(0).second, "0 rows written to products.csv");
    }
}

// Only the store's answer to the label lookup may fail without failing the
// download: every id then counts as unresolved.
TEST(DownloadBulkCsv, ALabelLookupFailureOnlyWarns) {
    Fixture f;
    f.job(product_job(kDownloadColumns));
    f.store.file("/result.jsonl", kResult);
    // The refusal comes with a normal HTTP reply and an errors list in its body. The notifier is
    // made to fail as well, to show that neither of the two turns a written file into a failed
    // download.
    f.store.on("Resolve", [](const Request&) { return json_reply(R"({"errors":[{"message":"Access denied"}]})"); });
    f.notifier.failure = "no notification service";
    qlog::Capture capture;
    auto rows = f.download();
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_EQ(read_csv(read_file(f.dest()))[1][4], "gid://shopify/Metaobject/1");
    const std::string text = capture.text();
    EXPECT_NE(text.find("JIT metaobject resolve failed; proceeding with cache-only map"), std::string::npos);
    // Metaobject 1 from the first product and 2 and 3 from the second make three unresolved ids.
    EXPECT_NE(text.find("unresolved_label_count=3"), std::string::npos) << text;
    EXPECT_NE(text.find("failed to fire success notification"), std::string::npos);
}

TEST(DownloadBulkCsv, SuccessBodies) {
    // Only the last part of the path is shown, and the singular is for exactly 1, so 0 takes the
    // plural. A path ending in ".." has no usable name and is shown whole, a trailing slash is
    // ignored, and "/" stays as it is. Both counts get thousands separators.
    EXPECT_EQ(csv_download::success_body(1, "/home/u/a.csv", 0), "1 row written to a.csv");
    EXPECT_EQ(csv_download::success_body(0, "a.csv", 0), "0 rows written to a.csv");
    EXPECT_EQ(csv_download::success_body(2, "/home/u/..", 2),
              "2 rows written to /home/u/..\n⚠ 2 metaobject references kept raw gids (token may lack the "
              "read_metaobjects scope)");
    EXPECT_EQ(csv_download::success_body(3, "/tmp/dir/", 0), "3 rows written to dir");
    EXPECT_EQ(csv_download::success_body(3, "/", 0), "3 rows written to /");
    EXPECT_EQ(csv_download::success_body(12500, "a.csv", 1000),
              "12,500 rows written to a.csv\n⚠ 1,000 metaobject references kept raw gids (token may lack the "
              "read_metaobjects scope)");
}

// Through the dispatcher: arguments by key, the row count as the answer.
TEST(DownloadBulkCsv, DispatchedCall) {
    Fixture f;
    f.job(product_job(kDownloadColumns));
    f.store.file("/result.jsonl", kResult);
    f.store.on("Resolve", resolve_known);
    auto call = [&](const json::Value& args) {
        // A promise can't be copied, so it is shared between this call and the callback that may
        // run on another thread. The wait of 30 s reports an answer that is late.
        auto promise = std::make_shared<std::promise<core::call::Answer>>();
        auto future = promise->get_future();
        EXPECT_TRUE(app::invoke_handler(f.services, "download_bulk_csv", args,
                                        [promise](core::call::Answer a) { promise->set_value(std::move(a)); }));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    };
    json::Value args = {{"url", f.url()}, {"destPath", f.dest()}, {"opId", "gid://shopify/BulkOperation/7"},
                        {"domain", "test-store"}, {"token", kToken}, {"storeId", "store-1"}};
    auto answer = call(args);
    EXPECT_TRUE(answer.ok) << answer.json;
    // The answer is JSON text: the row count is a bare number, while the error below is a string
    // with its quotes included.
    EXPECT_EQ(answer.json, "4");
    args.erase("storeId");
    answer = call(args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "\"command download_bulk_csv missing required key storeId\"");
}
