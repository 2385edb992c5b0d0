// The import planners on a large file, through the dispatcher's text entry
// as the page would call them: argument text in, plan text out. Beside each
// run, in the same process, the time nlohmann::json::parse takes over the
// same argument text: the planner runs on the window's main thread, so the
// whole plan (decoding included) should take less than that bare parse, and
// its peak resident memory should stay under three times the argument size.
// Each planner runs in a process of its own, so that its peak is its own.
//
//   import_plan                       both, each in a fresh child process
//   import_plan products [count]      100000 products x 3 variants
//   import_plan collections [count]   10000 smart collections
//   import_plan variants [count]      one new product with 2048 variant rows
//                                     (more than 2048 are refused at once)
//   import_plan store [count]         the products file planned by the planner
//                                     itself, without and then with the store's
//                                     current products (each in a child), so
//                                     the checks against the store show their
//                                     own cost; the store's products carry their
//                                     export records, as the wider lookup reads
//                                     them, and the file is their export with
//                                     every third product's title and a price
//                                     edited
//                                     then with the store and the kept export
//                                     the file came from
//   import_plan wide [columns]        one product of 3 variants in a file of
//                                     1000, 10000 and 100000 columns (or the
//                                     count given), most of them metafields:
//                                     the planner's time grows with the
//                                     columns, never with their square; then
//                                     the same with HASH cells on every row,
//                                     each row edited since (so no column set
//                                     ties), the metafield cells empty and
//                                     then filled on the product row; each
//                                     run stopped after 60 s
//   import_plan window [count]        the plan as the window asks for it: the
//                                     text entry with the arguments the page
//                                     gathers (the lookup's answer among them)
//                                     for the export of 100000 products x 3
//                                     variants with one price edited, without
//                                     and then with its kept export (each in
//                                     a child)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "bulk/product_columns.hpp"
#include "catalogue/live_products.hpp"
#include "download/bulk_jsonl.hpp"
#include "download/column_plan.hpp"
#include "import/row_bases.hpp"
#include "import/import_plan.hpp"
#include "import/live_text.hpp"
#include "import/rows.hpp"
#include "json/record.hpp"
#include "download/row_fingerprint.hpp"
#include "download/typed_csv.hpp"
#include "json/json.hpp"
#include "json/member.hpp"
#include "kept/disk_exports.hpp"
#include "kept/exports.hpp"
#include "process_figures.hpp"
#include "platform/fakes.hpp"

namespace {

using namespace quillnest;
using Clock = std::chrono::steady_clock;
// kept_store files the export under this name, and plan_store and window_args ask for a base by
// the same name. Planning "with a base" works only while both sides use it.
constexpr std::string_view kKeptStore = "bench.myshopify.com";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using bench::reset_peak;
using bench::peak_mb;
using bench::resident_mb;

// Writes JSON argument text straight into one string, with no tree in between. It keeps no nesting
// state: whether a comma is due is read off the last character alone, so the caller writes the
// opening bracket itself and text must not be empty when key or row is called.
struct ArgText {
    std::string text;
    // Straight after "{" no comma is written, so key("headers") gives {"headers": and a later
    // key("rows") after the closing bracket gives ,"rows": instead. The value is left to the
    // caller, who must write it before the next key.
    void key(const char* k) {
        if (text.back() != '{') text.push_back(',');
        json::write_string(text, k);
        text.push_back(':');
    }
    // Appends one row as an array of strings. The first row finds the "[" the caller pushed and
    // gets no comma; each later one finds the "]" of the row before it and does.
    void row(const std::vector<std::string>& cells) {
        if (text.back() != '[') text.push_back(',');
        text.push_back('[');
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) text.push_back(',');
            json::write_string(text, cells[i]);
        }
        text.push_back(']');
    }
};

// The same rows as the export's CSV text.
struct CsvText {
    std::string text;
    // Takes the same call as ArgText::row, so store_export can write to either type. Each row ends
    // in exactly one newline, which kept_store counts to learn the number of rows.
    void row(const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) text.push_back(',');
            download::typed_csv::append_csv_field(text, cells[i]);
        }
        text.push_back('\n');
    }
};

// The metafield definitions as a JSON array, from pairs of key and type; the key serves as the
// name too and the ids count from 1. Keys and types go in unescaped, so they must not contain
// quotes or backslashes.
std::string definitions(const std::vector<std::pair<std::string, std::string>>& defs) {
    std::string out = "[";
    for (std::size_t i = 0; i < defs.size(); ++i) {
        if (i) out.push_back(',');
        out += R"({"id":"gid://shopify/MetafieldDefinition/)" + std::to_string(i + 1) + R"(","namespace":"custom","key":")" +
               defs[i].first + R"(","name":")" + defs[i].first + R"(","description":null,"type":")" + defs[i].second +
               "\"}";
    }
    return out + "]";
}

