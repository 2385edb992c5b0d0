/*
 * Turns bulk-export JSONL lines into typed CSV rows in memory and checks the cells, row counts and
 * error texts that come out. A Job describes one download, and run feeds its lines one at a time
 * to read_bulk_jsonl_line, which gathers the current parent and its children in a shared
 * PendingParent until the next parent starts. flush_pending must then write the last parent, and
 * writer.flush has to come before the CSV text is read. The Outcome holds the text the sink
 * accepted, which tests compare whole or cell by cell. Smaller tests call the naming, flattening
 * and CSV helpers directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "csv_reader.hpp"
#include "download/bulk_jsonl.hpp"
#include "download/row_fingerprint.hpp"
#include "download/typed_csv.hpp"
#include "log/log.hpp"

namespace bj = quillnest::download::bulk_jsonl;
namespace cp = quillnest::download::column_plan;
namespace tc = quillnest::download::typed_csv;
namespace json = quillnest::json;
namespace qlog = quillnest::log;
using quillnest::core::error::IoError;
using quillnest::download::metaobject_cache::MetaobjectLabelMap;
using quillnest::test::read_csv;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Settings for one call of run. The constructor arguments follow the order variants, hash,
// collections, so Job{cols, false, true, true} is a collection download with a HASH column and no
// variant rows.
struct Job {
    explicit Job(std::vector<std::string> c, bool variants = true, bool hash = false, bool collections = false)
        : columns(std::move(c)), include_variants(variants), include_row_hash(hash), collection_mode(collections) {}
    std::vector<std::string> columns;
    bool include_variants = true;
    bool include_row_hash = false;
    bool collection_mode = false;
    // Stays empty in these tests; run only hands it on to the flush.
    MetaobjectLabelMap labels;
    std::optional<std::size_t> fail_after_bytes;  // the sink refuses writes beyond this
    // Chooses the writer mode: the writer's own thread when true, the calling thread otherwise.
    bool background = false;
};

// After a failure csv still holds what the sink had accepted, so a test can check both the error
// and the rows written before it.
struct Outcome {
    std::string csv;
    // Data rows as reported by the flushes, without the header: one product with three variants
    // gives 4, while records() returns 5.
    std::uint64_t rows = 0;
    std::optional<std::string> error;  // chain text
    Rows records() const { return read_csv(csv); }
};

// Stops at the first line that fails. The pending parent is then dropped, not flushed, so its rows
// never reach the CSV.
Outcome run(const Job& job, const std::vector<std::string>& lines) {
    // Declared before the writer because the sink appends to it by reference, so it has to outlive
    // the writer.
    Outcome out;
    const auto plan = cp::writable_column_specs(cp::plan_product_columns(job.columns, job.include_variants));
    tc::CsvWriter writer(
        [&](std::string_view bytes) -> std::expected<void, IoError> {
            // The size is tested before the append, so a refused chunk leaves csv as it was and
            // its length never passes the limit. A chunk that ends exactly on the limit is still
            // accepted.
            if (job.fail_after_bytes && out.csv.size() + bytes.size() > *job.fail_after_bytes)
                return std::unexpected(IoError("No space left on device"));
            out.csv.append(bytes);
            return {};
        },
        job.background ? tc::CsvWriter::Mode::Background : tc::CsvWriter::Mode::Inline, 16);
    std::vector<std::string> header;
    // Collections use the requested columns as their header. Products take the names from the plan
    // that also goes into FlushInputs, which keeps header and rows on the same columns.
    if (job.collection_mode) {
        header = job.columns;
    } else {
        for (const auto& s : plan) header.push_back(s.name);
    }
    EXPECT_TRUE(writer.write_record(tc::typed_row_header(header, job.include_row_hash)));
    const bj::FlushInputs in{job.collection_mode, job.include_variants, job.include_row_hash, plan, job.columns,
                             writer, job.labels};
    // Carries the parent and its children from one line to the next, so a single instance must
    // serve the whole file.
    bj::PendingParent pending;
    for (const auto& line : lines) {
        auto r = bj::read_bulk_jsonl_line(line, pending, in);
        if (!r) {
            // The error is stored before the flush, and the flush result is ignored, so the
            // reported text is the one that stopped the run. Flushing still matters: it brings
            // rows already handed to the writer into csv.
            out.error = r.error().chain_text();
            (void)writer.flush();
            return out;
        }
        // A starting parent reports the rows written for the one before it. With two products, the
        // first is counted when the second starts and the second by flush_pending after the loop.
        if (auto* started = std::get_if<bj::ParentStarted>(&*r)) out.rows += started->rows_written;
    }
    // No later line starts another parent, so without this call the last parent and its children
    // would be missing from the file.
    auto last = bj::flush_pending(pending, in);
    if (!last) {
        out.error = last.error().chain_text();
    } else {
        out.rows += *last;
    }
    // Output the writer still holds can fail only now, so this result counts too. It does not
    // replace an earlier error, which is closer to the cause.
    if (auto f = writer.flush(); !f && !out.error) out.error = f.error().display();
    return out;
}

// The adjacent raw strings join into one JSONL line. Its minimum price of 10.00 differs from every
// variant_line price, so a test can tell which record a price cell came from.
const std::string kProduct =
    R"({"id":"gid://shopify/Product/1","title":"Shirt","handle":"shirt","hasOnlyDefaultVariant":false,)"
    R"("priceRangeV2":{"minVariantPrice":{"amount":"10.00","currencyCode":"USD"}},)"
    R"("mf_custom_material":{"value":"Cotton","type":"single_line_text_field"}})";

// Builds the price by putting "1" before n: n = 2 gives sku S-2 and price 12.00. The size goes
// into the JSON unescaped, so a caller wanting a quote or newline in it must pass the JSON escape.
std::string variant_line(int n, std::string_view size, std::string_view parent = "gid://shopify/Product/1") {
    return R"({"id":"gid://shopify/ProductVariant/)" + std::to_string(n) + R"(","sku":"S-)" + std::to_string(n) +
           R"(","price":"1)" + std::to_string(n) + R"(.00","selectedOptions":[{"name":"Size","value":")" +
           std::string(size) + R"("}],"inventoryItem":{"tracked":true},"__parentId":")" + std::string(parent) + "\"}";
}

// With no alt the altText key is left out altogether, which is a different input from an altText
// of null.
std::string media(std::string_view url, std::optional<std::string_view> alt,
                  std::string_view parent = "gid://shopify/Product/1") {
    // The image object is left open here so that altText can be added; its closing brace comes
    // with the return.
    std::string image = R"({"url":")" + std::string(url) + "\"";
    if (alt) image += R"(,"altText":")" + std::string(*alt) + "\"";
    return R"({"__typename":"MediaImage","image":)" + image + R"(},"__parentId":")" + std::string(parent) + "\"}";
}

// Tests read cells by position in this list: 2 is sku, 4 and 5 are the first option's name and
// value. The eleven columns put TYPE at index 11, so adding or moving one means changing those
// indexes as well.
const std::vector<std::string> kRenestedColumns = {"handle", "title", "sku", "price", "option1Name", "option1Value",
                                           "inventoryTracked", "metafields.custom.material", "image1Src",
                                           "image1Alt", "image2Src"};

}  // namespace

TEST(Renesting, ProductWithSeveralVariantsBecomesProductAndVariantRows) {
    Job job{kRenestedColumns};
    // Images and variants are interleaved to show that each kind is gathered across the whole
    // group: b.jpg comes after two variants and still becomes image2 of the product row.
    const auto out = run(job, {kProduct, media("https://cdn/a.jpg", "front"), variant_line(1, "S"), variant_line(2, "M"),
                               media("https://cdn/b.jpg", std::nullopt), variant_line(3, "L")});
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.rows, 4u);
    // Variant rows repeat handle and title but leave the metafield and image cells empty. ORDER
    // counts the variants from 1 in line order and stays empty on the product row. The product's
    // price is its minimum price, 10.00, and each variant has its own.
    const Rows want = {
        {"handle", "title", "sku", "price", "option1Name", "option1Value", "inventoryTracked",
         "metafields.custom.material", "image1Src", "image1Alt", "image2Src", "TYPE", "ORDER", "id", "COMMAND"},
        {"shirt", "Shirt", "", "10.00", "", "", "", "Cotton", "https://cdn/a.jpg", "front", "https://cdn/b.jpg",
         "PRODUCT", "", "gid://shopify/Product/1", "UPDATE"},
        {"shirt", "Shirt", "S-1", "11.00", "Size", "S", "1", "", "", "", "", "PRODUCT_VARIANT", "1",
         "gid://shopify/ProductVariant/1", "UPDATE"},
        {"shirt", "Shirt", "S-2", "12.00", "Size", "M", "1", "", "", "", "", "PRODUCT_VARIANT", "2",
         "gid://shopify/ProductVariant/2", "UPDATE"},
        {"shirt", "Shirt", "S-3", "13.00", "Size", "L", "1", "", "", "", "", "PRODUCT_VARIANT", "3",
         "gid://shopify/ProductVariant/3", "UPDATE"},
    };
    EXPECT_EQ(out.records(), want);
}

// With variant columns a single variant gets its own row, so its gid is in
// the file; the platform's default variant shows no option cells.
TEST(Renesting, SingleVariantProducts) {
    Job job{kRenestedColumns};
    std::string default_product = kProduct;
    // 29 is the length of the replaced text, "hasOnlyDefaultVariant":false with its quotes. A
    // different number would leave part of the old value behind or eat into the next key.
    default_product.replace(default_product.find("\"hasOnlyDefaultVariant\":false"), 29, "\"hasOnlyDefaultVariant\":true");
    auto out = run(job, {default_product, variant_line(1, "Default Title")});
    ASSERT_FALSE(out.error) << *out.error;
    Rows rows = out.records();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][11], "PRODUCT");
    // The sku belongs to the variant row, even when the product has just one variant.
    EXPECT_EQ(rows[1][2], "");
    EXPECT_EQ(rows[2], (std::vector<std::string>{"shirt", "Shirt", "S-1", "11.00", "", "", "1", "", "", "", "",
                                                 "PRODUCT_VARIANT", "1", "gid://shopify/ProductVariant/1", "UPDATE"}));

    // Here the flag is false and the option has a real value, so the same single variant does fill
    // its option cells.
    out = run(job, {kProduct, variant_line(1, "S")});
    rows = out.records();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][4], "Size");
    EXPECT_EQ(rows[2][5], "S");

    // Without variant columns the single variant stays merged into the product row.
    job = Job{{"handle", "price", "variantMetafields.custom.note"}, false};
    // The price comes from the product and the note from the variant's mf_custom_note, yet both
    // land in one PRODUCT row.
    out = run(job, {kProduct, R"({"id":"gid://shopify/ProductVariant/1","mf_custom_note":{"value":"n"},)"
                              R"("__parentId":"gid://shopify/Product/1"})"});
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.records(), (Rows{{"handle", "price", "variantMetafields.custom.note", "TYPE", "ORDER", "id", "COMMAND"},
                                   {"shirt", "10.00", "n", "PRODUCT", "", "gid://shopify/Product/1", "UPDATE"}}));
}

// A child that comes before any parent is dropped without an error, and a __parentId of null marks
// a parent, not a child. The mug is the last record, so its row depends on the final flush; having
// no price range, it gets an empty price cell.
TEST(Renesting, ProductsWithoutVariantLinesAndTheLastProduct) {
    Job job{{"handle", "price", "sku"}};
    const auto out = run(job, {R"({"ghost":1,"__parentId":"gid://shopify/Product/0"})", kProduct,
                               R"({"id":"gid://shopify/Product/2","handle":"mug","__parentId":null})"});
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.rows, 2u);
    EXPECT_EQ(out.records(), (Rows{{"handle", "price", "sku", "TYPE", "ORDER", "id", "COMMAND"},
                                   {"shirt", "10.00", "", "PRODUCT", "", "gid://shopify/Product/1", "UPDATE"},
                                   {"mug", "", "", "PRODUCT", "", "gid://shopify/Product/2", "UPDATE"}}));
}

// Children must follow their own parent: an ungrouped file fails instead of
// filing variants under the wrong product.
TEST(Renesting, ChildOfAnotherParentFailsTheDownload) {
    Job job{{"handle", "sku"}};
    const std::string other = R"({"id":"gid://shopify/Product/2","handle":"mug"})";
    // Product 2's line has already closed product 1 when the first variant turns up, so that
    // variant has no open parent of its own. The second variant, which would have fitted, does not
    // rescue the file.
    auto out = run(job, {kProduct, other, variant_line(1, "S"), variant_line(2, "M", "gid://shopify/Product/2")});
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error,
              "JSONL child of gid://shopify/Product/1 arrived while gid://shopify/Product/2 was the current parent — "
              "the bulk result is not grouped by parent");
    EXPECT_EQ(out.records().size(), 2u);  // header and the first product only

    // A child of a child is accepted under the same record.
    out = run(job, {kProduct, variant_line(1, "S"),
                    R"({"id":"gid://shopify/Metafield/5","__parentId":"gid://shopify/ProductVariant/1"})"});
    EXPECT_FALSE(out.error);
}

TEST(Renesting, NonObjectParentsAndBadLines) {
    Job job{{"handle"}};
    // An array has no fields to read, so as a lone parent it still yields a row, with empty handle
    // and id cells.
    auto out = run(job, {"[1,2]"});
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.records()[1], (std::vector<std::string>{"", "PRODUCT", "", "", "UPDATE"}));

    // The same array fails once it has a child, since there is no object to attach the variant to.
    out = run(job, {"[1,2]", variant_line(1, "S")});
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, "parent is not an object");

    // Has to exist before the run so that the warning is collected.
    qlog::Capture capture;
    out = run(job, {kProduct, "{\"id\": nope}", variant_line(1, "S")});
    ASSERT_TRUE(out.error);
    // Column 8 is the n of nope, read as the start of null; the o at column 9 is where the match
    // breaks.
    EXPECT_EQ(*out.error, "Bad JSONL line: expected ident at line 1 column 9");
    // Without this flag the loop would pass even if no such event had been logged.
    bool warned = false;
    for (const auto& e : capture.events())
        if (e.message == "skipping unparseable JSONL line") {
            warned = true;
            EXPECT_EQ(*e.find("line"), qlog::Value(std::string("{\"id\": nope}")));
            EXPECT_EQ(e.target, "quillnest_lib::commands::download");
        }
    EXPECT_TRUE(warned);
}

TEST(Renesting, ChildTypeNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":"gid://shopify/ProductVariant/1"})", "ProductVariant"},
        {R"({"id":"gid://shopify/Product"})", "Product"},
        {R"({"id":"gid://shopify/"})", "child"},
        {R"({"id":"gid://other/X/1"})", "child"},
        {R"({"id":5})", "child"},
        {R"({"__typename":"","id":"gid://shopify/Product/1"})", ""},
        {R"({"__typename":"MediaImage"})", "MediaImage"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(bj::child_type_name(*json::parse(text)), name) << text;
}

TEST(Renesting, Flatteners) {
    // Options are numbered by their place in the array. The "x" is no object but still takes place
    // 3, whose name reads as null, and the fourth option is left out. The _option1_name already in
    // the record is overwritten with "A".
    auto v = bj::flatten_variant_fields(*json::parse(
        R"({"selectedOptions":[{"name":"A","value":"1"},{"name":"B"},"x",{"name":"D","value":"4"}],"_option1_name":"old",
            "inventoryItem":{"tracked":false}})"));
    EXPECT_EQ(v["_option1_name"], "A");
    EXPECT_EQ(v["_option1_value"], "1");
    EXPECT_EQ(v["_option2_name"], "B");
    EXPECT_TRUE(v["_option2_value"].is_null());
    EXPECT_TRUE(v["_option3_name"].is_null());
    EXPECT_FALSE(v.contains("_option4_name"));
    EXPECT_EQ(v["_inventory_tracked"], "0");
    // Only a boolean is turned into "0" or "1"; the text "yes" adds no key at all.
    EXPECT_FALSE(bj::flatten_variant_fields(*json::parse(R"({"inventoryItem":{"tracked":"yes"}})"))
                     .contains("_inventory_tracked"));
    // A value that is not an object comes back unchanged.
    EXPECT_EQ(bj::flatten_variant_fields(json::Value(3)), json::Value(3));

    auto row = *json::parse(R"({"media":{"edges":[{"node":{"image":{"url":"u1","altText":null}}},
        {"node":{"sources":[]}},{"node":{"image":{"url":"u2","altText":"a2"}}}]}})");
    const auto child = *json::parse(R"({"image":{"url":"u3","altText":"a3"}})");
    // Images nested in the row are numbered first, then those from child lines. A node without an
    // image uses up no number, so u1, u2 and u3 become 1, 2 and 3. A null altText sets no alt key.
    bj::flatten_media_images(row, {&child});
    EXPECT_EQ(row["_image1_src"], "u1");
    EXPECT_FALSE(row.contains("_image1_alt"));
    EXPECT_EQ(row["_image2_src"], "u2");
    EXPECT_EQ(row["_image2_alt"], "a2");
    EXPECT_EQ(row["_image3_src"], "u3");
    EXPECT_FALSE(row.contains("_image4_src"));
}

// The HASH cells are what a planner recomputes from the file read back:
// the data cells plus ORDER for products, the data cells alone for collections.
TEST(TypedRows, HashesReadBackEqual) {
    Job job{{"handle", "title", "sku", "tags"}, true, true};
    const auto out = run(job, {R"({"id":"gid://shopify/Product/1","handle":"a,b","title":"Say \"hi\"\nthere",)"
                               R"("tags":["x","y"]})",
                               variant_line(1, "S"), variant_line(2, "M"), R"({"id":"gid://shopify/Product/2","title":"  "})"});
    ASSERT_FALSE(out.error) << *out.error;
    // A comma, a quote and a newline each force quoting, and inner quotes are doubled. The tags
    // list is written as JSON text in one cell, and the product's sku cell is empty.
    EXPECT_NE(out.csv.find("\"a,b\",\"Say \"\"hi\"\"\nthere\",,\"[\"\"x\"\",\"\"y\"\"]\",PRODUCT"), std::string::npos)
        << out.csv;
    // The second product has no handle, and its title of two spaces is kept as it is, without
    // trimming or quotes.
    EXPECT_NE(out.csv.find("\n,  ,,,PRODUCT,"), std::string::npos) << out.csv;
    const Rows rows = out.records();
    ASSERT_EQ(rows.size(), 5u);
    const auto& header = rows[0];
    ASSERT_EQ(header, (std::vector<std::string>{"handle", "title", "sku", "tags", "TYPE", "ORDER", "id", "HASH", "COMMAND"}));
    for (std::size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), header.size());
        // Takes the four data cells and then ORDER at index 5, stepping over TYPE at index 4. The
        // order of the items matters, as does the empty ORDER of a product row, which is passed as
        // an empty string.
        std::vector<std::string> items(rows[r].begin(), rows[r].begin() + 4);
        items.push_back(rows[r][5]);
        EXPECT_EQ(rows[r][7], quillnest::download::row_fingerprint::row_fingerprint(items)) << r;
    }

    Job collections{{"handle", "type", "products"}, false, true, true};
    // A null ruleSet gives the type CUSTOM, and the child products' handles are joined with commas
    // in line order. The hash is taken over that joined cell, "p7,p8", not over the separate
    // handles.
    const auto col = run(collections, {R"({"id":"gid://shopify/Collection/1","handle":"c","ruleSet":null})",
                                       R"({"id":"gid://shopify/Product/7","handle":"p7","__parentId":"gid://shopify/Collection/1"})",
                                       R"({"id":"gid://shopify/Product/8","handle":"p8","__parentId":"gid://shopify/Collection/1"})"});
    ASSERT_FALSE(col.error) << *col.error;
    EXPECT_EQ(col.records(), (Rows{{"handle", "type", "products", "TYPE", "ORDER", "id", "HASH", "COMMAND"},
                                   {"c", "CUSTOM", "p7,p8", "COLLECTION", "", "gid://shopify/Collection/1",
                                    quillnest::download::row_fingerprint::row_fingerprint({"c", "CUSTOM", "p7,p8"}), "UPDATE"}}));
}

// The two optional parts behave differently: a missing ORDER keeps an empty cell, while a missing
// hash removes its cell. A record must therefore be built with a hash exactly when the header has
// HASH, or its cells no longer line up.
TEST(TypedRows, HeaderAndRecordLayout) {
    EXPECT_EQ(tc::typed_row_header({"a"}, false), (std::vector<std::string>{"a", "TYPE", "ORDER", "id", "COMMAND"}));
    EXPECT_EQ(tc::typed_row_header({}, true), (std::vector<std::string>{"TYPE", "ORDER", "id", "HASH", "COMMAND"}));
    EXPECT_EQ(tc::build_typed_record({"x"}, "PRODUCT_VARIANT", 12, "gid", std::string_view("h")),
              (std::vector<std::string>{"x", "PRODUCT_VARIANT", "12", "gid", "h", "UPDATE"}));
    EXPECT_EQ(tc::build_typed_record({}, "COLLECTION", std::nullopt, "", std::nullopt),
              (std::vector<std::string>{"COLLECTION", "", "", "UPDATE"}));

    Job job{std::vector<std::string>{}, true};
    // The numeric id becomes an empty cell, and the title is dropped because no column asks for
    // it.
    const auto out = run(job, {R"({"id":5,"title":"x"})"});
    EXPECT_EQ(out.csv, "TYPE,ORDER,id,COMMAND\nPRODUCT,,,UPDATE\n");
}

TEST(TypedRows, WriterFailureEndsTheFlush) {
    Job job{{"handle", "sku"}};
    // The header takes 33 bytes and fits; the 47-byte product row would bring the total to 80. The
    // failure therefore hits a data row and not the header, which run expects to succeed.
    job.fail_after_bytes = 40;
    const auto out = run(job, {kProduct, variant_line(1, "S"), variant_line(2, "M")});
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, "write row: No space left on device");

    Job col{{"handle"}, false, false, true};
    // Again the header fits, with 29 bytes, and the first row of 22 would make 51. Collection rows
    // put their own prefix on the error.
    col.fail_after_bytes = 40;
    const auto c = run(col, {R"({"handle":"a"})", R"({"handle":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})"});
    ASSERT_TRUE(c.error);
    EXPECT_EQ(*c.error, "write collection row: No space left on device");
}

// Quoting depends on every byte of the cell, wherever it stands.
TEST(TypedRows, CsvDialectQuotesOnlyWhatNeedsIt) {
    for (char special : {',', '"', '\r', '\n'}) {
        for (std::size_t len = 1; len <= 20; ++len) {
            // Moves the special byte through every position of every length up to 20, which makes
            // 210 cells for each character.
            for (std::size_t at = 0; at < len; ++at) {
                std::string cell(len, 'x');
                cell[at] = special;
                std::string out;
                tc::append_csv_field(out, cell);
                // The expected text is built here independently: a cell of x"x has to come out as
                // "x""x".
                std::string want = "\"";
                for (char c : cell) {
                    want.push_back(c);
                    if (c == '"') want.push_back('"');
                }
                want.push_back('"');
                // Prints the character as a number, since a raw line break would garble the
                // message.
                ASSERT_EQ(out, want) << int(special) << " " << len << " " << at;
            }
        }
    }
    // Spaces, tabs, semicolons, non-ASCII letters and control bytes need no quotes, and an empty
    // cell stays empty instead of becoming a quoted pair.
    for (std::string_view bare : {"", "   ", "plain text of some length\t;|", "é'ü", "\x01\x7f"}) {
        std::string out;
        tc::append_csv_field(out, bare);
        EXPECT_EQ(out, bare);
    }
}

// The writer's own thread writes the same bytes, and its sink failures still end the download.
TEST(TypedRows, BackgroundWriterWritesTheSameFile) {
    std::vector<std::string> lines = {kProduct, media("https://cdn/a.jpg", "front")};
    // The sizes are JSON escapes that decode to S,"x" for odd n and to M, a newline and L for even
    // n, so each variant row has a cell that needs quoting.
    for (int n = 1; n <= 300; ++n) lines.push_back(variant_line(n, n % 2 ? "S,\\\"x\\\"" : "M\\nL"));
    lines.push_back(R"({"id":"gid://shopify/Product/2","handle":"mug"})");
    for (bool hash : {false, true}) {
        Job inline_job{kRenestedColumns, true, hash};
        Job background_job{kRenestedColumns, true, hash};
        background_job.background = true;
        const auto a = run(inline_job, lines);
        const auto b = run(background_job, lines);
        ASSERT_FALSE(a.error);
        ASSERT_FALSE(b.error) << *b.error;
        // One product, its 300 variants and the second product.
        EXPECT_EQ(a.rows, 302u);
        EXPECT_EQ(b.rows, a.rows);
        EXPECT_EQ(b.csv, a.csv);
    }
    Job failing{kRenestedColumns};
    failing.background = true;
    // Large enough for the header and some rows, so the sink fails partway through the file.
    failing.fail_after_bytes = 2000;
    const auto f = run(failing, lines);
    ASSERT_TRUE(f.error);
    // Only the ending is fixed: the failure may surface on a later row or in the final flush, and
    // the text before it differs between the two.
    EXPECT_TRUE(f.error->ends_with("No space left on device")) << *f.error;
    EXPECT_LE(f.csv.size(), 2000u);
}
