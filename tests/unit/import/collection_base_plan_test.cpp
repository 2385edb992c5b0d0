// The collections planner with the kept export the file came from: each
// cell against the export's cell of its column, by name; membership never
// holds an edit back, a rule set the store spells its own way is no
// conflict, a column added to the file is matched by its name.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/row_fingerprint.hpp"
#include "kept_base.hpp"
#include "planner.hpp"

namespace quillnest {
namespace {

using Cells = std::vector<std::string>;
using Table = std::vector<Cells>;
constexpr const char* kCollectionDomain = "shop.myshopify.com";

// seoTitle has to stay last: the export's columns, and the cells its HASH covers, are taken as
// everything but the last column.
const Cells kColumns = {"title", "handle", "type", "rules", "products", "sortOrder", "metafields.custom.banner", "seoTitle"};
// Indexes a store row, in the order of kColumns. A file's columns can move, so cells there are
// found with column_of instead.
enum Col { Title, Handle, Kind, Rules, Products, Sort, Banner, Seo };
// Matched to the store's rows by position, so a fourth row in a store table needs a fourth id.
const Cells kIds = {"gid://shopify/Collection/1", "gid://shopify/Collection/2", "gid://shopify/Collection/3"};
// The store at the export, one collection a row, in kColumns.
const Table kExported = {
    {"Summer", "summer-sale", "CUSTOM", "", "red-shirt,blue-mug", "MANUAL", "Hot", ""},
    {"Acme", "acme-goods", "SMART", "(VENDOR = 'Acme')", "", "BEST_SELLING", "", ""},
    {"007", "007", "CUSTOM", "", "", "MANUAL", "1.50", ""},
};

// The export's file of the store in the given columns (names of kColumns),
// with the HASH the export wrote (every column but seoTitle).
Table export_file(const Table& store, const Cells& columns) {
    // The names in columns must come from kColumns, as an unknown one would index past the end of
    // the row. The four closing columns are added in the same order as their values further down.
    Table out = {columns};
    for (const char* m : {"TYPE", "id", "HASH", "COMMAND"}) out[0].push_back(m);
    for (std::size_t i = 0; i < store.size(); ++i) {
        Cells row;
        for (const auto& name : columns)
            row.push_back(store[i][std::find(kColumns.begin(), kColumns.end(), name) - kColumns.begin()]);
        // The HASH the export wrote: over its own columns, in its order.
        const Cells exported(store[i].begin(), store[i].end() - 1);
        // Computed over the store's exported row and not over the columns asked for, so a file
        // with columns dropped, moved or added still has the HASH that the export wrote.
        const std::string hash = download::row_fingerprint::row_fingerprint(std::span<const std::string>(exported));
        for (const std::string& m : {std::string("COLLECTION"), kIds[i], hash, std::string("UPDATE")}) row.push_back(m);
        out.push_back(std::move(row));
    }
    return out;
}

// The store's collections as read for the file's data columns.
json::Value live(const Table& store, const Cells& headers) {
    // Headers that aren't in kColumns, such as TYPE or HASH, fall out. The rest keep the file's
    // order, which the cells and the hash below follow.
    Cells columns;
    for (const auto& h : headers)
        if (std::find(kColumns.begin(), kColumns.end(), h) != kColumns.end()) columns.push_back(h);
    json::Value collections = json::Value::array();
    for (std::size_t i = 0; i < store.size(); ++i) {
        Cells cells;
        for (const auto& name : columns)
            cells.push_back(store[i][std::find(kColumns.begin(), kColumns.end(), name) - kColumns.begin()]);
        collections.push_back({{"id", kIds[i]},
                               {"handle", store[i][Handle]},
                               {"smart", store[i][Kind] == "SMART"},
                               {"cells", cells},
                               {"hash", download::row_fingerprint::row_fingerprint(std::span<const std::string>(cells))}});
    }
    return {{"columns", columns}, {"collections", collections}};
}

// A missing name gives the width of the table, an index past the end of the row, so callers must
// pass a name that the file has.
std::size_t column_of(const Table& f, std::string_view name) {
    return static_cast<std::size_t>(std::find(f[0].begin(), f[0].end(), name) - f[0].begin());
}

struct CollectionCase {
    const char* name;
    std::function<void(Table&)> change;  // the store since, in kColumns
    std::function<void(Table&)> edit;    // the file
    // Compared as JSON text in the order of the plan's lines, so key order counts and an extra
    // line fails the case.
    std::vector<std::string> inputs;     // the update lines' inputs
    std::vector<std::string> refusals = {};
    Cells columns = {};                  // the file's columns; none: the export's
    bool based = true;                   // the export kept; else HASH alone
};

// label is the title in the file, not the store's: with Summer 2 typed over an exported Summer
// while the store has Summer Sale, the message names Summer 2.
std::string collection_held_back(std::string_view label, std::string_view conflicts) {
    return "collection \"" + std::string(label) + "\" changed in the store since the export and in your file (" +
           std::string(conflicts) + ") \u2014 export again and make your edit again in the new file; collection skipped";
}

// The kept export and the file are both built from kExported, so their shared columns agree until
// edit runs; change works on a separate copy that the planner gets as the live store. A case's own
// columns shape the file, while the kept export has the export's columns throughout.
void run_collection_cases(const std::vector<CollectionCase>& cases) {
    const Cells exported_columns(kColumns.begin(), kColumns.end() - 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Planner p;
        auto kept = std::make_shared<kept::fake_exports::FakeStore>();
        p.services.kept_exports = kept;
        const Table base = export_file(kExported, exported_columns);
        kept::exports::Record r;
        r.id = "c1";
        r.kind = kept::exports::Kind::Collections;
        r.created = "2026-12-01T10:00:00Z";
        r.store = kCollectionDomain;
        r.rows = 3;
        // Without this call nothing is kept for the store, and the planner has the rows' HASH to
        // go by.
        if (c.based) kept->place(kCollectionDomain, r, test::csv_text(base));
        Table file = export_file(kExported, c.columns.empty() ? exported_columns : c.columns);
        c.edit(file);
        Table store = kExported;
        c.change(store);
        auto args = test::collection_args({"x"});
        args["headers"] = file[0];
        args["rows"] = Table(file.begin() + 1, file.end());
        // The expected metafield inputs carry the type declared here, single_line_text_field.
        args["collectionMetafieldDefs"] = json::Value::array({test::definition("custom.banner", "single_line_text_field")});
        args["liveCollections"] = live(store, file[0]);
        args["domain"] = kCollectionDomain;
        const json::Value plan = p.plan("build_collection_import_plan", args);
        EXPECT_EQ(plan["coercionErrors"], json::Value::array());
        EXPECT_EQ(plan["refusals"], json::Value(c.refusals)) << json::write(plan);
        std::vector<std::string> inputs;
        for (const auto& l : test::lines(plan["update"])) inputs.push_back(json::write(l["input"]));
        EXPECT_EQ(inputs, c.inputs) << json::write(plan);
        // Three rows compared and none left to the store alone shows that the file's rows were
        // tied to the export, whatever columns the case gave it.
        EXPECT_TRUE(plan["baseNotice"].get<std::string>().starts_with(
            c.based ? "Compared with the export of 2026-12-01 10:00 UTC: 3 rows; with the store only: 0 rows."
                    : "Only rows whose HASH still ties are told untouched."))
            << plan["baseNotice"];
    }
}

const auto no_change = [](Table&) {};

// Store tables have no header and files do, so s[0] and f[1] are the same collection. Rules with
// other spacing and best_selling in small letters equal what the store holds, and an edit that
// meets a value already stored sends nothing. A changed member list doesn't hold back the title
// edit beside it.
TEST(CollectionBasePlan, EachKindOfCellUntouchedEditedAlreadyStoredOrOverAStoreChange) {
    run_collection_cases({
        {"untouched, the store changed title, rules, sort order and members",
         [](Table& s) {
             // Four store changes over two collections meet an unedited file: no update line may
             // put the old values back.
             s[0][Title] = "Summer Sale";
             s[0][Products] = "red-shirt";
             s[1][Rules] = "(VENDOR = 'Globex')";
             s[1][Sort] = "ALPHA_ASC";
         },
         no_change, {}},
        {"title edited", no_change, [](Table& f) { f[1][column_of(f, "title")] = "Summer 2"; },
         {R"({"id":"gid://shopify/Collection/1","title":"Summer 2"})"}},
        {"title edited while the store changed the members", [](Table& s) { s[0][Products] = "red-shirt"; },
         [](Table& f) { f[1][column_of(f, "title")] = "Summer 2"; },
         {R"({"id":"gid://shopify/Collection/1","title":"Summer 2"})"}},
        {"title edited over the store's change", [](Table& s) { s[0][Title] = "Summer Sale"; },
         [](Table& f) { f[1][column_of(f, "title")] = "Summer 2"; }, {},
         {collection_held_back("Summer 2", "title: exported \"Summer\", now \"Summer Sale\" in the store, \"Summer 2\" in your file")}},
        {"rules edited as the store spells them since",
         [](Table& s) { s[1][Rules] = "(VENDOR = 'Acme') AND (TAG = 'tag-5')"; },
         [](Table& f) { f[2][column_of(f, "rules")] = "( VENDOR  =  'Acme' ) AND ( TAG  =  'tag-5' )"; }, {}},
        {"rules edited over the store's change", [](Table& s) { s[1][Rules] = "(VENDOR = 'Globex')"; },
         [](Table& f) { f[2][column_of(f, "rules")] = "(VENDOR = 'Acme') AND (TAG = 'x')"; }, {},
         {collection_held_back("Acme", "rules: exported \"(VENDOR = 'Acme')\", now \"(VENDOR = 'Globex')\" in the store, "
                            "\"(VENDOR = 'Acme') AND (TAG = 'x')\" in your file")}},
        {"sort order edited as the store has it since", [](Table& s) { s[0][Sort] = "BEST_SELLING"; },
         [](Table& f) { f[1][column_of(f, "sortOrder")] = "best_selling"; }, {}},
        {"sort order edited over the store's change", [](Table& s) { s[0][Sort] = "ALPHA_ASC"; },
         [](Table& f) { f[1][column_of(f, "sortOrder")] = "BEST_SELLING"; }, {},
         {collection_held_back("Summer", "sortOrder: exported \"MANUAL\", now \"ALPHA_ASC\" in the store, \"BEST_SELLING\" in your file")}},
        {"metafield edited", no_change, [](Table& f) { f[1][column_of(f, "metafields.custom.banner")] = "Warm"; },
         {R"({"id":"gid://shopify/Collection/1","metafields":[{"key":"banner","namespace":"custom","type":"single_line_text_field","value":"Warm"}]})"}},
        {"metafield edited over the store's change", [](Table& s) { s[0][Banner] = "Cold"; },
         [](Table& f) { f[1][column_of(f, "metafields.custom.banner")] = "Warm"; }, {},
         {collection_held_back("Summer", "metafields.custom.banner: exported \"Hot\", now \"Cold\" in the store, \"Warm\" in your file")}},
        {"a number a spreadsheet rewrote, the store changed it", [](Table& s) { s[2][Banner] = "2.00"; },
         [](Table& f) {
             // 1.50 turned into 1.5 and 007 into 7 are the same numbers, so neither counts as an
             // edit: the store's 2.00 stays and the handle isn't renamed to 7.
             f[3][column_of(f, "metafields.custom.banner")] = "1.5";
             f[3][column_of(f, "handle")] = "7";
         },
         {}},
    });
}

TEST(CollectionBasePlan, ColumnsDeletedOrAddedAreMatchedByName) {
    // These changes fall on cells that the cases using them don't edit, so a refusal there would
    // mean that the wrong cells were compared.
    const auto title_changed = [](Table& s) {
        s[0][Title] = "Summer Sale";
        s[1][Rules] = "(VENDOR = 'Globex')";
    };
    // A deleted column counts as not edited, and the moved set is the export's in reverse. The
    // filled seoTitle goes out as seo.title for its collection, without that row's old rules,
    // although the store changed them. In the last case the empty seoTitle must not clear the
    // store's Acme SEO: the title is the one field sent.
    run_collection_cases({
        {"without products, type and HASH, untouched", title_changed, no_change, {}, {},
         {"title", "handle", "rules", "sortOrder", "metafields.custom.banner"}},
        {"without products, type and HASH, one edit", title_changed,
         [](Table& f) { f[3][column_of(f, "title")] = "Double O Seven"; },
         {R"({"id":"gid://shopify/Collection/3","title":"Double O Seven"})"}, {},
         {"title", "handle", "rules", "sortOrder", "metafields.custom.banner"}},
        {"columns moved, one edit", title_changed, [](Table& f) { f[3][column_of(f, "title")] = "Double O Seven"; },
         {R"({"id":"gid://shopify/Collection/3","title":"Double O Seven"})"}, {},
         {"metafields.custom.banner", "sortOrder", "products", "rules", "type", "handle", "title"}},
        {"seoTitle added, filled on one row", title_changed, [](Table& f) { f[2][column_of(f, "seoTitle")] = "Acme goods"; },
         {R"({"id":"gid://shopify/Collection/2","seo":{"title":"Acme goods"}})"}, {}, kColumns},
        // Beside an empty banner cell: the HASH ties either way on that row.
        {"seoTitle added empty, the store has one, without a kept export",
         [](Table& s) { s[1][Seo] = "Acme SEO"; }, [](Table& f) { f[2][column_of(f, "title")] = "Acme 2"; },
         {R"({"id":"gid://shopify/Collection/2","title":"Acme 2"})"}, {}, kColumns, false},
    });
}

}  // namespace
}  // namespace quillnest
