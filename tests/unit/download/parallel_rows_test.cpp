// Rows made in batches on worker threads against one pass over the same
// body: the same CSV bytes and row count, or the same failure, whatever the
// batch size (a batch of one byte cuts before every line that may start one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bulk/jsonl_lines.hpp"
#include "download/bulk_jsonl.hpp"
#include "download/column_plan.hpp"
#include "download/parallel_rows.hpp"
#include "kept/disk_exports.hpp"
#include "kept/keeping.hpp"
#include "kept/row_keys.hpp"
#include "support/line_bound.hpp"
#include "support/temp_dir.hpp"
#include "store.hpp"
#include "text/text.hpp"

namespace dl = quillnest::download;
namespace http = quillnest::http;
namespace kept = quillnest::kept;
using quillnest::test::DownloadStore;

namespace {

// What one run leaves behind, compared as a whole. Since equality covers the CSV too, both sides
// have to drop partial output after a failure before they are compared.
struct Result {
    std::string csv;
    std::uint64_t rows = 0;
    std::string error;  // chain text; empty when the rows were written
    bool operator==(const Result&) const = default;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of Result.
// It prints the size of the CSV instead of its bytes, which keeps a mismatch readable.
void PrintTo(const Result& r, std::ostream* os) {
    *os << r.csv.size() << " CSV bytes, " << r.rows << " rows, error \"" << r.error << "\"";
}

// The settings that pick the kind of export and its columns. For products the columns pass through
// a plan, which decides the names that are written; for collections they are used as they stand.
struct Shape {
    bool collections = false;
    bool variants = true;
    std::vector<std::string> columns;
};

// The reference: every line in order through the re-nesting, as one pass does.
Result one_pass(const std::string& body, const Shape& shape, const std::vector<dl::column_plan::ColumnSpec>& plan,
                const dl::metaobject_cache::MetaobjectLabelMap& labels) {
    Result out;
    dl::typed_csv::CsvWriter writer(
        [&](std::string_view bytes) -> std::expected<void, quillnest::core::error::IoError> {
            out.csv.append(bytes);
            return {};
        });
    const dl::bulk_jsonl::FlushInputs in{shape.collections, shape.variants, true, plan, shape.columns, writer, labels};
    // Holds the record whose children may still follow. Its rows can be written only when the next
    // record starts or the body ends.
    dl::bulk_jsonl::PendingParent pending;
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t lf = body.find('\n', at);
        // A piece with no LF after it is the trailing line, which has its own error wording. A
        // body that ends in LF leaves the loop with at equal to its size, so no empty trailing
        // line is made up.
        const bool trailing = lf == std::string::npos;
        const std::string_view raw = std::string_view(body).substr(at, trailing ? std::string::npos : lf - at);
        at = trailing ? body.size() : lf + 1;
        // Checked on the raw line before trimming, so the index in the message counts from the
        // line's true start.
        if (auto bad = quillnest::bulk::jsonl_lines::utf8_error(raw)) {
            out.error = (trailing ? "non-utf8 trailing line: " : "non-utf8 line: ") + *bad;
            return out;
        }
        const std::string_view line = quillnest::text::trim(raw);
        if (line.empty()) continue;
        auto r = dl::bulk_jsonl::read_bulk_jsonl_line(line, pending, in);
        if (!r) {
            out.error = r.error().chain_text();
            return out;
        }
        // A new record closes the one before it, so the count added here is that of the earlier
        // record's rows, not of the line just read.
        if (auto* started = std::get_if<dl::bulk_jsonl::ParentStarted>(&*r)) out.rows += started->rows_written;
    }
    // The last record has no successor to close it, so without this its rows would be missing from
    // both the CSV and the count.
    auto last = dl::bulk_jsonl::flush_pending(pending, in);
    if (!last) {
        out.error = last.error().chain_text();
        return out;
    }
    out.rows += *last;
    (void)writer.flush();
    // The writer has been flushed by now; bytes it still buffered would otherwise be missing from
    // the CSV.
    return out;
}

// The rows are kept as well, packed on the workers: the kept export is the
// header and the sink's bytes, its keys those the header's columns name.
Result batched(DownloadStore& store, const std::string& path, const Shape& shape,
               const std::vector<dl::column_plan::ColumnSpec>& plan,
               const dl::metaobject_cache::MetaobjectLabelMap& labels, std::size_t batch_bytes,
               std::size_t max_line = quillnest::bulk::bulk_result_file::kMaxLineBytes) {
    http::Client client(http::ClientOptions::files(store.routing()));
    auto stream = client.open_stream(store.url(path));
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line leaves by hand.
    EXPECT_TRUE(stream.has_value());
    if (!stream) return {};
    Result out;
    // Declared before the store and the keeping that work in it, so the folder is removed after
    // both are gone.
    quillnest::testing::TempDir dir;
    kept::disk_exports::DiskStore exports(dir.path());
    kept::keeping::Keeping keeping(&exports, "shop.myshopify.com");
    // Set before anything is appended: the row keys are to come with the rows from the workers,
    // and are compared further down with keys scanned from the finished CSV.
    keeping.keys_from_caller();
    std::vector<std::string> names = shape.columns;
    if (!shape.collections) {
        names.clear();
        // Products take their header names from the plan, whose list may differ from the requested
        // columns; the header must match what the rows were written from.
        for (const auto& spec : plan) names.push_back(spec.name);
    }
    std::string header;
    // The sink given to write_rows receives rows alone, so the header is made by a writer of its
    // own and flushed into a string.
    dl::typed_csv::CsvWriter header_writer([&](std::string_view bytes) -> std::expected<void, quillnest::core::error::IoError> {
        header.append(bytes);
        return {};
    });
    (void)header_writer.write_record(dl::typed_csv::typed_row_header(names, true));
    (void)header_writer.flush();
    // Must come before the rows, because the kept export is compared with the header followed by
    // the sink's bytes.
    keeping.append(header);
    dl::parallel_rows::Job job{shape.collections, shape.variants, true, plan, shape.columns, labels};
    job.keeping = &keeping;
    job.max_line_bytes = max_line;
    // The stream is moved in and is used up by this call, so every run opens a new one.
    auto rows = dl::parallel_rows::write_rows(
        std::move(*stream), job,
        [&](std::string_view bytes) -> std::expected<void, quillnest::core::error::IoError> {
            out.csv.append(bytes);
            return {};
        },
        batch_bytes);
    if (rows)
        out.rows = *rows;
    else
        out.error = rows.error().chain_text();
    if (!out.error.empty()) out.csv.clear();  // bytes written before a failure are thrown away with the file
    // The export is finished and examined only after a success; a failed run has no complete file
    // to compare.
    if (rows) {
        keeping.finish(kept::exports::Record{});
        const auto listed = exports.list("shop.myshopify.com");
        // Records a wrong count without leaving, so the line after it guards the access to the
        // first entry.
        EXPECT_EQ(listed.size(), 1u);
        if (listed.empty()) return out;
        const std::string csv = header + out.csv;
        // A failed read turns into an empty string and so shows as a mismatch, since the expected
        // text holds at least the header.
        EXPECT_EQ(exports.read("shop.myshopify.com", listed[0].id).value_or(""), csv);
        const auto keys = exports.keys("shop.myshopify.com", listed[0].id);
        const auto scanned = kept::row_keys::scan(csv);
        // The keys gathered while the rows were made must equal those of a fresh scan over the
        // whole CSV. Sizes are printed instead of the keys to keep a failure short.
        EXPECT_TRUE(keys && *keys == scanned) << (keys ? keys->size() : 0) << " keys, " << scanned.size() << " rows";
    }
    return out;
}

// A record with no parent. The extra text is spliced in after the last member, so it has to start
// with its own comma. The quotes in the title need escaping in JSON and again in CSV, and the
// season value is the id that expect_same maps to "Summer".
std::string product(int n, std::string_view extra = "") {
    const std::string id = std::to_string(n);
    return R"({"id":"gid://shopify/Product/)" + id + R"(","handle":"p-)" + id + R"(","title":"Shirt \")" + id +
           R"(\"","hasOnlyDefaultVariant":false,"mf_custom_season":{"value":"gid://shopify/Metaobject/1"})" +
           std::string(extra) + "}";
}
// A child line tied to its product by "__parentId". Ids are ten times the product number plus k,
// so variant 1 of product 3 is 31, and they stay distinct while k is below 10.
std::string variant(int product_n, int k) {
    return R"({"id":"gid://shopify/ProductVariant/)" + std::to_string(product_n * 10 + k) +
           R"(","sku":"S-)" + std::to_string(k) + R"(","price":"1.)" + std::to_string(k) +
           R"(0","selectedOptions":[{"name":"Size","value":"M"}],"inventoryItem":{"tracked":true},"__parentId":"gid://shopify/Product/)" +
           std::to_string(product_n) + R"("})";
}
std::string image(int product_n) {
    return R"({"__typename":"MediaImage","image":{"url":"https://cdn.test/)" + std::to_string(product_n) +
           R"(.jpg","altText":"a\u00e9"},"__parentId":"gid://shopify/Product/)" + std::to_string(product_n) + R"("})";
}

