// The collections import against the fake Admin API, as the page runs it:
// export and download, edit as a merchant would (or leave the file while
// the store changes), read the store's current collections, plan, apply
// every phase, export again and compare. Nothing the merchant did not edit
// changes on the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/graphql.hpp"
#include "json/json.hpp"
#include "kept_base.hpp"
#include "planner.hpp"
#include "product_store.hpp"
#include "support/command_fixture.hpp"
#include "unit/download/csv_reader.hpp"

namespace quillnest {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using ByHandle = std::map<std::string, std::vector<std::string>>;

const std::vector<std::string> kRoundTripColumns = {"title", "handle", "type", "rules", "products", "sortOrder",
                                           "metafields.custom.banner"};

std::size_t collection_col(const Rows& rows, std::string_view name) {
    for (std::size_t i = 0; i < rows[0].size(); ++i)
        if (rows[0][i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

// The rows by handle, without the HASH cell.
ByHandle by_handle(const Rows& file) {
    ByHandle out;
    const std::size_t handle = collection_col(file, "handle"), hash = collection_col(file, "HASH");
    for (std::size_t r = 1; r < file.size(); ++r) {
        auto cells = file[r];
        cells[hash].clear();
        out[file[r][handle]] = cells;
    }
    return out;
}

std::vector<std::string> pieces(std::string_view cellv) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= cellv.size();) {
        auto end = cellv.find_first_of(",\t\n", start);
        if (end == std::string_view::npos) end = cellv.size();
        std::string piece(cellv.substr(start, end - start));
        piece.erase(0, piece.find_first_not_of(' '));
        piece.erase(piece.find_last_not_of(' ') + 1);
        if (!piece.empty()) out.push_back(piece);
        start = end + 1;
    }
    return out;
}

class CollectionsRoundTrip : public test::FakeAdminCommands {
protected:
    void SetUp() override {
        FakeAdminCommands::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        client.emplace(*core::graphql::ShopifyClient::create(test::kTestStore, test::kTestToken, fake.routing()));
    }
    void seed(json::Value data) {
        fake.control("POST", "seed", {{"domain", test::kTestStore}, {"merge", true}, {"data", std::move(data)}});
    }
    // The platform's bucket: 2000 points, 100 back a second.
    void bucket() {
        fake.control("POST", "settings",
                     {{"domain", test::kTestStore},
                      {"rateLimit", {{"enabled", true}, {"maximumAvailable", 2000}, {"restoreRate", 100}, {"available", 2000}}}});
    }
    json::Value gql(std::string_view query, json::Value variables = nullptr) {
        auto out = client->execute(query, std::move(variables));
        EXPECT_TRUE(out) << out.error().display();
        return out ? *out : json::Value();
    }
    std::string collection_id(std::string_view handle) {
        return gql("query C($h: String!) { collectionByIdentifier(identifier: {handle: $h}) { id } }",
                   {{"h", handle}})["collectionByIdentifier"]["id"];
    }
    // A change made in Shopify admin.
    void store_update(std::string_view handle, json::Value input) {
        input["id"] = collection_id(handle);
        const json::Value out = gql(
            "mutation U($input: CollectionInput!) { collectionUpdate(input: $input) { userErrors { message } } }",
            {{"input", input}});
        EXPECT_EQ(out["collectionUpdate"]["userErrors"], json::Value::array()) << handle;
    }

    Rows export_collections(std::vector<std::string> columns = kRoundTripColumns, bool hash = true) {
        const json::Value op = ok("start_bulk_collection_export", {{"includeRowHash", hash},
                                                                    {"columns", columns},
                                                                    {"collectionType", "both"},
                                                                    {"filterQuery", ""}});
        return test::read_csv(download_export(op));
    }

    // The page's gathering: the store's current state of the file's
    // collections (by id, or by handle for rows without one), then the
    // members of the rows that create a collection, then the plan.
    // With `base`, the export's own text kept, the plan compares the file with it.
    json::Value plan(const Rows& file, const std::string* base = nullptr) {
        const bool has_products = std::find(file[0].begin(), file[0].end(), "products") != file[0].end();
        const std::size_t products = has_products ? collection_col(file, "products") : file[0].size(),
                          type = collection_col(file, "TYPE"), id = collection_col(file, "id"), handle = collection_col(file, "handle"),
                          command = collection_col(file, "COMMAND");
        std::vector<std::string> columns;
        for (const auto& h : file[0])
            if (h != "id" && h != "TYPE" && h != "HASH" && h != "ORDER" && h != "COMMAND") columns.push_back(h);
        json::Value asked = json::Value::array();
        for (std::size_t r = 1; r < file.size(); ++r) {
            const auto& row = file[r];
            if (row[type] != "COLLECTION") continue;
            const auto members =
                static_cast<std::int64_t>(has_products ? pieces(row[products]).size() : 0);
            if (row[id].starts_with("gid://shopify/Collection/"))
                asked.push_back({{"id", row[id]}, {"handle", nullptr}, {"members", members}});
            else if (!row[handle].empty())
                asked.push_back({{"id", nullptr}, {"handle", row[handle]}, {"members", members}});
        }
        const json::Value live = ok("read_live_collections", {{"columns", columns}, {"collections", asked}});
        std::set<std::string> taken;
        for (const auto& c : live["collections"]) taken.insert(c["handle"].get<std::string>());
        handles_asked.clear();
        json::Value gids = json::Value::array();
        for (std::size_t r = 1; r < file.size(); ++r) {
            const auto& row = file[r];
            const std::string cmd = row[command].empty() ? "UPDATE" : row[command];
            if (row[type] != "COLLECTION" || taken.contains(row[handle])) continue;
            if (cmd != "CREATE" && !(cmd == "UPDATE" && row[id].empty())) continue;
            if (!has_products) continue;
            for (const auto& piece : pieces(row[products])) {
                if (!piece.starts_with("gid://")) handles_asked.push_back(piece);
                else gids.push_back({{"id", piece}, {"variants", false}, {"variantsCount", nullptr}});
            }
        }
        const json::Value resolved =
            handles_asked.empty() ? json::Value::array() : ok("resolve_product_handles", {{"handles", handles_asked}});
        json::Value members = json::Value::array();
        if (!gids.empty())
            for (const auto& p : ok("read_live_products", {{"products", gids}})) members.push_back(p["id"]);
        json::Value args{{"headers", file[0]},
                         {"rows", Rows(file.begin() + 1, file.end())},
                         {"collectionMetafieldDefs", ok("get_collection_metafield_definitions")},
                         {"productDefs", ok("get_product_metafield_definitions")},
                         {"variantDefs", ok("get_variant_metafield_definitions")},
                         {"metaobjectLabels", json::Value::array()},
                         {"productHandles", resolved},
                         {"liveCollections", live},
                         {"memberProducts", members}};
        if (base) test::keep_as_base(planner.services, args, test::kTestStore, kept::exports::Kind::Collections, *base);
        // The store the exports were kept for: the commands' own domain.
        if (kept) args["domain"] = "test-store";
        return planner.plan("build_collection_import_plan", args);
    }
    // From now on every export downloaded is kept, as the program keeps
    // them, and the plans compare the file's rows with them.
    void keep_exports() { kept = test::keep_exports(*services, planner.services); }
    void forget_exports() {
        kept.reset();
        test::forget_exports(*services, planner.services);
    }

    void apply_all(const json::Value& plan) {
        for (const char* phase : {"create", "update", "delete"}) apply(plan[phase]);
    }

    std::optional<core::graphql::ShopifyClient> client;
    test::Planner planner;
    std::shared_ptr<kept::fake_exports::FakeStore> kept;
    std::vector<std::string> handles_asked;
};

TEST_F(CollectionsRoundTrip, EditsAppearExactly) {
    seed({{"collections", {{{"title", "Old Stuff"}, {"handle", "old-stuff"}, {"products", {"draft-lamp"}}}}}});
    const Rows file = export_collections();
    ASSERT_GE(file.size(), 4u);
    json::Value planned = plan(file);
    for (const char* phase : {"create", "update", "delete"}) EXPECT_TRUE(planned[phase].is_null()) << phase;
    EXPECT_EQ(planned["skippedUnchangedRows"], file.size() - 1);

    const std::size_t handle = collection_col(file, "handle"), title = collection_col(file, "title"), kind = collection_col(file, "type"),
                      rules = collection_col(file, "rules"), products = collection_col(file, "products"), command = collection_col(file, "COMMAND"),
                      type = collection_col(file, "TYPE");
    Rows edited = file;
    std::string summer_products;
    for (std::size_t r = 1; r < edited.size(); ++r) {
        auto& row = edited[r];
        if (row[handle] == "acme-goods") row[rules] = "(VENDOR = 'Northwind')";
        if (row[handle] == "old-stuff") row[command] = "DELETE";
        if (row[handle] == "summer-sale") {
            summer_products = row[products];
            row[products] = "red-shirt";
        }
    }
    std::vector<std::string> fresh(file[0].size());
    fresh[title] = "New Picks";
    fresh[handle] = "new-picks";
    fresh[kind] = "CUSTOM";
    fresh[products] = "red-shirt, blue-mug";
    fresh[type] = "COLLECTION";
    edited.push_back(fresh);

    planned = plan(edited);
    EXPECT_EQ(planned["createCount"], 1);
    // The membership edit alone cannot be sent: only acme-goods is updated.
    EXPECT_EQ(planned["updateCount"], 1);
    EXPECT_EQ(planned["deleteCount"], 1);
    EXPECT_EQ(planned["coercionErrors"], json::Value::array());
    EXPECT_EQ(planned["guardWarnings"],
              json::Value::array({"product membership of 1 existing custom collection (\"Summer Sale\") was not "
                                  "applied: collectionUpdate cannot change it. Edit the membership in Shopify admin."}))
        << json::write(planned);
    // Only the new collection's members are looked up.
    EXPECT_EQ(handles_asked, (std::vector<std::string>{"red-shirt", "blue-mug"}));
    apply_all(planned);

    const Rows again = export_collections();
    ByHandle got = by_handle(again), want = by_handle(file);
    want.erase("old-stuff");
    EXPECT_FALSE(got.count("old-stuff"));
    ASSERT_TRUE(got.count("new-picks"));
    EXPECT_EQ(got["new-picks"][products], "red-shirt,blue-mug");
    EXPECT_EQ(got["new-picks"][kind], "CUSTOM");
    got.erase("new-picks");
    EXPECT_EQ(got["summer-sale"][products], summer_products);  // membership left alone
    want["acme-goods"][rules] = "(VENDOR = 'Northwind')";
    EXPECT_EQ(got, want);
}

// An old file, re-imported after the store changed a collection's handle,
// rules, sort order, title and metafield: the store keeps every change on
// the rows the merchant did not edit, the merchant's edit lands where the
// store changed nothing, and a row both changed is refused with the
// columns the store changed.
TEST_F(CollectionsRoundTrip, AnOldFileKeepsWhatTheStoreChanged) {
    seed({{"collections",
           {{{"title", "Tagged"}, {"handle", "tagged"},
             {"ruleSet", {{"appliedDisjunctively", false},
                          {"rules", {{{"column", "TAG"}, {"relation", "EQUALS"}, {"condition", "tag-2"}}}}}}},
            {{"title", "Kitchen"}, {"handle", "kitchen"}, {"sortOrder", "ALPHA_ASC"}, {"products", {"blue-mug"}}},
            {{"title", "Winter"}, {"handle", "winter"}, {"products", {"red-shirt"}},
             {"metafields", {{{"namespace", "custom"}, {"key", "banner"}, {"type", "single_line_text_field"}, {"value", "Snow"}}}}},
            {{"title", "Spring"}, {"handle", "spring"}, {"products", {"red-shirt"}}}}}});
    const Rows old = export_collections();

    // Shopify admin, after the export.
    store_update("acme-goods", {{"handle", "acme-brand"}});
    store_update("tagged", {{"ruleSet", {{"appliedDisjunctively", false},
                                         {"rules", {{{"column", "TAG"}, {"relation", "EQUALS"}, {"condition", "tag-9"}}}}}}});
    store_update("kitchen", {{"sortOrder", "MANUAL"}});
    store_update("summer-sale", {{"title", "Summer Sale 2025"}});
    store_update("winter", {{"metafields", {{{"namespace", "custom"}, {"key", "banner"}, {"value", "Ice"}}}}});
    const ByHandle changed = by_handle(export_collections());

    // The merchant edits the old file: one cell of the collections the store
    // changed as well, and one the store left alone.
    Rows file = old;
    const std::size_t handle = collection_col(file, "handle"), title = collection_col(file, "title"), banner = collection_col(file, "metafields.custom.banner");
    for (auto& row : file) {
        if (row[handle] == "tagged") row[title] = "Tagged!";
        if (row[handle] == "kitchen") row[banner] = "Pots";
        if (row[handle] == "winter") row[title] = "Winter Sale";
        if (row[handle] == "spring") row[title] = "Spring Sale";
    }
    const json::Value planned = plan(file);
    const auto refused = [](const char* label, const char* columns) {
        return std::string("collection \"") + label + "\" changed in the store since the export (" + columns +
               ") and in your file \u2014 export again and make your edit again in the new file; collection skipped";
    };
    EXPECT_EQ(planned["refusals"],
              json::Value::array({refused("Tagged!", "rules"), refused("Kitchen", "sort order"),
                                  refused("Winter Sale", "metafields.custom.banner")}))
        << json::write(planned);
    EXPECT_EQ(planned["guardWarnings"],
              json::Value::array({"2 collections changed in the store since the export keep the store's values on "
                                  "the rows you did not edit"}));
    EXPECT_EQ(planned["updateCount"], 1);
    ASSERT_EQ(test::lines(planned["update"]).size(), 1u);
    EXPECT_EQ(json::write(test::lines(planned["update"])[0]["input"]),
              R"({"id":")" + collection_id("spring") + R"(","title":"Spring Sale"})");
    apply_all(planned);

    ByHandle want = changed;
    want["spring"][title] = "Spring Sale";
    EXPECT_EQ(by_handle(export_collections()), want);
}

// A sheet of handles without ids or HASH, as a merchant builds one: each
// row is the store's collection of its handle, an edit lands on it, and
// nothing is created beside it; an exported row set to CREATE is the
// store's already, and a new row whose handle the store took since for
// another collection is refused instead of making "winter-1".
TEST_F(CollectionsRoundTrip, ASheetByHandleEditsTheStoresCollections) {
    const Rows exported = export_collections(kRoundTripColumns, false);
    Rows sheet = exported;
    const std::size_t id = collection_col(sheet, "id"), title = collection_col(sheet, "title"), handle = collection_col(sheet, "handle"),
                      command = collection_col(sheet, "COMMAND"), type = collection_col(sheet, "TYPE"), kind = collection_col(sheet, "type");
    for (auto& row : std::span(sheet).subspan(1)) {
        row[id].clear();
        if (row[handle] == "summer-sale") row[title] = "Summer Sale 2025";
        if (row[handle] == "acme-goods") row[command] = "CREATE";
    }
    std::vector<std::string> taken(sheet[0].size());
    taken[title] = "Winter Sale";
    taken[handle] = "winter";
    taken[kind] = "CUSTOM";
    taken[type] = "COLLECTION";
    taken[command] = "CREATE";
    sheet.push_back(taken);
    seed({{"collections", {{{"title", "Winter"}, {"handle", "winter"}}}}});  // taken since

    const json::Value planned = plan(sheet);
    EXPECT_EQ(planned["refusals"],
              json::Value::array({"handle \"winter\" is taken by a collection of the store \u2014 use its id, or "
                                  "another handle"}))
        << json::write(planned);
    EXPECT_EQ(planned["createCount"], 0);
    EXPECT_EQ(planned["updateCount"], 1);
    EXPECT_EQ(planned["skippedUnchangedRows"], exported.size() - 2);
    apply_all(planned);

    const Rows again = export_collections(kRoundTripColumns, false);
    ASSERT_EQ(again.size(), exported.size() + 1);  // winter, and nothing else
    ByHandle got, want;
    for (std::size_t r = 1; r < again.size(); ++r) got[again[r][handle]] = again[r];
    for (std::size_t r = 1; r < exported.size(); ++r) want[exported[r][handle]] = exported[r];
    want["summer-sale"][title] = "Summer Sale 2025";
    got.erase("winter");
    EXPECT_EQ(got, want);
}

// An untouched export opened in LibreOffice Calc and saved again with its
// default options (csv to ods to csv) comes back with "007" as 7 in the
// handle and the title, and the metafields "1.50" and "0012345" as 1.5 and
// 12345: it imports back changing nothing, and the page says which cells.
TEST_F(CollectionsRoundTrip, ALibreOfficeResaveChangesNothing) {
    const json::Value text_field{{"ownerType", "COLLECTION"}, {"namespace", "custom"}, {"type", "single_line_text_field"}};
    json::Value price = text_field, code = text_field;
    price.update({{"key", "price"}, {"name", "Price"}});
    code.update({{"key", "code"}, {"name", "Code"}});
    seed({{"metafieldDefinitions", {price, code}},
          {"collections",
           {{{"title", "007"}, {"handle", "007"}, {"products", {"red-shirt"}},
             {"metafields", {{{"namespace", "custom"}, {"key", "price"}, {"type", "single_line_text_field"}, {"value", "1.50"}},
                             {{"namespace", "custom"}, {"key", "code"}, {"type", "single_line_text_field"}, {"value", "0012345"}}}}}}}});
    auto columns = kRoundTripColumns;
    columns.insert(columns.end(), {"metafields.custom.price", "metafields.custom.code"});
    const Rows exported = export_collections(columns);

    Rows resaved = test::read_csv(
        test::read_file(fs::path(QUILLNEST_SOURCE_DIR) / "ui/src/fixtures/libreoffice_collections_resave.csv"));
    ASSERT_EQ(resaved.size(), exported.size());
    ASSERT_EQ(resaved[0], exported[0]);
    // The fixture's ids are those of this store when it was made.
    const std::size_t id = collection_col(exported, "id"), handle = collection_col(exported, "handle");
    for (std::size_t r = 1; r < resaved.size(); ++r) resaved[r][id] = exported[r][id];
    ASSERT_EQ(resaved[3][handle], "7");
    EXPECT_EQ(resaved[3][collection_col(resaved, "metafields.custom.code")], "12345");

    const json::Value planned = plan(resaved);
    EXPECT_EQ(planned["coercionErrors"], json::Value::array());
    EXPECT_EQ(planned["skippedUnchangedRows"], 3);
    for (const char* phase : {"create", "update", "delete"}) EXPECT_TRUE(planned[phase].is_null()) << phase;
    ASSERT_EQ(planned["guardWarnings"].size(), 1u) << json::write(planned);
    EXPECT_TRUE(planned["guardWarnings"][0].get<std::string>().starts_with(
        "cells a spreadsheet rewrote kept the store's values, where it rewrites numbers: title (row 4), handle (row 4), "
        "metafields.custom.price (row 4), metafields.custom.code (row 4) \u2014 "))
        << planned["guardWarnings"][0];
    apply_all(planned);
    EXPECT_EQ(export_collections(columns), exported);
}

// 400 collections of 3,000 member products with the store's bucket on: the
// page's gathering reads the store without a throttled answer, looks up
// only the new collections' members, and the import starts.
TEST_F(CollectionsRoundTrip, FourHundredCollectionsPlanAndApplyWithTheBucketOn) {
    seed({{"generate", {{"products", 3000}, {"variantsPerProduct", 1}, {"collections", 400}}}});
    bucket();
    Rows file = export_collections();
    ASSERT_EQ(file.size(), 403u);
    const std::size_t title = collection_col(file, "title"), handle = collection_col(file, "handle"), kind = collection_col(file, "type"),
                      products = collection_col(file, "products"), type = collection_col(file, "TYPE"), command = collection_col(file, "COMMAND");
    for (std::size_t r = 1; r < file.size(); r += 40) file[r][title] += " (edited)";
    // A new collection with a generated collection's members, by handle.
    const auto members = std::find_if(file.begin() + 1, file.end(), [&](const auto& row) {
        return row[kind] == "CUSTOM" && pieces(row[products]).size() >= 10;
    });
    ASSERT_NE(members, file.end());
    const std::string member_cell = (*members)[products];
    std::vector<std::string> fresh(file[0].size());
    fresh[title] = "Fresh";
    fresh[handle] = "fresh";
    fresh[kind] = "CUSTOM";
    fresh[type] = "COLLECTION";
    fresh[command] = "CREATE";
    fresh[products] = member_cell;
    file.push_back(fresh);

    std::int64_t since = 0;
    for (const auto& r : fake.control("GET", "requests")) since = std::max<std::int64_t>(since, r.value("seq", 0));
    const json::Value planned = plan(file);
    EXPECT_EQ(planned["coercionErrors"], json::Value::array());
    EXPECT_EQ(planned["updateCount"], 11);
    EXPECT_EQ(planned["createCount"], 1);
    EXPECT_EQ(planned["skippedUnchangedRows"], 391);
    EXPECT_EQ(handles_asked, pieces(member_cell));
    // A throttled answer is asked again as it was: no request of the
    // gathering repeats the one before it (polls of a bulk query aside).
    std::size_t repeated = 0;
    std::string previous;
    for (const auto& r : fake.control("GET", "requests")) {
        if (r.value("seq", 0) <= since) continue;
        const std::string body = r.value("body", "");
        if (r.value("path", "").find("/graphql.json") == std::string::npos || body.find("BulkQueryStatus") != std::string::npos)
            continue;
        if (body == previous) ++repeated;
        previous = body;
    }
    EXPECT_EQ(repeated, 0u);
    apply(planned["create"]);
    apply(planned["update"]);
    ByHandle after;
    for (const auto& row : export_collections()) after[row[handle]] = row;
    EXPECT_EQ(after["fresh"][products], member_cell);
}

// An old collections file without its products, type and HASH columns,
// after the store changed titles, rules and sort orders: with its export
// kept, only the merchant's edit lands, and the same file again sends
// nothing.
TEST_F(CollectionsRoundTrip, WithItsExportKeptOnlyTheMerchantsEditChanges) {
    const std::string base = download_export(ok("start_bulk_collection_export", {{"includeRowHash", true},
                                                                                 {"columns", kRoundTripColumns},
                                                                                 {"collectionType", "both"},
                                                                                 {"filterQuery", ""}}));
    const Rows old = test::read_csv(base);
    store_update("summer-sale", {{"title", "Summer Sale 2"}, {"sortOrder", "ALPHA_ASC"}});
    store_update("acme-goods",
                 {{"ruleSet",
                   {{"appliedDisjunctively", false},
                    {"rules", {{{"column", "VENDOR"}, {"relation", "EQUALS"}, {"condition", "Globex"}}}}}}});
    const Rows before = export_collections();
    Rows file = old;
    for (const char* name : {"products", "type", "HASH"}) {
        const auto c = static_cast<std::ptrdiff_t>(collection_col(file, name));
        for (auto& r : file) r.erase(r.begin() + c);
    }
    for (auto& r : file)
        if (r[collection_col(file, "handle")] == "acme-goods") r[collection_col(file, "title")] = "Acme Brand";
    json::Value planned = plan(file, &base);
    EXPECT_EQ(planned["refusals"], json::Value::array()) << json::write(planned);
    EXPECT_EQ(planned["updateCount"], 1) << json::write(planned);
    apply_all(planned);
    const Rows after = export_collections();
    ByHandle want = by_handle(before);
    want["acme-goods"][collection_col(before, "title")] = "Acme Brand";
    EXPECT_EQ(by_handle(after), want);
    // The same file again: nothing is sent, nothing is refused.
    planned = plan(file, &base);
    EXPECT_EQ(planned["refusals"], json::Value::array()) << json::write(planned);
    EXPECT_EQ(planned["updateCount"], 0) << json::write(planned);
}

// A file older than the newest export, without HASH (its rows compared
// with their own export) or with HASH and its own export gone (each row
// with the export that has its HASH, or the store alone): the store keeps
// what it changed between the two exports, the merchant's edit lands.
TEST_F(CollectionsRoundTrip, AnOlderFileAfterANewerExportChangesOnlyItsEdit) {
    struct Case {
        const char* name;
        bool hash, own_export_kept;
    };
    for (const Case& c : {Case{"without HASH", false, true}, Case{"with HASH, its own export gone", true, false}}) {
        SCOPED_TRACE(c.name);
        fake.reset();
        forget_exports();
        if (c.own_export_kept) keep_exports();
        const Rows old = export_collections();
        store_update("summer-sale", {{"title", "Summer Sale 2"}, {"sortOrder", "ALPHA_ASC"}});
        if (!c.own_export_kept) keep_exports();
        const Rows newer = export_collections();

        Rows file = old;
        const std::size_t title = collection_col(file, "title"), handle = collection_col(file, "handle");
        for (auto& r : file)
            if (r[handle] == "acme-goods") r[title] = "Acme Brand";
        if (!c.hash) test::drop_column(file, "HASH");
        const json::Value planned = plan(file);
        EXPECT_EQ(planned["refusals"], json::Value::array()) << json::write(planned);
        EXPECT_EQ(planned["updateCount"], 1) << json::write(planned);
        apply_all(planned);
        ByHandle want = by_handle(newer);
        want["acme-goods"][title] = "Acme Brand";
        EXPECT_EQ(by_handle(export_collections()), want);
    }
}

// Without HASH, an edit over the store's change of the same cell is held
// back with its three values, and the store keeps its own.
TEST_F(CollectionsRoundTrip, AnEditOverTheStoresChangeIsHeldBackWithoutHash) {
    keep_exports();
    Rows file = export_collections();
    store_update("summer-sale", {{"title", "Summer Sale 2"}});
    test::drop_column(file, "HASH");
    const std::size_t title = collection_col(file, "title"), handle = collection_col(file, "handle");
    for (auto& r : file)
        if (r[handle] == "summer-sale") r[title] = "Summer Sale X";
    // Planned while its own export is the only one kept.
    const json::Value planned = plan(file);
    const Rows before = export_collections();
    EXPECT_EQ(planned["refusals"],
              json::Value::array({"collection \"Summer Sale X\" changed in the store since the export and in your "
                                  "file (title: exported \"Summer Sale\", now \"Summer Sale 2\" in the store, \"Summer "
                                  "Sale X\" in your file) \u2014 export again and make your edit again in the new file; collection "
                                  "skipped"}))
        << json::write(planned);
    EXPECT_TRUE(planned["update"].is_null()) << json::write(planned);
    apply_all(planned);
    EXPECT_EQ(by_handle(export_collections()), by_handle(before));
}

// The working file imported again once its new collection landed: nothing
// is sent, nothing is refused, nothing changes.
TEST_F(CollectionsRoundTrip, AWorkingFileImportedAgainAfterItsNewRowsLanded) {
    keep_exports();
    Rows file = export_collections();
    std::vector<std::string> fresh(file[0].size());
    fresh[collection_col(file, "title")] = "Fresh Picks";
    fresh[collection_col(file, "handle")] = "fresh-picks";
    fresh[collection_col(file, "type")] = "CUSTOM";
    fresh[collection_col(file, "products")] = "blue-mug";
    fresh[collection_col(file, "TYPE")] = "COLLECTION";
    fresh[collection_col(file, "COMMAND")] = "CREATE";
    file.push_back(fresh);
    json::Value planned = plan(file);
    EXPECT_EQ(planned["refusals"], json::Value::array()) << json::write(planned);
    EXPECT_EQ(planned["createCount"], 1) << json::write(planned);
    apply_all(planned);
    const Rows landed = export_collections();
    ASSERT_TRUE(by_handle(landed).contains("fresh-picks"));

    planned = plan(file);
    EXPECT_EQ(planned["refusals"], json::Value::array()) << json::write(planned);
    for (const char* phase : {"create", "update", "delete"})
        EXPECT_TRUE(planned[phase].is_null()) << phase << ": " << json::write(planned);
    EXPECT_EQ(planned["skippedUnchangedRows"], file.size() - 1) << json::write(planned);
    apply_all(planned);
    EXPECT_EQ(by_handle(export_collections()), by_handle(landed));
}

}  // namespace
}  // namespace quillnest
