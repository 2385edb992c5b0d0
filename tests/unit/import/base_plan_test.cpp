// The planners with the kept export the file came from: every cell is
// compared with the export's cell of its column, by name, wherever the
// file's columns stand. Untouched cells send nothing whatever the store has
// now, an edit goes when the store still has the export's value, is dropped
// when the store already holds it in its own form, and holds its product
// or collection back, with the three values, when the store changed it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kept_base.hpp"
#include "planner.hpp"
#include "product_store.hpp"

namespace quillnest {
namespace {

using Rows = test::Rows;
using Store = test::ProductStore;
using test::col;
using test::drop_column;
constexpr const char* kDomain = "shop.myshopify.com";

// productType is left out, so that tests can add it as a column the export didn't have.
const std::vector<std::string> kData = {"handle",       "title", "vendor",  "status", "tags",  "option1Name",
                                        "option1Value", "sku",   "barcode", "price",  "variantsCount"};

// The file the export writes of the store.
Rows exported(const Store& store) { return test::product_export(store, kData); }

// Finds a row by SKU, or a product's own row by handle: "RS-M" reaches a variant row, "shirt" the
// PRODUCT row. Columns are looked up by header name at the call, so it still works after a
// reshape. The result is a reference into the table, and writing to a sku cell changes the key its
// row is found by.
std::string& at(Rows& f, std::string_view sku_or_handle, std::string_view column) {
    const std::size_t sku = col(f, "sku"), handle = col(f, "handle"), type = col(f, "TYPE");
    for (auto& r : f)
        if (r[sku] == sku_or_handle || (r[handle] == sku_or_handle && r[type] == "PRODUCT")) return r[col(f, column)];
    throw std::runtime_error("no row " + std::string(sku_or_handle));
}
// Both positions are taken before the first swap, and the header row is swapped with the rest, so
// a name still stands over its own cells.
void swap_columns(Rows& f, std::string_view a, std::string_view b) {
    const std::size_t x = col(f, a), y = col(f, b);
    for (auto& r : f) std::swap(r[x], r[y]);
}

// The page's call with the kept exports of kDomain.
struct Fixture {
    test::Planner p;
    // Shared with the planner's services, so an export placed after construction is there for a
    // later plan() call.
    std::shared_ptr<kept::fake_exports::FakeStore> kept = std::make_shared<kept::fake_exports::FakeStore>();
    Fixture() { p.services.kept_exports = kept; }

