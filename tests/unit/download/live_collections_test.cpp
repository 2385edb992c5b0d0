// The store's current collections as the export writes them: on the fake
// Admin API the cells and fingerprint of every collection asked equal the
// row the export's own download writes, read by requests (members paged,
// costs within the limit) or by bulk query; a failed or unreadable answer
// fails the lookup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "core/graphql.hpp"
#include "csv_reader.hpp"
#include "download/live_collections.hpp"
#include "json/json.hpp"
#include "support/command_fixture.hpp"
#include "support/fake_admin.hpp"
#include "unit/catalogue/store.hpp"

namespace quillnest::download::live_collections {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

// Time that moves only when the code under test sleeps, so waits for pacing cost no real time. The
// functions handed out by clock() capture this object's address, so it must outlive every pacer
// made from it and stay where it is.
struct FakeClock {
    std::chrono::steady_clock::time_point at{};
    core::pacing::Clock clock() {
        return {[this] { return at; },
                [this](core::pacing::Seconds s) { at += std::chrono::duration_cast<std::chrono::steady_clock::duration>(s); }};
    }
    // A pacer of its own on this time, so each read starts on a fresh bucket estimate.
    std::shared_ptr<core::pacing::Pacer> pacer() { return std::make_shared<core::pacing::Pacer>(clock()); }
};

// The order matters, because the tests read exported rows by position: 1 is the handle, 3 the
// type, 7 the products and 13 the season metafield. A column put in before one of these shifts the
// indexes used below.
const std::vector<std::string> kColumns = {
    "title", "handle", "descriptionHtml", "type", "sortOrder", "templateSuffix", "rules", "products", "imageSrc",
    "imageAlt", "seoTitle", "seoDescription", "metafields.custom.banner", "metafields.custom.season", "notes"};

class LiveCollectionsOnFakeStore : public test::FakeAdminCommands {
protected:
    void SetUp() override {
        FakeAdminCommands::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before the store is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // 400 collections of 3,000 products (200 custom with 15 members each,
        // 200 smart on a tag), one custom collection of 300 members, and a
        // collection metafield that references a metaobject.
        seed({{"generate", {{"products", 3000}, {"variantsPerProduct", 1}, {"collections", 400}}}});
        client.emplace(*core::graphql::ShopifyClient::create(test::kTestStore, test::kTestToken, fake.routing()));
        json::Value big = json::Value::array();
        // A page holds at most 250 products, so 300 members take two queries. The second reads 50
        // from the other end of the 3,000, so the two lists do not overlap and the collection gets
        // 300 distinct members.
        for (const char* page : {"{ products(first: 250) { nodes { id } } }",
                                 "{ products(first: 50, reverse: true) { nodes { id } } }"}) {
            auto ids = client->execute(page, nullptr);
            ASSERT_TRUE(ids) << ids.error().display();
            for (const auto& n : (*ids)["products"]["nodes"]) big.push_back(n["id"]);
        }
        // This second seed relies on the merge flag to keep the generated products, whose ids it
        // lists as members. The SEO title and image give this collection values in columns that
        // would otherwise have less to compare.
        seed({{"metafieldDefinitions",
               {{{"ownerType", "COLLECTION"}, {"namespace", "custom"}, {"key", "season"}, {"name", "Season"},
                 {"type", "metaobject_reference"}}}},
              {"collections",
               {{{"title", "Big"}, {"handle", "big"}, {"products", big}, {"seo", {{"title", "Big SEO"}}},
                 {"image", {{"url", "https://cdn.example/big.png"}, {"altText", "Big"}}}}}}});
        auto mos = client->execute("{ metaobjects(type: \"season\", first: 1) { nodes { id } } }", nullptr);
        ASSERT_TRUE(mos) << mos.error().display();
        auto summer = client->execute("{ collectionByIdentifier(identifier: {handle: \"summer-sale\"}) { id } }", nullptr);
        ASSERT_TRUE(summer) << summer.error().display();
        // Points the season metafield of summer-sale at a metaobject. Its exported cell then has
        // to hold the metaobject's label, not the id stored here, which exercises label lookup in
        // both ways of reading.
        auto set = client->execute(
            "mutation Set($m: [MetafieldsSetInput!]!) { metafieldsSet(metafields: $m) { userErrors { message } } }",
            {{"m",
              {{{"ownerId", (*summer)["collectionByIdentifier"]["id"]}, {"namespace", "custom"}, {"key", "season"},
                {"type", "metaobject_reference"}, {"value", (*mos)["metaobjects"]["nodes"][0]["id"]}}}}});
        // A mutation can succeed as a request and still report userErrors in its data, so both are
        // checked.
        ASSERT_TRUE(set && (*set)["metafieldsSet"]["userErrors"].empty());
    }
    // Switches the fake's rate limit on or off. Each call also sets the available points back to
    // the full 2,000, so a step that turns it on does not inherit what earlier requests spent.
    void bucket(bool on) {
        fake.control("POST", "settings",
                     {{"domain", test::kTestStore},
                      {"rateLimit", {{"enabled", on}, {"maximumAvailable", 2000}, {"restoreRate", 100}, {"available", 2000}}}});
    }
    // Adds to what the store holds instead of replacing it, which lets SetUp seed in two steps.
    void seed(json::Value data) {
        fake.control("POST", "seed", {{"domain", test::kTestStore}, {"merge", true}, {"data", std::move(data)}});
    }
    // The export's own rows, by handle.
    std::map<std::string, std::vector<std::string>> exported() {
        // Runs the real export and reads its file back, so the expected values come from the
        // export itself and not from a copy kept in the test. The row hash is asked for because
        // the lookup's fingerprint is compared with it.
        const json::Value op = ok("start_bulk_collection_export", {{"includeRowHash", true},
                                                                    {"columns", kColumns},
                                                                    {"collectionType", "both"},
                                                                    {"filterQuery", ""}});
        const Rows rows = test::read_csv(download_export(op));
        EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + kColumns.size()), kColumns);
        std::map<std::string, std::vector<std::string>> out;
        // Starts at 1 to pass over the header row, and keys each row by its handle in column 1.
        for (std::size_t r = 1; r < rows.size(); ++r) out[rows[r][1]] = rows[r];
        return out;
    }

    // Empty until SetUp fills it, and still empty if SetUp returns early.
    std::optional<core::graphql::ShopifyClient> client;
};

