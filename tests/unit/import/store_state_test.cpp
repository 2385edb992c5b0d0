// The product planner against the store's current state: a file the export
// wrote of a small store, the store changed since, the file edited, and
// what the plan sends of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "planner.hpp"
#include "product_store.hpp"

namespace quillnest {
namespace {

using Rows = test::Rows;
using Store = test::ProductStore;
using test::col;
using test::drop_column;

// One option name and value pair is enough because each product of the store has a single option.
// Tests drop columns from this set or insert one to see how the plan copes.
const std::vector<std::string> kStateData = {"handle", "option1Name", "option1Value", "title", "vendor", "sku",
                                        "barcode", "price", "variantsCount"};

// The file the export writes of the store, with row hashes; without
// variants only the PRODUCT rows.
Rows exported_rows(const Store& store, bool with_variants = true) {
    return test::product_export(store, kStateData, with_variants);
}

// Gives the first match from the top, so TYPE "PRODUCT" means the shirt's PRODUCT row. The search
// starts at the header, so the value must differ from the column's own name. Inserting or erasing
// rows makes the reference invalid.
std::vector<std::string>& row_of(Rows& f, std::string_view column, std::string_view value) {
    const std::size_t c = col(f, column);
    for (auto& r : f)
        if (r[c] == value) return r;
    throw std::runtime_error("no row with " + std::string(column) + " " + std::string(value));
}

// Plans the file against the store as it is at this call, so changes made after the export show up
// as differences between the two. with_variants must match the way the file was exported.
json::Value plan_of(const Rows& file, const Store& store, json::Value extra = json::Value::object(),
                    bool with_variants = true) {
    test::Planner p;
    json::Value args = test::product_args({"x"});
    args["headers"] = file[0];
    // The header travels apart from the rows, yet messages count it as row 1: rows[0] here is row
    // 2 in the expected texts.
    args["rows"] = Rows(file.begin() + 1, file.end());
    args["liveProducts"] = store.live(with_variants);
    // Merged last, so a test's extra arguments win over the ones set above.
    args.update(extra);
    return p.plan("build_import_plan", args);
}

// The upsert line's input of one product, by the identifier's id or handle.
json::Value input_of(const json::Value& plan, std::string_view key) {
    // The key to use depends on how the planner identified the product: by id where the HASH ties
    // the row to the export, by handle in the tests that drop a hashed column or HASH itself. A
    // product that was not sent gives null, so a comparison fails instead of throwing.
    for (const auto& line : test::lines(plan["upsert"]))
        if (line["identifier"].value("id", "") == key || line["identifier"].value("handle", "") == key)
            return line["input"];
    return nullptr;
}

// The pair is option name, then value, while in the result "name" holds the value: {"Size", "M"}
// becomes {"name": "M", "optionName": "Size"}.
json::Value options(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    json::Value out = json::Value::array();
    for (const auto& [name, value] : pairs) out.push_back({{"name", value}, {"optionName", name}});
    return out;
}

// The shirt's variants as an old file's untouched rows send them: by id,
// with the store's options and places.
json::Value untouched_variant(std::string_view id, std::string_view size, int position) {
    // No price, SKU or barcode is listed, so comparing with this shows that none of them was sent.
    // The temporary string behind c_str() lives until the end of the return expression, which
    // outlasts the options() call that reads it.
    return {{"id", "gid://shopify/ProductVariant/" + std::string(id)},
            {"optionValues", options({{"Size", std::string(size).c_str()}})},
            {"position", position}};
}

// The merchant edits the price of size M while the store changes the PRODUCT row or the rows of S
// and L, so no row has both. The edit must go out and the store's own changes must survive it.
TEST(StoreState, UntouchedRowsKeepWhatTheStoreChanged) {
    struct Case {
        const char* name;
        // Runs after the export and before the plan, so the file still holds the old values.
        std::function<void(Store&)> change;
        // The sizes the store then has.
        std::vector<const char*> sizes = {"S", "M", "L"};
    };
    const std::vector<Case> cases = {
        {"nothing", [](Store&) {}},
        {"the title", [](Store& s) { s.product("shirt")["title"] = "Shirt Pro"; }},
        {"an option value", [](Store& s) { s.variant_of("RS-L")["selectedOptions"][0]["value"] = "Large"; },
         {"S", "M", "Large"}},
        {"a SKU", [](Store& s) { s.variant_of("RS-S")["sku"] = "RS-S2"; }},
        {"a price", [](Store& s) { s.variant_of("RS-L")["price"] = "17.77"; }},
        {"the handle", [](Store& s) { s.product("shirt")["handle"] = "shirt-2"; }},
        {"all of them at once",
         [](Store& s) {
             // The title has to be changed before the handle: product() looks for the current
             // handle, and "shirt" is no longer found once it is "shirt-2".
             s.product("shirt")["title"] = "Shirt Pro";
             s.product("shirt")["handle"] = "shirt-2";
             s.variant_of("RS-L")["selectedOptions"][0]["value"] = "Large";
             s.variant_of("RS-S")["sku"] = "RS-S2";
             s.variant_of("RS-L")["price"] = "17.77";
         },
         {"S", "M", "Large"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store store = Store::standard();
        Rows file = exported_rows(store);
        // Without one edit the shirt would be skipped as unchanged and there would be no input to
        // compare. The price goes from 19.90 to 22.00.
        row_of(file, "sku", "RS-M")[col(file, "price")] = "22.00";
        c.change(store);
        const json::Value plan = plan_of(file, store);
        EXPECT_EQ(test::product_messages(plan), json::Value::array());
        EXPECT_EQ(plan["upsertProductCount"], 1);
        EXPECT_EQ(plan["skippedUnchangedRows"], 1);  // the mug
        // Size M is an untouched variant plus its edited price. S and L carry no price, so in the
        // price case the store's 17.77 is not overwritten by the file's 21.00.
        json::Value second = untouched_variant("12", "M", 2);
        second["price"] = "22.00";
        // The whole input is compared, so an extra key such as a stale title or handle fails the
        // test. All three variants are listed because productSet replaces a product's variants
        // with the ones it is sent.
        const json::Value want{
            {"productOptions",
             {{{"name", "Size"},
               {"position", 1},
               {"values", {{{"name", c.sizes[0]}}, {{"name", c.sizes[1]}}, {{"name", c.sizes[2]}}}}}}},
            {"variants", {untouched_variant("11", c.sizes[0], 1), second, untouched_variant("13", c.sizes[2], 3)}}};
        EXPECT_EQ(input_of(plan, "gid://shopify/Product/1"), want) << json::write(plan);
        const json::Value notice = std::string(
            "1 product changed in the store since the export keeps the store's values on the rows you did not edit");
        // The case name doubles as a switch: "nothing" expects no notice, so renaming that case
        // would break the check.
        const bool changed = std::string_view(c.name) != "nothing";
        EXPECT_EQ(plan["guardWarnings"], changed ? json::Value::array({notice}) : json::Value::array())
            << json::write(plan["guardWarnings"]);
    }
}

// Conflicts are judged by row, not by cell: a store change anywhere on an edited row refuses the
// product, even in another column, while a change on a different row does not.
TEST(StoreState, AnEditedRowTheStoreAlsoChangedHoldsItsProductBack) {
    const std::string tail = ") and in your file \u2014 export again and make your edit again in the new file; product skipped";
    struct Case {
        const char* name;
        std::function<void(Store&)> change;
        std::function<void(Rows&)> edit;
        // An empty refusal means the product is sent; sent is then what remains of its input
        // without variants and options.
        std::string refusal;  // none: only the edit is sent
        json::Value sent = nullptr;
    };
    // Shared by the first two cases, which differ in what the store changed on the same row: its
    // SKU or the price itself. The refusal names the store's changed column in each.
    const auto price_of_m = [](Rows& f) { row_of(f, "sku", "RS-M")[col(f, "price")] = "22.00"; };
    const std::vector<Case> cases = {
        {"another cell of the edited row", [](Store& s) { s.variant_of("RS-M")["sku"] = "RS-M2"; }, price_of_m,
         "product \"shirt\" changed in the store since the export (sku" + tail},
        {"the edited cell itself", [](Store& s) { s.variant_of("RS-M")["price"] = "17.77"; }, price_of_m,
         "product \"shirt\" changed in the store since the export (price" + tail},
        {"a cell of the PRODUCT row beside the merchant's", [](Store& s) { s.product("shirt")["title"] = "Shirt Pro"; },
         [](Rows& f) { row_of(f, "TYPE", "PRODUCT")[col(f, "vendor")] = "Northwind"; },
         "product \"shirt\" changed in the store since the export (title" + tail},
        {"a cell of another row", [](Store& s) { s.variant_of("RS-S")["sku"] = "RS-S2"; },
         [](Rows& f) { row_of(f, "TYPE", "PRODUCT")[col(f, "vendor")] = "Northwind"; }, "",
         json::Value{{"vendor", "Northwind"}}},
        {"nothing", [](Store&) {}, [](Rows& f) { row_of(f, "TYPE", "PRODUCT")[col(f, "title")] = "Shirt XL"; }, "",
         json::Value{{"title", "Shirt XL"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store store = Store::standard();
        // The export has to come before both the edit and the change. Those two work on separate
        // copies, the file and the store, so their own order makes no difference.
        Rows file = exported_rows(store);
        c.edit(file);
        c.change(store);
        const json::Value plan = plan_of(file, store);
        if (!c.refusal.empty()) {
            EXPECT_EQ(plan["refusals"], json::Value::array({c.refusal}));
            EXPECT_EQ(plan["refusedProductCount"], 1);
            // The refused shirt was the one edited product and the mug is unchanged, so there is
            // nothing left to write.
            EXPECT_TRUE(plan["upsert"].is_null());
            continue;
        }
        EXPECT_EQ(test::product_messages(plan), json::Value::array());
        json::Value input = input_of(plan, "gid://shopify/Product/1");
        ASSERT_TRUE(input.is_object()) << json::write(plan);
        // The variants go along untouched; of the product only the edit.
        input.erase("variants");
        // With these two gone, equality proves that only the edited cell was sent: {"vendor":
        // "Northwind"} and not the title beside it.
        input.erase("productOptions");
        EXPECT_EQ(input, c.sent);
    }
}

// When the file's id is unknown to the store, the handle decides. A free handle is refused unless
// COMMAND says CREATE; a taken one leads to the product that has it, provided the variant rows fit
// that product.
TEST(StoreState, AnIdTheStoreLacksIsNeverCreatedSilently) {
    const std::string gone =
        "product \"Gone Shirt\": its id is not on this store (deleted since the export, or a file of another store?) "
        "\u2014 to create it again, clear its ids and set COMMAND to CREATE; product skipped";
    const std::string h = "title|handle|sku|option1Name|option1Value|variantsCount|TYPE|ORDER|id|COMMAND";
    // Product 99 is not in the store, which holds 1 and 2. For ("free", "") the row reads title
    // "Gone Shirt", handle "free", three blank cells, count 1, TYPE PRODUCT, blank ORDER, the id
    // and a blank COMMAND.
    const auto product = [](std::string_view handle, std::string_view command, std::string_view count = "1") {
        return "Gone Shirt|" + std::string(handle) + "||||" + std::string(count) + "|PRODUCT||gid://shopify/Product/99|" +
               std::string(command);
    };
    // The two variant rows differ in the id alone: 91 is unknown to the store, 11 is the store's
    // size S. SKU and option value match the store in both, so the id decides the outcome.
    const std::string v91 = "||RS-S|Size|S||PRODUCT_VARIANT|1|gid://shopify/ProductVariant/91|";
    const std::string v11 = "||RS-S|Size|S||PRODUCT_VARIANT|1|gid://shopify/ProductVariant/11|";
    // The handle lookup's answer as pairs: "free" belongs to no product, "shirt" to product 1. It
    // is parsed from text because a braced list of pairs that begin with a string becomes an
    // object, as in the store's products.
    const json::Value handles{{"handleProducts", *json::parse(R"([["free",null],["shirt","gid://shopify/Product/1"]])")}};
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        int upsert;
        std::string refusal;
    };
    // Variant messages say row 3 since the header is row 1 and the product row 2. In the last case
    // the file lists variant 11 of the store's three, which leaves RS-M and RS-L as the 2 missing
    // ones.
    const std::vector<Case> cases = {
        {"a free handle, COMMAND blank", {product("free", "")}, 0, gone},
        {"a free handle, with variant rows", {product("free", ""), v91}, 0, gone},
        {"a free handle, CREATE", {product("free", "CREATE")}, 1, ""},
        {"a free handle, CREATE with the old variant ids",
         {product("free", "CREATE"), v91},
         0,
         "product \"Gone Shirt\": it is a new product, but variant ids of a product of the store stand on its variant "
         "row 3 \u2014 clear the variant ids on the rows of the new product; product skipped"},
        {"a taken handle: that product", {product("shirt", "")}, 1, ""},
        {"a taken handle, rows of the old product's variants",
         {product("shirt", ""), v91},
         0,
         "product \"Gone Shirt\": variant row 3 names gid://shopify/ProductVariant/91, which is not a variant of this "
         "product on the store (deleted since the export, or a variant of another product) \u2014 export again and make "
         "your edit again in the new file; product skipped"},
        {"a taken handle, the store's variant ids, one variant missing",
         {product("shirt", ""), v11},
         0,
         "product \"Gone Shirt\": the store has 2 variants the file does not list (SKU \"RS-M\", SKU \"RS-L\") "
         "\u2014 added since the export? export again and make your edit again in the new file; product skipped"},
    };
    // One store serves all cases because planning takes it as const and no case changes it.
    const Store store = Store::standard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rows file = {test::cells(h)};
        for (const auto& r : c.rows) file.push_back(test::cells(r));
        const json::Value plan = plan_of(file, store, handles);
        EXPECT_EQ(plan["upsertProductCount"], c.upsert) << json::write(plan);
        EXPECT_EQ(plan["refusals"], c.refusal.empty() ? json::Value::array() : json::Value::array({c.refusal}));
    }
    // The product of the taken handle is the one written.
    Rows file = {test::cells(h), test::cells(product("shirt", ""))};
    const auto lines = test::lines(plan_of(file, store, handles)["upsert"]);
    ASSERT_EQ(lines.size(), 1u);
    // The identifier holds the id found through the handle, product 1, and not the file's 99.
    EXPECT_EQ(lines[0]["identifier"], (json::Value{{"id", "gid://shopify/Product/1"}}));
}

// With no option cells in the file, the option names and values have to come from the live store.
// Leaving them out would lose them, since the variants are sent as a full set.
TEST(StoreState, AFileWithoutOptionColumnsKeepsTheStoresOptions) {
    Store store = Store::standard();
    Rows file = exported_rows(store);
    for (const char* c : {"option1Name", "option1Value"}) drop_column(file, c);
    // Edited after the columns are dropped; col() searches the header again on each call, so the
    // index follows the shift. Both products get an edit so that both appear in the upsert.
    row_of(file, "sku", "RS-M")[col(file, "price")] = "22.00";
    row_of(file, "sku", "M-1")[col(file, "price")] = "9.75";
    const json::Value plan = plan_of(file, store);
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    ASSERT_EQ(plan["upsertProductCount"], 2) << json::write(plan);
    // Without its option columns the HASH no longer ties to the file's rows.
    ASSERT_EQ(plan["guardWarnings"].size(), 1u) << json::write(plan["guardWarnings"]);
    EXPECT_TRUE(plan["guardWarnings"][0].get<std::string>().starts_with("the HASH cells do not match the file's columns"));
    const auto lines = test::lines(plan["upsert"]);
    const json::Value& shirt = lines[0]["input"];
    EXPECT_EQ(shirt["productOptions"][0]["values"], (json::Value{{{"name", "S"}}, {{"name", "M"}}, {{"name", "L"}}}));
    EXPECT_EQ(shirt["variants"][1]["optionValues"], options({{"Size", "M"}}));
    EXPECT_EQ(shirt["variants"][1]["price"], "22.00");
    const json::Value& mug = lines[1]["input"];
    EXPECT_EQ(mug["productOptions"], (json::Value{{{"name", "Title"}, {"position", 1}, {"values", {{{"name", "Default Title"}}}}}}));
    EXPECT_EQ(mug["variants"][0]["optionValues"], options({{"Title", "Default Title"}}));
    EXPECT_EQ(mug["variants"][0]["price"], "9.75");
}

// variantsCount is one way to notice lost variant rows. Without it the planner still compares the
// file's variants with the live ones, so a complete file passes and one with a missing row is
// refused.
TEST(StoreState, AFileWithoutVariantsCountIsCheckedAgainstTheStoresVariants) {
    Store store = Store::standard();
    Rows file = exported_rows(store);
    drop_column(file, "variantsCount");
    row_of(file, "sku", "RS-M")[col(file, "price")] = "22.00";
    json::Value plan = plan_of(file, store);
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    // Without the column the HASH ties to no row: the shirt goes by its handle.
    EXPECT_EQ(input_of(plan, "shirt")["variants"][1]["price"], "22.00");
    // A row lost: the store's variant without a row holds the product back.
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(&row_of(file, "sku", "RS-L") - file.data()));
    // The edit of RS-M is still in the file, but the refusal covers the whole product, so that
    // price is held back too.
    plan = plan_of(file, store);
    EXPECT_EQ(plan["refusals"],
              json::Value::array({"product \"shirt\": the store has 1 variant the file does not list (SKU \"RS-L\") "
                                  "\u2014 added since the export? export again and make your edit again in the new "
                                  "file; product skipped"}));
}

// The HASH cells were made without the added column. A row that leaves it blank must still count
// as unchanged, and a filled one must send the new cell and nothing else of the product.
TEST(StoreState, AnAddedColumnTouchesOnlyTheRowsItIsFilledOn) {
    Store store = Store::standard();
    Rows file = exported_rows(store);
    // A category column added after the title, filled for the mug alone.
    const auto at = static_cast<std::ptrdiff_t>(col(file, "title") + 1);
    // Inserted into the header too, so that the cells of each row stay under their names; the
    // header cell gets its text on the next line.
    for (auto& r : file) r.insert(r.begin() + at, "");
    file[0][static_cast<std::size_t>(at)] = "category";
    // The file names the category by its full path. The categoryLabels passed below turn that path
    // into the gid expected in the input.
    row_of(file, "handle", "mug")[static_cast<std::size_t>(at)] = "Kitchen > Mugs";
    const json::Value plan =
        plan_of(file, store,
                {{"categoryLabels", {{{"fullName", "Kitchen > Mugs"}, {"gid", "gid://shopify/TaxonomyCategory/k-1"}}}}});
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    // This is the shirt, whose category cells are all blank.
    EXPECT_EQ(plan["skippedUnchangedRows"], 1);
    EXPECT_EQ(plan["upsertProductCount"], 1);
    const json::Value mug = input_of(plan, "gid://shopify/Product/2");
    EXPECT_EQ(mug["category"], "gid://shopify/TaxonomyCategory/k-1");
    // The title was not edited, so it must not be sent; otherwise a later rename in the store
    // would be undone.
    EXPECT_FALSE(mug.contains("title"));
    EXPECT_EQ(mug["variants"], (json::Value{{{"id", "gid://shopify/ProductVariant/21"},
                                            {"optionValues", options({{"Title", "Default Title"}})},
                                            {"position", 1}}}));
}

// Where a price may be edited depends on the row. On a variant row it is sent; on a PRODUCT row it
// is reported and left out, but only when the merchant changed it, not when the export wrote it
// there.
TEST(StoreState, OnlyTheMerchantsCellsAreToldAsNotApplied) {
    Store store = Store::standard();
    // The cheapest variant's price edited on its own row.
    Rows file = exported_rows(store);
    // S and M share the lowest price, 19.90. Lowering S to 18.00 moves the product's minimum, and
    // that must not be taken for an edit of the PRODUCT row.
    row_of(file, "sku", "RS-S")[col(file, "price")] = "18.00";
    json::Value plan = plan_of(file, store);
    EXPECT_EQ(plan["guardWarnings"], json::Value::array()) << json::write(plan);
    EXPECT_EQ(input_of(plan, "gid://shopify/Product/1")["variants"][0]["price"], "18.00");
    // The PRODUCT row's price edited: told, not sent.
    file = exported_rows(store);
    // This starts from a new export, so the 18.00 from above is gone and the PRODUCT row's price
    // is the one edit.
    row_of(file, "TYPE", "PRODUCT")[col(file, "price")] = "15.00";
    plan = plan_of(file, store);
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"cells on rows that do not carry them were not applied: variant cells on PRODUCT row "
                                  "2 \u2014 edit a product's cells on its PRODUCT row, and a variant's cells on its "
                                  "variant row"}));
    // Nothing is written, so no upsert is counted or sent.
    EXPECT_EQ(plan["upsertProductCount"], 0) << json::write(plan);
    EXPECT_TRUE(plan["upsert"].is_null()) << json::write(plan);
    // An export without variants writes each product's lowest price on its
    // row: with only the title edited that price is the store's, not an edit.
    file = exported_rows(store, false);
    row_of(file, "handle", "shirt")[col(file, "title")] = "Shirt 2";
    // The last argument makes the live answer leave out variants as well, in step with the file.
    plan = plan_of(file, store, json::Value::object(), false);
    EXPECT_EQ(plan["guardWarnings"], json::Value::array()) << json::write(plan);
    EXPECT_EQ(input_of(plan, "gid://shopify/Product/1")["title"], "Shirt 2");
    // Sending a variants key here would replace the product's variants, which the file does not
    // show.
    EXPECT_FALSE(input_of(plan, "gid://shopify/Product/1").contains("variants"));
    // Its price edited there: told, not sent.
    row_of(file, "handle", "mug")[col(file, "price")] = "8.00";
    plan = plan_of(file, store, json::Value::object(), false);
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"variant cells of 1 existing product without variant rows were not applied "
                                  "(\"mug\"): productSet would replace its variants. Export with variants to edit "
                                  "variants."}))
        << json::write(plan);
}

// A cell that differs from the export only as a spreadsheet would rewrite it must count as
// unedited. If it did not, saving the file would send barcode "123" over the store's "00123".
TEST(StoreState, ASpreadsheetsRewritesOnUntouchedRowsReadAsTheExportsText) {
    Store store = Store::standard();
    Rows file = exported_rows(store);
    // LibreOffice's defaults: trailing zeros and leading zeros go.
    for (auto& r : file) {
        // Taken by reference so that the assignments change the file. The loop also passes over
        // the header, whose text matches none of the values.
        std::string& price = r[col(file, "price")];
        if (price == "19.90") price = "19.9";
        if (price == "21.00") price = "21";
        if (price == "9.50") price = "9.5";
        std::string& barcode = r[col(file, "barcode")];
        if (barcode == "00123") barcode = "123";
    }
    json::Value plan = plan_of(file, store);
    EXPECT_TRUE(plan["upsert"].is_null()) << json::write(plan);
    // Counts the two products, not their rows: the shirt alone has four.
    EXPECT_EQ(plan["skippedUnchangedRows"], 2);
    // One edit beside them: only it is sent, and the rewrite is said.
    row_of(file, "sku", "RS-M")[col(file, "price")] = "22.00";
    plan = plan_of(file, store);
    EXPECT_EQ(test::product_messages(plan), json::Value::array());
    const json::Value shirt = input_of(plan, "gid://shopify/Product/1");
    // The row with the rewritten barcode and price goes along by id, options and position, so the
    // store's "00123" and "19.90" stay.
    EXPECT_EQ(shirt["variants"][0], untouched_variant("11", "S", 1));
    EXPECT_EQ(shirt["variants"][1]["price"], "22.00");
    ASSERT_EQ(plan["guardWarnings"].size(), 1u);
    // Row 3 is size S: header, PRODUCT row, then the first variant. Just the start of the text is
    // compared, so what follows it is left open.
    EXPECT_TRUE(plan["guardWarnings"][0].get<std::string>().starts_with(
        "cells a spreadsheet rewrote kept the store's values, where it rewrites numbers: barcode (row 3)"))
        << plan["guardWarnings"][0];
}

// A truth word a spreadsheet wrote in capitals is kept like a rewritten
// number, and named apart with what the spreadsheet did.
TEST(StoreState, EachKeptRewriteIsNamedWithWhatTheSpreadsheetDid) {
    Store store = Store::standard();
    // Set before the export, so file and store agree on "false" and the capitals written below are
    // the only difference. Size L stands on row 5.
    store.variant_of("RS-L")["sku"] = "false";
    Rows file = exported_rows(store);
    for (auto& r : file) {
        if (r[col(file, "barcode")] == "00123") r[col(file, "barcode")] = "123";
        if (r[col(file, "sku")] == "false") r[col(file, "sku")] = "FALSE";
    }
    json::Value plan = plan_of(file, store);
    // Neither rewrite counts as an edit, so there is nothing to send until the price below is
    // changed.
    EXPECT_TRUE(plan["upsert"].is_null()) << json::write(plan);
    row_of(file, "sku", "RS-M")[col(file, "price")] = "22.00";
    plan = plan_of(file, store);
    EXPECT_EQ(test::product_messages(plan), json::Value::array());
    const json::Value shirt = input_of(plan, "gid://shopify/Product/1");
    EXPECT_EQ(shirt["variants"][1]["price"], "22.00");
    ASSERT_EQ(plan["guardWarnings"].size(), 1u) << json::write(plan);
    // The dash after "sku (row 5)" closes the list, so this also checks that no further cell is
    // named.
    EXPECT_TRUE(plan["guardWarnings"][0].get<std::string>().starts_with(
        "cells a spreadsheet rewrote kept the store's values, where it rewrites numbers: barcode (row 3); where it "
        "writes true and false in capitals: sku (row 5) \u2014 "))
        << plan["guardWarnings"][0];
    // Sent as the file has them when the merchant says so, named alike.
    plan = plan_of(file, store, {{"sendRewritten", true}});
    // sendRewritten turns the default around: the 2 cells are the barcode "123" and the SKU
    // "FALSE", now sent in place of the store's "00123" and "false".
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"2 cells that a spreadsheet could have rewritten will be sent as your file has them, "
                                  "where it rewrites numbers: barcode (row 3); where it writes true and false in "
                                  "capitals: sku (row 5)"}))
        << json::write(plan);
}