// Depends on nothing but the product number, so a longer body begins with exactly the bytes of a
// shorter one; the failure tests cut it on that basis.
std::string products_body(int count) {
    std::string body;
    for (int n = 1; n <= count; ++n) {
        // Records that may not start a batch: they name "__parentId" in a text or hold a \u escape.
        const std::string extra = n % 7 == 3 ? R"(,"description":"see __parentId")"
                                  : n % 7 == 5 ? R"(,"description":"caf\u00e9")"
                                               : "";
        // Every fifth product ends in CRLF and is followed by an empty and a blank line, which
        // must neither become rows nor upset a batch.
        body += product(n, extra) + (n % 5 == 0 ? "\r\n\n  \n" : "\n");
        if (n % 3) body += image(n) + "\n";
        // Between zero and three variants: product 4 has none, product 7 has three, so batches
        // meet records with and without children.
        for (int k = 1; k <= n % 4; ++k) body += variant(n, k) + "\n";
    }
    return body;
}

// The body as some JSON writers put it: <, >, &, U+2028 and U+2029 as \u
// escapes, with `all` every non-ASCII character too; the values are the same.
std::string escaped(std::string_view body, bool all) {
    std::string out;
    // Writes one UTF-16 unit as six characters, which fit the buffer with the closing NUL.
    auto hex = [&](unsigned unit) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", unit);
        out += buf;
    };
    for (std::size_t i = 0; i < body.size();) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c == '<' || c == '>' || c == '&') {
            hex(c);
            ++i;
            continue;
        }
        // ASCII passes unchanged, backslashes included, so escapes already in the body stay as
        // they were.
        if (c < 0x80) {
            out += body[i++];
            continue;
        }
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        unsigned code = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < len; ++k) code = (code << 6) | (static_cast<unsigned char>(body[i + k]) & 0x3F);
        if (!all && code != 0x2028 && code != 0x2029) {
            out.append(body.substr(i, len));
        } else if (code >= 0x10000) {
            // Code points above U+FFFF need a surrogate pair in JSON. For U+1F600 the remainder is
            // 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00.
            hex(0xD800 + ((code - 0x10000) >> 10));
            hex(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            hex(code);
        }
        i += len;
    }
    return out;
}