TEST_F(LiveCollectionsOnFakeStore, EveryRowAsTheExportWritesItByRequestsOrBulk) {
    auto rows = exported();
    // The 400 generated collections and the one of 300 members make 401; the store holds two more.
    // This stops the test before rows are looked up by handle, since indexing the map with a
    // missing handle would add an empty row.
    ASSERT_EQ(rows.size(), 403u);
    // With 15 columns asked, the id is at 17 and the fingerprint at 18; positions 15 and 16 are
    // other columns of the export, not compared here.
    const std::size_t id_at = kColumns.size() + 2, hash_at = kColumns.size() + 3;
    // Asked as a file asks: by id, with the members its row lists; three by
    // handle; ids and handles the store lacks; one collection twice.
    std::vector<LiveCollectionRequest> asked;
    std::vector<std::string> handles;
    for (const auto& [handle, row] : rows) handles.push_back(handle);
    for (std::size_t k = 0; k < handles.size(); ++k) {
        const auto& row = rows[handles[k]];
        // The products cell separates members with commas, so n commas mean n + 1 members, and an
        // empty cell means none, not one.
        const std::int64_t members = row[7].empty() ? 0 : std::count(row[7].begin(), row[7].end(), ',') + 1;
        // Positions 7, 107, 207 and 307 are asked by handle alone, the others by id. Position 1
        // gives a count five below what its row lists, so the count can only be a hint: the full
        // list must still come back.
        if (k % 100 == 7) asked.push_back({std::nullopt, handles[k], members});
        else asked.push_back({row[id_at], std::nullopt, k == 1 ? members - 5 : members});
    }
    // Together with the next two requests this makes 406 asked for 403 rows. The unknown id and
    // the unknown handle yield no collection and no error, and the repeated one yields no second
    // entry.
    asked.push_back({"gid://shopify/Collection/987654321", std::nullopt, 3});
    asked.push_back({std::nullopt, std::string("no-such-collection"), std::nullopt});
    asked.push_back({std::nullopt, std::string("big"), 300});

    // Holds an answer against the exported rows. Besides the cells it compares the fingerprint,
    // which the lookup has to compute over the same cells as the export. A failed ASSERT here
    // leaves only the lambda, so the test goes on after the call.
    auto check = [&](const LiveCollections& live) {
        EXPECT_EQ(live.columns, kColumns);
        ASSERT_EQ(live.collections.size(), rows.size());
        for (const auto& c : live.collections) {
            const auto& row = rows[c.handle];
            EXPECT_EQ(c.id, row[id_at]);
            EXPECT_EQ(c.cells, std::vector<std::string>(row.begin(), row.begin() + kColumns.size())) << c.handle;
            EXPECT_EQ(c.hash, row[hash_at]) << c.handle;
            EXPECT_EQ(c.smart, row[3] == "SMART") << c.handle;
        }
    };
    // Off for the requests alone: on a clock that moves only when the code
    // sleeps the store's real bucket would not refill. The fake still refuses
    // any request over 1000 points.
    bucket(false);
    FakeClock clock;
    LookupStats stats;
    // The two flags after the pacer steer the choice of method. Both false keeps to requests, as
    // the zero bulk operations below confirm; true then false leaves the choice to the lookup;
    // both true gets a bulk query even for a handful of collections.
    auto by_requests = read_live_collections(test::kTestStore, test::kTestToken, kColumns, asked, fake.routing(),
                                             {clock.pacer(), false, false, {}, {}}, &stats);
    ASSERT_TRUE(by_requests) << by_requests.error().display();
    check(*by_requests);
    EXPECT_EQ(stats.bulk_operations, 0u);
    EXPECT_EQ(stats.throttled, 0u);
    // The answer follows the order of asking, so the first collection asked comes first.
    EXPECT_EQ(by_requests->collections[0].handle, handles[0]);
    EXPECT_EQ(std::count(rows["big"][7].begin(), rows["big"][7].end(), ','), 299);  // all 300, paged
    EXPECT_EQ(rows["summer-sale"][13], "Summer");  // the metaobject's label

    // The measured choice, with the platform's bucket: this file reads sooner
    // by bulk queries than by requests that wait on it; the answer is the same.
    bucket(true);
    LookupStats chosen;
    // The clock is the same but the pacer is new, so the estimate left from the first read does
    // not sway this choice.
    auto by_choice = read_live_collections(test::kTestStore, test::kTestToken, kColumns, asked, fake.routing(),
                                           {clock.pacer(), true, false, {}, {}}, &chosen);
    ASSERT_TRUE(by_choice) << by_choice.error().display();
    // Two bulk operations with the products column among those asked; the read without it further
    // down takes one.
    EXPECT_EQ(chosen.bulk_operations, 2u);
    EXPECT_EQ(chosen.throttled, 0u);
    check(*by_choice);
    // Stricter than the check above: equal encodings also mean the same order of collections, so a
    // caller cannot tell which way was used.
    EXPECT_EQ(json::encode(*by_choice), json::encode(*by_requests));

    // Without a products column no member is read, by either way.
    const std::vector<std::string> few = {"title", "handle"};
    // The first five requests still carry member counts, but title and handle need no members.
    // Both ways must give the same two cells, in the order the columns were asked.
    for (bool bulk : {false, true}) {
        LookupStats s;
        auto out = read_live_collections(test::kTestStore, test::kTestToken, few, {asked.begin(), asked.begin() + 5},
                                         fake.routing(), {clock.pacer(), bulk, bulk, {}, {}}, &s);
        ASSERT_TRUE(out) << out.error().display();
        ASSERT_EQ(out->collections.size(), 5u);
        EXPECT_EQ(out->collections[0].cells, (std::vector<std::string>{rows[handles[0]][0], handles[0]}));
        EXPECT_EQ(s.bulk_operations, bulk ? 1u : 0u);
    }
}