    void keep(const Rows& base, std::string id = "e1", std::string folder = kDomain, std::string store = kDomain,
              kept::exports::Kind kind = kept::exports::Kind::Products, std::string created = "2026-12-01T10:00:00Z") {
        kept::exports::Record r;
        r.id = std::move(id);
        r.kind = kind;
        r.columns = base[0];
        r.created = std::move(created);
        r.store = std::move(store);
        r.rows = base.size() - 1;
        kept->place(folder, std::move(r), test::csv_text(base));
    }
    json::Value plan(const Rows& file, const Store& store) {
        json::Value args = test::product_args({"x"});
        args["headers"] = file[0];
        args["rows"] = Rows(file.begin() + 1, file.end());
        args["liveProducts"] = store.live();
        args["domain"] = kDomain;
        return p.plan("build_import_plan", args);
    }
};

// What a product's upsert line writes beyond naming its variants: the
// input without productOptions, each variant without its id, options and
// place (those left out when nothing else is); null when it is not sent.
json::Value written(const json::Value& plan, std::string_view gid) {
    // No line for the product gives null, while a line with nothing beyond ids and options gives
    // an empty object, so the two can be told apart.
    for (const auto& line : test::lines(plan["upsert"])) {
        if (line["identifier"].value("id", "") != gid) continue;
        json::Value input = line["input"];
        input.erase("productOptions");
        json::Value variants = json::Value::array();
        for (json::Value v : input.value("variants", json::Value::array())) {
            // With these three gone, a variant that is listed but not changed is empty and drops
            // out: one repriced variant among unchanged ones leaves
            // {"variants":[{"price":"18.50"}]}.
            for (const char* k : {"id", "optionValues", "position"}) v.erase(k);
            if (!v.empty()) variants.push_back(v);
        }
        input.erase("variants");
        if (!variants.empty()) input["variants"] = variants;
        return input;
    }
    return nullptr;
}

const std::string kShirt = "gid://shopify/Product/1", kMug = "gid://shopify/Product/2";

// The refusal is compared word for word; conflicts runs from the column's name to the file's
// value, as in title: exported "Shirt", now "Shirt Pro" in the store, "Shirt XL" in your file.
std::string held_back(std::string_view conflicts) {
    return "product \"shirt\" changed in the store since the export and in your file (" + std::string(conflicts) +
           ") \u2014 export again and make your edit again in the new file; product skipped";
}

struct Case {
    const char* name;
    std::function<void(Store&)> change;
    std::function<void(Rows&)> edit;
    json::Value sent;         // what the shirt's line writes; null: not sent
    std::string refusal = {};  // the shirt held back
};

// Each case exports the standard store, keeps that export, reshapes and edits a copy of it as the
// file, changes the store and plans. An export taken after the change would already hold the
// store's new values, and no conflict could show. The reshape comes before the edit, so that the
// edit finds its cells in the final columns.
void run(const std::vector<Case>& cases, std::function<void(Rows&)> reshape = {}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Store store = Store::standard();
        const Rows base = exported(store);
        f.keep(base);
        Rows file = base;
        if (reshape) reshape(file);
        c.edit(file);
        c.change(store);
        const json::Value plan = f.plan(file, store);
        EXPECT_EQ(plan["coercionErrors"], json::Value::array());
        EXPECT_EQ(plan["refusals"], c.refusal.empty() ? json::Value::array() : json::Value::array({c.refusal}));
        // A refusal holds back the whole product, so no line is expected for it then.
        EXPECT_EQ(written(plan, kShirt), c.refusal.empty() ? c.sent : json::Value()) << json::write(plan);
        // The mug is in the file and the store, but no case edits it: a write to it would have
        // leaked from the shirt's case.
        EXPECT_EQ(written(plan, kMug), json::Value()) << json::write(plan);
        EXPECT_TRUE(plan["baseNotice"].get<std::string>().starts_with("Compared with the export of 2026-12-01 10:00 UTC: "))
            << plan["baseNotice"];
        // Zero means that no row fell back to a comparison with the store alone, even in a file
        // that lost its HASH column.
        EXPECT_EQ(plan["storeOnlyRows"], 0);
        for (const auto& w : plan["guardWarnings"])
            EXPECT_EQ(w.get<std::string>().find("not applied"), std::string::npos) << w;
    }
}

// Generic, so that it fits both as a change to the store and as an edit to the rows.
const auto nothing = [](auto&) {};

// Cells are compared by meaning, not spelling. 19.9 against an exported 19.90 is untouched, so the
// store's 17.77 stays. A title with trailing spaces, draft for DRAFT and tags in another order
// match what the store already holds and send nothing. A status goes out as DRAFT, but a refusal
// quotes it as the file spells it, draft.
TEST(BasePlan, EachKindOfCellUntouchedEditedAlreadyStoredOrOverAStoreChange) {
    // A conflict needs the same cell to have moved on both sides: exported 19.90, store 17.77 and
    // file 18.50 hold the shirt back, while a new price on RS-M goes through when the store
    // repriced RS-L. Variants aren't matched by position, as the swapped pair shows, and an
    // untouched handle doesn't undo the store's rename.
    run({
        {"title untouched, the store's changed", [](Store& s) { s.product("shirt")["title"] = "Shirt Pro"; }, nothing,
         nullptr},
        {"title edited", nothing, [](Rows& f) { at(f, "shirt", "title") = "Shirt XL"; }, {{"title", "Shirt XL"}}},
        {"title edited as the store has it since", [](Store& s) { s.product("shirt")["title"] = "Shirt XL"; },
         [](Rows& f) { at(f, "shirt", "title") = "Shirt XL  "; }, nullptr},
        {"title edited over the store's change", [](Store& s) { s.product("shirt")["title"] = "Shirt Pro"; },
         [](Rows& f) { at(f, "shirt", "title") = "Shirt XL"; }, nullptr,
         held_back("title: exported \"Shirt\", now \"Shirt Pro\" in the store, \"Shirt XL\" in your file")},
        {"vendor edited beside the store's new title", [](Store& s) { s.product("shirt")["title"] = "Shirt Pro"; },
         [](Rows& f) { at(f, "shirt", "vendor") = "Northwind"; }, {{"vendor", "Northwind"}}},
        {"vendor edited over the store's change", [](Store& s) { s.product("shirt")["vendor"] = "Globex"; },
         [](Rows& f) { at(f, "shirt", "vendor") = "Northwind"; }, nullptr,
         held_back("vendor: exported \"Acme\", now \"Globex\" in the store, \"Northwind\" in your file")},
        {"status edited", nothing, [](Rows& f) { at(f, "shirt", "status") = "draft"; }, {{"status", "DRAFT"}}},
        {"status edited as the store has it since", [](Store& s) { s.product("shirt")["status"] = "DRAFT"; },
         [](Rows& f) { at(f, "shirt", "status") = "draft"; }, nullptr},
        {"status edited over the store's change", [](Store& s) { s.product("shirt")["status"] = "ARCHIVED"; },
         [](Rows& f) { at(f, "shirt", "status") = "draft"; }, nullptr,
         held_back("status: exported \"ACTIVE\", now \"ARCHIVED\" in the store, \"draft\" in your file")},
        {"tags edited", nothing, [](Rows& f) { at(f, "shirt", "tags") = "summer, cotton"; },
         {{"tags", {"summer", "cotton"}}}},
        {"tags edited as the store has them since, in its order",
         [](Store& s) { s.product("shirt")["tags"] = {"cotton", "summer"}; },
         [](Rows& f) { at(f, "shirt", "tags") = "summer, cotton"; }, nullptr},
        {"handle untouched, the store renamed it", [](Store& s) { s.product("shirt")["handle"] = "shirt-2"; }, nothing,
         nullptr},
        {"price edited", nothing, [](Rows& f) { at(f, "RS-M", "price") = "18.50"; },
         {{"variants", {{{"price", "18.50"}}}}}},
        {"price edited while the store repriced another variant",
         [](Store& s) { s.variant_of("RS-L")["price"] = "17.77"; }, [](Rows& f) { at(f, "RS-M", "price") = "18.50"; },
         {{"variants", {{{"price", "18.50"}}}}}},
        {"price edited over the store's repricing", [](Store& s) { s.variant_of("RS-M")["price"] = "17.77"; },
         [](Rows& f) { at(f, "RS-M", "price") = "18.50"; }, nullptr,
         held_back("price: exported \"19.90\", now \"17.77\" in the store, \"18.50\" in your file")},
        {"price a spreadsheet rewrote, the store repriced it", [](Store& s) { s.variant_of("RS-M")["price"] = "17.77"; },
         [](Rows& f) { at(f, "RS-M", "price") = "19.9"; }, nullptr},
        {"SKU edited", nothing, [](Rows& f) { at(f, "RS-M", "sku") = "RS-M2"; },
         {{"variants", {{{"sku", "RS-M2"}}}}}},
        {"SKU edited over the store's change", [](Store& s) { s.variant_of("RS-M")["sku"] = "RS-M9"; },
         [](Rows& f) { at(f, "RS-M", "sku") = "RS-M2"; }, nullptr,
         held_back("sku: exported \"RS-M\", now \"RS-M9\" in the store, \"RS-M2\" in your file")},
        {"barcode a spreadsheet rewrote, the store changed it",
         [](Store& s) { s.variant_of("RS-S")["barcode"] = "00999"; }, [](Rows& f) { at(f, "RS-S", "barcode") = "123"; },
         nullptr},
        {"barcode edited", nothing, [](Rows& f) { at(f, "RS-S", "barcode") = "00124"; },
         {{"variants", {{{"barcode", "00124"}}}}}},
        {"option value edited over the store's change",
         [](Store& s) { s.variant_of("RS-L")["selectedOptions"][0]["value"] = "Large"; },
         [](Rows& f) { at(f, "RS-L", "option1Value") = "XL"; }, nullptr,
         held_back("option1Value: exported \"L\", now \"Large\" in the store, \"XL\" in your file")},
        {"variants reordered in the store, a price edited",
         [](Store& s) { std::swap(s.product("shirt")["_children"]["ProductVariant"][0],
                                  s.product("shirt")["_children"]["ProductVariant"][1]); },
         [](Rows& f) { at(f, "RS-L", "price") = "22.00"; }, {{"variants", {{{"price", "22.00"}}}}}},
        {"a fill-down of the new title over the variant rows", nothing,
         [](Rows& f) {
             // The header row is left alone, its handle cell being the word handle. The same new
             // title on several rows of the product must give one title and no error.
             for (auto& r : f)
                 if (r[col(f, "handle")] == "shirt") r[col(f, "title")] = "Shirt XL";
         },
         {{"title", "Shirt XL"}}},
    });
}

TEST(BasePlan, ColumnsDeletedMovedOrAddedAreMatchedByName) {
    // One product cell and one variant cell change, and neither is the title, so the title edit
    // below must go through while these two stay as the store has them.
    const auto vendor_and_price_changed = [](Store& s) {
        s.product("shirt")["vendor"] = "Globex";
        s.variant_of("RS-L")["price"] = "17.77";
    };
    const auto title_edited = [](Rows& f) { at(f, "shirt", "title") = "Shirt XL"; };
    const json::Value title_sent{{"title", "Shirt XL"}};
    struct Shape {
        const char* name;
        std::function<void(Rows&)> reshape;
    };
    // Deleting vendor matters because the store changed it: a missing column must not count as an
    // emptied cell. HASH goes in the same shape, so the rows have to be tied to the export without
    // it.
    const std::vector<Shape> shapes = {
        {"the export's columns", nullptr},
        {"vendor and HASH deleted", [](Rows& f) { drop_column(f, "vendor"), drop_column(f, "HASH"); }},
        {"the option columns and variantsCount deleted",
         [](Rows& f) {
             for (const char* c : {"option1Name", "option1Value", "variantsCount"}) drop_column(f, c);
         }},
        {"two columns moved", [](Rows& f) { swap_columns(f, "title", "price"), swap_columns(f, "vendor", "sku"); }},
        {"a column added, empty", [](Rows& f) {
             // Inserted at position 2, the column moves those after it one to the right, where a
             // comparison by position would take neighbouring cells for edits.
             for (auto& r : f) r.insert(r.begin() + 2, r.empty() || &r != &f[0] ? "" : "productType");
             f[0][2] = "productType";
         }},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // In the first two cases the file's RS-L price is still the exported 21.00, so the store's
        // 17.77 stays. The third puts 18.50 there and must be held back.
        run({{"untouched over store changes", vendor_and_price_changed, nothing, nullptr},
             {"one edit after store changes", vendor_and_price_changed, title_edited, title_sent},
             {"an edit over the store's change", vendor_and_price_changed,
              [](Rows& f) { at(f, "RS-L", "price") = "18.50"; }, nullptr,
              held_back("price: exported \"21.00\", now \"17.77\" in the store, \"18.50\" in your file")}},
            shape.reshape);
    }
    // An added column is the merchant's where it is filled.
    Fixture f;
    const Store store = Store::standard();
    const Rows base = exported(store);
    f.keep(base);
    Rows file = base;
    for (auto& r : file) r.insert(r.begin() + 2, "");
    // The name has to be set before at() is called, since at() finds the column by its header.
    file[0][2] = "productType";
    at(file, "mug", "productType") = "Kitchen";
    const json::Value plan = f.plan(file, store);
    // The export has no cell for this column, so the filled value goes out as an edit, while the
    // shirt's empty cell sends nothing. The extra parentheses keep the comma inside the braces
    // from splitting the macro's arguments.
    EXPECT_EQ(written(plan, kMug), (json::Value{{"productType", "Kitchen"}})) << json::write(plan);
    EXPECT_EQ(written(plan, kShirt), json::Value());
    EXPECT_EQ(plan["skippedUnchangedRows"], 1);
}

// The file still names Product/1, while the store has Product/9 under the handle shirt. Falling
// back from the missing id to the handle would write the old product's cells onto the new one, so
// the row is refused whether or not it was edited.
TEST(BasePlan, ADeletedProductsRowNeverWritesTheProductThatTookItsHandle) {
    Fixture f;
    Store store = Store::standard();
    const Rows base = exported(store);
    f.keep(base);
    Rows file = base;
    // The shirt deleted since; a new product took its handle.
    store.products[0]["id"] = "gid://shopify/Product/9";
    for (auto& v : store.products[0]["_children"]["ProductVariant"])
        v["id"] = "gid://shopify/ProductVariant/9" + v["id"].get<std::string>().substr(29);
    // Pairs of a handle and the product that has it now. The fixture's plan() doesn't pass them,
    // so the arguments are built by hand below.
    json::Value handles = json::Value::array({json::Value::array({"shirt", "gid://shopify/Product/9"})});
    // The untouched round comes first, since the edit is made in the shared file and stays there.
    for (bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "untouched");
        if (edited) at(file, "shirt", "title") = "Shirt XL";
        json::Value args = test::product_args({"x"});
        args["headers"] = file[0];
        args["rows"] = Rows(file.begin() + 1, file.end());
        args["liveProducts"] = store.live();
        args["handleProducts"] = handles;
        args["domain"] = kDomain;
        const json::Value plan = f.p.plan("build_import_plan", args);
        EXPECT_EQ(plan["refusals"],
                  json::Value::array({"product \"shirt\": gid://shopify/Product/1 is no longer on the store (deleted "
                                      "since the export), and its handle \"shirt\" is now product "
                                      "gid://shopify/Product/9's \u2014 nothing of the old product is written onto "
                                      "the new one; to create it again, clear its ids and give it another handle with "
                                      "COMMAND CREATE; product skipped"}))
            << json::write(plan);
        EXPECT_EQ(plan["upsertProductCount"], 0);
    }
}