// Runs a body through the reference pass and through the batched one with the same plan and
// labels, and expects equal results.
class ParallelRows : public ::testing::Test {
protected:
    void expect_same(const std::string& body, const Shape& shape) {
        const auto plan = dl::column_plan::writable_column_specs(
            dl::column_plan::plan_product_columns(shape.columns, shape.variants));
        dl::metaobject_cache::MetaobjectLabelMap labels;
        labels.emplace("gid://shopify/Metaobject/1", "Summer");
        store_.file("/body.jsonl", body);
        Result reference = one_pass(body, shape, plan, labels);
        if (!reference.error.empty()) reference = {{}, 0, reference.error};  // nothing of a failed pass is kept
        // The sizes run from a cut at every possible line, through batches of a few lines, to 1
        // MiB, which takes each body used here whole.
        for (std::size_t batch : {std::size_t{1}, std::size_t{300}, std::size_t{4096}, std::size_t{1} << 20})
            EXPECT_EQ(batched(store_, "/body.jsonl", shape, plan, labels, batch), reference)
                << "batch " << batch << " body " << body.substr(0, 200);
    }

    DownloadStore store_;
    // The columns draw on the product, its variants, their inventory, its images and a metafield,
    // so a child that lands in the wrong batch changes the CSV.
    const Shape products_{false, true, {"handle", "title", "sku", "price", "option1Value", "inventoryTracked",
                                        "description", "metafields.custom.season", "image1Src", "image1Alt"}};
};

