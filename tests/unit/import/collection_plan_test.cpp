// The collection planner through its wrapper: JSON arguments in, plan text out.
#include <gtest/gtest.h>

#include <string>

#include "download/row_fingerprint.hpp"
#include "planner.hpp"

namespace quillnest {
namespace {

using test::collection_args;
using test::lines;
using test::Planner;

// Covers create, update and delete in one file and compares the planner's whole answer as text, so
// key order, string escaping and the wording of messages are fixed along with the values. The four
// rows give one create line, two update lines and one delete line, and actedRowIndices lists them
// as 0 to 3. A new key in the plan or a reworded message breaks this test even when the planning
// itself is unchanged.
TEST(CollectionPlan, WholePlanGolden) {
    Planner p;
    // The first string holds the headers and the later ones a row each, with cells split at the
    // bar. New Picks has neither id nor COMMAND and becomes a create; Summer has an id and no
    // COMMAND and becomes an update. " COLLECTION " and " delete " show that meta cells are
    // trimmed and that the command ignores case. Acme's doubled quote in 'it''s' comes out as
    // it's, and its products cell "x" is dropped silently because the collection is smart.
    auto args = collection_args({
        "title|handle|type|rules|products|sortOrder|seoTitle|seoDescription|imageSrc|imageAlt|metafields.custom.banner|"
        "TYPE|id|COMMAND",
        "New Picks|new-picks|CUSTOM||red-shirt, gid://shopify/Product/7\tnope||||||Hot|COLLECTION||",
        "Acme|acme|smart|(VENDOR = 'Acme') OR (TITLE CONTAINS 'it''s')|x|best_selling|SEO||a.png|Alt||COLLECTION|"
        "gid://shopify/Collection/2|UPDATE",
        "Old||||||||||| COLLECTION |gid://shopify/Collection/3| delete ",
        "Summer|summer|CUSTOM||red-shirt|||Sun|||x|COLLECTION|gid://shopify/Collection/4|",
    });
    // The type written into the metafields of the expected lines comes from this definition; the
    // banner cell itself holds only the value.
    args["collectionMetafieldDefs"] = json::Value::array({test::definition("custom.banner", "single_line_text_field")});
    // A null gid marks a handle that was looked up and not found. "nope" is therefore left out of
    // New Picks' products with a warning, while red-shirt becomes Product/1 and the gid for
    // Product/7 goes through as written.
    args["productHandles"] = json::Value::array({{{"handle", "red-shirt"}, {"gid", "gid://shopify/Product/1"}},
                                                 {{"handle", "nope"}, {"gid", nullptr}}});
    // Each jsonl value is itself JSON text inside a JSON string, hence the doubled escaping, and
    // ends its lines with \n. Summer's red-shirt cell produces a warning instead of a products
    // key, since an update cannot change membership.
    EXPECT_EQ(
        p.plan_text("build_collection_import_plan", args),
        R"GOLD({"create":{"jsonl":"{\"input\":{\"handle\":\"new-picks\",\"metafields\":[{\"key\":\"banner\",\"namespace\":\"custom\",\"type\":\"single_line_text_field\",\"value\":\"Hot\"}],\"products\":[\"gid://shopify/Product/1\",\"gid://shopify/Product/7\"],\"title\":\"New Picks\"}}\n","mutation":"mutation BulkCollectionCreate($input: CollectionInput!) { collectionCreate(input: $input) { collection { id } userErrors { field message } } }","lineCount":1},"update":{"jsonl":"{\"input\":{\"handle\":\"acme\",\"id\":\"gid://shopify/Collection/2\",\"image\":{\"altText\":\"Alt\",\"src\":\"a.png\"},\"ruleSet\":{\"appliedDisjunctively\":true,\"rules\":[{\"column\":\"VENDOR\",\"condition\":\"Acme\",\"relation\":\"EQUALS\"},{\"column\":\"TITLE\",\"condition\":\"it's\",\"relation\":\"CONTAINS\"}]},\"seo\":{\"title\":\"SEO\"},\"sortOrder\":\"BEST_SELLING\",\"title\":\"Acme\"}}\n{\"input\":{\"handle\":\"summer\",\"id\":\"gid://shopify/Collection/4\",\"metafields\":[{\"key\":\"banner\",\"namespace\":\"custom\",\"type\":\"single_line_text_field\",\"value\":\"x\"}],\"seo\":{\"description\":\"Sun\"},\"title\":\"Summer\"}}\n","mutation":"mutation BulkCollectionUpdate($input: CollectionInput!) { collectionUpdate(input: $input) { collection { id } userErrors { field message } } }","lineCount":2},"delete":{"jsonl":"{\"input\":{\"id\":\"gid://shopify/Collection/3\"}}\n","mutation":"mutation BulkCollectionDelete($input: CollectionDeleteInput!) { collectionDelete(input: $input) { deletedCollectionId userErrors { field message } } }","lineCount":1},"createCount":1,"updateCount":2,"deleteCount":1,"skippedRows":0,"skippedUnchangedRows":0,"refusedCollectionCount":0,"rewrittenCells":0,"comparedWith":[],"storeOnlyRows":4,"unknownMetafields":[],"coercionErrors":[],"refusals":[],"guardWarnings":["collection \"New Picks\": product handle \"nope\" not found in the store — dropped from membership.","product membership of 1 existing custom collection (\"Summer\") was not applied: collectionUpdate cannot change it. Edit the membership in Shopify admin."],"actedRowIndices":[0,1,2,3],"baseNotice":"Only rows whose HASH still ties are told untouched. 2 collections of the store have cells that differ from the file and will be written."})GOLD");
}

// The tables below fill this by position, in the order created, updated, deleted, skipped,
// unchanged, errors, warnings, acted, refusals, refused. A field inserted in the middle would
// shift the later values of the existing cases, so new ones belong at the end with a default.
struct Expect {
    std::vector<std::string> rows;
    int created = 0, updated = 0, deleted = 0, skipped = 0, unchanged = 0;
    std::vector<std::string> errors = {}, warnings = {};
    // Zero-based positions in the rows array, the header not counted. Messages count from the
    // header as row 1, so index 2 here is "row 4" in a message unless rowNumbers says otherwise.
    std::vector<int> acted = {};
    // Collections held back whole, and how many.
    std::vector<std::string> refusals = {};
    // Kept apart from the number of messages because one message can hold back several rows: three
    // rows sharing a handle give one refusal and a count of 3.
    int refused = 0;
};

// Runs each case as a file of its own under the same headers, so duplicates are looked for within
// a case and not across the table. All the fields of Expect are compared, which makes an omitted
// one an assertion that it is zero or empty.
void run_table(std::string_view headers, const std::vector<Expect>& cases, json::Value extra = json::Value::object()) {
    Planner p;
    for (const auto& c : cases) {
        auto args = collection_args({headers});
        for (const auto& r : c.rows) args["rows"].push_back(test::cells(r));
        // Merged last, so a key in extra replaces one that the helper set. The rowNumbers case
        // relies on this argument: with [3, 5, 9] the first and third rows are named 3 and 9 in
        // the refusal, while actedRowIndices still says 1 for the middle row.
        args.update(extra);
        const auto plan = p.plan("build_collection_import_plan", args);
        // Labels a failure with the first row. The check for no rows is needed because front() on
        // an empty vector is undefined, and one case has headers only.
        const std::string what = c.rows.empty() ? std::string("(no rows)") : c.rows.front();
        EXPECT_EQ(plan["createCount"], c.created) << what;
        EXPECT_EQ(plan["updateCount"], c.updated) << what;
        EXPECT_EQ(plan["deleteCount"], c.deleted) << what;
        EXPECT_EQ(plan["skippedRows"], c.skipped) << what;
        EXPECT_EQ(plan["skippedUnchangedRows"], c.unchanged) << what;
        // Compared as whole arrays, so the order of the messages counts and an unexpected extra
        // one fails.
        EXPECT_EQ(plan["coercionErrors"], json::Value(c.errors)) << what;
        EXPECT_EQ(plan["guardWarnings"], json::Value(c.warnings)) << what;
        EXPECT_EQ(plan["actedRowIndices"], json::Value(c.acted)) << what;
        EXPECT_EQ(plan["refusals"], json::Value(c.refusals)) << what;
        EXPECT_EQ(plan["refusedCollectionCount"], c.refused) << what;
    }
}

// Shows how TYPE, id, HASH and COMMAND together decide what becomes of a row. A row can be
// skipped, unchanged, rejected with an error, refused or acted on, and these outcomes are counted
// separately: a DELETE without a usable id yields an error but does not raise skippedRows.
TEST(CollectionPlan, CommandsAndFingerprints) {
    // Taken over the two data cells, title and type, in column order. The meta cells TYPE, id,
    // HASH and COMMAND stay out, which is why the same value ties for rows that differ in id or
    // command.
    const std::string fp = download::row_fingerprint::row_fingerprint({"A", "CUSTOM"});
    const std::string id = "gid://shopify/Collection/1";
    // In the first case "collection" in lower case, PRODUCT and a row too short to reach TYPE are
    // skipped alike. In the fourth, a matching HASH makes a row unchanged with or without an id,
    // but does not stop a DELETE. In the fifth, the fingerprint with an x added no longer matches,
    // so that row is sent as an update.
    run_table("title|type|TYPE|id|HASH|COMMAND",
              {
                  {{"A|CUSTOM|collection|" + id + "||", "A|CUSTOM|PRODUCT|" + id + "||", "A|CUSTOM"}, 0, 0, 0, 3},
                  {{"A||COLLECTION|" + id + "||Remove"}, 0, 0, 0, 1, 0,
                   {"unknown COMMAND \"REMOVE\" (expected CREATE/UPDATE/DELETE); row skipped"}},
                  {{"A||COLLECTION|||DELETE", "A||COLLECTION|gid://shopify/Product/1||DELETE",
                    "A||COLLECTION|gid://shopify/Collection/||DELETE"},
                   0, 0, 1, 0, 0,
                   {"DELETE: collection row needs a Collection GID in id (got \"<empty>\"); skipped",
                    "DELETE: collection row needs a Collection GID in id (got \"gid://shopify/Product/1\"); skipped"},
                   {}, {2}},
                  {{"A|CUSTOM|COLLECTION|" + id + "|" + fp + "|", "A|CUSTOM|COLLECTION||" + fp + "|UPDATE",
                    "A|CUSTOM|COLLECTION|gid://shopify/Collection/2| " + fp + " |DELETE"},
                   0, 0, 1, 0, 2, {}, {}, {2}},
                  // CREATE never compares; an upper-case fingerprint never matches; an update without a
                  // collection gid goes out without id.
                  {{"A|CUSTOM|COLLECTION|" + id + "|" + fp + "|CREATE", "A|CUSTOM|COLLECTION|7|" + fp + "x|"}, 1, 1, 0, 0,
                   0, {}, {}, {0, 1}},
                  {{"|CUSTOM|COLLECTION|||CREATE", "|CUSTOM|COLLECTION||"}, 0, 0, 0, 0, 0, {}, {}, {},
                   {"CREATE (collectionCreate): a new-collection row (empty id) has no title; row skipped",
                    "CREATE (collectionCreate): a new-collection row (empty id) has no title; row skipped"},
                   2},
                  {{}, 0, 0, 0, 0, 0},
              });
}

// Checks how the type cell decides between rules and products, and how a rules cell is read. A row
// that cannot be sent faithfully is refused whole instead of going out without its rules, since
// that would create a different collection from the one the file describes.
TEST(CollectionPlan, KindsAndRules) {
    // The same key exists for products and not for variants. The product rule on custom.material
    // thus resolves to definition 11, while the variant rule on it must be refused: a match among
    // the other owner's definitions does not count.
    json::Value defs{{"productDefs", json::Value::array({test::definition("custom.material", "single_line_text_field",
                                                                          "gid://shopify/MetafieldDefinition/11")})},
                     {"variantDefs", json::Value::array()}};
    Planner p;
    struct Case {
        std::string cells;   // title|type|rules|products
        // Also selects the branch of the loop below: null expects no create line and no acted row,
        // text expects exactly one line with this input.
        const char* input;   // the line's input, or null when the row is refused
        std::vector<std::string> refusals = {}, warnings = {};
    };
    // AND sets appliedDisjunctively to false and OR sets it to true; the two in one cell cannot be
    // expressed and are refused. IS SET takes no value, so its condition is sent as an empty
    // string. CUSTOM with an empty products cell sends an empty products list, whereas a row with
    // no type sends just its title.
    const Case cases[] = {
        {"S|smart|(TAG = 'a') AND (VARIANT_PRICE > '10')|ignored",
         R"({"ruleSet":{"appliedDisjunctively":false,"rules":[{"column":"TAG","condition":"a","relation":"EQUALS"},{"column":"VARIANT_PRICE","condition":"10","relation":"GREATER_THAN"}]},"title":"S"})"},
        {"S|SMART|(PRODUCT_METAFIELD_DEFINITION:custom.material = 'Linen') OR (TITLE IS SET)|",
         R"({"ruleSet":{"appliedDisjunctively":true,"rules":[{"column":"PRODUCT_METAFIELD_DEFINITION","condition":"Linen","conditionObjectId":"gid://shopify/MetafieldDefinition/11","relation":"EQUALS"},{"column":"TITLE","condition":"","relation":"IS_SET"}]},"title":"S"})"},
        {"S|SMART||", R"({"title":"S"})"},
        // Which kind is meant is never guessed: rules and members of a new collection need SMART or CUSTOM.
        {"S|other||", nullptr,
         {"collection \"S\": type \"other\" is neither SMART nor CUSTOM \u2014 write SMART or CUSTOM; collection "
          "skipped"}},
        {"S||(TAG = 'a')|", nullptr,
         {"collection \"S\": without SMART or CUSTOM in its type cell its rules and products cannot be sent \u2014 "
          "write SMART or CUSTOM; collection skipped"}},
        {"S|||", R"({"title":"S"})"},
        // A column the platform's rule set does not have is refused here, not by a schema error at Apply.
        {"S|SMART|(TAG = 'a') AND (COLOUR = 'red')|", nullptr,
         {"collection \"S\": rules \"(TAG = 'a') AND (COLOUR = 'red')\" \u2014 unknown rule column \"COLOUR\"; "
          "Shopify's rule columns are IS_PRICE_REDUCED, PRODUCT_CATEGORY_ID, PRODUCT_CATEGORY_ID_WITH_DESCENDANTS, "
          "PRODUCT_METAFIELD_DEFINITION, PRODUCT_TAXONOMY_NODE_ID, TAG, TITLE, TYPE, VARIANT_COMPARE_AT_PRICE, "
          "VARIANT_INVENTORY, VARIANT_METAFIELD_DEFINITION, VARIANT_PRICE, VARIANT_TITLE, VARIANT_WEIGHT, VENDOR; "
          "collection skipped"}},
        {"C|CUSTOM|(TAG = 'a')|", R"({"products":[],"title":"C"})"},
        {"S|SMART|(TAG = 'a') AND (TAG = 'b') OR (TAG = 'c')|", nullptr,
         {"collection \"S\": rules \"(TAG = 'a') AND (TAG = 'b') OR (TAG = 'c')\" \u2014 Shopify smart collections support only "
          "all-AND or all-OR rules, not a mix; split into separate collections or pick one connective; collection "
          "skipped"}},
        {"S|SMART|(TAG >= 'a')|", nullptr,
         {"collection \"S\": rules \"(TAG >= 'a')\" \u2014 unsupported operator \">=\"; Shopify collection rules support = != "
          "<> > < CONTAINS, NOT CONTAINS, STARTS WITH, ENDS WITH, IS SET, IS NOT SET (no >=, <=); collection skipped"}},
        {"S|SMART|(VARIANT_METAFIELD_DEFINITION:custom.material = 'x')|", nullptr,
         {"collection \"S\": metafield rule references \"custom.material\" which has no matching variant metafield "
          "definition in this store; collection skipped"}},
        {"S|SMART|(PRODUCT_METAFIELD_DEFINITION = 'x')|", nullptr,
         {"collection \"S\": PRODUCT_METAFIELD_DEFINITION rule has no namespace.key (hand-edited?) \u2014 cannot resolve "
          "the metafield definition; collection skipped"}},
    };
    for (const auto& c : cases) {
        auto args = collection_args({"title|type|rules|products|TYPE|id|COMMAND"});
        // Adds TYPE, an empty id and an empty COMMAND, which puts the row on the create path. The
        // cells text must hold exactly three bars, or COLLECTION lands in the wrong column and the
        // row is skipped instead of tested.
        args["rows"].push_back(test::cells(c.cells + "|COLLECTION||"));
        args.update(defs);
        const auto plan = p.plan("build_collection_import_plan", args);
        // Even the refused rows leave coercionErrors empty: a row held back whole is reported in
        // refusals, and coercionErrors is for a value left out of a row that otherwise goes.
        EXPECT_EQ(plan["coercionErrors"], json::Value::array()) << c.cells;
        EXPECT_EQ(plan["refusals"], json::Value(c.refusals)) << c.cells;
        EXPECT_EQ(plan["guardWarnings"], json::Value(c.warnings)) << c.cells;
        const auto l = lines(plan["create"]);
        if (!c.input) {
            EXPECT_TRUE(l.empty()) << c.cells;
            EXPECT_EQ(plan["actedRowIndices"], json::Value::array());
            continue;
        }
        // Stops the test here when the count is wrong, because the next line indexes the first
        // element.
        ASSERT_EQ(l.size(), 1u) << c.cells;
        // Comparing the written text also catches keys that should not be there, such as products
        // on a smart collection.
        EXPECT_EQ(json::write(l[0]["input"]), c.input) << c.cells;
    }
}

// Membership can be set when a collection is created but not by an update, so the same products
// column is handled differently in the first row and in the other two. Bad sort orders sit in the
// two updates to show that they cost only that one field.
TEST(CollectionPlan, MembershipOfNewAndExistingCustomCollections) {
    Planner p;
    // The first products cell mixes a comma, a tab and a line break as separators. It names "a"
    // twice, and the warnings below repeat it as well: handles are reported per mention, not once
    // per collection.
    auto args = collection_args({"title|type|products|sortOrder|TYPE|id|COMMAND",
                                 "New|CUSTOM|a, gid://shopify/Product/9\tb\na|manual|COLLECTION||",
                                 "Old|CUSTOM||Sideways|COLLECTION|gid://shopify/Collection/1|",
                                 "Older|CUSTOM|a|COLLECTION|COLLECTION|gid://shopify/Collection/2|"});
    const auto plan = p.plan("build_collection_import_plan", args);
    // No handle was resolved: both handles are dropped with a warning each.
    EXPECT_EQ(json::write(lines(plan["create"])[0]["input"]),
              R"({"products":["gid://shopify/Product/9"],"sortOrder":"MANUAL","title":"New"})");
    const auto updates = lines(plan["update"]);
    ASSERT_EQ(updates.size(), 2u);
    // The title still goes out although "Sideways" was rejected. No products key appears either,
    // not even an empty list, for the empty products cell of an update.
    EXPECT_EQ(json::write(updates[0]["input"]), R"({"id":"gid://shopify/Collection/1","title":"Old"})");
    EXPECT_EQ(plan["coercionErrors"],
              json::Value::array({"sortOrder: Sideways is not one of ALPHA_ASC, ALPHA_DESC, BEST_SELLING, CREATED, "
                                  "CREATED_DESC, MANUAL, PRICE_ASC, PRICE_DESC; sortOrder not written",
                                  "sortOrder: COLLECTION is not one of ALPHA_ASC, ALPHA_DESC, BEST_SELLING, CREATED, "
                                  "CREATED_DESC, MANUAL, PRICE_ASC, PRICE_DESC; sortOrder not written"}));
    // The dropped handles are told one by one for the new collection. Updates are gathered into a
    // single closing sentence with a count and the titles, so a long file does not repeat it per
    // row.
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"collection \"New\": product handle \"a\" not found in the store \u2014 dropped from "
                                  "membership.",
                                  "collection \"New\": product handle \"b\" not found in the store \u2014 dropped from "
                                  "membership.",
                                  "collection \"New\": product handle \"a\" not found in the store \u2014 dropped from "
                                  "membership.",
                                  // An update's empty products cell changes no membership: not told.
                                  "product membership of 1 existing custom collection (\"Older\") was not "
                                  "applied: collectionUpdate cannot change it. Edit the membership in Shopify admin."}));
}

// Headers are checked before any row is read: without the meta columns the planner cannot tell
// which rows are collections or what to do with them, so it returns an empty plan with one
// warning.
TEST(CollectionPlan, FileWithoutMetaColumns) {
    Planner p;
    // Header names are matched exactly. Lower-case "type" is the data column and does not stand
    // for TYPE, a leading space in " TYPE" is not trimmed, and "command" is not COMMAND.
    for (const char* headers : {"title|type|id|COMMAND", " TYPE|id|COMMAND", "TYPE|id|command"}) {
        // The three rows, two of them with a single cell, must be counted as skipped rather than
        // cause a failure.
        auto args = collection_args({headers, "a|b|c|d", "x", "y"});
        EXPECT_EQ(p.plan_text("build_collection_import_plan", args),
                  R"({"create":null,"update":null,"delete":null,"createCount":0,"updateCount":0,"deleteCount":0,"skippedRows":3,"skippedUnchangedRows":0,"refusedCollectionCount":0,"rewrittenCells":0,"comparedWith":[],"storeOnlyRows":3,"unknownMetafields":[],"coercionErrors":[],"refusals":[],"guardWarnings":["CSV is missing the TYPE/id/COMMAND meta columns — not a collections export from this app; nothing imported."],"actedRowIndices":[],"baseNotice":null})");
    }
    // Uses call instead of plan_text because the answer is a JSON string holding an error, not a
    // plan. Headers and rows are present though empty, so the complaint is about an absent key and
    // not about an empty file.
    const core::call::Answer a = p.call("build_collection_import_plan", *json::parse(R"({"headers":[],"rows":[]})"));
    EXPECT_EQ(a.json, json::quote("command build_collection_import_plan missing required key collectionMetafieldDefs"));
}

// Two rows for one collection would overwrite each other or create a copy, and nothing in the file
// says which one is meant. The whole group is therefore held back while unrelated rows still go.
TEST(CollectionPlan, WhatTheFileNamesTwiceIsRefused) {
    // The text has the count 2 built in, so it serves pairs only. The rows argument carries the
    // word "rows" with the numbers as the message prints them.
    const auto same_id = [](std::string_view id, std::string_view rows) {
        return "id \"" + std::string(id) + "\" opens 2 collections (COLLECTION " + std::string(rows) +
               ") \u2014 each collection needs exactly one row, and a copied row keeps the id of its original: clear "
               "the id on the copy; these collections are skipped";
    };
    // Handles and ids are compared after trimming, so " a " joins the group of "a", and a row with
    // an id clashes with rows that have none. In the first case just B goes through, at index 2.
    // The PRODUCT row in the second case is left out before duplicates are counted.
    run_table("title|handle|TYPE|id|COMMAND",
              {
                  {{"A|a|COLLECTION|gid://shopify/Collection/1|", "A copy|a|COLLECTION||CREATE", "B|b|COLLECTION||CREATE",
                    "A again| a |COLLECTION||CREATE"},
                   1, 0, 0, 0, 0, {}, {}, {2},
                   {"handle \"a\" opens 3 collections (COLLECTION rows 2, 3, 5) \u2014 each collection needs exactly one "
                    "row; these collections are skipped"},
                   3},
                  // Rows of another TYPE are no collections.
                  {{"A|a|COLLECTION||CREATE", "A|a|PRODUCT||CREATE"}, 1, 0, 0, 1, 0, {}, {}, {0}},
                  // A copied row that kept its id would rename the original.
                  {{"A|a|COLLECTION|gid://shopify/Collection/1|", "B|b|COLLECTION|gid://shopify/Collection/2|",
                    "A copy|a-copy|COLLECTION| gid://shopify/Collection/1 |"},
                   0, 1, 0, 0, 0, {}, {}, {1}, {same_id("gid://shopify/Collection/1", "rows 2, 4")}, 2},
                  // Both repeated: told once, as a handle.
                  {{"A|a|COLLECTION|gid://shopify/Collection/1|", "A|a|COLLECTION|gid://shopify/Collection/1|"}, 0, 0,
                   0, 0, 0, {}, {}, {},
                   {"handle \"a\" opens 2 collections (COLLECTION rows 2, 3) \u2014 each collection needs exactly one "
                    "row; these collections are skipped"},
                   2},
              });
    // Without a handle column the id alone reveals the repeat, even when the titles differ.
    run_table("title|TYPE|id|COMMAND",
              {
                  {{"A|COLLECTION|gid://shopify/Collection/1|", "A renamed|COLLECTION|gid://shopify/Collection/1|"}, 0, 0,
                   0, 0, 0, {}, {}, {}, {same_id("gid://shopify/Collection/1", "rows 2, 3")}, 2},
                  // Deleting it twice is refused alike.
                  {{"|COLLECTION|gid://shopify/Collection/1|DELETE", "|COLLECTION|gid://shopify/Collection/1|DELETE"}, 0,
                   0, 0, 0, 0, {}, {}, {}, {same_id("gid://shopify/Collection/1", "rows 2, 3")}, 2},
              });
    // Named as the merchant's spreadsheet numbers the rows: the page dropped blank lines.
    run_table("title|handle|TYPE|id|COMMAND",
              {{{"A|a|COLLECTION||CREATE", "B|b|COLLECTION||CREATE", "A copy|a|COLLECTION||CREATE"}, 1, 0, 0, 0, 0,
                {}, {}, {1},
                {"handle \"a\" opens 2 collections (COLLECTION rows 3, 9) \u2014 each collection needs exactly one "
                 "row; these collections are skipped"},
                2}},
              json::Value{{"rowNumbers", *json::parse("[3, 5, 9]")}});
    // A repeated column is worse than a repeated row, because it leaves open which cell counts.
    // The whole file is turned down, even though both handle cells say "a" here.
    Planner p;
    auto args = collection_args({"title|handle|TYPE|id|handle|COMMAND", "A|a|COLLECTION||a|CREATE"});
    EXPECT_EQ(p.plan_text("build_collection_import_plan", args),
              R"({"create":null,"update":null,"delete":null,"createCount":0,"updateCount":0,"deleteCount":0,"skippedRows":1,"skippedUnchangedRows":0,"refusedCollectionCount":0,"rewrittenCells":0,"comparedWith":[],"storeOnlyRows":1,"unknownMetafields":[],"coercionErrors":[],"refusals":[],"guardWarnings":["column \"handle\" appears twice — keep one of the two columns and choose the file again; nothing imported."],"actedRowIndices":[],"baseNotice":null})");
}

