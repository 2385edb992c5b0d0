// The product and collection import planners over generated header and row
// tables: headers mostly from the columns an export writes, rows ragged or
// not, cells from what those columns hold or any UTF-8 text, lookups of
// every kind. Whatever the table, the plan is strict JSON; every phase is
// null or carries JSONL lines that each read back as one compact object
// with sorted keys (written again by the compact writer, byte for byte), as
// many as its count says; the row indices lie inside the table; and rows
// read from the call's JSON text give the same plan as decoded rows.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "download/row_fingerprint.hpp"
#include "import/collection_import_plan.hpp"
#include "import/import_plan.hpp"
#include "import/rows.hpp"
#include "json/json.hpp"
#include "text/text.hpp"

using namespace quillnest;

namespace {

// A header is drawn from here with replacement, so a table can name one column twice, and a meta
// column such as TYPE can turn up even when the full meta set was not asked for. The metafield
// columns cover only some of the keys in kKeys for each prefix, and each definition is optional,
// so a column may stand without a definition and a definition without a column.
constexpr std::array<std::string_view, 38> kProductHeaders = {
    "title", "handle", "vendor", "status", "productType", "description", "tags", "category", "image1Src",
    "image1Alt", "image2Src", "image2Alt", "image10Src", "option1Name", "option1Value", "option2Name",
    "option2Value", "option3Name", "_option1Name", "sku", "price", "barcode", "compareAtPrice", "taxable", "cost",
    "inventoryTracked", "weight", "weightUnit", "variantsCount", "metafields.custom.a", "metafields.custom.b",
    "variantMetafields.custom.a", "variantMetafields.custom.c", "TYPE", "ORDER", "id", "HASH", "COMMAND"};
constexpr std::array<std::string_view, 18> kCollectionHeaders = {
    "title", "handle", "descriptionHtml", "sortOrder", "templateSuffix", "imageSrc", "imageAlt", "seoTitle",
    "seoDescription", "type", "rules", "products", "metafields.custom.a", "metafields.custom.b", "TYPE", "id",
    "HASH", "COMMAND"};
// Columns added at the end of a table that asks for the full meta set; the collection list has no
// ORDER.
constexpr std::array<std::string_view, 5> kProductMeta = {"TYPE", "ORDER", "id", "COMMAND", "HASH"};
constexpr std::array<std::string_view, 4> kCollectionMeta = {"TYPE", "id", "COMMAND", "HASH"};

// Cells near the edges of what a column holds: padded or differently cased keywords, 4294967296
// (one past the largest 32-bit unsigned number), a gid with no number, quotes, backslashes and
// line breaks. Index 0 is the empty cell, which a_cell also yields once the input is used up. The
// array's size fixes kFingerprintCell, so its declared length must match the entries: a larger
// length would quietly add empty cells.
constexpr std::array<std::string_view, 60> kCells = {
    "", "PRODUCT", "PRODUCT_VARIANT", "COLLECTION", " PRODUCT ", "product", "CREATE", "UPDATE", "DELETE",
    " delete ", "Remove", "1", "2", "3", "0", "+2", "4294967296", "-1", "10.50", "1e3", "gid://shopify/Product/1",
    "gid://shopify/Product/2", "gid://shopify/ProductVariant/5", "gid://shopify/ProductVariant/6",
    "gid://shopify/Collection/3", "gid://shopify/Collection/", "gid://shopify/Metaobject/1", "SMART", "CUSTOM",
    "smart", "MANUAL", "BEST_SELLING", "PRICE_ASC", "true", "false", "yes", "ACTIVE", "draft", "[1,2]",
    "['a','b']", "a, b", "[\"gid://shopify/Metaobject/2\",\"Red\"]", "{\"amount\":\"1.5\",\"currency_code\":\"EUR\"}",
    "Title", "Default Title", "kg", "lb", "OUNCES", "Tee", "tee", "Red", "(TAG = 'a') AND (VARIANT_PRICE > '10')",
    "(VENDOR = 'Acme') OR (TITLE CONTAINS 'it''s')", "(PRODUCT_METAFIELD_DEFINITION:custom.a = 'Linen') OR (TITLE IS SET)",
    "(VARIANT_METAFIELD_DEFINITION:custom.c = 'x')", "red-shirt, gid://shopify/Product/7\tnope", "https://cdn.test/a.png", "Apparel > Shirts",
    "\u00e9t\u00e9 \u2014 \"q\"\\", "line\nbreak\ttab"};
// Stands for the fingerprint of the row's own data cells.
constexpr std::size_t kFingerprintCell = kCells.size();

constexpr std::array<std::string_view, 24> kTypes = {
    "single_line_text_field", "multi_line_text_field", "json", "money", "rating", "weight", "dimension",
    "rich_text_field", "boolean", "number_integer", "number_decimal", "product_reference", "variant_reference",
    "collection_reference", "metaobject_reference", "mixed_reference", "list.single_line_text_field",
    "list.number_integer", "list.number_decimal", "list.product_reference", "list.metaobject_reference",
    "list.variant_reference", "date", "url"};
// Each key needs a dot, since definitions() splits it there without testing that one was found.
constexpr std::array<std::string_view, 3> kKeys = {"custom.a", "custom.b", "custom.c"};

// Any bytes as UTF-8 (what a JSON argument can carry): bytes outside a
// valid sequence become '?'.
std::string utf8(std::string s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length: 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4. A stray continuation byte gives 0 and falls to the '?' branch.
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length test comes first because substr would shorten a sequence cut off by the end.
        // The validator then rejects what the lead byte cannot show, such as overlong forms and
        // surrogates.
        if (len && i + len <= s.size() && text::is_valid_utf8(std::string_view(s).substr(i, len))) {
            out.append(s, i, len);
            i += len;
        } else {
            // Only one byte is dropped, so reading resumes at the very next one: C3 28 becomes
            // "?(", and the valid "(" is kept.
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

std::string any_text(FuzzedDataProvider& in, std::size_t max) { return utf8(in.ConsumeRandomLengthString(max)); }

template <std::size_t N>
std::string pick(FuzzedDataProvider& in, const std::array<std::string_view, N>& from) {
    // The range is inclusive, hence N - 1; an empty array would wrap it to a huge index.
    return std::string(from[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)]);
}

// Builds an arbitrary subset of kKeys with a random type for each. Separate calls give independent
// lists, which may define the same key with different types.
std::vector<catalogue::metafields::MetafieldDefinition> definitions(FuzzedDataProvider& in) {
    std::vector<catalogue::metafields::MetafieldDefinition> out;
    for (std::string_view k : kKeys) {
        if (!in.ConsumeBool()) continue;
        const auto dot = k.find('.');
        // The number follows the position in this list, not the key: with custom.a left out,
        // custom.b gets number 1. Lists from different calls therefore reuse the same gids.
        out.push_back({"gid://shopify/MetafieldDefinition/" + std::to_string(out.size() + 1),
                       std::string(k.substr(0, dot)), std::string(k.substr(dot + 1)), std::string(k), std::nullopt,
                       pick(in, kTypes)});
    }
    return out;
}

std::string a_cell(FuzzedDataProvider& in) {
    // With 60 fixed cells the range is 0 to 68: 0 to 59 pick a fixed cell, 60 asks for the
    // fingerprint, and 61 to 68 give free text.
    const auto choice = in.ConsumeIntegralInRange<std::size_t>(0, kCells.size() + 8);
    if (choice < kCells.size()) return std::string(kCells[choice]);
    // A placeholder, because the fingerprint depends on cells not yet drawn. fill_fingerprints
    // replaces it in table rows only; in labels, categories and handles it stays a one-byte text.
    if (choice == kFingerprintCell) return "\x01";
    return any_text(in, 48);
}

// Columns whose cells stay out of the fingerprint's data part. ORDER is among them, as
// fill_fingerprints appends it separately for products.
bool is_meta(std::string_view h) { return h == "id" || h == "TYPE" || h == "HASH" || h == "ORDER" || h == "COMMAND"; }

// Puts the fingerprint of the row's data cells (and its ORDER cell for
// products) where the table asked for it.
void fill_fingerprints(const std::vector<std::string>& headers, std::vector<std::string>& row, bool products) {
    std::vector<std::string> items;
    std::optional<std::size_t> order;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // With repeated ORDER columns the first one counts.
        if (headers[i] == "ORDER" && !order) order = i;
        // A cell missing from a short row counts as empty, while cells beyond the last header are
        // left out altogether.
        if (!is_meta(headers[i])) items.push_back(i < row.size() ? row[i] : std::string());
    }
    // ORDER goes after all data cells wherever its column stands, so moving that column does not
    // change the fingerprint.
    if (products && order) items.push_back(*order < row.size() ? row[*order] : std::string());
    // Computed before any replacement. A placeholder in a data column is hashed as the byte
    // itself, so such a row ends up with a fingerprint that does not match its final cells; one in
    // HASH alone does match.
    const std::string fp = download::row_fingerprint::row_fingerprint(items);
    for (auto& c : row)
        if (c == "\x01") c = fp;
}

// Writes the table as an array of arrays of strings, keeping ragged lengths: a row of "a" and an
// empty cell followed by a row without cells gives [["a",""],[]]. No rows give [].
std::string rows_text(const std::vector<std::vector<std::string>>& rows) {
    std::string out = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out.append(r ? ",[" : "[");
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (c) out.push_back(',');
            json::write_string(out, rows[r][c]);
        }
        out.push_back(']');
    }
    out.push_back(']');
    return out;
}