TEST_F(ParallelRows, SameRowsAsOnePass) {
    const std::string body = products_body(120);
    expect_same(body, products_);
    expect_same(body.substr(0, body.size() - 1), products_);  // last line without LF
    expect_same("", products_);
    expect_same("\n\n", products_);
    // A child before any record is passed over.
    expect_same(variant(1, 1) + "\n" + body, products_);

    Shape merged = products_;
    // The variant lines are still in the body, so this checks how they are handled when the export
    // is not laid out by variant.
    merged.variants = false;
    expect_same(body, merged);

    const Shape collections{true, false, {"handle", "type", "products"}};
    std::string col_body;
    for (int c = 1; c <= 40; ++c) {
        col_body += R"({"id":"gid://shopify/Collection/)" + std::to_string(c) + R"(","handle":"c)" + std::to_string(c) +
                    R"(","ruleSet":null})" "\n";
        // Zero, one or two products for each collection. The same product ids recur under several
        // collections, so only "__parentId" tells where a line belongs.
        for (int p = 1; p <= c % 3; ++p)
            col_body += R"({"id":"gid://shopify/Product/)" + std::to_string(p) + R"(","handle":"p)" + std::to_string(p) +
                        R"(","__parentId":"gid://shopify/Collection/)" + std::to_string(c) + R"("})" "\n";
    }
    expect_same(col_body, collections);
}

TEST_F(ParallelRows, EscapedLinesGiveTheSameRows) {
    // Text every line of which holds an escape once written: HTML, accents,
    // an emoji and the two line separators.
    std::string plain;
    for (int n = 1; n <= 60; ++n) {
        // The literal is split before the b because a hex escape takes in every hex digit after
        // it: written in one piece, \xA8b would be a single escape.
        plain += product(n, ",\"description\":\"<p>Caf\xC3\xA9 & cr\xC3\xA8me \xF0\x9F\x98\x80 a\xE2\x80\xA8"
                            "b\xE2\x80\xA9</p>\"") + "\n";
        if (n % 3) plain += image(n) + "\n";
        for (int k = 1; k <= n % 4; ++k) plain += variant(n, k) + "\n";
    }
    const auto plan = dl::column_plan::writable_column_specs(
        dl::column_plan::plan_product_columns(products_.columns, products_.variants));
    dl::metaobject_cache::MetaobjectLabelMap labels;
    labels.emplace("gid://shopify/Metaobject/1", "Summer");
    store_.file("/plain.jsonl", plain);
    // Made from the text without added escapes and in one large batch; every escaped form below
    // must give these same bytes.
    const Result reference = batched(store_, "/plain.jsonl", products_, plan, labels, 1 << 20);
    ASSERT_TRUE(reference.error.empty()) << reference.error;
    // Makes sure the description reaches the CSV as plain UTF-8, as otherwise the comparisons
    // could pass without testing any escaped text.
    ASSERT_NE(reference.csv.find("\xF0\x9F\x98\x80"), std::string::npos);

    std::string child_keys_escaped = escaped(plain, true);
    // Spells the parent key itself with escapes, so a plain search for "__parentId" no longer
    // finds it and the key must be decoded. The new spelling is 22 characters long, so a step of
    // 20 stays inside it, and the old one cannot match there again.
    for (std::size_t at = 0; (at = child_keys_escaped.find("\"__parentId\"", at)) != std::string::npos; at += 20)
        child_keys_escaped.replace(at, 12, "\"\\u005f_paren\\u0074Id\"");
    for (const std::string& body_variant : {escaped(plain, false), escaped(plain, true), child_keys_escaped}) {
        // Guards against an escaping that changes nothing, which would compare the text with
        // itself.
        ASSERT_NE(body_variant, plain);
        expect_same(body_variant, products_);
        // expect_same compares both ways of reading the escaped body; this compares that body with
        // the unescaped one, which would catch a decoding error that both ways share.
        store_.file("/escaped.jsonl", body_variant);
        for (std::size_t batch : {std::size_t{1}, std::size_t{4096}})
            EXPECT_EQ(batched(store_, "/escaped.jsonl", products_, plan, labels, batch), reference) << batch;
    }
}