// Each product gives four rows, so 100000 products make 400000. The text is complete before run
// starts its clock, so the cost of generating it stays out of the figures.
std::string product_file(std::size_t products) {
    const std::vector<std::string> headers = {
        "handle", "title", "vendor", "productType", "status", "tags", "description", "variantsCount",
        "option1Name", "option1Value", "option2Name", "option2Value", "sku", "barcode", "price", "compareAtPrice",
        "taxable", "cost", "weight", "weightUnit", "inventoryTracked", "metafields.custom.material",
        "metafields.custom.rating", "metafields.custom.organic", "metafields.custom.colors", "metafields.custom.season",
        "image1Src", "image1Alt", "TYPE", "ORDER", "id", "HASH", "COMMAND"};
    const std::size_t n = headers.size();
    // Finds a column by name with a linear scan. A name that is not among the headers aborts the
    // process, so a mistyped column cannot end up as a cell in the wrong place.
    auto at = [&](std::string_view name) {
        for (std::size_t i = 0; i < n; ++i)
            if (headers[i] == name) return i;
        std::abort();
    };
    ArgText a;
    // Room for about 1400 bytes a product, which is four rows; 100000 products reserve 140 million
    // bytes at once, so that the string seldom has to grow and copy itself.
    a.text.reserve(products * 1400);
    a.text = "{";
    a.key("headers");
    a.text.push_back('[');
    for (std::size_t i = 0; i < n; ++i) {
        if (i) a.text.push_back(',');
        json::write_string(a.text, headers[i]);
    }
    a.text.push_back(']');
    a.key("rows");
    a.text.push_back('[');
    download::row_fingerprint::Hasher hasher;
    // One vector is reused for all rows. It is cleared at the start of each product, or the last
    // variant's sku, barcode and options would show up on the next product row.
    std::vector<std::string> cells(n);
    const char* sizes[] = {"S", "M", "L"};
    for (std::size_t p = 0; p < products; ++p) {
        // Products 0, 3, 6 and so on get a new title here and a new price on their middle variant
        // below.
        const bool edited = p % 3 == 0;
        const std::string num = std::to_string(p + 1);
        const std::string handle = "classic-shirt-" + num;
        const std::string title = std::string(edited ? "Classic Shirt (new) " : "Classic Shirt ") + num;
        // The product row, then its three variants repeating the product's cells.
        for (auto& c : cells) c.clear();
        cells[at("handle")] = handle;
        cells[at("title")] = title;
        cells[at("vendor")] = "Acme Apparel";
        cells[at("productType")] = "Shirts";
        cells[at("status")] = "ACTIVE";
        // The cell holds a JSON array as text, so its quotes are escaped once more when the row is
        // written. Product 8 gets ["tag-1","summer"].
        cells[at("tags")] = R"(["tag-)" + std::to_string(p % 7) + R"(","summer"])";
        cells[at("description")] = "<p>A \"classic\" shirt, number " + num + ".</p>";
        cells[at("variantsCount")] = "3";
        cells[at("price")] = "19.99";
        cells[at("metafields.custom.material")] = "Cotton";
        cells[at("metafields.custom.rating")] = std::to_string(p % 5 + 1);
        cells[at("metafields.custom.organic")] = p % 2 ? "true" : "false";
        cells[at("metafields.custom.colors")] = R"(["red","white"])";
        // The cell carries the display name, not a gid; the metaobjectLabels list at the end of
        // the text gives the gid for each of the two names.
        cells[at("metafields.custom.season")] = p % 2 ? "Summer" : "Winter";
        cells[at("image1Src")] = "https://cdn.example.test/products/" + handle + "-1.jpg";
        cells[at("image1Alt")] = "Front";
        cells[at("TYPE")] = "PRODUCT";
        cells[at("id")] = "gid://shopify/Product/" + std::to_string(7000000000 + p);
        cells[at("COMMAND")] = "UPDATE";
        // The fingerprint takes the data cells in header order and leaves out the five bookkeeping
        // columns, then adds ORDER last. store_export feeds its hasher in the same order, data
        // cells first and the order text after them.
        hasher.begin();
        for (std::size_t i = 0; i < n; ++i)
            if (headers[i] != "TYPE" && headers[i] != "ORDER" && headers[i] != "id" && headers[i] != "HASH" &&
                headers[i] != "COMMAND")
                hasher.add(cells[i]);
        hasher.add(cells[at("ORDER")]);
        // Taken over the cells as they stand at this point, the changed title of an edited product
        // included.
        cells[at("HASH")] = hasher.finish();
        a.row(cells);
        // The variant rows start from the product row's cells. What only the product row carries
        // is cleared first, HASH among it, so variant rows have no fingerprint here; handle,
        // title, vendor, tags, variantsCount and the UPDATE command stay.
        for (std::size_t v = 0; v < 3; ++v) {
            for (const char* k : {"metafields.custom.material", "metafields.custom.rating", "metafields.custom.organic",
                                  "metafields.custom.colors", "metafields.custom.season", "image1Src", "image1Alt",
                                  "price", "HASH"})
                cells[at(k)].clear();
            cells[at("option1Name")] = "Size";
            cells[at("option1Value")] = sizes[v];
            cells[at("option2Name")] = "Color";
            cells[at("option2Value")] = "Red";
            cells[at("sku")] = "SKU-" + num + "-" + std::to_string(v + 1);
            // Three numbers are set aside for each product, so no two variants share one: product
            // 1 with v = 2 gets 400000000005. The variant ids below are spaced in the same way.
            cells[at("barcode")] = std::to_string(400000000000 + p * 3 + v);
            // Only the second variant, size M, of an edited product differs. The other two keep
            // 19.99, so the lowest variant price still equals the price on the product row.
            cells[at("price")] = edited && v == 1 ? "21.99" : "19.99";
            cells[at("compareAtPrice")] = "24.99";
            cells[at("taxable")] = "true";
            cells[at("cost")] = "8.00";
            cells[at("weight")] = "0.25";
            cells[at("weightUnit")] = "KILOGRAMS";
            cells[at("inventoryTracked")] = "1";
            cells[at("TYPE")] = "PRODUCT_VARIANT";
            cells[at("ORDER")] = std::to_string(v + 1);
            cells[at("id")] = "gid://shopify/ProductVariant/" + std::to_string(9000000000 + p * 3 + v);
            a.row(cells);
        }
        cells[at("ORDER")].clear();
    }
    a.text.push_back(']');
    a.key("productMetafieldDefs");
    // The keys have to match the ends of the metafields.custom column names in the headers above;
    // definitions always writes the namespace custom.
    a.text += definitions({{"material", "single_line_text_field"},
                           {"rating", "number_integer"},
                           {"organic", "boolean"},
                           {"colors", "list.single_line_text_field"},
                           {"season", "metaobject_reference"}});
    a.key("variantMetafieldDefs");
    a.text += "[]";
    a.key("metaobjectLabels");
    a.text += R"([{"gid":"gid://shopify/Metaobject/1","displayName":"Summer","handle":"summer"},)"
              R"({"gid":"gid://shopify/Metaobject/2","displayName":"Winter","handle":"winter"}])";
    a.key("categoryLabels");
    a.text += "[]";
    a.key("variantProducts");
    a.text += "[]";
    a.key("handleProducts");
    a.text += "[]";
    a.text.push_back('}');
    return a.text;
}