// Here the planner has the row's own HASH to go by. RS-L's row is as exported and still ties, so
// the store's 17.77 is not put back to 21.00; RS-M's row doesn't tie, and its 18.50 is written. An
// empty folder and a record that can't serve as the base must give the same plan.
TEST(BasePlan, WithoutAKeptExportOfThisStoreTheHashDecidesAndThePlanSaysSo) {
    Store store = Store::standard();
    const Rows base = exported(store);
    Rows file = base;
    at(file, "RS-M", "price") = "18.50";
    store.variant_of("RS-L")["price"] = "17.77";
    const std::string fallback =
        "Only rows whose HASH still ties are told untouched. 1 product of the store has cells that differ from the "
        "file and will be written.";
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
    };
    const std::vector<Case> cases = {
        {"nothing kept", [](Fixture&) {}},
        {"a record of another store in this store's folder", [&](Fixture& f) { f.keep(base, "e1", kDomain, "other-store.myshopify.com"); }},
        {"a collections export", [&](Fixture& f) { f.keep(base, "e1", kDomain, kDomain, kept::exports::Kind::Collections); }},
        {"a kept file that is not CSV", [&](Fixture& f) { f.keep({{"\"broken"}}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.setup(f);
        const json::Value plan = f.plan(file, store);
        EXPECT_EQ(plan["baseNotice"], fallback);
        EXPECT_EQ(plan["comparedWith"], json::Value::array());
        EXPECT_EQ(plan["refusals"], json::Value::array());
        EXPECT_EQ(written(plan, kShirt), (json::Value{{"variants", {{{"price", "18.50"}}}}})) << json::write(plan);
    }
}

// A row without HASH that mixes two kept exports' cells has no proven
// base: it is compared with the store alone, its own edit is written, and
// the cell that holds the older export's value where the store has another
// since is held back and named, never written.
TEST(BasePlan, ARowNoExportProvesHoldsBackItsOlderValuesAndNamesThem) {
    // The first export is taken before the store changes RS-M's price from 19.90 to 21.50 and its
    // barcode to 555, the second after it.
    Store store = Store::standard();
    const Rows older = exported(store);
    store.variant_of("RS-M")["price"] = "21.50";
    store.variant_of("RS-M")["barcode"] = "555";
    const Rows newer = exported(store);
    Fixture f;
    f.keep(older, "e1", kDomain, kDomain, kept::exports::Kind::Products, "2026-12-01T10:00:00Z");
    f.keep(newer, "e2", kDomain, kDomain, kept::exports::Kind::Products, "2026-12-02T10:00:00Z");
    Rows file = newer;
    // Without HASH the row's cells have to show which export it came from, and RS-M will have the
    // older price beside the newer barcode, so it agrees with neither.
    drop_column(file, "HASH");
    at(file, "RS-M", "price") = "19.90";  // the older export's
    // This edit comes last, since at() finds the row by the SKU replaced here; a later call with
    // RS-M would throw.
    at(file, "RS-M", "sku") = "RS-M2";    // the merchant's edit
    const json::Value plan = f.plan(file, store);
    // The doubtful price is held back as one cell with a warning, not by refusing the product, so
    // the SKU edit still goes.
    EXPECT_EQ(plan["refusals"], json::Value::array()) << json::write(plan);
    // The row goes as a row without HASH does, its barcode as the store has it, its price not at all.
    EXPECT_EQ(written(plan, kShirt), (json::Value{{"variants", {{{"barcode", "555"}, {"sku", "RS-M2"}}}}}))
        << json::write(plan);
    EXPECT_EQ(plan["storeOnlyRows"], 1);
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"1 cell was not written: it holds an older export's value where the store has "
                                  "another since (row 4 price: \"19.90\" in your file, \"21.50\" in the store) \u2014 "
                                  "to change them, edit them in a new export of the store"}))
        << json::write(plan);
}

}  // namespace
}  // namespace quillnest