// Checks one phase of the plan. `counts_ids` makes lineCount mean the ids in variantsIds instead
// of lines; `rows` is the table's row count, or SIZE_MAX to lift the limits that depend on it.
void check_phase(const json::Value& plan, std::string_view name, bool counts_ids, std::size_t rows) {
    const std::string where(name);
    // Must precede the lookup below: the plan is const here, and operator[] on a missing key of a
    // const object is undefined. The && chain further down tests contains before each lookup for
    // the same reason.
    fuzz::check(plan.contains(name), "a phase is missing", where);
    const json::Value& phase = plan[where];
    if (phase.is_null()) return;
    const bool sourced = phase.is_object() && phase.contains("lineSources");
    // The exact size makes an unexpected extra key fail as well.
    fuzz::check(phase.is_object() && phase.size() == (sourced ? 4u : 3u) && phase.contains("jsonl") &&
                    phase["jsonl"].is_string() && phase.contains("mutation") && phase["mutation"].is_string() &&
                    phase.contains("lineCount") && phase["lineCount"].is_number_unsigned(),
                "a phase is not {jsonl, mutation, lineCount} and its lineSources", where);
    const std::string& jsonl = phase["jsonl"].get_ref<const std::string&>();
    // The loop below relies on this final line feed: find then succeeds on each pass, and `start`
    // ends exactly at the text's size.
    fuzz::check(!jsonl.empty() && jsonl.back() == '\n', "a phase's lines do not end with a line feed", where);
    std::uint64_t lines = 0, ids = 0;
    std::size_t start = 0;
    while (start < jsonl.size()) {
        const std::size_t lf = jsonl.find('\n', start);
        const std::string_view line = std::string_view(jsonl).substr(start, lf - start);
        auto v = json::parse(line);
        if (!v) fuzz::fail("a JSONL line is not JSON", where + ": " + std::string(line) + "\n  " + v.error().display());
        fuzz::check(v->is_object(), "a JSONL line is not an object", std::string(line));
        // Parsing sorts the keys and keeps one value per key, so {"b":1,"a":2}, a repeated key or
        // a stray space all come back as different bytes.
        fuzz::check(json::write(*v) == line, "a JSONL line is not compact JSON with sorted keys", std::string(line));
        // One line can hold many ids: two lines with 3 and 2 ids need a lineCount of 5, yet only 2
        // line sources.
        if (counts_ids && v->contains("variantsIds") && (*v)["variantsIds"].is_array()) ids += (*v)["variantsIds"].size();
        ++lines;
        start = lf + 1;
    }
    const std::uint64_t count = phase["lineCount"].get<std::uint64_t>();
    fuzz::check(count == (counts_ids ? ids : lines), "a phase's lineCount is not its count", where);
    fuzz::check(count <= rows, "a phase has more lines than the table has rows", where);
    if (!sourced) return;
    const json::Value& sources = phase["lineSources"];
    // Compared with the lines even where lineCount counts ids.
    fuzz::check(sources.is_array() && sources.size() == lines, "a phase's lineSources are not one per line", where);
    for (const auto& s : sources) {
        fuzz::check(s.is_object() && s.size() == 2 && s.contains("target") && s["target"].is_string() &&
                        s.contains("rows") && s["rows"].is_array() && !s["rows"].empty(),
                    "a line source is not {target, rows}", where + ": " + json::write(s));
        // Row numbers here are those of the file, where the header is 1 and the table's row 0 is
        // 2; a table of 3 rows allows 2 to 4. SIZE_MAX is tested first because adding 2 to it
        // would wrap round to 1.
        for (const auto& r : s["rows"])
            fuzz::check(r.is_number_unsigned() && r.get<std::uint64_t>() >= 2 &&
                            (rows == SIZE_MAX || r.get<std::uint64_t>() < rows + 2),
                        "a line source names a row the file does not have", where + ": " + json::write(s));
    }
}