// None leaves the HASH column blank and fills the metafield cells. The two edited kinds put a
// fingerprint of other content on each row and differ only in whether the product row's metafield
// cells are blank or filled.
enum class WideHash { None, EditedEmpty, EditedFilled };

// The label printed for a run, used for finished and stopped runs alike. The longest is 31
// characters, which fits the 32 wide field both printf calls give it; a longer one would push the
// figures out of line.
const char* wide_hash_name(WideHash hash) {
    switch (hash) {
        case WideHash::None: return "no HASH";
        case WideHash::EditedEmpty: return "HASH, edited, metafields empty";
        case WideHash::EditedFilled: return "HASH, edited, metafields filled";
    }
    return "";
}

// One product and its 3 variants under `columns` headers: the usual ones,
// then metafield columns, each filled on the product row unless empty is
// asked; with HASH cells that no longer tie to the row.
std::string wide_file(std::size_t columns, WideHash hash = WideHash::None) {
    // The rows below set their cells by position in this list: 7 is TYPE, 8 is ORDER and 10 is
    // HASH. Moving or inserting a name means changing those numbers too.
    std::vector<std::string> headers = {"handle", "title", "status", "option1Name", "option1Value", "sku", "price",
                                        "TYPE", "ORDER", "id", "HASH", "COMMAND"};
    const std::size_t base = headers.size();
    // Fills up to the asked number of columns after the 12 fixed ones, so 1000 columns give 988
    // metafields, field_12 to field_999. A count of 12 or less adds none and the file keeps its 12
    // columns.
    for (std::size_t i = base; i < columns; ++i) headers.push_back("metafields.custom.field_" + std::to_string(i));
    ArgText a;
    a.text = "{";
    a.key("headers");
    a.text.push_back('[');
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i) a.text.push_back(',');
        json::write_string(a.text, headers[i]);
    }
    a.text.push_back(']');
    a.key("rows");
    a.text.push_back('[');
    const char* sizes[] = {"S", "M", "L"};
    // Row 0 is the product and rows 1 to 3 are its variants, hence sizes[r - 1]. Each row starts
    // from a new vector, so the metafield cells of the product row are blank on the variants.
    for (int r = 0; r < 4; ++r) {
        std::vector<std::string> cells(headers.size());
        cells[0] = "wide-shirt";
        if (r == 0) {
            cells[1] = "Wide Shirt";
            cells[2] = "ACTIVE";
            cells[3] = "Size";
            cells[7] = "PRODUCT";
            if (hash != WideHash::EditedEmpty)
                for (std::size_t i = base; i < headers.size(); ++i) cells[i] = "value " + std::to_string(i);
        } else {
            cells[4] = sizes[r - 1];
            cells[5] = std::string("WS-") + sizes[r - 1];
            cells[6] = "10.00";
            cells[7] = "VARIANT";
        }
        cells[8] = std::to_string(r);
        // The fingerprint covers a fixed text and the ORDER cell, not the row's own cells, so it
        // ties to no choice of columns. ORDER has to be set before this, because it is read here.
        if (hash != WideHash::None)
            cells[10] = download::row_fingerprint::row_fingerprint({"before the edit", cells[8]});
        a.row(cells);
    }
    a.text.push_back(']');
    // All these lists are empty, the metafield definitions too, so the metafield columns stand in
    // the file without a definition to go with them.
    for (const char* key : {"productMetafieldDefs", "variantMetafieldDefs", "metaobjectLabels", "categoryLabels",
                            "variantProducts", "handleProducts"}) {
        a.key(key);
        a.text += "[]";
    }
    a.text.push_back('}');
    return a.text;
}

// Builds the file before the clock starts and times the handler alone. The answer is read as soon
// as the call returns, so this needs a handler that calls back before returning. A rejected plan
// gives 1, which ends the series in plan_one.
int plan_wide(std::size_t columns, core::call::Services& services, WideHash hash = WideHash::None) {
    const std::string args = wide_file(columns, hash);
    const auto t0 = Clock::now();
    core::call::Answer answer;
    app::invoke_handler_text(services, "build_import_plan", args, [&](core::call::Answer a) { answer = std::move(a); });
    const double plan_s = seconds_since(t0);
    if (!answer.ok) {
        std::printf("wide file: rejected: %.300s\n", answer.json.c_str());
        return 1;
    }
    // The time per column is what shows how the planner grows: 0.05 s at 10000 columns is 5 us a
    // column. If that figure holds from 1000 to 100000 columns the growth is linear; if it rises
    // tenfold with each step, it is quadratic.
    std::printf("build_import_plan, 1 product x 3 variants, %7zu columns, %-32s %8.3f s  (%.2f us a column)\n",
                columns, wide_hash_name(hash), plan_s, plan_s * 1e6 / static_cast<double>(columns));
    return 0;
}