TEST_F(LiveCollectionsOnFakeStore, ColumnsNoRequestCanHoldAreRefusedOrReadByBulk) {
    // Each metafield column costs one point of every collection's request, its rule set four; the store answers 1,000 at most.
    auto metafields = [](int n) {
        // Title and handle come on top of n, so a case of 1,002 asks for 1,004 columns in all.
        std::vector<std::string> columns{"title", "handle"};
        for (int i = 0; i < n; ++i) columns.push_back("metafields.custom.f" + std::to_string(i));
        return columns;
    };
    // The cost of one collection is its metafield columns plus 5, of which the rule set takes 4.
    // So 1,002 columns come to 1,007 points and are refused, while 995 come to exactly 1,000 and
    // pass, which pins the limit as inclusive. A bulk query is not held to that limit, so where it
    // is allowed the 1,002 columns are read.
    const struct {
        const char* what;
        int columns;
        bool bulk;
        std::string refusal;  // empty: read
        std::size_t bulk_operations;
    } cases[] = {
        {"1,002 columns", 1002, false,
         "The file's columns cost more than the store answers in one request (1,007 points for one collection, the "
         "limit is 1,000): import fewer metafield columns at once.",
         0},
        {"the most one request holds", 995, false, "", 0},
        {"1,002 columns where a bulk query may read", 1002, true, "", 1},
    };
    bucket(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        LookupStats stats;
        // The request log is measured before the call, so the refusal can be shown to come from
        // adding up the cost and not from an answer of the store.
        const std::size_t before = fake.control("GET", "requests").size();
        auto out = read_live_collections(test::kTestStore, test::kTestToken, metafields(c.columns),
                                         {{std::nullopt, std::string("summer-sale"), std::nullopt}}, fake.routing(),
                                         {clock.pacer(), c.bulk, false, {}, {}}, &stats);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().display(), c.refusal);
            EXPECT_EQ(fake.control("GET", "requests").size(), before);  // nothing sent
            // A refused lookup holds no value, so the checks below must not run for it.
            continue;
        }
        ASSERT_TRUE(out) << out.error().display();
        ASSERT_EQ(out->collections.size(), 1u);
        EXPECT_EQ(out->collections[0].handle, "summer-sale");
        // Each column asked gives one cell, also for metafields the fixture never defines;
        // otherwise the later cells would move out of line with the header.
        EXPECT_EQ(out->collections[0].cells.size(), static_cast<std::size_t>(c.columns) + 2);
        EXPECT_EQ(stats.bulk_operations, c.bulk_operations);
    }
}