TEST(MayStartBatch, OnlyLinesNoKeyOfWhichIsTheParentKey) {
    // Only a top-level key that decodes to exactly "__parentId" marks a child, whatever its value,
    // even null. The name inside a text, in a nested object or as part of a longer key does not
    // count. In doubt the answer is no: that merely keeps the line in the current batch, while a
    // wrong yes would part a child from its record.
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"id":"gid://shopify/Product/1"})", true},
        {R"(  {"id":"a\u00e9"}  )", true},
        {R"({"description":"see __parentId","id":"x"})", true},
        {R"({"a":{"__parentId":"p"},"b":["__parentId"]})", true},
        {R"({"\u005f_parentIdx":"p"})", true},
        {R"({"s":"\"}\\","n":-1.5e3,"t":true,"z":null,"o":{"k":[{}]}})", true},
        {R"({})", true},
        {R"({"__parentId":"p"})", false},
        {R"({"id":"v\u00e9","__parentId":"p"})", false},
        {R"({"id":"v","\u005f\u005FparentId":"p"})", false},
        {R"({"id":"v","__parent\u0049d":1})", false},
        {R"({"x":"\u003c", "__parentId" : null})", false},
        {"", false},
        {"   ", false},
        // Text that is no object, or broken, never starts a batch once it holds either piece.
        {R"(["__parentId"])", false},
        {R"({"a":"\u00e9")", false},
        {R"({"a":"\u00e9",})", false},
        {R"({"a":"\u00e9" "b":1})", false},
        {R"({"\u00zz":1})", false},
        {R"({"a":\u00e9})", true},  // broken all the same: its own batch fails as one pass would
    };
    for (const auto& [line, starts] : cases) EXPECT_EQ(dl::parallel_rows::may_start_batch(line), starts) << line;
}

TEST_F(ParallelRows, LineLongerThanTheBoundFailsWithItsNumber) {
    const auto plan = dl::column_plan::writable_column_specs(
        dl::column_plan::plan_product_columns(products_.columns, products_.variants));
    const dl::metaobject_cache::MetaobjectLabelMap labels;
    const std::size_t bound = quillnest::test::line_bound();
    // Reads the path anew at each call, so each step below puts its body in place first.
    auto read_with_bound = [&] { return batched(store_, "/long.jsonl", products_, plan, labels, 4096, bound); };
    const std::string head = products_body(3);
    const std::size_t head_lines = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    // The text alone is already longer than the bound, so the result does not hinge on the length
    // of the JSON around it.
    const std::string huge = R"({"id":"gid://shopify/Product/9","description":")" + std::string(bound + bound / 64, 'x') + "\"}\n";
    const std::string expected = "line " + std::to_string(head_lines + 1) + " is longer than 64 MiB";
    store_.file("/long.jsonl", head + huge + products_body(2));
    EXPECT_EQ(read_with_bound().error, expected);
    // A failure before it comes first.
    store_.file("/long.jsonl", head + "{\"handle\":\n" + huge);
    // The start of the message is enough to tell this failure from the one about length.
    EXPECT_THAT(read_with_bound().error, ::testing::StartsWith("Bad JSONL line"));
    // At the bound the line is read (blanks around a record are trimmed).
    const std::string record = R"({"id":"gid://shopify/Product/9","title":"nine"})";
    // Padded with blanks to exactly the bound. The LF is not part of the line's length, which is
    // why the bytes after the head come to bound + 1.
    const std::string fits = head + record + std::string(bound - record.size(), ' ') + "\n";
    ASSERT_EQ(fits.size() - head.size(), bound + 1);
    store_.file("/long.jsonl", fits);
    const Result read = read_with_bound();
    // Checked by itself first, so a line wrongly refused shows its message plainly.
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read, one_pass(fits, products_, plan, labels));
}

TEST_F(ParallelRows, SameFailureAsOnePassWhereverItFalls) {
    const std::string head = products_body(30);
    // Products 31 to 60: the body for 60 begins with the body for 30, so cutting that off leaves
    // the continuation.
    const std::string tail = products_body(60).substr(head.size());
    const std::string failures[] = {
        "{\"handle\":\n",                                                        // not JSON
        "{\"handle\":\"\xC0\xAF\"}\n",                                           // not UTF-8
        variant(3, 1) + "\n",                                                    // a child of an earlier record
        "[1,2]\n" + variant(31, 1) + "\n",                                       // a child of a record that is no object
    };
    for (const auto& bad : failures) {
        // Each failure is tried in the middle, with rows already made and more to come, and then
        // at the very start. Workers may finish out of order, yet the answer has to match that of
        // the single pass.
        expect_same(head + bad + tail, products_);
        expect_same(bad + head, products_);
    }
    expect_same(head + "{\"handle\":\"\xE2\x82", products_);  // a last line cut inside a character
    // Two failures: the first in file order is the one answered.
    expect_same(head + "{\"a\":\n" + tail + "{\"b\":\n", products_);
}

}  // namespace