// Thirteen cells a row: nine of data, then TYPE, id, HASH and COMMAND. The positions used below, 3
// for the rules and 11 for HASH, follow the header text written at the start.
std::string collection_file(std::size_t collections) {
    ArgText a;
    a.text = R"({"headers":["title","handle","type","rules","products","sortOrder","seoTitle","seoDescription",)"
             R"("metafields.custom.banner","TYPE","id","HASH","COMMAND"])";
    a.key("rows");
    a.text.push_back('[');
    download::row_fingerprint::Hasher hasher;
    for (std::size_t c = 0; c < collections; ++c) {
        const std::string num = std::to_string(c + 1);
        // The rules cell joins three conditions, the last with a doubled quote inside its quoted
        // value, so that the rule reader meets an escape on each row. Collection 8 starts with
        // (TAG = 'tag-1') AND (VARIANT_PRICE > '8').
        std::vector<std::string> cells = {
            "Tag collection " + num, "tag-collection-" + num, "SMART",
            "(TAG = 'tag-" + std::to_string(c % 7) + "') AND (VARIANT_PRICE > '" + std::to_string(c % 50) +
                "') AND (TITLE CONTAINS 'it''s')",
            "", "BEST_SELLING", "Tag " + num, "Everything tagged " + num, "Banner " + num, "COLLECTION",
            "gid://shopify/Collection/" + std::to_string(5000000000 + c), "", "UPDATE"};
        // The fingerprint covers the nine data cells and no order text, since this file has no
        // ORDER column.
        hasher.begin();
        for (std::size_t i = 0; i < 9; ++i) hasher.add(cells[i]);
        cells[11] = hasher.finish();
        // Changed after the fingerprint is taken, so every third row holds rules that its HASH
        // does not match, while the other rows still match theirs. Moving this above the hashing
        // would leave no row looking edited.
        if (c % 3 == 0) cells[3] = "(TAG = 'tag-" + std::to_string(c % 7) + "') OR (VENDOR = 'Acme')";
        a.row(cells);
    }
    a.text.push_back(']');
    a.text += R"(,"collectionMetafieldDefs":)" + definitions({{"banner", "single_line_text_field"}});
    a.text += R"(,"productDefs":[],"variantDefs":[],"metaobjectLabels":[],"productHandles":[]})";
    return a.text;
}

// One new product whose variant rows each carry their own option value.
std::string one_product_file(std::size_t variants) {
    // The header text and each row must both have nine entries, as the rows carry no column names.
    // The product row has the CREATE command and no id; the variant rows leave both blank and
    // share its handle.
    ArgText a;
    a.text = R"({"headers":["title","handle","option1Name","option1Value","price","TYPE","ORDER","id","COMMAND"])";
    a.key("rows");
    a.text.push_back('[');
    a.row({"Many sizes", "many-sizes", "", "", "", "PRODUCT", "", "", "CREATE"});
    // Counting from 1 gives the option values S1, S2 and so on, all different, and the same number
    // serves as ORDER. With 2048 variants the file has 2049 rows.
    for (std::size_t v = 1; v <= variants; ++v) {
        std::string size = "S";
        size += std::to_string(v);
        a.row({"", "many-sizes", "Size", size, "9.99", "PRODUCT_VARIANT", std::to_string(v), "", ""});
    }
    a.text += R"(],"productMetafieldDefs":[],"variantMetafieldDefs":[],"metaobjectLabels":[],"categoryLabels":[],)"
              R"("variantProducts":[],"handleProducts":[]})";
    return a.text;
}

// ---- a store and its export --------------------------------------------

const std::vector<std::string> kStoreColumns = {
    "handle", "option1Name", "option1Value", "option2Name", "option2Value", "title", "vendor", "productType",
    "status", "tags", "description", "sku", "barcode", "price", "compareAtPrice", "taxable", "cost", "weight",
    "weightUnit", "inventoryTracked", "metafields.custom.material", "metafields.custom.rating",
    "metafields.custom.organic", "metafields.custom.colors", "metafields.custom.season", "image1Src", "image1Alt",
    "variantsCount"};

// Used twice: window_args writes them as JSON and plan_store builds definition structs from them.
// The keys have to agree with the metafield columns in kStoreColumns and with the mf_custom_
// members in store_record.
const std::vector<std::pair<std::string, std::string>> kStoreDefs = {{"material", "single_line_text_field"},
                                                                    {"rating", "number_integer"},
                                                                    {"organic", "boolean"},
                                                                    {"colors", "list.single_line_text_field"},
                                                                    {"season", "metaobject_reference"}};

std::string product_gid(std::size_t p) { return "gid://shopify/Product/" + std::to_string(7000000000 + p); }
// Three ids for each product, so v has to stay below 3 or it would run into the next product's.
// Product 2 with v = 1 gets 9000000007.
std::string variant_gid(std::size_t p, std::size_t v) {
    return "gid://shopify/ProductVariant/" + std::to_string(9000000000 + p * 3 + v);
}