TEST_F(LiveCollectionsOnFakeStore, CommandReadsTheFilesColumns) {
    // Goes through the command's JSON interface. Null stands for an id or member count that the
    // caller does not have, and the handle alone finds the collection.
    auto a = call("read_live_collections",
                  {{"domain", "test-store"},
                   {"token", test::kTestToken},
                   {"columns", {"handle", "type"}},
                   {"collections", {{{"id", nullptr}, {"handle", "acme-goods"}, {"members", nullptr}}}}});
    ASSERT_TRUE(a.ok) << a.json;
    const json::Value answer = *json::parse(a.json);
    EXPECT_EQ(answer["columns"], json::Value::array({"handle", "type"}));
    ASSERT_EQ(answer["collections"].size(), 1u);
    EXPECT_EQ(answer["collections"][0]["cells"], json::Value::array({"acme-goods", "SMART"}));
    EXPECT_EQ(answer["collections"][0]["smart"], true);
    // The key collections is absent here, and the error is itself a JSON string, hence the quotes
    // inside the expected text.
    auto bad = call("read_live_collections", {{"domain", "test-store"}, {"token", test::kTestToken}, {"columns", json::Value::array()}});
    EXPECT_EQ(bad.json, "\"command read_live_collections missing required key collections\"");
}

// The bulk result lists each collection once: a second line for an asked
// one is unreadable, a collection not asked is dropped however often it comes.
TEST(LiveCollections, TheBulkResultListsAnAskedCollectionOnce) {
    test::FakeAdmin& fake = test::FakeAdmin::shared();
    QUILLNEST_REQUIRE_FAKE_ADMIN(fake);
    const std::string summer = R"({"id":"gid://shopify/Collection/1","handle":"summer-sale","title":"Summer"})";
    const std::string other = R"({"id":"gid://shopify/Collection/2","handle":"other","title":"Other"})";
    // The expected text is either the handles found or the error shown. In the first case the
    // collection that was not asked comes twice and is ignored; in the second the asked one comes
    // twice, and the whole lookup fails instead of picking one of the lines.
    const std::pair<json::Value, std::string> cases[] = {
        {json::Value::array({other, summer, other}), "summer-sale"},
        {json::Value::array({summer, other, summer}),
         "Failed to parse GraphQL response: collection gid://shopify/Collection/1 is listed twice"},
    };
    for (const auto& [lines, outcome] : cases) {
        // The fake is shared between tests and this one has no fixture, so each case clears the
        // fault set by the one before it.
        fake.reset();
        // Replaces the content of the bulk result file with the case's lines, giving duplicates
        // that the store's own data would not produce.
        fake.control("POST", "faults",
                     {{"match", {{"kind", "file"}}},
                      {"times", 0},
                      {"action", {{"type", "streamFile"}, {"lines", lines}, {"repeat", 1}}}});
        FakeClock clock;
        // Both flags are true so that even this single collection goes through a bulk query; plain
        // requests would never read the altered file.
        auto out = read_live_collections(test::kTestStore, test::kTestToken, {"title", "handle"},
                                         {{std::nullopt, std::string("summer-sale"), std::nullopt}}, fake.routing(),
                                         {clock.pacer(), true, true, {}, {}});
        std::string got = out ? "" : out.error().display();
        if (out)
            for (const auto& c : out->collections) got += c.handle;
        // Handles are joined without a separator, so a collection returned twice would show as a
        // doubled name and fail here.
        EXPECT_EQ(got, outcome);
    }
    // Leaves no fault behind for later tests on the shared fake.
    fake.reset();
}