// A row refused for its title records nothing else; the sort order takes
// ASCII case only; messages quote at most the start of a cell.
TEST(CollectionPlan, TitleFirstThenSortOrder) {
    // Takes the value as the message shows it, already shortened where that applies, so the cases
    // state the quoting rule themselves.
    const auto bad_sort = [](std::string_view shown) {
        return "sortOrder: " + std::string(shown) +
               " is not one of ALPHA_ASC, ALPHA_DESC, BEST_SELLING, CREATED, CREATED_DESC, MANUAL, PRICE_ASC, "
               "PRICE_DESC; sortOrder not written";
    };
    // "bogus" in the row without a title yields no sort order error, since the refusal comes
    // first. The dotless i is not folded to I, so that value is rejected, while " price_Asc " is
    // trimmed and accepted. A cell of 201 characters is quoted as 200 and an ellipsis, and the row
    // is still created.
    run_table("title|sortOrder|TYPE|id|COMMAND",
              {
                  {{"|bogus|COLLECTION||CREATE"}, 0, 0, 0, 0, 0, {}, {}, {},
                   {"CREATE (collectionCreate): a new-collection row (empty id) has no title; row skipped"}, 1},
                  {{"A|pr\u0131ce_asc|COLLECTION||CREATE"}, 1, 0, 0, 0, 0, {bad_sort("pr\u0131ce_asc")}, {}, {0}},
                  {{"A| price_Asc |COLLECTION||CREATE"}, 1, 0, 0, 0, 0, {}, {}, {0}},
                  {{"A|" + std::string(201, 'x') + "|COLLECTION||CREATE"}, 1, 0, 0, 0, 0,
                   {bad_sort(std::string(200, 'x') + "\u2026")}, {}, {0}},
              });
    // A rules cell of 200 KB is quoted by its start, in the error and in the reader's words.
    Planner p;
    // Mixes AND with OR and then runs on for 200 KB, so the rules cannot be accepted and the
    // refusal has a huge cell to quote.
    const std::string rules = "(TAG = 'a') AND (TAG = 'b') OR " + std::string(200 * 1024, 'x');
    auto args = collection_args({"title|type|rules|TYPE|id|COMMAND"});
    args["rows"].push_back(json::Value::array({"S", "SMART", rules, "COLLECTION", "", "CREATE"}));
    const auto plan = p.plan("build_collection_import_plan", args);
    ASSERT_EQ(plan["refusals"].size(), 1u);
    const std::string& m = plan["refusals"][0].get_ref<const std::string&>();
    // A limit well below the cell's size, not an exact length. It fails if either the quoted cell
    // or the reason after it carries the full text along.
    EXPECT_LT(m.size(), 1000u);
    EXPECT_TRUE(m.starts_with("collection \"S\": rules \"(TAG = 'a') AND (TAG = 'b') OR xxx")) << m;
    EXPECT_TRUE(m.ends_with("; collection skipped")) << m;
}

}  // namespace
}  // namespace quillnest