// Product p as the lookup reads it in those columns (the export's bulk
// result re-nested), as JSON text.
std::string store_record(std::size_t p) {
    // The record is put together by hand, and store_export uses its parsed form without testing
    // it, so the text must stay valid JSON after any change. Its ids, skus, barcodes and options
    // have to agree with what live_store builds for the same p.
    const std::string num = std::to_string(p + 1);
    const std::string handle = "classic-shirt-" + num;
    std::string r = "{\"id\":\"" + product_gid(p) + "\",\"hasOnlyDefaultVariant\":false,\"handle\":\"" + handle +
                    "\",\"title\":\"Classic Shirt " + num +
                    "\",\"vendor\":\"Acme Apparel\",\"productType\":\"Shirts\",\"status\":\"ACTIVE\",\"tags\":[\"tag-" +
                    std::to_string(p % 7) + "\",\"summer\"],\"description\":\"<p>A \\\"classic\\\" shirt, number " +
                    num + ".</p>\",\"variantsCount\":{\"count\":3},\"priceRangeV2\":{\"minVariantPrice\":{\"amount\":"
                    "\"19.99\",\"currencyCode\":\"USD\"}},\"compareAtPriceRange\":{\"minVariantCompareAtPrice\":{"
                    "\"amount\":\"24.99\",\"currencyCode\":\"USD\"}}";
    // Ends the member's name and opens its object up to the value. Each line below adds the value,
    // the type and the closing brace.
    const std::string mf = "\":{\"value\":";
    r += ",\"mf_custom_material" + mf + "\"Cotton\",\"type\":\"single_line_text_field\"}";
    r += ",\"mf_custom_rating" + mf + "\"" + std::to_string(p % 5 + 1) + "\",\"type\":\"number_integer\"}";
    r += ",\"mf_custom_organic" + mf + (p % 2 ? "\"true\"" : "\"false\"") + ",\"type\":\"boolean\"}";
    // The value is a JSON array held in a JSON string, so its inner quotes are escaped once for
    // JSON and again for this literal.
    r += ",\"mf_custom_colors" + mf + "\"[\\\"red\\\",\\\"white\\\"]\",\"type\":\"list.single_line_text_field\"}";
    // Odd products refer to the first metaobject, Summer, and even ones to the second, Winter, the
    // same split product_file makes with the display names.
    r += ",\"mf_custom_season" + mf + "\"gid://shopify/Metaobject/" + (p % 2 ? "1" : "2") +
         "\",\"type\":\"metaobject_reference\"}";
    r += ",\"media\":{\"edges\":[{\"node\":{\"__typename\":\"MediaImage\",\"image\":{\"url\":"
         "\"https://cdn.example.test/products/" + handle + "-1.jpg\",\"altText\":\"Front\"}}}]}";
    r += ",\"_children\":{\"ProductVariant\":[";
    const char* sizes[] = {"S", "M", "L"};
    for (std::size_t v = 0; v < 3; ++v) {
        if (v) r += ",";
        r += "{\"id\":\"" + variant_gid(p, v) + "\",\"sku\":\"SKU-" + num + "-" + std::to_string(v + 1) +
             "\",\"barcode\":\"" + std::to_string(400000000000 + p * 3 + v) +
             "\",\"price\":\"19.99\",\"compareAtPrice\":\"24.99\",\"taxable\":true,\"selectedOptions\":[{\"name\":"
             "\"Size\",\"value\":\"" + sizes[v] + "\"},{\"name\":\"Color\",\"value\":\"Red\"}],\"inventoryItem\":{"
             "\"unitCost\":{\"amount\":\"8.00\"},\"measurement\":{\"weight\":{\"value\":0.25,\"unit\":\"KILOGRAMS\"}},"
             "\"tracked\":true}}";
    }
    // Closes the variant array, the _children object and the product, in that order.
    r += "]}}";
    return r;
}

const std::vector<download::metaobject_cache::MetaobjectLabelRow> kLabels = {
    {"gid://shopify/Metaobject/1", "Summer", "summer"}, {"gid://shopify/Metaobject/2", "Winter", "winter"}};
constexpr std::string_view kLabelsJson =
    R"([{"gid":"gid://shopify/Metaobject/1","displayName":"Summer","handle":"summer"},)"
    R"({"gid":"gid://shopify/Metaobject/2","displayName":"Winter","handle":"winter"}])";

// The export of the store, as its CSV rows (data cells, then TYPE, ORDER, id,
// HASH, COMMAND), written with the export's own re-nesting, column plan and
// fingerprint; `edit` may change a row's cells before it is kept.
using RowEdit = std::function<void(std::size_t product, std::string_view type, std::vector<std::string>& cells)>;
// Hands the same rows to either ArgText or CsvText; Out only needs a row method taking the cells.
// Products are made and parsed one at a time, so no tree of the whole store is ever held.
template <class Out>
void store_export(std::size_t products, Out& a, const RowEdit& edit) {
    // The cells follow this plan, while the header row comes from store_headers. The two fit
    // together only if the plan keeps each column of kStoreColumns in its place.
    const auto plan =
        download::column_plan::writable_column_specs(download::column_plan::plan_product_columns(kStoreColumns, true));
    download::metaobject_cache::MetaobjectLabelMap labels;
    for (const auto& l : kLabels) labels.emplace(l.gid, l.display_name);
    download::row_fingerprint::Hasher hasher;
    for (std::size_t p = 0; p < products; ++p) {
        auto made = download::bulk_jsonl::product_rows(
            *json::parse(store_record(p)), true,
            [&](const json::Value& row, std::string_view type, std::optional<std::uint32_t> order)
                -> std::expected<void, core::error::ChainedError> {
                auto cells = download::column_plan::product_row_cells(row, plan, labels);
                const std::string order_text = order ? std::to_string(*order) : "";
                // The fingerprint is taken before edit runs, so an edited row goes out with the
                // HASH of its unedited state. Calling edit first would make each edited row look
                // unchanged.
                hasher.begin();
                for (const auto& c : cells) hasher.add(c);
                hasher.add(order_text);
                const std::string hash = hasher.finish();
                if (edit) edit(p, type, cells);
                // Added after the edit, so that edit sees data cells only, at their positions in
                // kStoreColumns. The order of these five must match the names store_headers adds.
                cells.insert(cells.end(), {std::string(type), order_text, json::string_member(row, "id"), hash, "UPDATE"});
                a.row(cells);
                return {};
            });
        if (!made) std::abort();
    }
}

std::vector<std::string> store_headers() {
    std::vector<std::string> h = kStoreColumns;
    for (const char* m : {"TYPE", "ORDER", "id", "HASH", "COMMAND"}) h.emplace_back(m);
    return h;
}

// The export's CSV text as the download keeps it.
std::string kept_export(std::size_t products) {
    // No edit is passed: the empty function is tested for in store_export, and the kept text is
    // the store as exported. The header line comes first.
    CsvText csv;
    csv.row(store_headers());
    store_export(products, csv, {});
    csv.text.shrink_to_fit();
    // The move is needed because a member of a local is not moved on return by itself; without it
    // the whole text would be copied.
    return std::move(csv.text);
}