void check_plan(const std::string& text, bool products, std::size_t rows) {
    auto plan = json::parse(text);
    if (!plan) fuzz::fail("the plan is not JSON", text + "\n  " + plan.error().display());
    fuzz::check(plan->is_object(), "the plan is not an object", text);
    if (products) {
        check_phase(*plan, "upsert", false, rows);
        check_phase(*plan, "delete", false, rows);
        check_phase(*plan, "variantDelete", true, rows);
        // One product can need several metafield lines: no bound by rows.
        check_phase(*plan, "metafields", false, SIZE_MAX);
    } else {
        check_phase(*plan, "create", false, rows);
        check_phase(*plan, "update", false, rows);
        check_phase(*plan, "delete", false, rows);
    }
    // The plan is not const here, so a missing key is inserted as null and then fails the type
    // check. The same holds for the lookups below.
    const json::Value& acted = (*plan)["actedRowIndices"];
    fuzz::check(acted.is_array(), "actedRowIndices is not a list", text);
    // These indices count from 0, unlike the rows of a line source, so an empty table allows none.
    for (const auto& i : acted)
        fuzz::check(i.is_number_unsigned() && i.get<std::uint64_t>() < rows, "an acted row index outside the table",
                    text);
    for (std::string_view key : {"unknownMetafields", "coercionErrors", "guardWarnings"}) {
        const json::Value& list = (*plan)[std::string(key)];
        fuzz::check(list.is_array(), "a message list is not a list", std::string(key));
        for (const auto& m : list) fuzz::check(m.is_string(), "a message is not a text", std::string(key));
    }
    const json::Value& skipped = (*plan)["skippedRows"];
    fuzz::check(skipped.is_number_unsigned() && skipped.get<std::uint64_t>() <= rows, "skippedRows beyond the table",
                text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The order of the draws defines what an input means: adding or moving one changes the table
    // that a saved input produces.
    const bool products = in.ConsumeBool();
    const bool ragged = in.ConsumeBool();
    const bool with_meta = in.ConsumeBool();

    std::vector<std::string> headers;
    const std::size_t ncols = in.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t i = 0; i < ncols; ++i) {
        // About one header in sixteen is free text. Once the input is used up the draw returns 0,
        // and the remaining headers come out empty.
        if (in.ConsumeIntegralInRange<int>(0, 15) == 0)
            headers.push_back(any_text(in, 24));
        else
            headers.push_back(products ? pick(in, kProductHeaders) : pick(in, kCollectionHeaders));
    }
    if (with_meta) {
        // Appends a meta column only when no header has that name yet; repeats drawn above stay.
        // This has to run before the rows are built, since their length follows the header count.
        auto add = [&](std::string_view h) {
            for (const auto& x : headers)
                if (x == h) return;
            headers.emplace_back(h);
        };
        if (products)
            for (auto h : kProductMeta) add(h);
        else
            for (auto h : kCollectionMeta) add(h);
    }

    auto defs_a = definitions(in);
    auto defs_b = definitions(in);
    // Drawn for products too, though only the collection plan takes it.
    auto defs_c = definitions(in);
    std::vector<download::metaobject_cache::MetaobjectLabelRow> labels;
    for (std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 3); n > 0; --n) {
        download::metaobject_cache::MetaobjectLabelRow l;
        // Three possible numbers for up to three labels make repeated gids likely, and some of
        // them also occur in kCells.
        l.gid = "gid://shopify/Metaobject/" + std::to_string(in.ConsumeIntegralInRange<int>(1, 3));
        // Half the names come from the cell pool, so a cell such as "Red" has a real chance of
        // matching a label.
        l.display_name = in.ConsumeBool() ? a_cell(in) : any_text(in, 16);
        if (in.ConsumeBool()) l.handle = any_text(in, 16);
        labels.push_back(std::move(l));
    }
    std::vector<catalogue::categories::CategoryResolution> categories;
    std::vector<catalogue::products::VariantProduct> variant_products;
    std::vector<catalogue::products::HandleResolution> handles;
    for (std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 2); n > 0; --n) {
        // Shared by the entries added in this round; left empty, it stands for a lookup without a
        // result.
        std::optional<std::string> gid;
        if (in.ConsumeBool()) gid = a_cell(in);
        if (products) {
            categories.push_back({a_cell(in), gid});
            variant_products.push_back({a_cell(in), gid});
        }
        handles.push_back({a_cell(in), gid});
    }

    std::vector<std::vector<std::string>> rows;
    const std::size_t nrows = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    // nrows is only an upper limit: rows stop when the input runs out, as further ones would hold
    // nothing but empty cells. Later checks use rows.size() for this reason.
    for (std::size_t r = 0; r < nrows && in.remaining_bytes() > 0; ++r) {
        const std::size_t len =
            ragged ? in.ConsumeIntegralInRange<std::size_t>(0, headers.size() + 2) : headers.size();
        std::vector<std::string> row;
        for (std::size_t c = 0; c < len; ++c) row.push_back(a_cell(in));
        // Needs the complete row, since a HASH cell can stand before the data cells it covers.
        fill_fingerprints(headers, row, products);
        rows.push_back(std::move(row));
    }

    const import::VectorRows vector_rows(rows);
    const std::string text = rows_text(rows);
    auto text_rows = import::TextRows::index(text);
    if (!text_rows) fuzz::fail("rows written as JSON are refused", text + "\n  " + text_rows.error().display());

    std::string plan, again;
    if (products) {
        import::ProductPlanArgs args{headers, vector_rows, defs_a, defs_b, labels, categories, variant_products, handles};
        // Both calls get identical lookups and differ only in the row source, so a difference
        // between the plans can come only from how the rows are read.
        plan = import::build_import_plan(args);
        import::ProductPlanArgs from_text{headers, *text_rows, defs_a, defs_b, labels, categories, variant_products,
                                           handles};
        again = import::build_import_plan(from_text);
    } else {
        import::CollectionPlanArgs args{headers, vector_rows, defs_a, defs_b, defs_c, labels, handles};
        plan = import::build_collection_import_plan(args);
        import::CollectionPlanArgs from_text{headers, *text_rows, defs_a, defs_b, defs_c, labels, handles};
        again = import::build_collection_import_plan(from_text);
    }
    check_plan(plan, products, rows.size());
    // Compared after check_plan, so a malformed plan is reported as such first; equality then
    // extends those checks to the second plan.
    fuzz::check(again == plan, "rows read from JSON text give another plan", plan + "\n  " + again);
    return 0;
}
