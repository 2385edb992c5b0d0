// The product planner through its wrapper: JSON arguments in, plan text out.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "download/row_fingerprint.hpp"
#include "planner.hpp"

namespace quillnest {
namespace {

using test::lines;
using test::Planner;
using test::product_args;

// Strips plain spaces from both ends by narrowing the view; tabs and other white space stay. The
// empty check comes first in both loops, because front() and back() may not be called on an empty
// view, so a text of spaces ends as "". The price test uses it to work out the value the plan is
// expected to send.
std::string trimmed_text(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    // The result owns its characters, so it stays valid whatever the caller's view pointed to.
    return std::string(s);
}

// Takes its argument by value and changes that copy, so the fingerprint passed in can still be
// used in the rows before and after it.
std::string upper_hex(std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char above 127 has where char is signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Compares the plan text as one string, so a change of key order, number format or wording fails
// here even where the smaller tests, which read single fields, still pass. One file covers the
// four bulk lists at once: Tee is created, Mug is updated, Lamp is deleted, and variant 55 is
// deleted without a product row.
TEST(ProductPlan, WholePlanGolden) {
    Planner p;
    // Header names parted by bars. row() gets this same text with column and value pairs, so a row
    // below names just the cells it fills and the others stay blank.
    const std::string h =
        "title|handle|status|tags|option1Name|option1Value|sku|price|metafields.custom.material|"
        "variantMetafields.custom.size_note|image1Src|image1Alt|variantsCount|TYPE|ORDER|id|HASH|COMMAND";
    using test::row;
    // The first data row stands above any PRODUCT row. Being a DELETE with a variant gid, it goes
    // to the variantDelete list and is not counted as skipped, which is why skippedRows is 0
    // below.
    auto args = product_args({
        h,
        row(h, {{"TYPE", "PRODUCT_VARIANT"}, {"id", "gid://shopify/ProductVariant/55"}, {"COMMAND", "DELETE"}}),
        row(h, {{"title", "Tee"}, {"handle", "tee"}, {"status", "active"}, {"tags", "a, b"},
                {"image1Src", "https://cdn.test/t.png"}, {"image1Alt", "Front"}, {"TYPE", "PRODUCT"},
                {"COMMAND", "CREATE"}}),
        row(h, {{"option1Name", "Size"}, {"option1Value", "S"}, {"sku", "T-S"}, {"price", "10"},
                {"TYPE", "PRODUCT_VARIANT"}, {"ORDER", "1"}}),
        row(h, {{"option1Name", "Size"}, {"option1Value", "M"}, {"sku", "T-M"}, {"price", "12"},
                {"variantMetafields.custom.size_note", "wide"}, {"TYPE", "PRODUCT_VARIANT"}, {"ORDER", "2"}}),
        row(h, {{"title", "Mug"}, {"handle", "mug"}, {"metafields.custom.material", "clay"},
                {"image1Src", "https://cdn.test/m.png"}, {"variantsCount", "2"}, {"TYPE", "PRODUCT"},
                {"id", "gid://shopify/Product/7"}, {"COMMAND", "UPDATE"}}),
        row(h, {{"option1Name", "Title"}, {"option1Value", "Default Title"}, {"sku", "M-1"}, {"price", "5"},
                {"variantMetafields.custom.size_note", "tall"}, {"TYPE", "PRODUCT_VARIANT"}, {"ORDER", "1"},
                {"id", "gid://shopify/ProductVariant/71"}}),
        row(h, {{"option1Name", "Title"}, {"option1Value", "Default Title"}, {"sku", "M-2"}, {"price", "5"},
                {"TYPE", "PRODUCT_VARIANT"}, {"ORDER", "2"}, {"id", "gid://shopify/ProductVariant/72"},
                {"COMMAND", "delete"}}),
        row(h, {{"title", "Lamp"}, {"TYPE", "PRODUCT"}, {"id", "gid://shopify/Product/9"}, {"COMMAND", "DELETE"}}),
    });
    // The type written beside each metafield value in the plan, "single_line_text_field", matches
    // these definitions; the CSV header carries just the namespace and key.
    args["productMetafieldDefs"] = json::Value::array({test::definition("custom.material", "single_line_text_field")});
    args["variantMetafieldDefs"] = json::Value::array({test::definition("custom.size_note", "single_line_text_field")});
    // Variant 55 belongs to a product that has no row in the file, so this record is the one
    // source of the productId that the variantDelete line needs.
    args["variantProducts"] = json::Value::array(
        {{{"variantId", "gid://shopify/ProductVariant/55"}, {"productId", "gid://shopify/Product/5"}}});
    // Tee is new and has no id yet, so its size_note travels inside the variant; Mug exists, so
    // its two metafields become separate lines with an ownerId. Variant 72, marked delete, is left
    // out of Mug's variants yet still counts toward its variantsCount of 2. lineSources gives rows
    // as the sheet numbers them with the header as row 1, while actedRowIndices counts data rows
    // from 0: Tee is row 3 there and index 1 here. Index 6, the deleted variant 72, is not among
    // the acted rows.
    EXPECT_EQ(
        p.plan_text("build_import_plan", args),
        R"GOLD({"upsert":{"jsonl":"{\"identifier\":{\"handle\":\"tee\"},\"input\":{\"files\":[{\"alt\":\"Front\",\"contentType\":\"IMAGE\",\"originalSource\":\"https://cdn.test/t.png\"}],\"handle\":\"tee\",\"productOptions\":[{\"name\":\"Size\",\"position\":1,\"values\":[{\"name\":\"S\"},{\"name\":\"M\"}]}],\"status\":\"ACTIVE\",\"tags\":[\"a\",\"b\"],\"title\":\"Tee\",\"variants\":[{\"optionValues\":[{\"name\":\"S\",\"optionName\":\"Size\"}],\"position\":1,\"price\":\"10\",\"sku\":\"T-S\"},{\"metafields\":[{\"key\":\"size_note\",\"namespace\":\"custom\",\"type\":\"single_line_text_field\",\"value\":\"wide\"}],\"optionValues\":[{\"name\":\"M\",\"optionName\":\"Size\"}],\"position\":2,\"price\":\"12\",\"sku\":\"T-M\"}]}}\n{\"identifier\":{\"handle\":\"mug\"},\"input\":{\"handle\":\"mug\",\"productOptions\":[{\"name\":\"Title\",\"position\":1,\"values\":[{\"name\":\"Default Title\"}]}],\"title\":\"Mug\",\"variants\":[{\"id\":\"gid://shopify/ProductVariant/71\",\"optionValues\":[{\"name\":\"Default Title\",\"optionName\":\"Title\"}],\"position\":1,\"price\":\"5\",\"sku\":\"M-1\"}]}}\n","mutation":"mutation BulkProductSet($input: ProductSetInput!, $identifier: ProductSetIdentifiers) { productSet(input: $input, identifier: $identifier, synchronous: true) { product { id } userErrors { field message } } }","lineCount":2,"lineSources":[{"target":"tee","rows":[3,4,5]},{"target":"mug","rows":[6,7,8]}]},"delete":{"jsonl":"{\"input\":{\"id\":\"gid://shopify/Product/9\"}}\n","mutation":"mutation BulkProductDelete($input: ProductDeleteInput!) { productDelete(input: $input) { deletedProductId userErrors { field message } } }","lineCount":1,"lineSources":[{"target":"gid://shopify/Product/9","rows":[9]}]},"variantDelete":{"jsonl":"{\"productId\":\"gid://shopify/Product/5\",\"variantsIds\":[\"gid://shopify/ProductVariant/55\"]}\n","mutation":"mutation BulkVariantsDelete($productId: ID!, $variantsIds: [ID!]!) { productVariantsBulkDelete(productId: $productId, variantsIds: $variantsIds) { product { id } userErrors { field message } } }","lineCount":1,"lineSources":[{"target":"gid://shopify/Product/5","rows":[2]}]},"metafields":{"jsonl":"{\"metafields\":[{\"key\":\"material\",\"namespace\":\"custom\",\"ownerId\":\"gid://shopify/Product/7\",\"type\":\"single_line_text_field\",\"value\":\"clay\"}]}\n{\"metafields\":[{\"key\":\"size_note\",\"namespace\":\"custom\",\"ownerId\":\"gid://shopify/ProductVariant/71\",\"type\":\"single_line_text_field\",\"value\":\"tall\"}]}\n","mutation":"mutation BulkMetafieldsSet($metafields: [MetafieldsSetInput!]!) { metafieldsSet(metafields: $metafields) { metafields { id namespace key } userErrors { field message } } }","lineCount":2,"lineSources":[{"target":"mug","rows":[6,7,8]},{"target":"mug","rows":[6,7,8]}]},"upsertProductCount":2,"deleteProductCount":1,"variantDeleteCount":1,"metafieldsCount":2,"skippedRows":0,"skippedUnchangedRows":0,"refusedProductCount":0,"rewrittenCells":0,"comparedWith":[],"storeOnlyRows":8,"unknownMetafields":[],"coercionErrors":[],"refusals":[],"guardWarnings":["image cells of 1 existing product were not applied (\"Mug\"): productSet would replace its media. Edit the images of existing products in Shopify admin."],"actedRowIndices":[1,2,3,4,5,7,0],"baseNotice":"Only rows whose HASH still ties are told untouched. 1 product of the store has cells that differ from the file and will be written."})GOLD");
}

// Rows of one table: the plan's counts and lists for one small file.
// `errors` are the plan's messages of cells and of products held back, in
// that order (which list holds which is told by its own test).
struct ProductExpect {
    std::vector<std::string> rows;  // data rows; headers given per table
    // The cases fill this struct by position, so the order of these five counts is part of every
    // table: upsert, deleted, variant_deleted, skipped, unchanged. A case that stops early leaves
    // the rest at 0, as {rows, 0, 0, 0, 0, 1} does for one unchanged group.
    int upsert = 0, deleted = 0, variant_deleted = 0, skipped = 0, unchanged = 0;
    // Both lists are compared whole and in order. A message a case does not list makes it fail, so
    // leaving them empty asserts that the planner had nothing to tell.
    std::vector<std::string> errors = {}, warnings = {};
    // Zero-based positions among the data rows, in the order the plan gives them. Index 0 is row 2
    // of the sheet, so these numbers are two lower than those in the messages.
    std::vector<int> acted = {};
};

// A short local name for the helper that gathers the plan's messages into one list. Tests compare
// the whole list, so an extra message fails as surely as a missing one.
json::Value messages(const json::Value& plan) { return test::product_messages(plan); }

// With `live`, the store's current products are handed to the planner.
void run_product_table(std::string_view headers, const std::vector<ProductExpect>& cases, json::Value extra = json::Value::object(),
               const json::Value* live = nullptr) {
    // The one planner object serves every case of the table in turn, so a case whose outcome
    // depended on an earlier plan would show up here.
    Planner p;
    for (const auto& c : cases) {
        // The arguments are built afresh for each case; rows pushed for one case do not reach the
        // next.
        auto args = product_args({headers});
        // The row is split at its bars with blank cells kept. A case can thus give a row too few
        // or too many cells on purpose: "y" is a row of one cell.
        for (const auto& r : c.rows) args["rows"].push_back(test::cells(r));
        // Merged after the defaults of product_args, so the keys in extra win. Tables use it to
        // hand over variantProducts, handleProducts or rowNumbers.
        args.update(extra);
        if (live) args["liveProducts"] = *live;
        const auto plan = p.plan("build_import_plan", args);
        // The first data row names the failing case in the test output. The check for an empty
        // list is needed because front() on an empty vector is undefined, and one table does plan
        // a file without rows.
        const std::string what = c.rows.empty() ? std::string("(no rows)") : c.rows.front();
        // EXPECT rather than ASSERT from here on, so one run reports every field that differs and
        // goes on to the remaining cases.
        EXPECT_EQ(plan["upsertProductCount"], c.upsert) << what;
        EXPECT_EQ(plan["deleteProductCount"], c.deleted) << what;
        EXPECT_EQ(plan["variantDeleteCount"], c.variant_deleted) << what;
        EXPECT_EQ(plan["skippedRows"], c.skipped) << what;
        EXPECT_EQ(plan["skippedUnchangedRows"], c.unchanged) << what;
        EXPECT_EQ(messages(plan), json::Value(c.errors)) << what;
        EXPECT_EQ(plan["guardWarnings"], json::Value(c.warnings)) << what;
        EXPECT_EQ(plan["actedRowIndices"], json::Value(c.acted)) << what;
        // A list without work is null, not an empty object, so the null test must agree with the
        // count. The same holds for the deletions on the next line.
        EXPECT_EQ(plan["upsert"].is_null(), c.upsert == 0) << what;
        EXPECT_EQ(plan["delete"].is_null(), c.deleted == 0) << what;
    }
}

// The COMMAND of the PRODUCT row decides for its whole group. An unknown command drops the variant
// rows with it, even one marked DELETE, and a delete needs a Product gid because the id is all it
// sends.
TEST(ProductPlan, CommandRules) {
    // TYPE, id and COMMAND are read without their outer spaces and COMMAND in any case, but TYPE
    // is not: "product" is junk. A group with an unknown command counts its 3 rows as skipped,
    // while a refused delete leaves that count at 0. In the junk case rows 3, 4 and 6 are skipped,
    // but the warning names two, since a row of blanks is counted without being told. The variant
    // in row 5 still belongs to A, hence indices 0 and 3.
    run_product_table("title|TYPE|ORDER|id|COMMAND",
              {
                  {{"A| PRODUCT ||gid://shopify/Product/1| delete "}, 0, 1, 0, 0, 0, {}, {}, {0}},
                  {{"A|PRODUCT||gid://shopify/Product/1|Remove", "|PRODUCT_VARIANT|1||", "|PRODUCT_VARIANT|2||DELETE"},
                   0, 0, 0, 3, 0,
                   {"unknown COMMAND \"REMOVE\" on product row (expected CREATE/UPDATE/DELETE); group skipped"}},
                  {{"A|PRODUCT|||DELETE"}, 0, 0, 0, 0, 0,
                   {"DELETE: product row needs a Product GID in `id` to delete (got \"<empty>\"); skipped"}},
                  {{"A|PRODUCT||123|DELETE"}, 0, 0, 0, 0, 0,
                   {"DELETE: product row needs a Product GID in `id` to delete (got \"123\"); skipped"}},
                  // A deleted product's variant rows appear nowhere.
                  {{"A|PRODUCT||gid://shopify/Product/1|DELETE", "|PRODUCT_VARIANT|1|gid://shopify/ProductVariant/2|"},
                   0, 1, 0, 0, 0, {}, {}, {0}},
                  // Junk rows are counted, and do not end the group; one with a TYPE, and a
                  // short one (a line broken in two), are named.
                  {{"A|PRODUCT|||CREATE", "x|product|||", "y", "|PRODUCT_VARIANT|1||", "|||||"}, 1, 0, 0, 3, 0,
                   {},
                   {"2 rows could not be placed and were skipped: a TYPE that is not PRODUCT or PRODUCT_VARIANT (row 3); "
                    "fewer cells than the header (a line broken in two) (row 4) \u2014 a sort, a typo or a comma "
                    "outside quotes moves rows and cells: fix those rows, or export again"},
                   {0, 3}},
                  {{"|PRODUCT|||CREATE"}, 0, 0, 0, 0, 0,
                   {"CREATE (productSet): a new-product row (empty `id`) has no `title` \u2014 a title is required to "
                    "create a product; row skipped"}},
                  {{"|PRODUCT|||"}, 0, 0, 0, 0, 0,
                   {"CREATE (productSet): a new-product row (empty `id`) has no `title` \u2014 a title is required to "
                    "create a product; row skipped"}},
                  {{}, 0, 0, 0, 0, 0},
              });
}

// The fingerprint tells whether a row is still as the export wrote it. A match skips the group,
// and the skip is counted apart from the rows that could not be placed.
TEST(ProductPlan, UnchangedRowsAreSkippedByTheirFingerprint) {
    // The input is title, vendor and then ORDER. TYPE, id, HASH and COMMAND take no part, which is
    // why the row with its id cleared still matches below.
    const std::string fp = download::row_fingerprint::row_fingerprint({"Tee", "x", "3"});
    const std::string id = "gid://shopify/Product/1";
    // Spaces around the HASH cell are ignored, but data cells count as written: "Tee " no longer
    // matches. The comparison keeps case, so the fingerprint in capitals is a mismatch; that case
    // relies on the fingerprint having at least one letter. UPDATE does not force an unchanged row
    // through, CREATE does. In the last case the variant row carries no hash at all, so the group
    // is planned with both rows.
    run_product_table("title|vendor|TYPE|ORDER|id|HASH|COMMAND",
              {
                  {{"Tee|x|PRODUCT|3|" + id + "|" + fp + "|"}, 0, 0, 0, 0, 1},
                  {{"Tee|x|PRODUCT|3|" + id + "| " + fp + " |UPDATE"}, 0, 0, 0, 0, 1},
                  {{"Tee|x|PRODUCT|3||" + fp + "|"}, 0, 0, 0, 0, 1},  // a copied row with its id cleared
                  {{"Tee |x|PRODUCT|3|" + id + "|" + fp + "|"}, 1, 0, 0, 0, 0, {}, {}, {0}},
                  {{"Tee|x|PRODUCT|3|" + id + "|" + upper_hex(fp) + "|"}, 1, 0, 0, 0, 0, {}, {}, {0}},
                  {{"Tee|x|PRODUCT|3|" + id + "|" + fp + "|CREATE"}, 1, 0, 0, 0, 0, {}, {}, {0}},
                  // A group with variant rows is always planned.
                  {{"Tee|x|PRODUCT|3||" + fp + "|", "|x|PRODUCT_VARIANT|1|||"}, 1, 0, 0, 0, 0, {}, {}, {0, 1}},
              });
}

// productSet keeps only the variants it is sent: an existing product is
// planned only when its rows name every variant the export counted.
TEST(ProductPlan, VariantCountGuard) {
    // Builds the message for a product with too few variant rows from the two counts. fewer(2, 3)
    // gives one missing, so the text says "the variant"; a gap of two or more would say "the 2
    // variants" and so on.
    const auto fewer = [](int found, int recorded) {
        const int missing = recorded - found;
        return "product \"A\": the file has rows for " + std::to_string(found) + " of its " + std::to_string(recorded) +
               " variants (variantsCount " + std::to_string(recorded) + ") \u2014 productSet would delete " +
               (missing == 1 ? std::string("the variant") : "the " + std::to_string(missing) + " variants") +
               " without a row: keep every variant row directly under its product (mark a variant DELETE to delete "
               "it), or export again and make your edit again in the new file; product skipped";
    };
    // The singular form of the warning for rows that fit nowhere; what carries the reason and the
    // sheet row. CommandRules has the plural form, where several reasons are joined by semicolons.
    const auto unplaced = [](std::string_view what) {
        return "1 row could not be placed and was skipped: " + std::string(what) +
               " \u2014 a sort, a typo or a comma outside quotes moves rows and cells: fix those rows, or export again";
    };
    // For a product whose count cannot be used at all. It differs from fewer() in that no number
    // of missing variants can be given.
    const auto unchecked = [](std::string_view why) {
        return "product \"A\": " + std::string(why) +
               ", so its variant rows cannot be checked, and productSet deletes every variant the file leaves out "
               "\u2014 export again with variants and make your edit again in the new file; product skipped";
    };
    // Gives the PRODUCT row of an existing product A with the variantsCount cell as text, so a
    // case can try blanks, signs and decimals that an int parameter could not express.
    const auto product = [](std::string_view count) {
        return "A||" + std::string(count) + "|PRODUCT||gid://shopify/Product/1|UPDATE";
    };
    // The export counted 3 variants, so a case needs v(1), v(2) and v(3) in their place, or a
    // DELETE for one of them, to get through.
    const std::string p = product("3");
    const auto v = [](int n, std::string_view command = "UPDATE", std::string_view type = "PRODUCT_VARIANT") {
        return "|" + std::to_string(n) + "||" + std::string(type) + "|" + std::to_string(n) +
               "|gid://shopify/ProductVariant/1" + std::to_string(n) + "|" + std::string(command);
    };
    // What counts is a variant row directly under its product with a ProductVariant gid. A DELETE
    // row counts, since the merchant has accounted for it; a row with a blank id or the id "42"
    // does not. A stray row therefore has two effects: the warning for the row itself and the
    // refusal of A, which is left with 2 of 3. The header has 7 columns, so the shifted title row
    // has 8 cells and the row with a deleted cell has 6. " +3 " reads as 3, while "3.0" and "-3"
    // are no counts.
    run_product_table("title|price|variantsCount|TYPE|ORDER|id|COMMAND",
              {
                  {{p, v(1), v(2), v(3)}, 1, 0, 0, 0, 0, {}, {}, {0, 1, 2, 3}},
                  // A row removed by hand.
                  {{p, v(1), v(3)}, 0, 0, 0, 0, 0, {fewer(2, 3)}},
                  // Sorted by COMMAND: the edited row went above every product.
                  {{v(2), p, v(1), v(3)}, 0, 0, 0, 1, 0, {fewer(2, 3)},
                   {unplaced("a variant row above the first PRODUCT row (row 2)")}},
                  {{p, v(1), v(2, "UPDATE", "Product_variant"), v(3)}, 0, 0, 0, 1, 0, {fewer(2, 3)},
                   {unplaced("a TYPE that is not PRODUCT or PRODUCT_VARIANT (row 4)")}},
                  // A comma outside quotes in a title: every cell one to the right.
                  {{p, v(1), "a| b|2||PRODUCT_VARIANT|2|gid://shopify/ProductVariant/12|UPDATE", v(3)}, 0, 0, 0, 1, 0,
                   {fewer(2, 3)}, {unplaced("cells beyond the last column (row 4)")}},
                  // A cell deleted: every cell one to the left.
                  {{p, v(1), "2||PRODUCT_VARIANT|2|gid://shopify/ProductVariant/12|UPDATE", v(3)}, 0, 0, 0, 1, 0,
                   {fewer(2, 3)}, {unplaced("fewer cells than the header (a line broken in two) (row 4)")}},
                  // Moved under another product, in a sheet without handles.
                  {{p, v(1), v(3), "B||1|PRODUCT||gid://shopify/Product/2|UPDATE",
                    "|5||PRODUCT_VARIANT|1|gid://shopify/ProductVariant/21|UPDATE", v(2)},
                   0, 0, 0, 0, 0,
                   {fewer(2, 3),
                    "product \"B\": the file has rows for 2 variants under it, but it has 1 (variantsCount 1) \u2014 a "
                    "variant row of another product stands under it: keep each product's variant rows directly under "
                    "it, or export again and make your edit again in the new file; product skipped"}},
                  {{product(""), v(1), v(2), v(3)}, 0, 0, 0, 0, 0, {unchecked("its variantsCount cell is blank")}},
                  {{product("3.0"), v(1), v(2), v(3)}, 0, 0, 0, 0, 0,
                   {unchecked("variantsCount \"3.0\" is not a count")}},
                  {{product("-3"), v(1), v(2), v(3)}, 0, 0, 0, 0, 0, {unchecked("variantsCount \"-3\" is not a count")}},
                  {{product(" +3 "), v(1), v(2), v(3)}, 1, 0, 0, 0, 0, {}, {}, {0, 1, 2, 3}},
                  // A variant marked DELETE is one of them; a new one (no id) is not.
                  {{p, v(1), v(2), v(3, "DELETE")}, 1, 0, 0, 0, 0, {}, {}, {0, 1, 2}},
                  {{p, v(1), v(2), v(3), "|4||PRODUCT_VARIANT|4||"}, 1, 0, 0, 0, 0, {}, {}, {0, 1, 2, 3, 4}},
                  {{p, v(1), v(2), "|3||PRODUCT_VARIANT|3|42|UPDATE"}, 0, 0, 0, 0, 0, {fewer(2, 3)}},
                  // Nothing to count: a new product, or an existing one without variant rows;
                  // a new product's rows carry no variant ids of the store.
                  {{"A|||PRODUCT|||CREATE", "|1||PRODUCT_VARIANT|1||", "|2||PRODUCT_VARIANT|2||"}, 1, 0, 0, 0, 0, {}, {},
                   {0, 1, 2}},
                  {{"A|||PRODUCT|||CREATE", v(1), v(2, "DELETE")}, 0, 0, 0, 0, 0,
                   {"product \"A\": it is a new product, but variant ids of a product of the store stand on its variant "
                    "rows 3, 4 \u2014 clear the variant ids on the rows of the new product; product skipped"}},
                  {{p}, 1, 0, 0, 0, 0, {}, {}, {0}},
              });
    // Without the column there is nothing to compare with, so an existing product with variant
    // rows is refused. With no variant rows the upsert sends no variants, nothing can be lost, and
    // the same product is planned.
    run_product_table("title|price|TYPE|ORDER|id|COMMAND",
              {
                  {{"A||PRODUCT||gid://shopify/Product/1|", "|1|PRODUCT_VARIANT|1|gid://shopify/ProductVariant/11|"},
                   0, 0, 0, 0, 0,
                   {"product \"A\": the file has no variantsCount column to check its variant rows against, and "
                    "productSet deletes every variant the file leaves out \u2014 export again with variants and make your edit again in the new file; product "
                    "skipped"}},
                  {{"A||PRODUCT||gid://shopify/Product/1|"}, 1, 0, 0, 0, 0, {}, {}, {0}},
              });
}

// A variant row marked DELETE above the first PRODUCT row has no parent to take its product from.
// The deletion needs both ids, so the product comes from variantProducts, and the variants of one
// product share a line.
TEST(ProductPlan, OrphanVariantDeletes) {
    // Which product each variant belongs to, as the caller looked it up. The pairs are listed out
    // of product order so that the grouping and the sorting both have something to do.
    json::Value owners = json::Value::array();
    // Only the first element names std::pair; the list takes its element type from it and the
    // plain braces after it convert. Variants 1 and 3 belong to product 9, variants 2 and 4 to
    // product 10.
    for (auto [v, p] : {std::pair{"1", "9"}, {"2", "10"}, {"3", "9"}, {"4", "10"}})
        owners.push_back({{"variantId", std::string("gid://shopify/ProductVariant/") + v},
                          {"productId", std::string("gid://shopify/Product/") + p}});
    // A lookup that found no product. It must end like variant 6, which has no record at all: a
    // warning and no deletion.
    owners.push_back({{"variantId", "gid://shopify/ProductVariant/5"}, {"productId", nullptr}});
    // A second record for variant 4. The later one wins, so the plan puts the variant under
    // product 11 and leaves product 10 with variant 2 alone.
    owners.push_back({{"variantId", "gid://shopify/ProductVariant/4"}, {"productId", "gid://shopify/Product/11"}});
    Planner p;
    // Nine data rows, sheet rows 2 to 10. Variant 7 is an UPDATE without a product and cannot be
    // placed; the id 42 is no gid and is refused; the last row is an ordinary product, which shows
    // that the loose rows above it do not hold up the rest.
    auto args = product_args({"title|TYPE|ORDER|id|COMMAND", "|PRODUCT_VARIANT||gid://shopify/ProductVariant/1|DELETE",
                              "|PRODUCT_VARIANT||gid://shopify/ProductVariant/2|delete",
                              "|PRODUCT_VARIANT||gid://shopify/ProductVariant/3|DELETE",
                              "|PRODUCT_VARIANT||gid://shopify/ProductVariant/4|DELETE",
                              "|PRODUCT_VARIANT||gid://shopify/ProductVariant/5|DELETE",
                              "|PRODUCT_VARIANT||gid://shopify/ProductVariant/6|DELETE",
                              "|PRODUCT_VARIANT||gid://shopify/ProductVariant/7|UPDATE", "|PRODUCT_VARIANT||42|DELETE",
                              "A|PRODUCT||gid://shopify/Product/1|"});
    args["variantProducts"] = owners;
    const auto plan = p.plan("build_import_plan", args);
    const auto l = lines(plan["variantDelete"]);
    // ASSERT, because the three lines are indexed right below and a shorter list would be read
    // past its end.
    ASSERT_EQ(l.size(), 3u);
    // Ordered by product id as text: .../10 before .../11 before .../9.
    EXPECT_EQ(json::write(l[0]), R"({"productId":"gid://shopify/Product/10","variantsIds":["gid://shopify/ProductVariant/2"]})");
    EXPECT_EQ(json::write(l[1]), R"({"productId":"gid://shopify/Product/11","variantsIds":["gid://shopify/ProductVariant/4"]})");
    // Rows 2 and 4 of the sheet meet in one line although another product's variant stands between
    // them, and they keep the order of the file.
    EXPECT_EQ(json::write(l[2]),
              R"({"productId":"gid://shopify/Product/9","variantsIds":["gid://shopify/ProductVariant/1","gid://shopify/ProductVariant/3"]})");
    // Counts variants, not lines: four deletions spread over three products.
    EXPECT_EQ(plan["variantDeleteCount"], 4);
    EXPECT_EQ(plan["variantDelete"]["lineCount"], 4);
    // Just the UPDATE row counts as skipped. The refused id and the two unresolved variants are
    // reported by their messages without raising this number.
    EXPECT_EQ(plan["skippedRows"], 1);
    // Rows of product groups come first and the loose deletions after them, so index 8 stands
    // before 0. Indices 4 and 5, the variants without a product, are left out because nothing is
    // sent for them.
    EXPECT_EQ(plan["actedRowIndices"], json::Value::array({8, 0, 1, 2, 3}));
    EXPECT_EQ(messages(plan),
              json::Value::array({"orphan variant DELETE needs a ProductVariant GID in `id` (got \"42\"); skipped"}));
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"1 row could not be placed and was skipped: a variant row above the first PRODUCT "
                                  "row (row 8) \u2014 a sort, a typo or a comma outside quotes moves rows and cells: "
                                  "fix those rows, or export again",
                                  "variant gid://shopify/ProductVariant/5 has no parent PRODUCT row and could not be "
                                  "resolved to a product (deleted, or a different store); skipped.",
                                  "variant gid://shopify/ProductVariant/6 has no parent PRODUCT row and could not be "
                                  "resolved to a product (deleted, or a different store); skipped."}));
    // An id cell of 200 KB is quoted by its start.
    const std::string huge = "gid://shopify/ProductVariant/" + std::string(200 * 1024, '9');
    // A separate file with one row, so the long id is the single cause of the warning checked
    // below.
    auto big = product_args({"title|TYPE|ORDER|id|COMMAND"});
    // The cells are given as an array here, so the long id goes in as one finished value and no
    // row text has to be joined and split again.
    big["rows"].push_back(json::Value::array({"", "PRODUCT_VARIANT", "", huge, "DELETE"}));
    // The id begins as a proper variant gid, so it gets past the gid check and fails on the
    // missing product. The message keeps the first 200 characters of the cell, prefix included,
    // and ends the quote with an ellipsis.
    EXPECT_EQ(p.plan("build_import_plan", big)["guardWarnings"],
              json::Value::array({"variant " + huge.substr(0, 200) +
                                  "\u2026 has no parent PRODUCT row and could not be resolved to a product (deleted, or "
                                  "a different store); skipped."}));
}

// The input of the one upsert line of a file.
json::Value upsert_input(Planner& p, const json::Value& args) {
    // Runs the plan and hands back its first upsert line whole, with identifier and input side by
    // side. A caller that wants the product's fields takes ["input"] from it.
    const auto plan = p.plan("build_import_plan", args);
    const auto l = lines(plan["upsert"]);
    // ASSERT macros return without a value, so they cannot be used in a function that returns one.
    // EXPECT records the failure with the full plan, and the next line copes with the missing
    // line.
    EXPECT_EQ(l.size(), 1u) << json::write(plan);
    // After a failed check the list may be empty; a null value keeps the test running to its own
    // comparison without reading past the end.
    return l.empty() ? json::Value() : l[0];
}

// The options of a product are gathered from its variant rows: names in order of position, values
// without repeats. Every variant then needs a value for each name.
TEST(ProductPlan, OptionsAndTheDefaultOption) {
    Planner p;
    struct Case {
        std::vector<std::string> rows;
        // Null has two readings here: with an error set the product is refused and nothing is
        // compared, without one the upsert must carry neither options nor variants.
        const char* options;   // productOptions, compact; null: none
        const char* variants;  // the optionValues of each variant, compact
        const char* error = nullptr;
    };
    // The PRODUCT row of a new product with no variant cell filled, so whatever options appear
    // come from the variant rows put under it.
    const std::string head = "Tee|||||||PRODUCT|||CREATE";
    // In the first case S appears on two variants: the option lists S and M once, while three
    // variants are sent. In the second, option1Name stands after _option1_name and replaces Colour
    // by Size. In the third, Colour has no value and is dropped, and Size moves up from slot 2 to
    // position 1. Names differ by case, so "Size" and "size" are two options and each variant
    // lacks one of them.
    const Case cases[] = {
        {{head, "||Size|S|||1|PRODUCT_VARIANT|1||", "||Size|M|||2|PRODUCT_VARIANT|2||", "||Size|S|||3|PRODUCT_VARIANT|3||"},
         R"([{"name":"Size","position":1,"values":[{"name":"S"},{"name":"M"}]}])",
         R"([[{"name":"S","optionName":"Size"}],[{"name":"M","optionName":"Size"}],[{"name":"S","optionName":"Size"}]])"},
        // Slot 2 without slot 1; a blank later column clears what an earlier one set.
        {{head, "|Colour|Size|M|||1|PRODUCT_VARIANT|1||"}, R"([{"name":"Size","position":1,"values":[{"name":"M"}]}])",
         R"([[{"name":"M","optionName":"Size"}]])"},
        {{head, "||Colour||Size|M|1|PRODUCT_VARIANT|1||"}, R"([{"name":"Size","position":1,"values":[{"name":"M"}]}])",
         R"([[{"name":"M","optionName":"Size"}]])"},
        // A variant without a value of every option: the platform would refuse the product.
        {{head, "||Size|S|||1|PRODUCT_VARIANT|1||", "||size|S|||2|PRODUCT_VARIANT|2||"}, nullptr, nullptr,
         "product \"Tee\": a variant has no value for option \"size\" \u2014 every variant needs a value of each option; "
         "product skipped"},
        {{head, "||||Colour|Red|1|PRODUCT_VARIANT|1||", "||Size|S|Colour|Red|2|PRODUCT_VARIANT|2||"}, nullptr, nullptr,
         "product \"Tee\": a variant has no value for option \"Size\" \u2014 every variant needs a value of each option; "
         "product skipped"},
        // Filled variant cells on the only row: the default option.
        {{"Tee||||||9|PRODUCT|||CREATE"}, R"([{"name":"Title","position":1,"values":[{"name":"Default Title"}]}])",
         R"([[{"name":"Default Title","optionName":"Title"}]])"},
        // Nothing for a variant: neither options nor variants.
        {{head}, nullptr, nullptr},
    };
    // Each case leaves the loop body by one of three ways: a refusal, an upsert without options,
    // or the full comparison at the end.
    for (const auto& c : cases) {
        auto args = product_args({"title|_option1_name|option1Name|option1Value|option2Name|option2Value|price|TYPE|ORDER|id|COMMAND"});
        for (const auto& r : c.rows) args["rows"].push_back(test::cells(r));
        const auto plan = p.plan("build_import_plan", args);
        // A refused product must leave no upsert at all and exactly one message.
        if (c.error) {
            EXPECT_TRUE(plan["upsert"].is_null());
            EXPECT_EQ(messages(plan), json::Value::array({c.error}));
            continue;
        }
        const auto l = lines(plan["upsert"]);
        // A failed ASSERT ends the whole test, which is wanted here because the next line takes
        // the first element.
        ASSERT_EQ(l.size(), 1u) << json::write(plan);
        const json::Value& input = l[0]["input"];
        // Checks that the keys are absent. An empty variants list would not do, since productSet
        // keeps just the variants it is sent.
        if (!c.options) {
            EXPECT_FALSE(input.contains("productOptions")) << json::write(input);
            EXPECT_FALSE(input.contains("variants")) << json::write(input);
            // Must leave here, because the comparisons below would read a null C string.
            continue;
        }
        EXPECT_EQ(json::write(input["productOptions"]), c.options) << c.rows.back();
        // Collects just the optionValues of each variant, so the price each row carries does not
        // have to be repeated in every expected text.
        json::Value got = json::Value::array();
        for (const auto& v : input["variants"]) got.push_back(v["optionValues"]);
        EXPECT_EQ(json::write(got), c.variants);
    }
}

// Each cell of a variant is checked by itself. A bad one is left out with a message, and the rest
// of the variant is still sent, so each case here has an upsert line whatever its errors.
TEST(ProductPlan, VariantCells) {
    Planner p;
    struct Case {
        std::string cells;  // sku|price|taxable|inventoryTracked|cost|weight|weightUnit|id|ORDER
        // The first variant as compact text, with the option values taken off before the
        // comparison.
        const char* variant;
        std::vector<std::string> errors = {};
    };
    // ORDER gives the position: "+3" becomes 3, while "0", "-1", "3.0", a blank and 4294967296,
    // one more than 32 unsigned bits hold, give none and no message. taxable is quiet about words
    // it does not know, so "yes" is sent as false; inventoryTracked takes "Yes" and "No" but
    // reports "y". A weight needs its unit and the other way round. "1e3" passes as a number and
    // fails on its unit "stone", while "2,5" and "inf" fail as numbers. An id that is no variant
    // gid is left out.
    const Case cases[] = {
        {" S1 | 9.5 |TRUE|Yes|2.5|2|kg|gid://shopify/ProductVariant/42|+3",
         R"({"id":"gid://shopify/ProductVariant/42","inventoryItem":{"cost":"2.5","measurement":{"weight":{"unit":"KILOGRAMS","value":2.0}},"tracked":true},"position":3,"price":"9.5","sku":"S1","taxable":true})"},
        {"||yes|No||.5|Pounds|42|0", R"({"inventoryItem":{"measurement":{"weight":{"unit":"POUNDS","value":0.5}},"tracked":false},"taxable":false})"},
        {"||false|y||2||gid://x|4294967296", R"({"taxable":false})",
         {"inventoryTracked: y is not 1/0 (or true/false); tracking not written",
          "weight: both `weight` and `weightUnit` are required to set a variant's weight (got weight=2, weightUnit=); "
          "weight not written"}},
        {"|||||2,5|kg||", "{}", {"weight: 2,5 is not a valid number; weight not written"}},
        {"|||||inf|kg||-1", "{}", {"weight: inf is not a valid number; weight not written"}},
        {"|||||1e3|stone||3.0", "{}",
         {"weightUnit: stone is not one of g, kg, lb, oz (or grams, kilograms, pounds, ounces); weight not written"}},
        {"||||||g||", "{}",
         {"weight: both `weight` and `weightUnit` are required to set a variant's weight (got weight=, weightUnit=g); "
          "weight not written"}},
    };
    for (const auto& c : cases) {
        // Split once here because the fixed columns have to go between the cells of the case.
        // Index 7 is the id and index 8 the ORDER; both are present even when blank, as blank
        // cells at the end are kept.
        const auto parts = test::cells(c.cells);
        // A variant id is one of an existing product's variants.
        const bool existing = parts[7].starts_with("gid://shopify/ProductVariant/");
        // A variant gid under a new product would be refused as belonging to another one. Such a
        // case therefore gets a product with an id, UPDATE and a variantsCount of 1, which its
        // single variant row satisfies; the others get a CREATE.
        auto args = product_args({"title|sku|price|taxable|inventoryTracked|cost|weight|weightUnit|position|id|ORDER|TYPE|COMMAND|variantsCount",
                                  existing ? "Tee|||||||||gid://shopify/Product/1||PRODUCT|UPDATE|1"
                                           : "Tee|||||||||||PRODUCT|CREATE|"});
        // The fixed "7" goes into the position column. No case expects a position of 7, which
        // shows that the position comes from ORDER and that this column is not read for it, not
        // even when ORDER is unusable.
        std::string row = "|" + parts[0] + "|" + parts[1] + "|" + parts[2] + "|" + parts[3] + "|" + parts[4] + "|" +
                          parts[5] + "|" + parts[6] + "|7|" + parts[7] + "|" + parts[8] + "|PRODUCT_VARIANT||";
        args["rows"].push_back(test::cells(row));
        const auto plan = p.plan("build_import_plan", args);
        const auto l = lines(plan["upsert"]);
        ASSERT_EQ(l.size(), 1u) << c.cells;
        // A product sent without variants reads as an empty object, so "{}" in a case means that
        // no cell of the row was written, whichever way the plan says so.
        json::Value v = l[0]["input"].contains("variants") ? l[0]["input"]["variants"][0] : json::Value::object();
        // No case fills an option column, so what stands here does not depend on the case and
        // would just repeat itself in each expected text.
        v.erase("optionValues");
        EXPECT_EQ(json::write(v), c.variant) << c.cells;
        EXPECT_EQ(messages(plan), json::Value(c.errors)) << c.cells;
    }
}

// Cells that belong to the product itself: how tags are split, how status is spelled and how a
// category name becomes an id.
TEST(ProductPlan, ProductCells) {
    Planner p;
    // The first two names are the same once the outer spaces are gone, and the cases expect the
    // first id, so an earlier label wins over a later one. Mugs has been looked up without a
    // result, which its null id says.
    json::Value categories = json::Value::array({{{"fullName", " Apparel > Shirts "}, {"gid", "gid://shopify/TaxonomyCategory/1"}},
                                                 {{"fullName", "Apparel > Shirts"}, {"gid", "gid://shopify/TaxonomyCategory/2"}},
                                                 {{"fullName", "Mugs"}, {"gid", nullptr}}});
    struct Case {
        std::string cells;  // title|tags|status|category|description
        // Null means that the product is refused and the upsert list has no line.
        const char* input;  // without variants/options
        std::vector<std::string> errors = {};
    };
    // Tags come as a comma list or as a JSON array. A blank cell leaves tags out of the input,
    // while "[]" sends an empty list, so the two are not the same. Inside an array strings are
    // trimmed, the number 3 becomes "3" and true is dropped. Category names match without regard
    // to case. An unresolved category holds the whole product back, unlike a bad weight, which
    // drops just that value.
    const Case cases[] = {
        {"Tee|a, b|active| Apparel > Shirts |<p>x</p>",
         R"({"category":"gid://shopify/TaxonomyCategory/1","descriptionHtml":"<p>x</p>","status":"ACTIVE","tags":["a","b"],"title":"Tee"})"},
        {"Tee|[]|Unlisted|apparel > SHIRTS|", R"({"category":"gid://shopify/TaxonomyCategory/1","status":"UNLISTED","tags":[],"title":"Tee"})"},
        {R"(Tee|[" x ", 3, true]|||)", R"({"tags":["x","3"],"title":"Tee"})"},
        {"Tee|||Mugs|", nullptr,
         {"product \"Tee\": category \"Mugs\" not found in the Shopify taxonomy \u2014 fix the category name or untick the "
          "category column; product skipped"}},
    };
    for (const auto& c : cases) {
        auto args = product_args({"title|tags|status|category|description|TYPE|ORDER|id|COMMAND"});
        // The rows are all new products without variant cells, so the input holds the product's
        // own fields and nothing else.
        args["rows"].push_back(test::cells(c.cells + "|PRODUCT|||CREATE"));
        args["categoryLabels"] = categories;
        const auto plan = p.plan("build_import_plan", args);
        EXPECT_EQ(messages(plan), json::Value(c.errors)) << c.cells;
        const auto l = lines(plan["upsert"]);
        // The refusal has already been compared as a message; what is left to check is that no
        // line was written beside it.
        if (!c.input) {
            EXPECT_TRUE(l.empty());
            continue;
        }
        ASSERT_EQ(l.size(), 1u);
        // There is neither a handle column nor an id, so the line has nothing to identify a
        // product by, and productSet creates one.
        EXPECT_FALSE(l[0].contains("identifier"));
        EXPECT_EQ(json::write(l[0]["input"]), c.input);
    }
}

// Image columns are numbered in their names, and the number decides the order of the files. The
// headers here stand out of order and partly outside the pattern.
TEST(ProductPlan, ImagesOfNewProducts) {
    Planner p;
    // image2Src and image02Src name the same slot, and the later column wins. Slot 0 and "X" are
    // no slots, and an alt text without a source in its slot gives no file.
    auto args = product_args({"title|image2Src|image1Alt|image10Src|image02Src|image0Src|imageXSrc|image3Alt|TYPE|ORDER|id|COMMAND",
                              "Tee|b.png|alone|j.png|b2.png|zero.png|x.png|no src|PRODUCT|||"});
    // Slot 2 comes before slot 10, so the order is by number; sorted as text, 10 would come first.
    // The value of slot 2 is b2.png, the one from the later column.
    EXPECT_EQ(json::write(upsert_input(p, args)["input"]["files"]),
              R"([{"contentType":"IMAGE","originalSource":"b2.png"},{"contentType":"IMAGE","originalSource":"j.png"}])");
}

// Existing products without variant rows keep their variants and media.
TEST(ProductPlan, ExistingProductsKeepVariantsAndImages) {
    // Six existing products and one new one, none with variant rows. They differ in which cells
    // they fill: A, D, E and F have variant cells, D by a variant metafield alone, and A to D have
    // an image.
    Planner p;
    auto args = product_args({"title|handle|price|sku|variantMetafields.custom.note|image1Src|TYPE|ORDER|id|COMMAND",
                              "A|a|9|S||a.png|PRODUCT||gid://shopify/Product/1|",
                              "B|b||||b.png|PRODUCT||gid://shopify/Product/2|",
                              "C|c||||c.png|PRODUCT||gid://shopify/Product/3|",
                              "D|d|||x|d.png|PRODUCT||gid://shopify/Product/4|",
                              "E|e|1||||PRODUCT||gid://shopify/Product/5|",
                              "F|f|2||||PRODUCT||gid://shopify/Product/6|",
                              "G|g|3||||PRODUCT|||"});
    const auto plan = p.plan("build_import_plan", args);
    const auto l = lines(plan["upsert"]);
    // The products are planned although some of their cells are not applied: their other fields
    // still go out, and the cells left behind are told in the warnings.
    ASSERT_EQ(l.size(), 7u);
    // Searches the text of the whole input, so the key would be found at any depth. Index 6 is
    // left out because G is new and does get a variant.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(json::write(l[i]["input"]).find("variants"), std::string::npos) << json::write(l[i]);
    // For a new product the price on its own row becomes a variant with the default option. It has
    // no position, because ORDER is blank on that row.
    EXPECT_EQ(json::write(l[6]["input"]),
              R"({"handle":"g","productOptions":[{"name":"Title","position":1,"values":[{"name":"Default Title"}]}],"title":"G","variants":[{"optionValues":[{"name":"Default Title","optionName":"Title"}],"price":"3"}]})");
    // The count covers every product concerned, but at most three are named and an ellipsis stands
    // for the rest: four products, "A", "D", "E" and then the sign.
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array(
                  {"variant cells of 4 existing products without variant rows were not applied (\"A\", \"D\", \"E\", "
                   "\u2026): productSet would replace their variants. Export with variants to edit variants.",
                   "image cells of 4 existing products were not applied (\"A\", \"B\", \"C\", \u2026): productSet would "
                   "replace their media. Edit the images of existing products in Shopify admin."}));
}

// A metafieldsSet call takes at most 25 metafields, so an owner with more gets several lines.
// Another owner starts a line of its own even where the one before has room.
TEST(ProductPlan, MetafieldLinesHoldAtMost25) {
    Planner p;
    std::string headers = "title";
    std::string row = "A";
    json::Value defs = json::Value::array();
    // Header, cell and definition are built in step, so column k holds the value k. Thirty is more
    // than one line takes and less than two.
    for (int i = 0; i < 30; ++i) {
        headers += "|metafields.c.k" + std::to_string(i);
        row += "|" + std::to_string(i);
        defs.push_back(test::definition("c.k" + std::to_string(i), "number_integer"));
    }
    // variantsCount 1 matches the single variant row. That row needs 31 bars before its "v", to
    // pass the title and the 30 product metafields and land in the variant metafield column.
    auto args = product_args({headers + "|variantMetafields.c.v|variantsCount|TYPE|ORDER|id|COMMAND",
                              row + "||1|PRODUCT||gid://shopify/Product/1|",
                              "|||||||||||||||||||||||||||||||v||PRODUCT_VARIANT|1|gid://shopify/ProductVariant/2|"});
    args["productMetafieldDefs"] = defs;
    args["variantMetafieldDefs"] = json::Value::array({test::definition("c.v", "single_line_text_field")});
    const auto plan = p.plan("build_import_plan", args);
    const auto l = lines(plan["metafields"]);
    // Three lines from two owners: 25 and 5 for the product, then 1 for the variant.
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0]["metafields"].size(), 25u);
    EXPECT_EQ(l[1]["metafields"].size(), 5u);
    // The split keeps the order of the columns: the first line holds k0 to k24, so the fifth entry
    // of the second is k29.
    EXPECT_EQ(l[1]["metafields"][4]["key"], "k29");
    EXPECT_EQ(json::write(l[2]),
              R"({"metafields":[{"key":"v","namespace":"c","ownerId":"gid://shopify/ProductVariant/2","type":"single_line_text_field","value":"v"}]})");
    // This number counts lines, not metafields, of which there are 31.
    EXPECT_EQ(plan["metafieldsCount"], 3);
    EXPECT_EQ(plan["metafields"]["lineCount"], 3);
}

// Without its meta columns a sheet cannot be told from any other CSV, so the file is turned away
// as a whole and its rows are merely counted.
TEST(ProductPlan, FileWithoutMetaColumns) {
    Planner p;
    // "command" and "ID" show that the names are matched by exact case. A merchant's own sheet
    // with an "ID" column is thus not taken for an export.
    for (const char* headers : {"title|TYPE|ORDER|id|command", "", "title|TYPE|ORDER|ID|COMMAND"}) {
        auto args = product_args({headers, "a|PRODUCT|||", "b"});
        // Sets the header list itself to empty, so this case is a file with no columns at all and
        // not one whose single header is blank.
        if (std::string_view(headers).empty()) args["headers"] = json::Value::array();
        // The text is compared whole to pin down the shape of a plan that does nothing: null for
        // each bulk list, zeros for the product counts, 2 skipped rows for the two rows given, and
        // a single warning.
        EXPECT_EQ(p.plan_text("build_import_plan", args),
                  R"({"upsert":null,"delete":null,"variantDelete":null,"metafields":null,"upsertProductCount":0,"deleteProductCount":0,"variantDeleteCount":0,"metafieldsCount":0,"skippedRows":2,"skippedUnchangedRows":0,"refusedProductCount":0,"rewrittenCells":0,"comparedWith":[],"storeOnlyRows":2,"unknownMetafields":[],"coercionErrors":[],"refusals":[],"guardWarnings":["CSV is missing the TYPE/ORDER/id/COMMAND meta columns — not a typed-row export from this app; nothing imported."],"actedRowIndices":[],"baseNotice":null})");
    }
}

// The arguments are read in full before any row is looked at, and the first fault is the one
// reported. The words are checked because callers get them as they stand.
TEST(ProductPlan, ArgumentsAreCheckedBeforePlanning) {
    Planner p;
    struct Case {
        std::string args;
        std::string rejection;
    };
    // Ends with a comma so that more keys can follow directly. The valid text near the end puts it
    // last and has to cut that comma off.
    const std::string defs = R"("productMetafieldDefs":[],"variantMetafieldDefs":[],"metaobjectLabels":[],)";
    // Several cases have more than one fault, which fixes the order of the checks. The first has a
    // number in a row and no handleProducts, and the row is told. The second lacks variantProducts
    // and handleProducts, and the former is told. The fifth has a faulty record in
    // metaobjectLabels and another in variantProducts, and the labels come first. A record given
    // as an array must have exactly as many elements as it has fields: one is too few and three
    // too many for a category.
    const Case cases[] = {
        {R"({"headers":["TYPE"],"rows":[["PRODUCT",5]],)" + defs + R"("categoryLabels":[],"variantProducts":[]})",
         "invalid args `rows` for command `build_import_plan`: invalid type: integer `5`, expected a string"},
        {R"({"headers":["TYPE"],"rows":[],)" + defs + R"("categoryLabels":[]})",
         "command build_import_plan missing required key variantProducts"},
        {R"({"headers":["TYPE"],"rows":[],)" + defs + R"("categoryLabels":[["A"]],"variantProducts":[]})",
         "invalid args `categoryLabels` for command `build_import_plan`: invalid length 1, expected struct "
         "CategoryResolution with 2 elements"},
        {R"({"headers":["TYPE"],"rows":[],)" + defs + R"("categoryLabels":[["A",null,1]],"variantProducts":[]})",
         "invalid args `categoryLabels` for command `build_import_plan`: invalid length 3, expected fewer elements in "
         "array"},
        {R"({"headers":["TYPE"],"rows":[],"productMetafieldDefs":[],"variantMetafieldDefs":[],"metaobjectLabels":[{"displayName":"x"}],"categoryLabels":[],"variantProducts":[{"productId":"p"}]})",
         "invalid args `metaobjectLabels` for command `build_import_plan`: missing field `gid`"},
        {R"({"headers":["TYPE"],"rows":[],)" + defs + R"("categoryLabels":[],"variantProducts":[]})",
         "command build_import_plan missing required key handleProducts"},
        {R"({"headers":["TYPE"],"rows":[],)" + defs + R"("categoryLabels":[],"variantProducts":[],"handleProducts":[{"gid":null}]})",
         "invalid args `handleProducts` for command `build_import_plan`: missing field `handle`"},
        {R"({"headers":["TYPE"],"rows":[],)" + defs +
             R"("categoryLabels":[],"variantProducts":[],"handleProducts":[],"liveProducts":[{"handle":"a","title":"A","variants":null}]})",
         "invalid args `liveProducts` for command `build_import_plan`: missing field `id`"},
    };
    for (const auto& c : cases) {
        // The text is parsed here and handed over as a value. The dereference needs a successful
        // parse, so the faults in these cases have to lie in the shape of the arguments and not in
        // the JSON itself.
        const core::call::Answer a = p.call("build_import_plan", *json::parse(c.args));
        EXPECT_FALSE(a.ok);
        // A failed answer is itself JSON, a string holding the message, so the expected text is
        // quoted first.
        EXPECT_EQ(a.json, json::quote(c.rejection));
        // From the text the same words.
        const core::call::Answer t = p.call_text("build_import_plan", c.args);
        // Reading straight from the text is another way in, and it must reject the same inputs; a
        // difference would give a caller other words for the same mistake.
        EXPECT_FALSE(t.ok);
        EXPECT_EQ(t.json, json::quote(c.rejection));
    }
    // Lookup records read as objects in any key order or as pairs.
    const std::string good =
        R"({"handleProducts":[["a",null],{"gid":"gid://shopify/Product/3","handle":"b"}],"variantProducts":[["gid://shopify/ProductVariant/1","gid://shopify/Product/2"],{"x":[1],"productId":null,"variantId":"v"}],"categoryLabels":[{"gid":null,"fullName":"A"}],"headers":["TYPE","ORDER","id","COMMAND"],"rows":[["PRODUCT_VARIANT","","gid://shopify/ProductVariant/1","DELETE"]],)" +
        defs.substr(0, defs.size() - 1) + "}";
    // The valid text mixes both record forms, puts gid before handle, adds the unknown key "x" and
    // sends the arguments in an unusual order. None of that is an error.
    const core::call::Answer a = p.call_text("build_import_plan", good);
    ASSERT_TRUE(a.ok) << a.json;
    // The one row deletes variant 1, and its product is known just from a record written as a
    // pair. A count of 1 therefore shows that the pair was read with the variant first and the
    // product second.
    EXPECT_NE(a.json.find(R"("variantDeleteCount":1)"), std::string::npos) << a.json;
}

// A sorted sheet moves variant rows under other products; planned as they
// stand, each product's productSet would drop the variants it lost.
TEST(ProductPlan, VariantRowsUnderAnotherProductRefuseBothProducts) {
    // The handle column is on the variant rows too. That is the first thing that can tell where a
    // row belongs; the looked-up owners and the counts are the others.
    const std::string h = "title|handle|price|variantsCount|TYPE|ORDER|id|COMMAND";
    // A has two variants, B one, and C is new. C takes no part in the mix-up and has to be planned
    // in the cases where it is present.
    const std::string pa = "A|a||2|PRODUCT||gid://shopify/Product/1|";
    const std::string pb = "B|b||1|PRODUCT||gid://shopify/Product/2|";
    const std::string pc = "C|c|3||PRODUCT|||CREATE";
    // The handle is a parameter so that the same variant can be given with it or without it. va(2,
    // "a") is variant 12 with price 2 and ORDER 2.
    const auto va = [](int n, std::string_view handle) {
        return "A|" + std::string(handle) + "|" + std::to_string(n) + "||PRODUCT_VARIANT|" + std::to_string(n) +
               "|gid://shopify/ProductVariant/1" + std::to_string(n) + "|";
    };
    const std::string vb = "B|b|5||PRODUCT_VARIANT|1|gid://shopify/ProductVariant/21|";
    // The last argument picks the ending: both products are skipped when the row's own product is
    // in the file too, otherwise the one the row stands under.
    const auto refused = [](int row, std::string_view named, std::string_view under, bool both) {
        return "variant row " + std::to_string(row) + " belongs to product \"" + std::string(named) +
               "\" but stands under product \"" + std::string(under) +
               "\": the rows are out of export order: keep each product's variant rows directly under it, or export "
               "again and make your edit again in the new file; " + (both ? "both products are skipped" : "that product is skipped");
    };
    // In the first case the rows are A 2, its variant 3, B 4, its variant 5, A's second variant 6
    // and C 7. Row 6 names A while standing under B, so both drop out and index 5 remains. The
    // counts of A and B would not agree either, yet the misplaced row is the one message. With
    // blank handles nothing names the owner, and the counts give a message for each product. The
    // last case has the same five rows in order and passes.
    run_product_table(h, {
                     // Sorted by price: A's second variant (edited) now stands under B; C is untouched.
                     {{pa, va(1, "a"), pb, vb, va(2, "a"), pc}, 1, 0, 0, 0, 0, {refused(6, "a", "b", true)}, {}, {5}},
                     // Only B of the two is in the file: A's PRODUCT row is missing, not sorted.
                     {{pb, vb, va(2, "a")}, 0, 0, 0, 0, 0,
                      {"variant row 4 carries the handle \"a\", which no PRODUCT row of the file opens, and stands "
                       "under product \"b\" \u2014 the PRODUCT row of \"a\" is missing or broken (removed, or its TYPE "
                       "or cells edited): restore it, or export again and make your edit again in the new file; that product is skipped"}},
                     // Without handles on the variant rows, the counts tell.
                     {{pa, va(1, ""), pb, vb, va(2, "")}, 0, 0, 0, 0, 0,
                      {"product \"A\": the file has rows for 1 of its 2 variants (variantsCount 2) \u2014 productSet "
                       "would delete the variant without a row: keep every variant row directly under its product "
                       "(mark a variant DELETE to delete it), or export again and make your edit again in the new file; product skipped",
                       "product \"B\": the file has rows for 2 variants under it, but it has 1 (variantsCount 1) "
                       "\u2014 a variant row of another product stands under it: keep each product's variant rows "
                       "directly under it, or export again and make your edit again in the new file; product skipped"}},
                     {{pa, va(1, ""), va(2, ""), pb, vb}, 2, 0, 0, 0, 0, {}, {}, {0, 1, 2, 3, 4}},
                 });
    // The owners the page looked up tell where a variant without a handle belongs.
    json::Value owners{{"variantProducts",
                        json::Value::array({{{"variantId", "gid://shopify/ProductVariant/12"},
                                             {"productId", "gid://shopify/Product/1"}},
                                            {{"variantId", "gid://shopify/ProductVariant/21"},
                                             {"productId", "gid://shopify/Product/2"}}})}};
    // The looked-up owner replaces a blank handle: variant 12 belongs to product 1, so row 6 is
    // told as A's by its handle. In the second case product 1 has no row in the file and hence no
    // handle to show, so the message names it by its id and skips B alone. Rows in their proper
    // places pass with blank handles.
    run_product_table(h, {
                     {{pa, va(1, "a"), pb, vb, va(2, "")}, 0, 0, 0, 0, 0, {refused(6, "a", "b", true)}},
                     {{pb, vb, va(2, "")}, 0, 0, 0, 0, 0,
                      {"variant row 4 belongs to product \"gid://shopify/Product/1\" but stands under product \"b\": the "
                       "rows are out of export order: keep each product's variant rows directly under it, or export "
                       "again and make your edit again in the new file; that product is skipped"}},
                     {{pa, va(1, ""), va(2, ""), pb, vb}, 2, 0, 0, 0, 0, {}, {}, {0, 1, 2, 3, 4}},
                 },
              owners);
}

// One handle for two products, one variant in two rows, one header twice:
// the later would silently replace the earlier.
TEST(ProductPlan, WhatTheFileNamesTwiceIsRefused) {
    // A copied row is the usual way to get a name twice. The planner does not pick one of them,
    // and products that take no part are planned as usual.
    const std::string h = "title|handle|price|TYPE|ORDER|id|COMMAND";
    // In the first case row 4 repeats handle "a"; both products are skipped with the variant of
    // the first, and B at index 3 goes through. In the second, variant 11 stands under A and under
    // B, so both are skipped and C at index 4 is left. The last case shows that loose deletions
    // obey the same rule, with no warning about an unknown owner on top.
    run_product_table(h, {
                     {{"A|a||PRODUCT||gid://shopify/Product/1|", "A|a|5|PRODUCT_VARIANT|1|gid://shopify/ProductVariant/11|",
                       "A copy|a|9|PRODUCT|||CREATE", "B|b|3|PRODUCT|||CREATE"},
                      1, 0, 0, 0, 0,
                      {"handle \"a\" opens 2 products (PRODUCT rows 2, 4) \u2014 each product needs exactly one PRODUCT "
                       "row with its variant rows under it; these products are skipped"},
                      {}, {3}},
                     {{"A|a||PRODUCT||gid://shopify/Product/1|", "A|a|5|PRODUCT_VARIANT|1|gid://shopify/ProductVariant/11|",
                       "B|b||PRODUCT||gid://shopify/Product/2|", "B|b|6|PRODUCT_VARIANT|1|gid://shopify/ProductVariant/11|",
                       "C|c|3|PRODUCT|||CREATE"},
                      1, 0, 0, 0, 0,
                      {"variant \"gid://shopify/ProductVariant/11\" appears in rows 3, 5 \u2014 each variant needs "
                       "exactly one row, and a copied row keeps the id of its original: clear the id on the copy; the products of those rows are skipped"},
                      {}, {4}},
                     // Orphan deletions of one variant: neither is sent (nor looked up).
                     {{"|||PRODUCT_VARIANT||gid://shopify/ProductVariant/9|DELETE",
                       "|||PRODUCT_VARIANT||gid://shopify/ProductVariant/9|DELETE"},
                      0, 0, 0, 0, 0,
                      {"variant \"gid://shopify/ProductVariant/9\" appears in rows 2, 3 \u2014 each variant needs exactly "
                       "one row, and a copied row keeps the id of its original: clear the id on the copy; the products of those rows are skipped"}},
                 });
    Planner p;
    // An ordinary column twice and a meta column twice. Either way a cell could be read from two
    // places, so the file as a whole is turned away.
    for (const char* headers : {"title|handle|title|TYPE|ORDER|id|COMMAND", "title|id|TYPE|ORDER|id|COMMAND"}) {
        // The column expected in the message is worked out from the start of the header, since the
        // loop has just the header text to go by.
        const std::string name = std::string(headers).starts_with("title|handle") ? "title" : "id";
        auto args = product_args({headers, "A|a|A|PRODUCT|||CREATE"});
        // The same empty plan as for a sheet without meta columns, with another warning. The one
        // row counts as skipped although nothing is wrong with it.
        EXPECT_EQ(p.plan_text("build_import_plan", args),
                  R"({"upsert":null,"delete":null,"variantDelete":null,"metafields":null,"upsertProductCount":0,"deleteProductCount":0,"variantDeleteCount":0,"metafieldsCount":0,"skippedRows":1,"skippedUnchangedRows":0,"refusedProductCount":0,"rewrittenCells":0,"comparedWith":[],"storeOnlyRows":1,"unknownMetafields":[],"coercionErrors":[],"refusals":[],"guardWarnings":["column \")" +
                      name +
                      R"(\" appears twice — keep one of the two columns and choose the file again; nothing imported."],"actedRowIndices":[],"baseNotice":null})");
    }
    // Blank headers name no column.
    run_product_table("title|||TYPE|ORDER|id|COMMAND", {{{"A|||PRODUCT|||CREATE"}, 1, 0, 0, 0, 0, {}, {}, {0}}});
}

// The page's reader drops blank lines, which the merchant's spreadsheet
// still counts; the row numbers it sends keep each message on the row the
// merchant sees. Without them (or null) the header is row 1.
TEST(ProductPlan, RowsAreNamedByThePagesRowNumbers) {
    // Three kinds of message name a row: a repeated handle, a repeated variant and a variant whose
    // product is missing. Each is tried with numbers that differ from a plain count.
    const std::string h = "title|handle|price|TYPE|ORDER|id|COMMAND";
    const std::string pa = "A|a||PRODUCT||gid://shopify/Product/1|";
    const std::string va = "A|a|5|PRODUCT_VARIANT|1|gid://shopify/ProductVariant/11|";
    const std::string pb = "B|b||PRODUCT||gid://shopify/Product/2|";
    // Just the part with the row numbers changes, so the same text serves with the page's numbers
    // and without them.
    const auto twice_handle = [](std::string_view rows) {
        return "handle \"a\" opens 2 products (PRODUCT " + std::string(rows) +
               ") \u2014 each product needs exactly one PRODUCT row with its variant rows under it; these products are "
               "skipped";
    };
    // With the numbers 3, 4, 7 and 8 the first row is sheet row 3 and the third is 7, so the
    // repeated handle is told as rows 3 and 7. The four-row case reaches 8. The cases of three
    // rows leave the last number unused.
    const std::vector<ProductExpect> cases = {
        {{pa, va, "A copy|a|9|PRODUCT|||CREATE"}, 0, 0, 0, 0, 0, {twice_handle("rows 3, 7")}},
        {{pa, va, pb, "B|b|6|PRODUCT_VARIANT|1|gid://shopify/ProductVariant/11|"}, 0, 0, 0, 0, 0,
         {"variant \"gid://shopify/ProductVariant/11\" appears in rows 4, 8 \u2014 each variant needs exactly one row, "
          "and a copied row keeps the id of its original: clear the id on the copy; the products of those rows are "
          "skipped"}},
        {{pb, "B|b|6|PRODUCT_VARIANT|1|gid://shopify/ProductVariant/21|", va}, 0, 0, 0, 0, 0,
         {"variant row 7 carries the handle \"a\", which no PRODUCT row of the file opens, and stands under product "
          "\"b\" \u2014 the PRODUCT row of \"a\" is missing or broken (removed, or its TYPE or cells edited): restore "
          "it, or export again and make your edit again in the new file; that product is skipped"}},
    };
    // The list holds one number for each data row, by position. The gap between 4 and 7 stands for
    // blank lines that are not sent as rows.
    run_product_table(h, cases, json::Value{{"rowNumbers", *json::parse("[3, 4, 7, 8]")}});
    // Null and an empty list both fall back to counting, where index 0 is row 2. The same three
    // rows are then told as rows 2 and 4.
    for (const auto& numbers : {json::Value(nullptr), json::Value::array()})
        run_product_table(h, {{{pa, va, "A copy|a|9|PRODUCT|||CREATE"}, 0, 0, 0, 0, 0, {twice_handle("rows 2, 4")}}},
                  json::Value{{"rowNumbers", numbers}});
}

// The limit is tried at its edge, with 2,048 variants accepted and one more refused.
TEST(ProductPlan, AtMostTheVariantsThePlatformAllows) {
    Planner p;
    for (const int n : {2048, 2049}) {
        auto args = product_args({"title|option1Name|option1Value|TYPE|ORDER|id|COMMAND", "A|||PRODUCT|||CREATE"});
        for (int k = 1; k <= n; ++k) {
            const std::string v = std::to_string(k);
            // Every variant gets its own value of Size, so no two are alike and the number of rows
            // is the one thing that can be objected to. The ids are blank because the product is
            // new.
            args["rows"].push_back(json::Value::array({"", "Size", v, "PRODUCT_VARIANT", v, "", ""}));
        }
        const auto plan = p.plan("build_import_plan", args);
        // At the limit the product goes through without a message. The continue keeps this round
        // away from the checks for a refusal.
        if (n == 2048) {
            EXPECT_EQ(plan["upsertProductCount"], 1);
            EXPECT_EQ(messages(plan), json::Value::array());
            continue;
        }
        // The product is refused as a whole and not cut to the limit, which would drop variants.
        // The message groups its digits, so 2049 appears as 2,049.
        EXPECT_TRUE(plan["upsert"].is_null());
        EXPECT_EQ(messages(plan),
                  json::Value::array({"product \"A\": 2,049 variant rows, but a product can have at most 2,048 variants "
                                      "\u2014 split it into several products; product skipped"}));
    }
}

// A product id on two PRODUCT rows: a copied row that kept its id would
// write onto its original, and a handle-less sheet's later row would
// replace the earlier.
TEST(ProductPlan, AProductIdOnTwoRowsIsRefused) {
    // The wording for a repeated product id. It does not say which row is the copy, since that
    // cannot be known without the store's own data.
    const auto same_id = [](std::string_view rows) {
        return "id \"gid://shopify/Product/1\" opens 2 products (PRODUCT " + std::string(rows) +
               ") \u2014 each product needs exactly one PRODUCT row, and a copied row keeps the id of its original: "
               "clear the id on the copy; these products are skipped";
    };
    const std::string b = "B|b|PRODUCT||gid://shopify/Product/2|";
    // Ids are compared without their outer spaces, so the padded copy in row 4 is found and B at
    // index 1 goes through. When handle and id are both repeated, the handle message alone is
    // given. A DELETE beside an ordinary row of the same id is refused as well, so the product is
    // neither written nor deleted.
    run_product_table("title|handle|TYPE|ORDER|id|COMMAND",
              {
                  {{"A|a|PRODUCT||gid://shopify/Product/1|", b, "A copy|a-copy|PRODUCT|| gid://shopify/Product/1 |"}, 1,
                   0, 0, 0, 0, {same_id("rows 2, 4")}, {}, {1}},
                  {{"A|a|PRODUCT||gid://shopify/Product/1|", "A|a|PRODUCT||gid://shopify/Product/1|CREATE"}, 0, 0, 0,
                   0, 0,
                   {"handle \"a\" opens 2 products (PRODUCT rows 2, 3) \u2014 each product needs exactly one PRODUCT "
                    "row with its variant rows under it; these products are skipped"}},
                  {{"A|a|PRODUCT||gid://shopify/Product/1|", "A||PRODUCT||gid://shopify/Product/1|"}, 0, 0, 0, 0, 0,
                   {same_id("rows 2, 3")}},
                  {{"A||PRODUCT||gid://shopify/Product/1|", "A||PRODUCT||gid://shopify/Product/1|DELETE"}, 0, 0, 0, 0,
                   0, {same_id("rows 2, 3")}},
              });
    // In a sheet without a handle column the id is the one thing that ties a row to its product.
    run_product_table("title|TYPE|ORDER|id|COMMAND", {{{"A|PRODUCT||gid://shopify/Product/1|", "B|PRODUCT||gid://shopify/Product/1|"},
                                               0, 0, 0, 0, 0, {same_id("rows 2, 3")}}});
}

// CREATE makes a product: a handle the store already has would make
// productSet replace that product's variants instead.
TEST(ProductPlan, CreateWithAHandleTheStoreHas) {
    // tee is in use by product 7. cap was looked up and is free, which its null gid says. The
    // table also has hat, which is missing from this list and is created too.
    const json::Value handles{
        {"handleProducts",
         json::Value::array({{{"handle", "tee"}, {"gid", "gid://shopify/Product/7"}}, {{"handle", "cap"}, {"gid", nullptr}}})}};
    const std::string taken =
        "handle \"tee\" is taken by a product of the store \u2014 use UPDATE with its id, or another handle; product "
        "skipped";
    // The handle is compared without its outer spaces and the command in any case, so " tee " with
    // "create" is caught. The rule is about creating: the same handle with UPDATE passes. In the
    // first case tee is refused and the others keep indices 1 and 2.
    run_product_table("title|handle|TYPE|ORDER|id|COMMAND",
              {
                  {{"Tee|tee|PRODUCT|||CREATE", "Cap|cap|PRODUCT|||CREATE", "Hat|hat|PRODUCT|||CREATE"}, 2, 0, 0, 0, 0,
                   {taken}, {}, {1, 2}},
                  {{"Tee| tee |PRODUCT|||create"}, 0, 0, 0, 0, 0, {taken}},
                  // Updating the product of that handle is what UPDATE is for.
                  {{"Tee|tee|PRODUCT||gid://shopify/Product/7|UPDATE"}, 1, 0, 0, 0, 0, {}, {}, {0}},
              },
              handles);
}

// The handle is what finds an existing product; without it only a Product
// gid does, and otherwise productSet would create another product.
TEST(ProductPlan, AnExistingProductThatCannotBeFound) {
    // The label and the id are quoted in the message, so the merchant can find the row and see
    // what stands in its id cell.
    const auto lost = [](std::string_view label, std::string_view id) {
        return "product \"" + std::string(label) + "\": id \"" + std::string(id) +
               "\" is not a Product gid and the row has no handle, so no product can be found to update \u2014 restore "
               "its id from the export, or clear the id to create a new product; product skipped";
    };
    // A cell that is filled but no Product gid means the row once belonged to a product, so it is
    // not taken for a new one. The gid of a variant does not do either. With handle "tee" the same
    // broken id does no harm, because the handle finds the product.
    run_product_table("title|handle|TYPE|ORDER|id|COMMAND",
              {
                  {{"Tee||PRODUCT||1234|UPDATE"}, 0, 0, 0, 0, 0, {lost("Tee", "1234")}},
                  {{"Tee||PRODUCT||gid://shopify/ProductVariant/5|"}, 0, 0, 0, 0, 0,
                   {lost("Tee", "gid://shopify/ProductVariant/5")}},
                  // With a handle the row is found by it.
                  {{"Tee|tee|PRODUCT||1234|UPDATE"}, 1, 0, 0, 0, 0, {}, {}, {0}},
              });
    // Without a handle column the result is the same as with a blank handle.
    run_product_table("title|TYPE|ORDER|id|COMMAND", {{{"Tee|PRODUCT||1234|"}, 0, 0, 0, 0, 0, {lost("Tee", "1234")}}});
}

// A handle edited, or blanked, on the PRODUCT row only: told as what it is,
// not as a sort.
TEST(ProductPlan, AHandleEditedOnTheProductRowOnly) {
    // Names both handles, the one on the PRODUCT row first. A blank handle appears as an empty
    // pair of quotes.
    const auto differ = [](std::string_view on_product, std::string_view on_variants) {
        return "product \"Tee\" (row 2): the PRODUCT row and its variant rows carry different handles (\"" +
               std::string(on_product) + "\" and \"" + std::string(on_variants) +
               "\") \u2014 edit the handle on every row of the product; product skipped";
    };
    // Both variants keep the old handle "tee"; what changes from case to case is the PRODUCT row
    // above them.
    const auto v = [](int n) {
        return "|tee|" + std::to_string(n) + "|PRODUCT_VARIANT|" + std::to_string(n) + "|gid://shopify/ProductVariant/1" +
               std::to_string(n) + "|";
    };
    // A second product that is in order. It shows that the mismatch stays with Tee, and its
    // variant row serves as the stray one in the later cases.
    const std::string cap = "Cap|cap|1|PRODUCT||gid://shopify/Product/2|";
    const std::string cap_v = "|cap|1|PRODUCT_VARIANT|1|gid://shopify/ProductVariant/21|";
    // In the first two cases the variant rows agree on "tee" and the PRODUCT row alone differs, so
    // the message speaks of one product with two handles, and cap goes on with indices 3 and 4. In
    // the third, cap's variant in row 4 stands between Tee's own rows and cap has its PRODUCT row
    // further down, so both are skipped. In the fourth that row is absent, so it is called missing
    // and Tee alone is skipped.
    run_product_table("title|handle|variantsCount|TYPE|ORDER|id|COMMAND",
              {
                  {{"Tee|tee-2|2|PRODUCT||gid://shopify/Product/1|", v(1), v(2), cap, cap_v}, 1, 0, 0, 0, 0,
                   {differ("tee-2", "tee")}, {}, {3, 4}},
                  {{"Tee||2|PRODUCT||gid://shopify/Product/1|", v(1), v(2)}, 0, 0, 0, 0, 0, {differ("", "tee")}},
                  // A row of another product among the product's own rows: a sort, or
                  // that product's PRODUCT row is missing.
                  {{"Tee|tee|2|PRODUCT||gid://shopify/Product/1|", v(1), cap_v, v(2), cap}, 0, 0, 0, 0, 0,
                   {"variant row 4 belongs to product \"cap\" but stands under product \"tee\": the rows are out of "
                    "export order: keep each product's variant rows directly under it, or export again and make your edit again in the new file; both products "
                    "are skipped"}},
                  {{"Tee|tee|2|PRODUCT||gid://shopify/Product/1|", v(1), cap_v, v(2)}, 0, 0, 0, 0, 0,
                   {"variant row 4 carries the handle \"cap\", which no PRODUCT row of the file opens, and stands under "
                    "product \"tee\" \u2014 the PRODUCT row of \"cap\" is missing or broken (removed, or its TYPE or "
                    "cells edited): restore it, or export again and make your edit again in the new file; that product is skipped"}},
              });
}

// Cells a spreadsheet or a locale rewrites: the platform would read them
// otherwise than the merchant meant, so the product waits for a fix.
TEST(ProductPlan, PricesAndCodesAsSpreadsheetsWriteThem) {
    Planner p;
    struct Case {
        const char* column;
        const char* cell;
        const char* refusal;  // after `product "Tee": `; null: sent as trimmed
    };
    // The common end of the messages for rewritten codes, kept in one place so that the cases
    // state just the column and the cell.
    const char* const rewritten =
        " looks like a number a spreadsheet rewrote \u2014 format the column as Text when opening the file, or export "
        "again and make your edit again in the new file";
    // Held in named strings because the cases store plain pointers from c_str(). Those point into
    // these two objects, which therefore have to outlive the table.
    const std::string sku_e5 = std::string("sku \"1.00E+05\"") + rewritten;
    const std::string barcode_e12 = std::string("barcode \"1.23457E+12\"") + rewritten;
    // A fix is proposed where the cell leaves one reading: "18,30" is 18.30, "18." is 18 and ".5"
    // is 0.5. "1,234" could be a thousand or a decimal, so it gets the general advice. For codes
    // the pattern is narrow: digits, a point, a capital E and a signed exponent, with nothing
    // after it. "1E5", "1.00e+05" and "12.5E+3x" do not fit it and are sent as real codes, and
    // leading zeros are kept.
    const Case cases[] = {
        {"price", "18,30", "price \"18,30\" is not a decimal number \u2014 write 18.30"},
        {"price", " 18.30 ", nullptr},
        {"price", "18", nullptr},
        {"price", "1e3", "price \"1e3\" is not a decimal number \u2014 write digits with a dot for decimals, as 18.30"},
        {"compareAtPrice", "18.", "compareAtPrice \"18.\" is not a decimal number \u2014 write 18"},
        {"cost", ".5", "cost \".5\" is not a decimal number \u2014 write 0.5"},
        {"price", "1,234", "price \"1,234\" is not a decimal number \u2014 write digits with a dot for decimals, as 18.30"},
        {"price", "1.234,56", "price \"1.234,56\" is not a decimal number \u2014 write digits with a dot for decimals, as 18.30"},
        {"sku", "1.00E+05", sku_e5.c_str()},
        {"barcode", "1.23457E+12", barcode_e12.c_str()},
        {"barcode", "1.5E-3", "barcode \"1.5E-3\" looks like a number a spreadsheet rewrote \u2014 format the column as "
                              "Text when opening the file, or export again and make your edit again in the new file"},
        {"barcode", "4006381333931", nullptr},
        {"sku", "1E5", nullptr},
        {"sku", "E5-100", nullptr},
        {"sku", "00123", nullptr},
        {"sku", "1.00e+05", nullptr},
        {"sku", "12.5E+3x", nullptr},
    };
    for (const auto& c : cases) {
        // On a variant row of a new product, and on the only row of one.
        for (const bool variant_row : {true, false}) {
            // One column under test at a time, so the refusal cannot come from another cell.
            const std::string h = std::string("title|") + c.column + "|TYPE|ORDER|id|COMMAND";
            // Variant cells can stand on a variant row or, for a new product without such rows, on
            // the PRODUCT row. Both ways have to lead to the same check.
            auto args = variant_row ? product_args({h, "Tee||PRODUCT|||CREATE",
                                                    std::string("|") + c.cell + "|PRODUCT_VARIANT|1||"})
                                    : product_args({h, std::string("Tee|") + c.cell + "|PRODUCT|||CREATE"});
            const auto plan = p.plan("build_import_plan", args);
            // A refused cell holds the whole product back, unlike a bad weight, which is left out
            // while the rest is sent. So there must be no upsert and just the one message.
            if (c.refusal) {
                EXPECT_TRUE(plan["upsert"].is_null()) << c.cell;
                EXPECT_EQ(messages(plan),
                          json::Value::array({std::string("product \"Tee\": ") + c.refusal + "; product skipped"}));
                continue;
            }
            const auto l = lines(plan["upsert"]);
            ASSERT_EQ(l.size(), 1u) << c.cell << json::write(plan);
            const json::Value& variant = l[0]["input"]["variants"][0];
            // As a std::string the name can be compared by its text and used as a key; comparing
            // the C string with "cost" would compare addresses.
            const std::string column = c.column;
            // The cost lies one level deeper, under inventoryItem; the other columns are keys of
            // the variant itself. The value goes out as text without its outer spaces, so " 18.30
            // " arrives as "18.30" with its last zero.
            EXPECT_EQ(column == "cost" ? variant["inventoryItem"]["cost"] : variant[column], trimmed_text(c.cell))
                << c.cell;
        }
    }
    // The first refused cell of a product is the one told; the cells of an
    // existing product without variant rows are not sent, so not refused.
    run_product_table("title|sku|price|TYPE|ORDER|id|COMMAND",
              {
                  {{"Tee|||PRODUCT|||CREATE", "|1.00E+05|18,30|PRODUCT_VARIANT|1||", "|x|1,5|PRODUCT_VARIANT|2||"}, 0, 0,
                   0, 0, 0, {"product \"Tee\": " + sku_e5 + "; product skipped"}},
                  {{"Tee|1.00E+05|18,30|PRODUCT||gid://shopify/Product/1|"}, 1, 0, 0, 0, 0, {},
                   {"variant cells of 1 existing product without variant rows were not applied (\"Tee\"): productSet "
                    "would replace its variants. Export with variants to edit variants."},
                   {0}},
              });
}

// An existing product keeps at least one variant; deleting them all is
// deleting the product.
TEST(ProductPlan, EveryVariantOfAnExistingProductMarkedDelete) {
    // The label is the title or, where that is blank, the id of the product.
    const auto refused = [](std::string_view label) {
        return "product \"" + std::string(label) +
               "\": every variant row is marked DELETE, and a product keeps at least one variant \u2014 delete the "
               "product instead; product skipped";
    };
    // The two rows write the command in different case, and both have to count as deletions.
    const std::string d1 = "A|a|||PRODUCT_VARIANT|1|gid://shopify/ProductVariant/11|DELETE";
    const std::string d2 = "A|a|||PRODUCT_VARIANT|2|gid://shopify/ProductVariant/12|delete";
    // The variantsCount agrees with the rows in every case, so the count guard stays quiet and
    // this rule is the one that refuses. In the second case the price on the PRODUCT row does not
    // stand in for the deleted variants. With one variant left the product is planned, and the
    // acted rows are 0 and 2, without the deleted one.
    run_product_table("title|handle|price|variantsCount|TYPE|ORDER|id|COMMAND",
              {
                  {{"A|a||2|PRODUCT||gid://shopify/Product/1|", d1, d2}, 0, 0, 0, 0, 0, {refused("A")}},
                  // Variant cells on the product row would have made a replacement variant.
                  {{"A|a|9|2|PRODUCT||gid://shopify/Product/1|", d1, d2}, 0, 0, 0, 0, 0, {refused("A")}},
                  // No title: the row is named by its id.
                  {{"|a|9|1|PRODUCT||gid://shopify/Product/1|", d1}, 0, 0, 0, 0, 0, {refused("gid://shopify/Product/1")}},
                  {{"A|a||2|PRODUCT||gid://shopify/Product/1|", d1, "A|a|4||PRODUCT_VARIANT|2|gid://shopify/ProductVariant/12|"},
                   1, 0, 0, 0, 0, {}, {}, {0, 2}},
              });
}

// The identifier tells productSet which product to write. Without the store's data the handle is
// used when the row has one, then a Product gid, and a line without an identifier creates a
// product.
TEST(ProductPlan, IdentifierOfTheUpsertLine) {
    Planner p;
    struct Case {
        const char* headers;
        const char* row;
        const char* line;
    };
    // The last case has an id and still gets no identifier, because CREATE makes a new product
    // whatever the id cell holds. Comparing the whole line also shows that the id is not passed on
    // inside the input.
    const Case cases[] = {
        // An existing product whose handle was blanked is updated in place, never created again.
        {"title|handle|TYPE|ORDER|id|COMMAND", "Tee||PRODUCT||gid://shopify/Product/1|",
         R"({"identifier":{"id":"gid://shopify/Product/1"},"input":{"title":"Tee"}})"},
        {"title|TYPE|ORDER|id|COMMAND", "Tee|PRODUCT||gid://shopify/Product/1|UPDATE",
         R"({"identifier":{"id":"gid://shopify/Product/1"},"input":{"title":"Tee"}})"},
        {"title|handle|TYPE|ORDER|id|COMMAND", "Tee|tee|PRODUCT||gid://shopify/Product/1|",
         R"({"identifier":{"handle":"tee"},"input":{"handle":"tee","title":"Tee"}})"},
        // A new product without a handle gets one from the platform.
        {"title|handle|TYPE|ORDER|id|COMMAND", "Tee||PRODUCT|||",
         R"({"input":{"title":"Tee"}})"},
        {"title|handle|TYPE|ORDER|id|COMMAND", "Tee||PRODUCT||gid://shopify/Product/1|CREATE",
         R"({"input":{"title":"Tee"}})"},
    };
    for (const auto& c : cases) {
        // The helper returns the whole line, which is needed here since the identifier stands
        // beside the input and not inside it.
        const auto line = upsert_input(p, product_args({c.headers, c.row}));
        EXPECT_EQ(json::write(line), c.line) << c.row;
    }
}

// A row refused for its title records nothing else; enum cells take ASCII
// case only; a new product with a refused status is not created (it would go
// live), an existing one keeps its status; messages quote at most the start
// of a cell.
TEST(ProductPlan, TitleFirstThenStatus) {
    const std::string no_title =
        "CREATE (productSet): a new-product row (empty `id`) has no `title` \u2014 a title is required to create a "
        "product; row skipped";
    // The flag follows the difference between the two kinds of product: a new one is held back, an
    // existing one is still written without its status.
    const auto bad_status = [](std::string_view quoted, bool created) {
        return "status: " + std::string(quoted) + " is not ACTIVE, ARCHIVED, DRAFT or UNLISTED; " +
               (created ? "product skipped" : "status not written");
    };
    // Longer than the 200 characters a message quotes, so the expected text has to be cut and
    // marked with an ellipsis.
    const std::string long_status(300, 'x');
    // The end of a row for an existing product, shared by the cases where a bad status must not
    // hold back the rest.
    const std::string existing = "|PRODUCT||gid://shopify/Product/1|";
    // The row without a title also has a bad status, and the title message stands alone. The
    // dotless i does not fold to a plain I, so that word is not read as ACTIVE. " Draft " is
    // accepted, since case and outer spaces do not matter. A blank COMMAND with no id creates just
    // as CREATE does, so "Entwurf" holds that product back, while the existing product is acted
    // on.
    run_product_table("title|status|TYPE|ORDER|id|COMMAND",
              {
                  {{"|bogus|PRODUCT|||CREATE"}, 0, 0, 0, 0, 0, {no_title}},
                  {{"Tee|act\u0131ve|PRODUCT|||CREATE"}, 0, 0, 0, 0, 0, {bad_status("act\u0131ve", true)}},
                  {{"Tee|Entwurf|PRODUCT|||"}, 0, 0, 0, 0, 0, {bad_status("Entwurf", true)}},
                  {{"Tee|Entwurf" + existing}, 1, 0, 0, 0, 0, {bad_status("Entwurf", false)}, {}, {0}},
                  {{"Tee| Draft |PRODUCT|||CREATE"}, 1, 0, 0, 0, 0, {}, {}, {0}},
                  {{"Tee|" + long_status + existing}, 1, 0, 0, 0, 0,
                   {bad_status(std::string(200, 'x') + "\u2026", false)}, {}, {0}},
              });
    Planner p;
    // Looks at the line itself, as the table sees just counts and messages: the input has the
    // title and no status key at all.
    const auto line = upsert_input(p, product_args({"title|status|TYPE|ORDER|id|COMMAND", "Tee|Entwurf" + existing}));
    EXPECT_EQ(json::write(line), R"({"identifier":{"id":"gid://shopify/Product/1"},"input":{"title":"Tee"}})");
}

// Joins the parts with bars and keeps the blank ones, so the number of cells always equals the
// number of parts.
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    // The bar depends on the position and not on whether the output is still empty. A variant row
    // starts with a blank title, and testing for an empty output would lose the bar after it and
    // shift every cell to the left.
    for (auto it = parts.begin(); it != parts.end(); ++it) out.append(it == parts.begin() ? "" : "|").append(*it);
    return out;
}

// The store as the lookup reads it: tee (two variants whose codes a
// spreadsheet rewrites), cap (one), mug (two, one added since the file's
// export in some cases below).
const json::Value& store() {
    // Parsed once, on the first call, and shared by reference. The values are chosen to be
    // rewritten by a spreadsheet: "1E5", codes with leading zeros, the size "8.0" and the title
    // "1.10". The nulls matter too: variant 32 has no SKU, so a message has to name it by its
    // option.
    static const json::Value live = *json::parse(R"([
      {"id":"gid://shopify/Product/1","handle":"tee","title":"Tee","variants":[
        {"id":"gid://shopify/ProductVariant/11","sku":"1E5","barcode":"0012345678905","selectedOptions":[{"name":"Size","value":"8.0"}]},
        {"id":"gid://shopify/ProductVariant/12","sku":"00123","barcode":null,"selectedOptions":[{"name":"Size","value":"8.5"}]}]},
      {"id":"gid://shopify/Product/2","handle":"cap","title":"1.10","variants":[
        {"id":"gid://shopify/ProductVariant/21","sku":"C-1","barcode":null,"selectedOptions":[{"name":"Size","value":"M"}]}]},
      {"id":"gid://shopify/Product/3","handle":"mug","title":"Mug","variants":[
        {"id":"gid://shopify/ProductVariant/31","sku":"M-1","barcode":null,"selectedOptions":[{"name":"Size","value":"S"}]},
        {"id":"gid://shopify/ProductVariant/32","sku":null,"barcode":null,"selectedOptions":[{"name":"Size","value":"L"}]}]}])");
    return live;
}

const json::Value& store_handles() {
    // The lookup of handles that belongs to the same store, written as pairs of handle and gid.
    // Those with null are free, so a row that uses one of them is not a product the store knows by
    // its handle.
    static const json::Value handles{
        {"handleProducts", *json::parse(R"([["tee","gid://shopify/Product/1"],["cap","gid://shopify/Product/2"],
                                            ["mug","gid://shopify/Product/3"],["hat",null],["tee-2",null],["tee-copy",null]])")}};
    return handles;
}

// Twelve columns, and the two row builders below write their cells in this order. A column added
// here has to be added in both, or the cells shift.
constexpr std::string_view kStoreHeaders =
    "title|handle|sku|barcode|option1Name|option1Value|price|variantsCount|TYPE|ORDER|id|COMMAND";
std::string store_product(std::string_view title, std::string_view handle, std::string_view count, std::string_view id,
                          std::string_view command = "") {
    // Leaves the variant columns blank, so a product row from here has no variant cells that could
    // be reported as misplaced. A blank count, id or command is passed as "".
    return join({title, handle, "", "", "", "", "", count, "PRODUCT", "", id, command});
}
std::string store_variant(std::string_view handle, std::string_view sku, std::string_view barcode, std::string_view size,
                          std::string_view order, std::string_view id, std::string_view command = "") {
    // The title is blank, the option is Size, the price is 5 and the count cell is blank as on an
    // exported variant row. The tests vary the codes, the size and the ids.
    return join({"", handle, sku, barcode, "Size", size, "5", "", "PRODUCT_VARIANT", order, id, command});
}
constexpr std::string_view kTee = "gid://shopify/Product/1", kCap = "gid://shopify/Product/2",
                           kMugId = "gid://shopify/Product/3", kV11 = "gid://shopify/ProductVariant/11",
                           kV12 = "gid://shopify/ProductVariant/12", kV21 = "gid://shopify/ProductVariant/21",
                           kV31 = "gid://shopify/ProductVariant/31";

// The store's current variants decide beside the file's count: a variant
// added since the export, a row of another product, a count of 0, a handle
// without an id, a new product with another's variant ids.
TEST(ProductPlan, TheStoresVariantsDecide) {
    // These three rows repeat what store() holds for tee, codes and sizes included. A case changes
    // one thing about them, and that change is what the message has to be about.
    const auto tee = store_product("Tee", "tee", "2", kTee);
    const auto v11 = store_variant("tee", "1E5", "0012345678905", "8.0", "1", kV11);
    const auto v12 = store_variant("tee", "00123", "", "8.5", "2", kV12);
    // Puts the label before the reason and the ending after it, so the cases contain just the
    // reason.
    const auto skipped = [](std::string_view label, std::string_view why) {
        return "product \"" + std::string(label) + "\": " + std::string(why) + "; product skipped";
    };
    // The advice shared by the two messages about a variant that the store gives to another
    // product.
    const std::string stands_under =
        " \u2014 a row of another product stands under it: keep each product's variant rows directly under it, or "
        "export again and make your edit again in the new file";
    // In the cases with an added variant the file agrees with itself, one row and a count of 1,
    // and just the store knows of another; it is named by its SKU or, without one, by "Size" and
    // "L". In the swapped sheet the counts of 2 and 1 agree too, but rows 4 and 6 name variants of
    // the other product. A product row without an id is matched by its handle: alone or with the
    // right variant ids it is planned, while rows without variant ids would replace both variants
    // and are refused.
    run_product_table(kStoreHeaders,
              {
                  // As exported.
                  {{tee, v11, v12}, 1, 0, 0, 0, 0, {}, {}, {0, 1, 2}},
                  // Variants added in the store since the export: one with a SKU, one without.
                  {{store_product("Tee", "tee", "1", kTee), v11}, 0, 0, 0, 0, 0,
                   {skipped("Tee", "the store has 1 variant the file does not list (SKU \"00123\") \u2014 added since "
                                   "the export? export again and make your edit again in the new file")}},
                  {{store_product("Mug", "mug", "1", kMugId), store_variant("mug", "M-1", "", "S", "1", kV31)}, 0, 0, 0, 0,
                   0,
                   {skipped("Mug", "the store has 1 variant the file does not list (Size \"L\") \u2014 added since "
                                   "the export? export again and make your edit again in the new file")}},
                  // Two products' rows swapped in a sheet without handles: the counts still agree.
                  {{tee, store_variant("", "1E5", "", "8.0", "1", kV11), store_variant("", "C-1", "", "M", "2", kV21),
                    store_product("Cap", "cap", "1", kCap), store_variant("", "00123", "", "8.5", "1", kV12)},
                   0, 0, 0, 0, 0,
                   {skipped("Tee", "variant row 4 names gid://shopify/ProductVariant/21, which the store gives to "
                                   "product \"cap\"" + stands_under),
                    skipped("Cap", "variant row 6 names gid://shopify/ProductVariant/12, which the store gives to "
                                   "product \"tee\"" + stands_under)}},
                  {{tee, v11, store_variant("tee", "X", "", "9", "2", "gid://shopify/ProductVariant/99")}, 0, 0, 0, 0, 0,
                   {skipped("Tee", "variant row 4 names gid://shopify/ProductVariant/99, which is not a variant of this "
                                   "product on the store (deleted since the export, or a variant of another product) "
                                   "\u2014 export again and make your edit again in the new file")}},
                  // A count of 0 with new rows only would replace every variant.
                  {{store_product("Tee", "tee", "0", kTee), store_variant("tee", "N-1", "", "S", "1", ""),
                    store_variant("tee", "N-2", "", "M", "2", "")},
                   0, 0, 0, 0, 0,
                   {skipped("Tee", "variantsCount \"0\" is not a count, so its variant rows cannot be checked, and "
                                   "productSet deletes every variant the file leaves out \u2014 export again with "
                                   "variants and make your edit again in the new file")}},
                  // A sheet without ids: the handle is the store's product.
                  {{store_product("Tee", "tee", "", "")}, 1, 0, 0, 0, 0, {}, {}, {0}},
                  {{store_product("Tee", "tee", "2", ""), store_variant("tee", "1E5", "", "8.0", "1", ""),
                    store_variant("tee", "00123", "", "8.5", "2", "")},
                   0, 0, 0, 0, 0,
                   {skipped("Tee", "the store has this product (its handle), but its variant rows carry no variant ids, "
                                   "so productSet would replace its 2 variants (SKU \"1E5\", SKU \"00123\") with new "
                                   "ones and lose their stock \u2014 keep the variant ids from an export, or export "
                                   "again and make your edit again in the new file")}},
                  {{store_product("Tee", "tee", "2", ""), v11, v12}, 1, 0, 0, 0, 0, {}, {}, {0, 1, 2}},
                  // A new product (its handle free) with another product's variant ids.
                  {{store_product("Hat", "hat", "", ""), store_variant("hat", "C-1", "", "M", "1", kV21)}, 0, 0, 0, 0, 0,
                   {skipped("Hat", "it is a new product, but variant ids of a product of the store stand on its variant "
                                   "row 3 \u2014 clear the variant ids on the rows of the new product")}},
              },
              store_handles(), &store());
    // Found by its handle, the product is identified by its id, and its
    // metafields go to it.
    auto args = product_args({"title|handle|metafields.custom.note|TYPE|ORDER|id|COMMAND", "Tee|tee|soft|PRODUCT|||"});
    // The handles come before the plan is made because they and the live products together tell
    // that the row, which has no id, is product 1.
    args.update(store_handles());
    args["productMetafieldDefs"] = json::Value::array({test::definition("custom.note", "single_line_text_field")});
    args["liveProducts"] = store();
    const auto plan = Planner().plan("build_import_plan", args);
    const auto upserts = lines(plan["upsert"]), metafields = lines(plan["metafields"]);
    ASSERT_EQ(upserts.size(), 1u) << json::write(plan);
    // Without the store's data a row with a handle is identified by that handle. Here the product
    // is known, so its id is used, and the handle remains as a plain field of the input.
    EXPECT_EQ(json::write(upserts[0]),
              R"({"identifier":{"id":"gid://shopify/Product/1"},"input":{"handle":"tee","title":"Tee"}})");
    ASSERT_EQ(metafields.size(), 1u);
    // The row itself has a blank id. The owner comes from the store, without which there would be
    // no id to attach the metafield to.
    EXPECT_EQ(metafields[0]["metafields"][0]["ownerId"], "gid://shopify/Product/1");
}

// A copied row that kept its id, and a handle edited with the id kept:
// productSet would go to one product and the metafields to another.
TEST(ProductPlan, AnIdAndAHandleOfDifferentProducts) {
    // The rows of the original. They stay the same throughout, so the cases differ in the PRODUCT
    // rows and in where the copy stands.
    const auto v11 = store_variant("tee", "1E5", "0012345678905", "8.0", "1", kV11);
    const auto v12 = store_variant("tee", "00123", "", "8.5", "2", kV12);
    // The copy has its own handle but still the id of tee, so its two names point to different
    // products.
    const auto copy = store_product("Tee copy", "tee-copy", "", kTee);
    // Says which row is the original. That can be told because the store gives the handle of the
    // id: the row that carries it is the original.
    const auto named = [](std::string_view rows, std::string_view original, std::string_view copies) {
        return "id \"gid://shopify/Product/1\" opens 2 products (PRODUCT " + std::string(rows) +
               ") \u2014 each product needs exactly one PRODUCT row, and " + std::string(original) +
               " is the original (its handle is the id's handle on the store), " + std::string(copies) +
               " the copy: clear the id on every row of the copy; these products are skipped";
    };
    // For a single row whose two names disagree. No second row is involved, so the message
    // compares the row with the store.
    const auto differ = [](std::string_view row, std::string_view handle) {
        return std::string(row) + ": the handle \"" + std::string(handle) +
               "\" and the id name different products (the id is the product with handle \"tee\") \u2014 keep the "
               "export's handle with its id, or clear the id on every row of the new product; product skipped";
    };
    // The original is found by its handle and not by its place: with the copy on top, row 3 is the
    // original and row 2 the copy. It is found even when its own id was cleared and the copy kept
    // it, a case in which the id stands on just one row. Without a second row the handle and the
    // id simply disagree. Product 77 is unknown to the store and its handle is free; the row is
    // refused and not turned into a new product.
    run_product_table(kStoreHeaders,
              {
                  {{store_product("Tee", "tee", "2", kTee), v11, v12, copy}, 0, 0, 0, 0, 0,
                   {named("rows 2, 5", "row 2", "row 5")}},
                  // "Clear the id on the copy" followed on the original instead.
                  {{store_product("Tee", "tee", "2", ""), v11, v12, copy}, 0, 0, 0, 0, 0,
                   {named("rows 2, 5", "row 2", "row 5")}},
                  {{copy, store_product("Tee", "tee", "2", kTee), v11, v12}, 0, 0, 0, 0, 0,
                   {named("rows 2, 3", "row 3", "row 2")}},
                  // The copy alone, and a handle edited on every row with the id kept.
                  {{copy}, 0, 0, 0, 0, 0, {differ("row 2", "tee-copy")}},
                  {{store_product("Tee", "tee-2", "2", kTee), store_variant("tee-2", "1E5", "", "8.0", "1", kV11),
                    store_variant("tee-2", "00123", "", "8.5", "2", kV12)},
                   0, 0, 0, 0, 0, {differ("row 2", "tee-2")}},
                  // An id the store does not know, its handle free: never created silently.
                  {{store_product("Hat", "hat", "", "gid://shopify/Product/77")}, 0, 0, 0, 0, 0,
                   {"product \"Hat\": its id is not on this store (deleted since the export, or a file of another "
                    "store?) \u2014 to create it again, clear its ids and set COMMAND to CREATE; product skipped"}},
              },
              store_handles(), &store());
    // Without the store, the copy is told as before.
    run_product_table(kStoreHeaders,
              {{{store_product("Tee", "tee", "2", kTee), v11, v12, copy}, 0, 0, 0, 0, 0,
                {"id \"gid://shopify/Product/1\" opens 2 products (PRODUCT rows 2, 5) \u2014 each product needs exactly "
                 "one PRODUCT row, and a copied row keeps the id of its original: clear the id on the copy; these "
                 "products are skipped"}}});
}

// What a spreadsheet's default re-save does to codes and option values is
// undone from the store; a real edit beside it is sent as written.
TEST(ProductPlan, NumberRewritesKeepTheStoresValues) {
    // The common end of the warning. It stands after the list of columns and rows, which is the
    // part that differs between the cases.
    const std::string rewrote =
        " \u2014 if you edited them so, choose to send them as your file has them; to keep such cells as they are, "
        "open the file with those columns as Text: in LibreOffice's Text "
        "Import dialog select the columns and set Column type to Text; in Excel use Data > From Text/CSV and change "
        "the columns' type to Text";
    struct Case {
        std::vector<std::string> rows;
        // The variants joined with bars, each as sku, barcode and option value, with "-" where the
        // plan sends none.
        const char* variants;  // sku, barcode and option value of each variant sent
        std::vector<std::string> warnings;
        // Set in the cases about cap, whose title is a number. It also tells the loop below which
        // product the case is about.
        const char* title = nullptr;
    };
    const auto tee = store_product("Tee", "tee", "2", kTee);
    // A cell is taken back to the store's value when both are the same number written differently:
    // 100000 and 1E5, 123 and 00123, 8 and 8.0, 1.1 and 1.10. The comma forms "8,5" and "1,00E+05"
    // count as well. "124", "8" for 8.5 and "8,4" are other numbers, so they are sent as written
    // and no warning is given. The warning lists the rows by column, with row 3 as the first
    // variant.
    const Case cases[] = {
        {{tee, store_variant("tee", "100000", "12345678905", "8", "1", kV11),
          store_variant("tee", "123", "", "8.5", "2", kV12)},
         "1E5 0012345678905 8.0|00123 - 8.5",
         {"cells a spreadsheet rewrote kept the store's values, where it rewrites numbers: sku (rows 3, 4), barcode (row 3), "
          "option1Value (row 3)" + rewrote}},
        {{tee, store_variant("tee", "1.00E+05", "12345678905", "8.0", "1", kV11),
          store_variant("tee", "00123", "", "8.5", "2", kV12)},
         "1E5 0012345678905 8.0|00123 - 8.5",
         {"cells a spreadsheet rewrote kept the store's values, where it rewrites numbers: sku (row 3), barcode (row 3)" + rewrote}},
        // Real edits: "8" for "8.5", "124" for "00123", a barcode of other digits.
        {{tee, store_variant("tee", "1E5", "12345678906", "8.0", "1", kV11),
          store_variant("tee", "124", "", "8", "2", kV12)},
         "1E5 12345678906 8.0|124 - 8",
         {}},
        // The product's title, beside its one variant.
        {{store_product("1.1", "cap", "1", kCap), store_variant("cap", "C-1", "", "M", "1", kV21)}, "C-1 - M",
         {"cells a spreadsheet rewrote kept the store's values, where it rewrites numbers: title (row 2)" + rewrote}, "1.10"},
        // A spreadsheet that writes a decimal comma: the comma forms are the store's values too.
        {{tee, store_variant("tee", "1,00E+05", "12345678905", "8", "1", kV11),
          store_variant("tee", "123", "", "8,5", "2", kV12)},
         "1E5 0012345678905 8.0|00123 - 8.5",
         {"cells a spreadsheet rewrote kept the store's values, where it rewrites numbers: sku (rows 3, 4), barcode (row 3), "
          "option1Value (rows 3, 4)" + rewrote}},
        {{store_product("1,1", "cap", "1", kCap), store_variant("cap", "C-1", "", "M", "1", kV21)}, "C-1 - M",
         {"cells a spreadsheet rewrote kept the store's values, where it rewrites numbers: title (row 2)" + rewrote}, "1.10"},
        // A real edit written with a comma is sent as written.
        {{tee, store_variant("tee", "1E5", "0012345678905", "8.0", "1", kV11),
          store_variant("tee", "00123", "", "8,4", "2", kV12)},
         "1E5 0012345678905 8.0|00123 - 8,4",
         {}},
    };
    for (const auto& c : cases) {
        auto args = product_args({kStoreHeaders});
        for (const auto& r : c.rows) args["rows"].push_back(test::cells(r));
        args.update(store_handles());
        args["liveProducts"] = store();
        const auto plan = Planner().plan("build_import_plan", args);
        // "1.00E+05" as a SKU would be refused if nothing were known of the store. Here it has
        // been put back to "1E5", so no message may remain.
        EXPECT_EQ(messages(plan), json::Value::array()) << c.rows[1];
        EXPECT_EQ(plan["guardWarnings"], json::Value(c.warnings)) << c.rows[1];
        const auto l = lines(plan["upsert"]);
        // The line is needed for all that follows, so a missing one ends the test here.
        ASSERT_EQ(l.size(), 1u) << json::write(plan);
        std::string got;
        for (const auto& v : l[0]["input"]["variants"]) {
            // A missing key is shown as "-". The second variant has no barcode, neither in the
            // file nor in the store, and this makes it visible that none was invented.
            got += (got.empty() ? "" : "|") + v.value("sku", std::string("-")) + " " +
                   v.value("barcode", std::string("-")) + " " + v["optionValues"][0].value("name", "");
        }
        EXPECT_EQ(got, c.variants) << c.rows[1];
        // The line names its product and the CSV rows of its group, for the result inspection.
        json::Value rows = json::Value::array();
        // Index 0 is row 2 of the sheet, since the header is row 1. The list covers the whole
        // group, the PRODUCT row included.
        for (std::size_t i = 0; i < c.rows.size(); ++i) rows.push_back(i + 2);
        // The target is the handle of the product, so it is cap in the title cases and tee in the
        // others.
        EXPECT_EQ(plan["upsert"]["lineSources"],
                  json::Value::array({{{"target", c.title ? "cap" : "tee"}, {"rows", rows}}}));
        // Just the title cases compare this field. It is the restored text "1.10", not the "1.1"
        // of the file.
        if (c.title) {
            EXPECT_EQ(l[0]["input"]["title"], c.title);
        }
    }
}

// With the HASH column a group whose every row matches its fingerprint is
// unchanged, its variant rows too: an old file's untouched product never
// writes its old values over the store's.
TEST(ProductPlan, UntouchedGroupsWithVariantRowsAreSkipped) {
    using download::row_fingerprint::row_fingerprint;
    // Builds a row together with its fingerprint. Without a hash argument the row is as exported;
    // with one it carries the fingerprint of other contents, which makes it an edited row.
    const auto r = [](std::vector<std::string> data, std::string_view type, std::string_view order, std::string_view id,
                      std::string_view command = "", std::optional<std::string> hash = std::nullopt) {
        // The fingerprint covers the data cells and then ORDER, so ORDER is added to a copy and
        // the cells themselves are written to the row without it.
        std::vector<std::string> input = data;
        input.emplace_back(order);
        std::string out;
        for (const auto& d : data) out += d + "|";
        // The hash is optional and not just a string, so that an empty hash could be given on
        // purpose and would not be replaced by a computed one.
        return out + std::string(type) + "|" + std::string(order) + "|" + std::string(id) + "|" +
               (hash ? *hash : row_fingerprint(input)) + "|" + std::string(command);
    };
    // All three rows carry their own matching hash, so together they form a group nobody has
    // touched.
    const auto p = r({"Tee", "tee", "", "2"}, "PRODUCT", "", std::string(kTee));
    const auto v1 = r({"Tee", "tee", "S-1", ""}, "PRODUCT_VARIANT", "1", std::string(kV11));
    const auto v2 = r({"Tee", "tee", "S-2", ""}, "PRODUCT_VARIANT", "2", std::string(kV12));
    // The row as the export wrote it, then with one cell edited.
    const auto edited = r({"Tee", "tee", "S-2", ""}, "PRODUCT_VARIANT", "2", std::string(kV12), "",
                          row_fingerprint({"Tee", "tee", "S-9", "", "2"}));
    // The unchanged count is 1 for a group of three rows: it counts groups. One row that does not
    // match brings the whole group back, the untouched rows too, because productSet needs every
    // variant that is to stay. A DELETE is acted on even though its hash matches, and its row is
    // not among the acted ones. A new row without a hash has the same effect as an edit.
    run_product_table("title|handle|sku|variantsCount|TYPE|ORDER|id|HASH|COMMAND",
              {
                  {{p, v1, v2}, 0, 0, 0, 0, 1},
                  {{p, v1, edited}, 1, 0, 0, 0, 0, {}, {}, {0, 1, 2}},
                  {{p, v1, r({"Tee", "tee", "S-2", ""}, "PRODUCT_VARIANT", "2", std::string(kV12), "DELETE")}, 1, 0, 0,
                   0, 0, {}, {}, {0, 1}},
                  {{p, v1, v2, "Tee|tee|S-3||PRODUCT_VARIANT|3|||"}, 1, 0, 0, 0, 0, {}, {}, {0, 1, 2, 3}},
              });
}

// Rows and texts a merchant meets: cells edited where they are not read, a
// DELETE row sorted away, invisible characters named in words.
TEST(ProductPlan, WhatIsNotReadIsTold) {
    // Tee as exported, with vendor Acme and a count of 2. The cases change a cell on this row or
    // on the variant rows and look at which change is told.
    const std::string p = "Tee|Acme||2|PRODUCT||" + std::string(kTee) + "|";
    // The vendor is a product cell that the variant rows repeat, and the price is a variant cell.
    // Each can be set by itself to put an edit on the wrong row.
    const auto v = [](std::string_view vendor, std::string_view price, int n) {
        return "Tee|" + std::string(vendor) + "|" + std::string(price) + "||PRODUCT_VARIANT|" + std::to_string(n) +
               "|gid://shopify/ProductVariant/1" + std::to_string(n) + "|";
    };
    // The advice that ends both forms of the warning, for product cells on a variant row and for
    // variant cells on a PRODUCT row.
    const std::string tail = " \u2014 edit a product's cells on its PRODUCT row, and a variant's cells on its variant row";
    // An edit on a variant row shows in that it differs from the PRODUCT row and from the other
    // variant: "Acme Co" in row 3. When the variant rows agree and the PRODUCT row differs, the
    // edit was made in the right place and nothing is told. A blank vendor on a variant row is no
    // edit either. In the last case the DELETE stands in row 2, above the product, so it neither
    // counts for Tee, which has 1 of 2 rows, nor finds a product to delete from.
    run_product_table("title|vendor|price|variantsCount|TYPE|ORDER|id|COMMAND",
              {
                  {{p, v("Acme", "5", 1), v("Acme", "6", 2)}, 1, 0, 0, 0, 0, {}, {}, {0, 1, 2}},
                  {{p, v("Acme Co", "5", 1), v("Acme", "6", 2)}, 1, 0, 0, 0, 0, {},
                   {"cells on rows that do not carry them were not applied: product cells on variant row 3" + tail},
                   {0, 1, 2}},
                  // The vendor edited on the PRODUCT row: the variant rows keep the export's copy, no edit.
                  {{"Tee|Acme Co||2|PRODUCT||" + std::string(kTee) + "|", v("Acme", "5", 1), v("Acme", "6", 2)}, 1, 0, 0,
                   0, 0, {}, {}, {0, 1, 2}},
                  {{"Tee|Acme|9|2|PRODUCT||" + std::string(kTee) + "|", v("", "5", 1), v("Acme", "6", 2)}, 1, 0, 0, 0,
                   0, {},
                   {"cells on rows that do not carry them were not applied: variant cells on PRODUCT row 2" + tail},
                   {0, 1, 2}},
                  // The DELETE row went above every product: marking it again would not help.
                  {{"||||PRODUCT_VARIANT||gid://shopify/ProductVariant/12|DELETE", p, v("Acme", "5", 1)}, 0, 0, 0, 0, 0,
                   {"product \"Tee\": the file has rows for 1 of its 2 variants (variantsCount 2) \u2014 productSet "
                    "would delete the variant without a row: keep every variant row directly under its product, the "
                    "rows marked DELETE too, or export again and make your edit again in the new file; product skipped"},
                   {"variant gid://shopify/ProductVariant/12 has no parent PRODUCT row and could not be resolved to a "
                    "product (deleted, or a different store); skipped."}},
              });
    // The mark is part of the handle and is not trimmed away, so both rows have the same handle
    // and are refused. The message writes the mark out in words, as otherwise the merchant would
    // see a plain "a" and look for the fault in vain.
    run_product_table("title|handle|TYPE|ORDER|id|COMMAND",
              {{{"A|\ufeffa|PRODUCT|||CREATE", "B|\ufeffa|PRODUCT|||CREATE"}, 0, 0, 0, 0, 0,
                {"handle \"[byte-order mark]a\" opens 2 products (PRODUCT rows 2, 3) \u2014 each product needs exactly "
                 "one PRODUCT row with its variant rows under it; these products are skipped"}}});
}

}  // namespace
}  // namespace quillnest