// The store's export kept on disk as the download keeps it (made once in a
// folder under $TMPDIR and reused), as the store of kept exports the planner reads.
std::shared_ptr<kept::disk_exports::DiskStore> kept_store(std::size_t products) {
    // The product count is part of the folder name, so runs of different sizes keep exports of
    // their own.
    const char* tmp = std::getenv("TMPDIR");
    auto store = std::make_shared<kept::disk_exports::DiskStore>(
        std::filesystem::path(tmp ? tmp : "/tmp") / ("quillnest-bench-import-plan-" + std::to_string(products)));
    // A kept export is reused as it is, whatever the code now generates. After a change to
    // store_record, the columns or the fingerprint, delete the folder, or the planner is given a
    // base from before the change.
    if (!store->list(kKeptStore).empty()) return store;
    const std::string csv = kept_export(products);
    auto w = store->begin(kKeptStore);
    if (!w) std::exit(1);
    // Written in pieces of 1 MiB; substr cuts the last one short, so 2.5 MiB takes three calls. A
    // failure ends the process with status 1, which the parent that forked this run reports as a
    // failed run.
    for (std::size_t at = 0; at < csv.size(); at += std::size_t{1} << 20)
        if (!(*w)->append(std::string_view(csv).substr(at, std::size_t{1} << 20))) std::exit(1);
    kept::exports::Record r;
    r.kind = kept::exports::Kind::Products;
    r.columns = store_headers();
    // Newlines less the header's. This is right only while no cell holds a newline of its own, as
    // is the case for the generated products.
    r.rows = static_cast<std::uint64_t>(std::count(csv.begin(), csv.end(), '\n') - 1);
    (*w)->seal();
    if (!(*w)->finish(r)) std::exit(1);
    return store;
}

// The lookup's answer for the store, as the page hands it back.
std::vector<catalogue::live_products::LiveProduct> live_store(std::size_t products, bool records) {
    using namespace catalogue::live_products;
    // Each product repeats the ids, handle, sku, barcode and options of store_record, so that the
    // rows of the export find their counterparts here. With records off, the export record is left
    // absent.
    std::vector<LiveProduct> out;
    out.reserve(products);
    const char* sizes[] = {"S", "M", "L"};
    for (std::size_t p = 0; p < products; ++p) {
        const std::string num = std::to_string(p + 1);
        // The variant list starts out present but empty, because the loop below pushes into it
        // through the optional.
        LiveProduct lp{product_gid(p), "classic-shirt-" + num, "Classic Shirt " + num, std::vector<LiveVariant>{},
                       records ? std::optional(store_record(p)) : std::nullopt};
        for (std::size_t v = 0; v < 3; ++v)
            lp.variants->push_back(LiveVariant{variant_gid(p, v), "SKU-" + num + "-" + std::to_string(v + 1),
                                               std::to_string(400000000000 + p * 3 + v),
                                               {{"Size", sizes[v]}, {"Color", "Red"}}});
        out.push_back(std::move(lp));
    }
    return out;
}

// The page's arguments for the export with one price edited, the lookup's answer among them.
std::string window_args(std::size_t products, bool with_base) {
    ArgText a;
    a.text = "{";
    a.key("headers");
    a.text += json::encode(store_headers());
    a.key("rows");
    a.text.push_back('[');
    // Counted through the edit callback, which store_export calls once for each row; rowNumbers
    // below needs exactly as many entries.
    std::size_t rows = 0;
    store_export(products, a, [&](std::size_t p, std::string_view type, std::vector<std::string>& cells) {
        ++rows;
        // Picks a single row. Each product gives its own row and then three variants, so the count
        // modulo 4 is 1 for the product and 3 for size M. With 100000 products that is row 200003,
        // in product 50000.
        if (p == products / 2 && type == "PRODUCT_VARIANT" && rows % 4 == 3) cells[13] = "21.99";  // price
    });
    a.text.push_back(']');
    a.key("productMetafieldDefs");
    a.text += definitions(kStoreDefs);
    a.key("variantMetafieldDefs");
    a.text += "[]";
    a.key("metaobjectLabels");
    a.text += kLabelsJson;
    for (const char* k : {"categoryLabels", "variantProducts", "handleProducts"}) {
        a.key(k);
        a.text += "[]";
    }
    a.key("rowNumbers");
    a.text.push_back('[');
    for (std::size_t i = 0; i < rows; ++i) {
        if (i) a.text.push_back(',');
        a.text += std::to_string(i + 2);
    }
    a.text.push_back(']');
    // Without a domain the arguments name no store to look for a kept export under; plan_window
    // sets the service holding the exports in the same case only.
    if (with_base) {
        a.key("domain");
        a.text += "\"" + std::string(kKeptStore) + "\"";
    }
    // Last: the timing of its read below takes the rest of the text.
    a.key("liveProducts");
    a.text += json::encode(live_store(products, true));
    a.text.push_back('}');
    return a.text;
}

// Times one command through the dispatcher and then a bare parse of the same text. A rejected plan
// exits with 1 here, since run returns nothing for plan_one to pass on.
void run(const char* what, const char* command, const std::string& args, core::call::Services& services) {
    // The argument text is already in memory, so it is part of this figure. The peak is reset
    // next, or what building the text took would count as the planner's.
    const double base = resident_mb();
    reset_peak();
    const auto t0 = Clock::now();
    core::call::Answer answer;
    app::invoke_handler_text(services, command, args, [&](core::call::Answer a) { answer = std::move(a); });
    const double plan_s = seconds_since(t0);
    const double peak = peak_mb();
    if (!answer.ok) {
        std::printf("%s: rejected: %.300s\n", what, answer.json.c_str());
        std::exit(1);
    }
    const std::size_t plan_bytes = answer.json.size();
    // Only the size of the plan is still needed. Its text is dropped before the parse, so the two
    // are not held together.
    answer = {};

    const auto t1 = Clock::now();
    auto tree = nlohmann::json::parse(args);
    // Taken before the rows are counted and the tree is freed, so neither is charged to the parse.
    const double parse_s = seconds_since(t1);
    const std::size_t rows = tree["rows"].size();
    tree = nullptr;

    const double arg_mib = static_cast<double>(args.size()) / (1024.0 * 1024.0);
    std::printf("%s: %zu rows, argument %.1f MiB\n", what, rows, arg_mib);
    std::printf("  plan through the dispatcher  %8.3f s   plan %.1f MiB\n", plan_s,
                static_cast<double>(plan_bytes) / (1024.0 * 1024.0));
    std::printf("  nlohmann::json::parse        %8.3f s   plan/parse %.2f (target < 1)\n", parse_s, plan_s / parse_s);
    // Two ratios are printed and the target belongs to the second. With 100 MiB of arguments, 150
    // MiB before and a peak of 400 MiB, they are 4.00 and 2.50.
    std::printf("  peak RSS while planning      %8.1f MiB (%.2f x argument; %.1f MiB above the %.1f MiB before, "
                "%.2f x; target < 3)\n",
                peak, peak / arg_mib, peak - base, base, (peak - base) / arg_mib);
}