// A handle a spreadsheet rewrote as a number stays the store's, told from
// the export or not; an edited one names the store's current handle.
TEST(StoreState, AHandleAsASpreadsheetRewroteItStaysTheStores) {
    Store store = Store::standard();
    // Changed before the export, so the file starts with "007" and the "7" written below is the
    // spreadsheet's doing alone.
    store.product("shirt")["handle"] = "007";
    Rows file = exported_rows(store);
    for (auto& r : file)
        if (r[col(file, "handle")] == "007") r[col(file, "handle")] = "7";
    EXPECT_TRUE(plan_of(file, store)["upsert"].is_null());
    // Without the HASH column nothing tells the row untouched: the title is sent to the store's handle.
    drop_column(file, "HASH");
    row_of(file, "TYPE", "PRODUCT")[col(file, "title")] = "Shirt XL";
    json::Value plan = plan_of(file, store);
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    // Found under the store's "007" although the file says "7". The input's handle is checked as
    // well, because sending "7" would rename the product.
    json::Value shirt = input_of(plan, "007");
    EXPECT_EQ(shirt["handle"], "007");
    EXPECT_EQ(shirt["title"], "Shirt XL");
    // A handle edited beside its id (on every row) is refused, with the store's handle named.
    for (auto& r : file)
        if (r[col(file, "handle")] == "7") r[col(file, "handle")] = "shirt-xl";
    plan = plan_of(file, store);
    // "shirt-xl" is no number rewrite of "007", so handle and id now disagree and the planner does
    // not guess which one is meant. The handle in the message comes from the store.
    EXPECT_EQ(plan["refusals"],
              json::Value::array({"row 2: the handle \"shirt-xl\" and the id name different products (the id is the "
                                  "product with handle \"007\") \u2014 keep the export's handle with its id, or clear "
                                  "the id on every row of the new product; product skipped"}));
}