TEST(LiveCollections, FailedOrUnreadableAnswerFailsTheLookup) {
    using catalogue_test::data_reply;
    using catalogue_test::json_reply;
    const std::string id = "gid://shopify/Collection/1";
    struct Case {
        const char* name;
        test::Reply reply;
        const char* error;
    };
    // The replies get further into the reading one by one: status, alias, id type, id match,
    // products, member id and paging cursor. Each is sound up to the part it tests, so the error
    // has to name that part. The alias c0 belongs to the only collection asked.
    const Case cases[] = {
        {"status", json_reply("{}", 502), "502"},
        {"no alias", data_reply("{}"), "missing field `c0`"},
        {"id not a text", data_reply(R"({"c0":{"id":1,"handle":"h"}})"), "without a text `id` and `handle`"},
        {"other id", data_reply(R"({"c0":{"id":"gid://shopify/Collection/2","handle":"h"}})"), "another id"},
        {"members missing", data_reply(R"({"c0":{"id":")" + id + R"(","handle":"h","ruleSet":null}})"),
         "missing field `products`"},
        {"member without id",
         data_reply(R"({"c0":{"id":")" + id + R"(","handle":"h","ruleSet":null,"products":{"edges":[{"node":{"handle":"x"}}]}}})"),
         "member without a text `id`"},
        {"cursor without end",
         data_reply(R"({"c0":{"id":")" + id +
                    R"(","handle":"h","ruleSet":null,"products":{"edges":[],"pageInfo":{"hasNextPage":true,"endCursor":null}}}})"),
         "gives no endCursor"},
    };
    for (const auto& c : cases) {
        catalogue_test::ScriptedStore store;
        // The same reply is queued six times, so a lookup that tries again meets the same answer
        // and not an empty queue.
        for (int i = 0; i < 6; ++i) store.push(c.reply);
        FakeClock clock;
        // The products column and a count of 2 make the lookup read members, which the last three
        // cases depend on.
        auto out = read_live_collections(catalogue_test::kDomain, "tok", {"handle", "products"}, {{id, std::nullopt, 2}},
                                         store.routing(), {clock.pacer(), false, false, {}, {}});
        ASSERT_FALSE(out) << c.name;
        EXPECT_THAT(out.error().display(), HasSubstr(c.error)) << c.name;
    }
    // Nothing asked: nothing sent.
    catalogue_test::ScriptedStore quiet;
    // With nothing asked, the result is an empty success, not an error.
    auto none = read_live_collections(catalogue_test::kDomain, "tok", {"handle"}, {}, quiet.routing());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->collections.empty());
    EXPECT_TRUE(quiet.requests().empty());
}

TEST(LiveCollections, AMemberCountNoCollectionCanHaveIsRefusedBeforeAnythingIsSent) {
    const std::string id = "gid://shopify/Collection/1";
    // The values lie just outside the range on both sides, -1 and 10,000,001, and at the two ends
    // of the 64-bit type, where arithmetic on the count could overflow if it ran before the range
    // check.
    for (const std::int64_t count : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{10'000'001},
                                     std::numeric_limits<std::int64_t>::max()}) {
        catalogue_test::ScriptedStore store;
        auto out = read_live_collections(catalogue_test::kDomain, "tok", {"handle", "products"}, {{id, std::nullopt, count}},
                                         store.routing());
        ASSERT_FALSE(out) << count;
        EXPECT_EQ(out.error().display(), "members " + std::to_string(count) + " of " + id +
                                             " is out of range: a collection has 0 to 10,000,000 products");
        // No reply is scripted for this store, and its empty request list shows that the count was
        // refused before any traffic.
        EXPECT_TRUE(store.requests().empty()) << count;
    }
}

}  // namespace
}  // namespace quillnest::download::live_collections