// The store's export with every third product's title and a price edited,
// planned by the planner called as the wrapper calls it, its rows indexed in
// the argument text; with_store hands it the store's products (with their
// export records).
int plan_store(std::size_t products, bool with_store, bool with_base) {
    // The planner called directly takes the rows alone, so this text is a bare array and not the
    // object the other builders write.
    ArgText a;
    a.text = "[";
    store_export(products, a, [](std::size_t p, std::string_view type, std::vector<std::string>& cells) {
        // In every third product two of the four rows change: the title on the product row and the
        // price of size M. Positions 5, 2 and 13 are title, option1Value and price in
        // kStoreColumns.
        if (p % 3 != 0) return;
        if (type == "PRODUCT") cells[5] = "Classic Shirt (new) " + std::to_string(p + 1);  // title
        else if (cells[2] == "M") cells[13] = "21.99";                                     // price
    });
    a.text.push_back(']');
    auto rows = import::TextRows::index(a.text);
    if (!rows) return 1;
    const std::vector<std::string> headers = store_headers();
    std::vector<catalogue::metafields::MetafieldDefinition> defs;
    for (const auto& [key, type] : kStoreDefs)
        defs.push_back({"gid://shopify/MetafieldDefinition/" + key, "custom", key, key, std::nullopt, type});
    // What the process grows by while the store's products are built; it is printed apart, so that
    // the records are not taken for memory used by the planner.
    const double before_store = resident_mb();
    const auto store = with_store ? live_store(products, true) : std::vector<catalogue::live_products::LiveProduct>{};
    const double store_mib = resident_mb() - before_store;
    import::ProductPlanArgs args{headers, *rows, defs, {}, kLabels, {}, {}, {}, {}};
    // Without the store the field stays unset instead of holding an empty list. The span does not
    // own the products, so store has to live until the plan is built.
    if (with_store) args.live_products = std::span<const catalogue::live_products::LiveProduct>(store);
    // Fetched before the clock and the base figure, because the first run of a given size has to
    // generate and write the export. Without a base this is null, and find is called with that
    // null.
    const auto kept = with_base ? kept_store(products) : nullptr;

    const double base = resident_mb();
    reset_peak();
    const auto t0 = Clock::now();
    // Each row's base looked up as the wrapper looks it up, among the kept exports on disk.
    const auto bases = import::row_bases::find(kept.get(), kKeptStore, kept::exports::Kind::Products, headers, *rows);
    // args only points at the bases, so they must stay in scope until build_import_plan returns.
    // Both the lookup and the planning fall within the measured time.
    args.bases = &bases;
    std::string plan = import::build_import_plan(args);
    const double plan_s = seconds_since(t0);
    const double peak = peak_mb();
    // Parsed after the time and the peak are read, so that the tree built for the counts is in
    // neither.
    const auto parsed = nlohmann::json::parse(plan);
    std::printf("  %-20s %8.3f s   peak %.1f MiB above the %.1f MiB before (store records %.1f MiB)   upserts "
                "%zu, refused %zu, errors %zu\n",
                with_base ? "with store and base" : with_store ? "with the store" : "without the store", plan_s,
                peak - base, base, store_mib,
                parsed["upsertProductCount"].get<std::size_t>(), parsed["refusedProductCount"].get<std::size_t>(),
                parsed["coercionErrors"].size());
    return 0;
}

// The text entry as the window calls it, the arguments' text already in
// memory as the bridge holds it.
int plan_window(std::size_t products, core::call::Services& services, bool with_base) {
    if (with_base)
        services.kept_exports = kept_store(products);
    // Taken before the arguments are built, so that the peak can be given both above the arguments
    // and above the process without them.
    const double empty = resident_mb();
    std::string args = window_args(products, with_base);
    // Gives back the spare room left from appending, which would otherwise be part of the base
    // figure.
    args.shrink_to_fit();
    const double base = resident_mb();
    reset_peak();
    const auto t0 = Clock::now();
    core::call::Answer answer;
    app::invoke_handler_text(services, "build_import_plan", args, [&](core::call::Answer a) { answer = std::move(a); });
    const double plan_s = seconds_since(t0);
    const double peak = peak_mb();
    if (!answer.ok) {
        std::printf("rejected: %.300s\n", answer.json.c_str());
        return 1;
    }
    const auto parsed = nlohmann::json::parse(answer.json);
    // Of which reading the store's products from the text.
    const std::string_view key = ",\"liveProducts\":";
    // Finds the start of the value by the exact text key() writes, leading comma included, and
    // steps past it.
    const auto live_at = args.find(key) + key.size();
    const auto t1 = Clock::now();
    // The length leaves out the last character, the brace that closes the arguments. In
    // {"a":1,"liveProducts":[]} the value starts at 22 of 25 characters, and 25 - 1 - 22 leaves
    // the two of []. Another key after liveProducts would break this.
    const auto live = import::read_live_text(std::string_view(args).substr(live_at, args.size() - 1 - live_at));
    // A second reading done only to be timed; the plan's own time already includes reading the
    // products once.
    const double live_s = seconds_since(t1);
    if (!live) return 1;
    std::printf("build_import_plan as the window asks for it, %zu products x 3 variants, one price edited, %s:\n",
                products, with_base ? "its export kept" : "no kept export");
    std::printf("  arguments %.1f MiB (the lookup's answer among them)\n",
                static_cast<double>(args.size()) / (1024.0 * 1024.0));
    std::printf("  plan through the text entry  %8.3f s   peak RSS %.1f MiB (%.1f MiB above the arguments held, %.1f "
                "MiB above the process before them; target < 800 MB)\n",
                plan_s, peak, peak - base, peak - empty);
    std::printf("  of which the store's products read from the text %.3f s\n", live_s);
    std::printf("  upserts %zu, unchanged %zu, refused %zu, errors %zu, warnings %zu\n",
                parsed["upsertProductCount"].get<std::size_t>(), parsed["skippedUnchangedRows"].get<std::size_t>(),
                parsed["refusedProductCount"].get<std::size_t>(), parsed["coercionErrors"].size(),
                parsed["guardWarnings"].size());
    return 0;
}