// Two ways to fail are counted separately: a refusal holds back whole products, while a coercion
// error drops one cell and lets the rest of its product through.
TEST(StoreState, ProductsHeldBackAreCountedApartFromCellCoercions) {
    test::Planner p;
    // Calls the planner directly because these are new products that need no live store. The rows
    // are 2 and 3 with the same handle, 4 with the text "lots" as its rating, and 5 without a
    // title.
    auto args = test::product_args({
        "title|handle|metafields.custom.rating|TYPE|ORDER|id|COMMAND",
        "A|a||PRODUCT|||CREATE",
        "A again|a||PRODUCT|||CREATE",
        "B|b|lots|PRODUCT|||CREATE",
        "|c||PRODUCT|||CREATE",
    });
    // The definition makes the rating an integer, which is why "lots" cannot be converted.
    args["productMetafieldDefs"] = json::Value::array({test::definition("custom.rating", "number_integer")});
    const json::Value plan = p.plan("build_import_plan", args);
    // The repeated handle holds back two products, the untitled one a third.
    EXPECT_EQ(plan["refusedProductCount"], 3);
    // Two messages for three products: the repeated handle is told once for both of its rows.
    ASSERT_EQ(plan["refusals"].size(), 2u) << json::write(plan);
    EXPECT_TRUE(plan["refusals"][0].get<std::string>().starts_with("handle \"a\" opens 2 products"));
    EXPECT_TRUE(plan["refusals"][1].get<std::string>().starts_with("CREATE (productSet): a new-product row"));
    // The rating is a cell: B is sent without it.
    ASSERT_EQ(plan["coercionErrors"].size(), 1u);
    EXPECT_NE(plan["coercionErrors"][0].get<std::string>().find("lots"), std::string::npos);
    // Of the four rows B alone is left to send.
    EXPECT_EQ(plan["upsertProductCount"], 1);
}

}  // namespace
}  // namespace quillnest
