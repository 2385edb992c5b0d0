// The collection planner with the store's current collections: the export
// (its HASH) is the base, the store and the file the two sides. Untouched
// rows send nothing, edited rows only their edits, rows both sides changed
// are refused; rows without ids find their collection by handle; what
// cannot be applied is said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/row_fingerprint.hpp"
#include "planner.hpp"

namespace quillnest {
namespace {

using test::collection_args;
using test::lines;
using test::Planner;
using Cells = std::vector<std::string>;

// Seven data columns, then the four meta columns. file_row appends its meta cells in this same
// order, so the two must be changed together.
constexpr const char* kHeaders = "title|handle|type|rules|products|sortOrder|metafields.custom.banner|TYPE|id|HASH|COMMAND";
// Must name the data columns of kHeaders in the same order. The planner refuses to plan when the
// store was read for other columns, and CellAt indexes by these positions.
const Cells kStoreColumns = {"title", "handle", "type", "rules", "products", "sortOrder", "metafields.custom.banner"};
// The store in these tests consists of these three collections: one custom, one smart, and one
// whose cells look like numbers.
const std::string kSummerId = "gid://shopify/Collection/1", kAcmeId = "gid://shopify/Collection/2",
                  kOddId = "gid://shopify/Collection/3";
// The rows as the export wrote them.
const Cells kSummer = {"Summer", "summer-sale", "CUSTOM", "", "red-shirt,blue-mug", "MANUAL", "Hot"};
// The only smart one, so it has a rules cell and no products. Cases about rules or about staying
// SMART build on it.
const Cells kAcme = {"Acme", "acme-goods", "SMART", "(VENDOR = 'Acme')", "", "BEST_SELLING", ""};
// "007" and "1.50" are texts that a spreadsheet turns into 7 and 1.5 on saving, which the tests on
// rewritten numbers need.
const Cells kOdd = {"007", "007", "CUSTOM", "", "", "MANUAL", "1.50"};

// Covers data cells only, in column order. The tests pass it the export's cells, not the edited
// ones, when they fill a HASH cell.
std::string fp(const Cells& cells) { return download::row_fingerprint::row_fingerprint(std::span<const std::string>(cells)); }

// Takes the row by value, so the shared constants stay as they are and calls can be nested to
// change several cells.
Cells with(Cells cells, std::size_t at, std::string value) {
    cells[at] = std::move(value);
    return cells;
}
// The numbers are positions in the rows above, from title at 0 to the banner at 6. It is unscoped
// so that a name can be used directly as an index.
enum CellAt { TitleCell, HandleCell, KindCell, RulesCell, ProductsCell, SortCell, BannerCell };

// Handle, kind and hash are derived from the cells, so a case that changes a store cell with
// with() gets a consistent collection. Smart is true for exactly "SMART".
json::Value live_collection(const std::string& id, const Cells& cells) {
    return {{"id", id}, {"handle", cells[HandleCell]}, {"smart", cells[KindCell] == "SMART"}, {"cells", cells}, {"hash", fp(cells)}};
}

// One file row: its data cells, then TYPE, id, HASH (the export's, or none) and COMMAND.
json::Value file_row(const Cells& cells, const std::string& id, const Cells* base, const std::string& command) {
    // The HASH is computed from base and not from the row's own cells: an edited row keeps the
    // fingerprint of what was exported, and that mismatch is how an edit is noticed. A null base
    // leaves the HASH cell empty.
    json::Value row = cells;
    for (const std::string& meta : {std::string("COLLECTION"), id, base ? fp(*base) : std::string(), command})
        row.push_back(meta);
    return row;
}

// One file row against one state of the store. With HASH there are three sides to weigh, the
// export through its fingerprint, the store now and the file; without it there are only the last
// two.
struct StoreCase {
    const char* name;
    Cells file;
    std::string id;
    const Cells* base;  // the export's row, whose fingerprint the HASH cell holds; none: no HASH
    Cells store;        // the store's row now; empty: the base
    const char* input;  // the line's input, or none
    std::vector<std::string> refusals = {}, warnings = {};
    // Stays 0 for a row whose edits were all turned down, since such a row was changed in the file
    // even though nothing is sent.
    int unchanged = 0;
    std::string command = "UPDATE";
};

// Leaves productHandles and memberProducts unset; a test that depends on resolved members adds
// them to the result.
json::Value store_args(const std::vector<json::Value>& collections, const std::vector<json::Value>& rows) {
    auto args = collection_args({kHeaders});
    for (const auto& r : rows) args["rows"].push_back(r);
    args["collectionMetafieldDefs"] = json::Value::array({test::definition("custom.banner", "single_line_text_field")});
    args["liveCollections"] = {{"columns", kStoreColumns}, {"collections", collections}};
    return args;
}

// Plans each case as a file with a single row against the full store of three collections, so a
// wrong match by id or handle would show up as a line for another collection.
void run_store_cases(const std::vector<StoreCase>& cases) {
    Planner p;
    for (const auto& c : cases) {
        // An id that belongs to neither Acme nor the odd one, including an empty or unknown id,
        // falls back to Summer. A case without an id can therefore change the store's row only for
        // Summer.
        const Cells* original = c.id == kAcmeId ? &kAcme : c.id == kOddId ? &kOdd : &kSummer;
        std::vector<json::Value> collections;
        for (const auto& [id, base] : {std::pair{kSummerId, &kSummer}, {kAcmeId, &kAcme}, {kOddId, &kOdd}})
            collections.push_back(live_collection(id, base == original && !c.store.empty() ? c.store : *base));
        const auto plan = p.plan("build_collection_import_plan",
                                 store_args(collections, {file_row(c.file, c.id, c.base, c.command)}));
        EXPECT_EQ(plan["coercionErrors"], json::Value::array()) << c.name;
        EXPECT_EQ(plan["refusals"], json::Value(c.refusals)) << c.name;
        // Equal to the number of messages here because a case has one row; with rows that clash
        // over a handle or id the two numbers part.
        EXPECT_EQ(plan["refusedCollectionCount"], c.refusals.size()) << c.name;
        EXPECT_EQ(plan["guardWarnings"], json::Value(c.warnings)) << c.name;
        EXPECT_EQ(plan["skippedUnchangedRows"], c.unchanged) << c.name;
        // Updates and creates go into one list, so a case need not say which it expects. The input
        // tells them apart: an update carries an id, a new collection does not.
        auto l = lines(plan["update"]);
        for (auto& created : lines(plan["create"])) l.push_back(created);
        // A null input asserts that nothing at all is sent, neither an update nor a create.
        if (!c.input) {
            EXPECT_TRUE(l.empty()) << c.name << ": " << json::write(plan);
            continue;
        }
        ASSERT_EQ(l.size(), 1u) << c.name << ": " << json::write(plan);
        EXPECT_EQ(json::write(l[0]["input"]), c.input) << c.name;
    }
}

// A notice, not a refusal: the file's old values are not written over the store's newer ones, and
// the user is told why the two differ.
const std::string kStoreChanged =
    "1 collection changed in the store since the export keeps the store's values on the rows you did not edit";

// Runs through the combinations of file and store having changed or not. The aim is that an old
// export never undoes a newer change in the store, so when both sides changed the row is refused
// rather than merged.
TEST(CollectionStorePlan, ThreeWaysRowByRow) {
    // The label is the title as the file has it, "Summer 2" and not the store's "Summer". The
    // columns listed are those the store changed, without the one the file edited.
    const auto both = [](const char* label, const char* columns) {
        return std::string("collection \"") + label + "\" changed in the store since the export (" + columns +
               ") and in your file \u2014 export again and make your edit again in the new file; collection skipped";
    };
    // Where the store changed sort order and banner, the store's title with the file's other cells
    // gives back the exported row, so the message can say who changed what. Where both changed
    // rules to different values, no mix of the two rows does, and the message only says where they
    // differ. If both made the same edit, nothing is left to send and the row counts as unchanged.
    // Without HASH a differing handle is kept as the store has it, while the edited title still
    // goes.
    run_store_cases({
        {"untouched", kSummer, kSummerId, &kSummer, {}, nullptr, {}, {}, 1},
        {"untouched while the store renamed it and changed its rules", kAcme, kAcmeId, &kAcme,
         with(with(kAcme, HandleCell, "acme-brand"), RulesCell, "(VENDOR = 'Acme') AND (TAG = 'tag-9')"), nullptr, {},
         {kStoreChanged}, 1},
        {"edited, the store unchanged: only the edit", with(kSummer, TitleCell, "Summer 2"), kSummerId, &kSummer, {},
         R"({"id":"gid://shopify/Collection/1","title":"Summer 2"})"},
        {"edited rules, the store unchanged", with(kAcme, RulesCell, "(VENDOR = 'Northwind')"), kAcmeId, &kAcme, {},
         R"({"id":"gid://shopify/Collection/2","ruleSet":{"appliedDisjunctively":false,"rules":[{"column":"VENDOR","condition":"Northwind","relation":"EQUALS"}]}})"},
        {"edited after the store changed the sort order and the metafield", with(kSummer, TitleCell, "Summer 2"),
         kSummerId, &kSummer, with(with(kSummer, SortCell, "ALPHA_ASC"), BannerCell, "Cold"), nullptr,
         {both("Summer 2", "sort order, metafields.custom.banner")}},
        {"the store changed the cell the file edited too", with(kAcme, RulesCell, "(TAG = 'tag-2')"), kAcmeId, &kAcme,
         with(kAcme, RulesCell, "(TAG = 'tag-9')"), nullptr,
         {"collection \"Acme\" changed in the store since the export and in your file (they differ in rules) \u2014 "
          "export again and make your edit again in the new file; collection skipped"}},
        {"edited to what the store has now: nothing differs", with(kSummer, TitleCell, "Summer 2"), kSummerId, &kSummer,
         with(kSummer, TitleCell, "Summer 2"), nullptr, {}, {}, 1},
        {"no HASH: only the cells unlike the store's; the store's new handle stays",
         with(with(kAcme, TitleCell, "Acme 2"), SortCell, "ALPHA_ASC"), kAcmeId, nullptr,
         with(with(kAcme, HandleCell, "acme-brand"), SortCell, "ALPHA_ASC"),
         R"({"id":"gid://shopify/Collection/2","title":"Acme 2"})", {},
         {"the handle of 1 collection was kept as the store has it (\"Acme 2\" is \"acme-brand\" in the store): "
          "without the HASH column a changed handle cannot be told from a rename in the store. To change a handle, "
          "export again with the row hash and edit the new file."}},
        {"no HASH, as the store has it", kSummer, kSummerId, nullptr, {}, nullptr, {}, {}, 1},
        {"an edited handle with HASH goes", with(kSummer, HandleCell, "summer"), kSummerId, &kSummer, {},
         R"({"handle":"summer","id":"gid://shopify/Collection/1"})"},
    });
}

// These edits are ones an import does not carry out: clearing a value, changing the kind, changing
// the members of an existing collection, and using an unknown rule column. The first three give
// warnings and let other edits of the row pass; the last refuses the collection.
TEST(CollectionStorePlan, EditsThatCannotBeAppliedAreSaid) {
    // The shared end of the kind warning. It begins with the closing bracket because the cases put
    // the title and the kept kind in front.
    const std::string kind_kept =
        "): a collection's kind cannot be changed by import, so their type cells and the rules or products of the "
        "other kind were not applied. Create a new collection of the other kind instead.";
    // "Smart collection" refuses a new collection but not an existing one, whose kind is known
    // from the store, so its rules edit goes out under a warning. When Summer is turned into SMART
    // with rules, the rules are dropped too, as they belong to the kind it does not have. The
    // products warning appears only when that cell was edited, not for members left as exported.
    run_store_cases({
        {"an emptied rules cell", with(kAcme, RulesCell, ""), kAcmeId, &kAcme, {}, nullptr, {},
         {"empty cells of 1 collection were not applied (\"Acme\" rules): an empty cell does not clear a value. "
          "Clear such values in Shopify admin."}},
        {"an emptied metafield beside a real edit", with(with(kSummer, BannerCell, ""), TitleCell, "Summer 2"), kSummerId,
         &kSummer, {}, R"({"id":"gid://shopify/Collection/1","title":"Summer 2"})", {},
         {"empty cells of 1 collection were not applied (\"Summer 2\" metafields.custom.banner): an empty cell "
          "does not clear a value. Clear such values in Shopify admin."}},
        {"smart turned custom", with(kAcme, KindCell, "CUSTOM"), kAcmeId, &kAcme, {}, nullptr, {},
         {"the kind of 1 collection was not changed (\"Acme\" stays SMART" + kind_kept}},
        {"a type cell the platform does not know, the rules edit still applies",
         with(with(kAcme, KindCell, "Smart collection"), RulesCell, "(VENDOR = 'Northwind')"), kAcmeId, &kAcme, {},
         R"({"id":"gid://shopify/Collection/2","ruleSet":{"appliedDisjunctively":false,"rules":[{"column":"VENDOR","condition":"Northwind","relation":"EQUALS"}]}})",
         {}, {"the kind of 1 collection was not changed (\"Acme\" stays SMART" + kind_kept}},
        {"custom turned smart with rules", with(with(kSummer, KindCell, "SMART"), RulesCell, "(TAG = 'x')"), kSummerId,
         &kSummer, {}, nullptr, {}, {"the kind of 1 collection was not changed (\"Summer\" stays CUSTOM" + kind_kept}},
        {"an edited membership, nothing else", with(kSummer, ProductsCell, "red-shirt"), kSummerId, &kSummer, {}, nullptr,
         {},
         {"product membership of 1 existing custom collection (\"Summer\") was not applied: collectionUpdate "
          "cannot change it. Edit the membership in Shopify admin."}},
        {"an edited title beside untouched members: no membership warning", with(kSummer, TitleCell, "Summer 2"),
         kSummerId, &kSummer, {}, R"({"id":"gid://shopify/Collection/1","title":"Summer 2"})"},
        {"an unknown rule column", with(kAcme, RulesCell, "(COLOUR = 'red')"), kAcmeId, &kAcme, {}, nullptr,
         {"collection \"Acme\": rules \"(COLOUR = 'red')\" \u2014 unknown rule column \"COLOUR\"; Shopify's rule "
          "columns are IS_PRICE_REDUCED, PRODUCT_CATEGORY_ID, PRODUCT_CATEGORY_ID_WITH_DESCENDANTS, "
          "PRODUCT_METAFIELD_DEFINITION, PRODUCT_TAXONOMY_NODE_ID, TAG, TITLE, TYPE, VARIANT_COMPARE_AT_PRICE, "
          "VARIANT_INVENTORY, VARIANT_METAFIELD_DEFINITION, VARIANT_PRICE, VARIANT_TITLE, VARIANT_WEIGHT, VENDOR; "
          "collection skipped"}},
    });
}

// A spreadsheet can change cells nobody touched. Such a row no longer ties to its HASH, and
// sending it would rename 007 to 7, so cells that differ just in how a number is written keep the
// store's text and are named in a warning.
TEST(CollectionStorePlan, NumbersASpreadsheetRewroteKeepTheStoresText) {
    // The argument continues the sentence after "where it", and may list several kinds of
    // rewriting, each followed by its columns and row numbers.
    const auto kept = [](const char* cells) {
        return std::string("cells a spreadsheet rewrote kept the store's values, where it ") + cells +
               " \u2014 if you edited them so, choose to send them as your file has them; to keep such cells as "
               "they are, open the file with those columns as Text: in LibreOffice's Text Import dialog select the columns and set Column type to Text; in Excel use Data > From "
               "Text/CSV and change the columns' type to Text";
    };
    // Row 2 is the first data row, as the header is row 1.
    const std::string rewrote =
        kept("rewrites numbers: title (row 2), handle (row 2), metafields.custom.banner (row 2)");
    // The three cells as they look after a plain save: 007 becomes 7 in title and handle, and 1.50
    // becomes 1.5.
    const Cells resaved = with(with(with(kOdd, TitleCell, "7"), HandleCell, "7"), BannerCell, "1.5");
    // The untouched row counts as unchanged with HASH and without it, although its text differs
    // from the store's. Beside an edited sort order just that edit is sent. TRUE against true is
    // the same case for truth words. 1.75 is a different number from 1.50, so it goes out as a
    // real edit.
    run_store_cases({
        // A default re-save of an untouched row is untouched.
        {"re-saved, untouched", resaved, kOddId, &kOdd, {}, nullptr, {}, {rewrote}, 1},
        {"re-saved beside a real edit: only the edit", with(resaved, SortCell, "ALPHA_DESC"), kOddId, &kOdd, {},
         R"({"id":"gid://shopify/Collection/3","sortOrder":"ALPHA_DESC"})", {}, {rewrote}},
        {"re-saved without HASH", resaved, kOddId, nullptr, {}, nullptr, {}, {rewrote}, 1},
        // Each thing the spreadsheet did is named apart, as the translations plan words it.
        {"numbers rewritten beside a truth word in capitals", with(resaved, BannerCell, "TRUE"), kOddId, nullptr,
         with(kOdd, BannerCell, "true"), nullptr, {},
         {kept("rewrites numbers: title (row 2), handle (row 2); where it writes true and false in capitals: "
               "metafields.custom.banner (row 2)")},
         1},
        // A real edit of a number is no rewrite.
        {"a number edited", with(kOdd, BannerCell, "1.75"), kOddId, &kOdd, {},
         R"({"id":"gid://shopify/Collection/3","metafields":[{"key":"banner","namespace":"custom","type":"single_line_text_field","value":"1.75"}]})"},
    });
}

// Settles which collection a row means. An id decides when there is one; without it the handle is
// looked up in the store, so files without ids can still update what exists instead of creating
// copies.
TEST(CollectionStorePlan, WhichCollectionARowIs) {
    // A free handle creates even under UPDATE, while CREATE on a taken handle is refused unless
    // the store's cells equal the row's, in which case it counts as unchanged and a repeated
    // import does no harm. An unknown id does not fall back to the handle, although summer-sale
    // would match. For DELETE an unknown id is just a warning, because the wanted state is already
    // there.
    run_store_cases({
        {"no id, a taken handle: that collection, only the edit", with(kSummer, TitleCell, "Summer 2"), "", &kSummer, {},
         R"({"id":"gid://shopify/Collection/1","title":"Summer 2"})"},
        {"no id, a taken handle, untouched", kSummer, "", &kSummer, {}, nullptr, {}, {}, 1},
        {"no id, a free handle: a new collection", with(kSummer, HandleCell, "winter"), "", nullptr, {},
         R"({"handle":"winter","metafields":[{"key":"banner","namespace":"custom","type":"single_line_text_field","value":"Hot"}],"products":[],"sortOrder":"MANUAL","title":"Summer"})",
         {}, {"collection \"Summer\": product handle \"red-shirt\" not found in the store \u2014 dropped from membership.",
              "collection \"Summer\": product handle \"blue-mug\" not found in the store \u2014 dropped from membership."}},
        {"CREATE of a taken handle", with(kSummer, TitleCell, "Summer 2"), "", nullptr, {}, nullptr,
         {"handle \"summer-sale\" is taken by a collection of the store \u2014 use its id, or another handle"}, {}, 0,
         "CREATE"},
        // The working file imported again after its new row landed.
        {"CREATE of a collection the store has with the row's cells", kSummer, "", nullptr, {}, nullptr, {}, {}, 1,
         "CREATE"},
        {"an id the store lacks", with(kSummer, TitleCell, "Summer 2"), "gid://shopify/Collection/99", &kSummer, {},
         nullptr,
         {"collection \"Summer 2\": its id is not on this store (deleted since the export, or a file of another "
          "store?) \u2014 to create it again, clear its id and set COMMAND to CREATE; collection skipped"}},
        {"an id that is no collection id", kSummer, "1", &kSummer, {}, nullptr,
         {"collection \"Summer\": its id \"1\" is not a collection id \u2014 keep the id the export wrote, or clear it "
          "to find the collection by its handle; collection skipped"}},
        {"DELETE of an id the store lacks", kSummer, "gid://shopify/Collection/99", nullptr, {}, nullptr, {},
         {"collection \"Summer\": its id is not on this store (deleted already, or a file of another store?) \u2014 "
          "nothing to delete"},
         0, "DELETE"},
    });
}

// New collections' members: a handle resolved, a gid the store has, a gid it lacks.
TEST(CollectionStorePlan, MembersOfANewCollection) {
    Planner p;
    // Sort order and banner are empty, so the expected input has neither key. The HASH stays empty
    // too, as a row for a new collection was never exported.
    auto args = store_args({live_collection(kSummerId, kSummer)},
                           {file_row({"New", "new", "CUSTOM", "", "red-shirt,gid://shopify/Product/1,gid://shopify/Product/2",
                                      "", ""},
                                     "", nullptr, "CREATE")});
    args["productHandles"] = json::Value::array({{{"handle", "red-shirt"}, {"gid", "gid://shopify/Product/7"}}});
    // The product gids found in the store. Product/1 is on the list and stays; Product/2 is not
    // and is dropped with a warning, as an unresolved handle would be.
    args["memberProducts"] = json::Value::array({"gid://shopify/Product/1"});
    const auto plan = p.plan("build_collection_import_plan", args);
    // Product/7 comes before Product/1 because members keep the order of the cell: red-shirt was
    // named first.
    EXPECT_EQ(json::write(lines(plan["create"]).at(0)["input"]),
              R"({"handle":"new","products":["gid://shopify/Product/7","gid://shopify/Product/1"],"title":"New"})");
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"collection \"New\": product \"gid://shopify/Product/2\" is not on this store \u2014 "
                                  "dropped from membership."}));
}

// A column added to the file since the export touches no row: the rows
// that leave it empty are untouched, a row that fills it is edited.
TEST(CollectionStorePlan, AColumnAddedSinceTheExport) {
    Planner p;
    auto args = collection_args({"title|handle|notes|seoTitle|TYPE|id|HASH|COMMAND"});
    // The export had title, handle and seoTitle.
    const Cells exported_a = {"A", "a", ""}, exported_b = {"B", "b", ""};
    // Like file_row, but base may have fewer cells than the row, as the export was made with three
    // columns and the file now has four.
    auto row = [&](Cells cells, const std::string& id, const Cells& base) {
        json::Value r = cells;
        for (const std::string& meta : {std::string("COLLECTION"), id, fp(base), std::string("UPDATE")}) r.push_back(meta);
        return r;
    };
    // Hashing the four cells would not give the exported fingerprint, but leaving out the notes
    // cell gives A, a and an empty text, which does. The row is thereby known to be untouched.
    args["rows"].push_back(row({"A", "a", "", ""}, kSummerId, exported_a));
    // Fills both the added column and seoTitle. The expected input holds only the SEO title, so
    // the note is not sent.
    args["rows"].push_back(row({"B", "b", "my note", "B for SEO"}, kAcmeId, exported_b));
    // The hashes "x" and "y" tie to no HASH cell. The expected results hold all the same, so the
    // outcome must come from the cells themselves.
    args["liveCollections"] = {{"columns", {"title", "handle", "notes", "seoTitle"}},
                               {"collections",
                                {{{"id", kSummerId}, {"handle", "a"}, {"smart", false}, {"cells", {"A", "a", "", ""}}, {"hash", "x"}},
                                 {{"id", kAcmeId}, {"handle", "b"}, {"smart", false}, {"cells", {"B", "b", "", ""}}, {"hash", "y"}}}}};
    const auto plan = p.plan("build_collection_import_plan", args);
    EXPECT_EQ(plan["skippedUnchangedRows"], 1);
    EXPECT_EQ(plan["coercionErrors"], json::Value::array());
    const auto l = lines(plan["update"]);
    ASSERT_EQ(l.size(), 1u) << json::write(plan);
    // Title and handle are left out because they equal the store's; an update names just the id
    // and what changed.
    EXPECT_EQ(json::write(l[0]["input"]), R"({"id":"gid://shopify/Collection/2","seo":{"title":"B for SEO"}})");

    // The check made for other columns than the file's plans nothing.
    args["liveCollections"]["columns"] = {"title", "handle"};
    // Only the column list was changed; the cells stay as they were. Cells are matched to columns
    // by position, so with differing lists values could be compared under the wrong heading, and
    // the planner gives up on the whole file.
    const auto other = p.plan("build_collection_import_plan", args);
    EXPECT_TRUE(other["update"].is_null());
    EXPECT_EQ(other["guardWarnings"],
              json::Value::array({"the store's collections were read for other columns than this file has \u2014 "
                                  "choose the file again; nothing imported."}));
}

// A column the export wrote removed from the file (the type column): the
// HASH cells tie to no choice of the file's columns, so the rows are
// compared with the store as without HASH, which the plan says; the store's
// kind decides, and the rules edit goes.
TEST(CollectionStorePlan, AColumnRemovedSinceTheExport) {
    Planner p;
    auto args = collection_args({"title|handle|rules|TYPE|id|HASH|COMMAND"});
    // Here base has more cells than the row: the fingerprint covers the seven exported columns, of
    // which the file keeps three.
    auto row = [&](Cells cells, const std::string& id, const Cells& base) {
        json::Value r = cells;
        for (const std::string& meta : {std::string("COLLECTION"), id, fp(base), std::string("UPDATE")}) r.push_back(meta);
        return r;
    };
    // The rules differ from the store's, so this row must send them. No type cell says SMART,
    // which would refuse a new collection that has rules.
    args["rows"].push_back(row({"Acme", "acme-goods", "(VENDOR = 'Northwind')"}, kAcmeId, kAcme));
    // Equal to the store in the three columns left, so it is unchanged by comparison with the
    // store, not by its HASH.
    args["rows"].push_back(row({"Summer", "summer-sale", ""}, kSummerId, kSummer));
    // The smart flag takes the place of the missing type column: it lets Acme's rules be sent.
    args["liveCollections"] = {
        {"columns", {"title", "handle", "rules"}},
        {"collections",
         {{{"id", kAcmeId}, {"handle", "acme-goods"}, {"smart", true}, {"cells", {"Acme", "acme-goods", "(VENDOR = 'Acme')"}}, {"hash", "x"}},
          {{"id", kSummerId}, {"handle", "summer-sale"}, {"smart", false}, {"cells", {"Summer", "summer-sale", ""}}, {"hash", "y"}}}}};
    const auto plan = p.plan("build_collection_import_plan", args);
    EXPECT_EQ(plan["refusals"], json::Value::array());
    EXPECT_EQ(plan["skippedUnchangedRows"], 1);
    const auto l = lines(plan["update"]);
    ASSERT_EQ(l.size(), 1u) << json::write(plan);
    // Only the rule set goes, since title and handle are the same in the store. No kind warning is
    // expected either, as an absent type column is not an attempt to change the kind.
    EXPECT_EQ(json::write(l[0]["input"]),
              R"({"id":"gid://shopify/Collection/2","ruleSet":{"appliedDisjunctively":false,"rules":[{"column":"VENDOR","condition":"Northwind","relation":"EQUALS"}]}})");
    // The fallback has to be told because it is weaker: without a usable HASH a cell that the
    // store changed after the export looks like an edit in the file. One warning covers both rows.
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"the HASH cells match no choice of this file's columns (a column of the export was "
                                  "removed or renamed), so the rows were compared with the store's collections as "
                                  "without HASH: every cell unlike the store's is sent. To send only your edits, keep "
                                  "the export's columns."}));
}

}  // namespace
}  // namespace quillnest