// Runs one mode with fake platform services. It returns 0 when done, 1 when a run failed and 2 for
// an unknown mode. Without a count each mode takes its own default.
int plan_one(std::string_view mode, const char* count) {
    platform::FakeCredentialStore credentials;
    platform::FakeFolders folders{std::nullopt};
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    core::call::Services services{credentials, folders, notifier, opener};
    if (mode == "products") {
        const std::string args = product_file(count ? std::strtoull(count, nullptr, 10) : 100000);
        run("build_import_plan", "build_import_plan", args, services);
    } else if (mode == "collections") {
        const std::string args = collection_file(count ? std::strtoull(count, nullptr, 10) : 10000);
        run("build_collection_import_plan", "build_collection_import_plan", args, services);
    } else if (mode == "store") {
        const std::size_t n = count ? std::strtoull(count, nullptr, 10) : 100000;
        std::printf("build_import_plan, %zu products x 3 variants, planner called directly:\n", n);
        // Run 0 has neither the store nor a base, run 1 has the store, and run 2 has both.
        for (const int run : {0, 1, 2}) {
            // A forked child gets a copy of whatever is still buffered in stdout and would print
            // it a second time, so the buffer is emptied first.
            std::fflush(stdout);
            const pid_t child = fork();
            if (child < 0) return 1;
            if (child == 0) {
                const int rc = plan_store(n, run > 0, run > 1);
                // _exit leaves stdio buffers unwritten, so the child's figures would be lost
                // without this when the output goes to a pipe or a file.
                std::fflush(stdout);
                _exit(rc);
            }
            int child_status = 0;
            // The status is looked at only once waitpid has returned this child. A child ended by
            // a signal or with a status other than 0 stops the remaining runs.
            if (waitpid(child, &child_status, 0) != child || !WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0)
                return 1;
        }
    } else if (mode == "wide") {
        // With a count there is one run, in this process, without HASH cells and without the time
        // limit.
        if (count) return plan_wide(std::strtoull(count, nullptr, 10), services);
        constexpr unsigned kLimitSeconds = 60;
        // Nine runs, three kinds of HASH by three column counts, each in a child that can be
        // stopped without ending the series.
        for (const WideHash hash : {WideHash::None, WideHash::EditedEmpty, WideHash::EditedFilled})
            for (const std::size_t columns : {1000, 10000, 100000}) {
                std::fflush(stdout);
                const pid_t child = fork();
                if (child < 0) return 1;
                if (child == 0) {
                    // Set in the child, as a pending alarm does not pass through fork. Nothing
                    // here handles SIGALRM, so its default action ends the child when the time is
                    // up.
                    alarm(kLimitSeconds);
                    const int rc = plan_wide(columns, services, hash);
                    std::fflush(stdout);
                    _exit(rc);
                }
                int child_status = 0;
                if (waitpid(child, &child_status, 0) != child) return 1;
                // A run stopped by the alarm is a result: it is printed as over the limit and the
                // next one follows. Another signal or a status other than 0 ends the series.
                if (WIFSIGNALED(child_status) && WTERMSIG(child_status) == SIGALRM) {
                    std::printf("build_import_plan, 1 product x 3 variants, %7zu columns, %-32s over %u s\n", columns,
                                wide_hash_name(hash), kLimitSeconds);
                    continue;
                }
                if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) return 1;
            }
    } else if (mode == "window") {
        // plan_window sets the kept exports on its services. As that happens in the child's copy,
        // neither they nor the peak memory reach another run.
        for (const bool with_base : {false, true}) {
            std::fflush(stdout);
            const pid_t child = fork();
            if (child < 0) return 1;
            if (child == 0) {
                const int rc = plan_window(count ? std::strtoull(count, nullptr, 10) : 100000, services, with_base);
                std::fflush(stdout);
                _exit(rc);
            }
            int child_status = 0;
            if (waitpid(child, &child_status, 0) != child || !WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0)
                return 1;
        }
    } else if (mode == "variants") {
        const std::string args = one_product_file(count ? std::strtoull(count, nullptr, 10) : 2048);
        run("build_import_plan (one product)", "build_import_plan", args, services);
    } else {
        std::fprintf(stderr, "usage: import_plan [products|collections|variants|store|wide|window [count]]\n");
        return 2;
    }
    return 0;
}

}  // namespace

// With a mode the work is done in this process. Without one, products, collections and store each
// run in a child with their default counts.
int main(int argc, char** argv) {
    if (argc > 1) return plan_one(argv[1], argc > 2 ? argv[2] : nullptr);
    int status = 0;
    for (const char* mode : {"products", "collections", "store"}) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            const int rc = plan_one(mode, nullptr);
            std::fflush(stdout);
            _exit(rc);
        }
        int child_status = 0;
        // A failed mode is remembered and the next still runs, unlike the loops in plan_one, which
        // stop at the first failure. The exit status is 1 if any of them failed.
        if (waitpid(child, &child_status, 0) != child || !WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0)
            status = 1;
    }
    return status;
}
