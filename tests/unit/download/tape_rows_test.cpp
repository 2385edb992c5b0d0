// Rows read from the fast parser's tape against the same lines through the
// re-nesting: the same CSV bytes, row count and failure, over hand-picked
// records and a generated corpus of the shapes that read differently
// (repeated keys, escapes, Unicode, -0, large numbers, nested values,
// images, missing parents, members the re-nesting writes itself).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "download/bulk_jsonl.hpp"
#include "download/column_plan.hpp"
#include "download/tape_rows.hpp"
#include "download/typed_csv.hpp"

namespace dl = quillnest::download;
using quillnest::core::error::IoError;

namespace {

// Everything one run over the lines leaves to be observed. The defaulted comparison takes in all
// four members, so a tape run that writes the right CSV but fails with another text, or counts
// another number of rows, still differs from the reference.
struct TapeResult {
    std::string csv;
    std::uint64_t rows = 0;
    std::string error;  // chain text
    std::string bad;    // the line that was not JSON, with the reader's text
    bool operator==(const TapeResult&) const = default;
};

// Must stay in the namespace of TapeResult: googletest finds it by argument-dependent lookup, and
// without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const TapeResult& r, std::ostream* os) {
    *os << r.rows << " rows, error \"" << r.error << "\", bad \"" << r.bad << "\", CSV:\n" << r.csv;
}

// Filled by position in configs(), so the order of the members is part of its use.
struct Config {
    std::vector<std::string> columns;
    bool variants = true;
    bool labelled = false;
};

// The tape count stands beside the result, not in it: it is meant to differ between the two ways
// of reading, and inside TapeResult it would make every comparison fail.
struct Run {
    TapeResult result;
    std::uint64_t tape_records = 0;
};

// Takes all lines through one RecordRows, twice over, and returns what the second pass gave. With
// tape false it produces the reference that expect_same compares against.
Run rows_of(const std::vector<std::string>& lines, const Config& config, bool tape) {
    Run out;
    const auto plan = dl::column_plan::writable_column_specs(
        dl::column_plan::plan_product_columns(config.columns, config.variants));
    dl::metaobject_cache::MetaobjectLabelMap labels;
    // Two ids get a label; the test data also names ids 3 and 9, which have none, so known and
    // unknown references both occur. The quotes in the second label have to be escaped in the CSV.
    if (config.labelled) {
        labels.emplace("gid://shopify/Metaobject/1", "Summer");
        labels.emplace("gid://shopify/Metaobject/2", "Winter \"cold\"");
    }
    // The sink never fails, so an error in the result comes from the records and not from the
    // output. It looks up out.result at each call, which is why resetting that member between
    // passes is enough.
    dl::typed_csv::CsvWriter writer([&](std::string_view bytes) -> std::expected<void, IoError> {
        out.result.csv.append(bytes);
        return {};
    });
    const std::vector<std::string> no_columns;
    const dl::bulk_jsonl::FlushInputs in{false, config.variants, true, plan, no_columns, writer, labels};
    dl::tape_rows::RecordRows rows(in, tape);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the buffers
        rows.restart();
        // Drops the first pass's outcome, so only the second is returned. The writer is shared by
        // both passes and flushed at the end of each; bytes it still held would otherwise turn up
        // in the next pass's CSV.
        out.result = {};
        std::optional<quillnest::json::Error> bad;
        std::expected<void, quillnest::core::error::ChainedError> r;
        // Stops at the first line that fails. The rows written up to there stay in the result and
        // are compared too.
        for (const auto& line : lines)
            if (r = rows.take(line, bad); !r) break;
        // finish() runs only when every line was taken, so the first failure is the one reported
        // and no later one replaces it.
        if (r) r = rows.finish();
        if (!r) out.result.error = r.error().chain_text();
        // Kept apart from the error chain: take() hands a line that was not JSON out through its
        // second argument, whether or not it also returns a failure.
        if (bad) out.result.bad = bad->display();
        (void)writer.flush();
        out.result.rows = rows.rows();
        out.tape_records = rows.tape_records();
    }
    return out;
}

const std::vector<std::string> kAllColumns = {
    "handle", "title", "vendor", "productType", "status", "tags", "description", "createdAt", "updatedAt",
    "publishedAt", "totalInventory", "category", "variantsCount", "currency", "price", "compareAtPrice", "sku",
    "barcode", "inventoryQuantity", "position", "taxable", "option1Name", "option2Name", "option3Name",
    "option1Value", "option2Value", "option3Value", "cost", "weight", "weightUnit", "inventoryTracked",
    "metafields.custom.material", "metafields.custom.season", "metafields.custom.specs", "metafields.Custom.Ünï",
    "variantMetafields.custom.size_note", "image1Src", "image1Alt", "image2Src", "image2Alt", "image03Src", "id"};

// Four configurations from two switches over all columns, then a narrow one: five in all. The
// first, with variants and without labels, supplies the count expect_same returns, so reordering
// them changes what the corpus test's threshold measures.
std::vector<Config> configs() {
    std::vector<Config> out;
    for (bool variants : {true, false})
        for (bool labelled : {false, true}) out.push_back({kAllColumns, variants, labelled});
    // With three columns, most members of a line are wanted by no column and have to be passed
    // over.
    out.push_back({{"handle", "image1Src", "metafields.custom.material"}, true, false});
    return out;
}

// The records read from the tape under the first configuration.
std::uint64_t expect_same(const std::vector<std::string>& lines, std::uint64_t min_tape_records = 0) {
    // Filled in the first turn of the loop. configs() is never empty, so the dereference at the
    // end is valid.
    std::optional<std::uint64_t> first;
    for (const auto& config : configs()) {
        const Run tape = rows_of(lines, config, true);
        const Run reference = rows_of(lines, config, false);
        EXPECT_EQ(tape.result, reference.result) << "variants " << config.variants << " labels " << config.labelled;
        // Guards the comparison itself: were the reference read from the tape as well, both sides
        // would share any mistake and agree.
        EXPECT_EQ(reference.tape_records, 0u);
        // Holds for each configuration, not only the first. The default of 0 demands nothing; it
        // serves input that may need the strict reader or ends in a failure.
        EXPECT_GE(tape.tape_records, min_tape_records);
        if (!first) first = tape.tape_records;
    }
    return *first;
}

// ---- generated records ------------------------------------------------------

class Gen {
public:
    // The seed fixes the whole sequence of draws, so a failing seed can be run again. Adding,
    // removing or moving a draw changes everything generated after it, for every seed.
    explicit Gen(unsigned seed) : rng_(seed) {}

    // Uniform over 0 to n - 1. n must be at least 1, since the distribution requires its lower
    // bound not to exceed the upper one.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // True for the draws 0 to percent - 1: chance(8) holds for 0 to 7 out of 100.
    bool chance(int percent) { return pick(100) < percent; }

    std::string text() {
        static const char* kTexts[] = {
            R"("plain")", R"("")", R"("with, comma")", R"("quote \" inside")", R"("back\\slash")",
            R"("line\nbreak\r\n")", R"("tab\there")", R"("caf\u00e9")", R"("emoji \ud83d\ude00")",
            R"("raw é ü 😀")", R"("slash \/ escaped")", R"("  padded  ")", R"("nul \u0000 byte")",
            R"("gid://shopify/Metaobject/1")", R"(" gid://shopify/Metaobject/2 ")", R"("gid://shopify/Metaobject/9")",
            R"("[\"gid://shopify/Metaobject/1\",\"gid://shopify/Metaobject/2\"]")", R"("[1,")"};
        return kTexts[pick(sizeof kTexts / sizeof *kTexts)];
    }
    std::string number() {
        // The last four only the strict reader reads.
        static const char* kNumbers[] = {"0",      "-1",   "7",      "18446744073709551615", "-9223372036854775808",
                                         "1.5",    "-0.0", "1e16",   "1.5e-7",               "2.50",
                                         "1E2",    "0.1",  "-2.5e+3", "-0",                  "18446744073709551616",
                                         "-9223372036854775809", "123456789012345678901234567890"};
        constexpr int kAll = sizeof kNumbers / sizeof *kNumbers;
        // Of the 17 numbers an ordinary record draws from the first 13, up to -2.5e+3. A new
        // number that only the strict reader takes belongs at the end, and the 4 has to grow with
        // it.
        return kNumbers[pick(exotic_ ? kAll : kAll - 4)];
    }
    // A random JSON value of any kind. From depth 3 on only the first four cases can be drawn,
    // which are scalars, so at most three containers nest and the recursion ends.
    std::string value(int depth = 0) {
        switch (pick(depth > 2 ? 4 : 7)) {
            case 0:
            case 1: return text();
            case 2: return number();
            case 3: return pick(3) == 0 ? "null" : pick(2) ? "true" : "false";
            case 4: {
                std::string out = "[";
                // Counts down, so k > 1 means another element follows and a comma is due. A draw
                // of 0 gives an empty array.
                for (int k = pick(4); k > 0; --k) out += value(depth + 1) + (k > 1 ? "," : "");
                return out + "]";
            }
            default: {
                std::string out = "{";
                const int n = pick(4);
                // Three keys in ten are plain "k", the rest carry their index. An object such as
                // {"k":1,"k1":2,"k":3} therefore repeats a key inside a nested value, where add()
                // does not reach.
                for (int k = 0; k < n; ++k)
                    out += std::string(k ? "," : "") + "\"" + (chance(30) ? "k" : "k" + std::to_string(k)) +
                           "\":" + value(depth + 1);
                return out + "}";
            }
        }
    }
    // A member, sometimes given twice (the last one counts).
    void add(std::string& obj, std::string_view key, const std::string& v) {
        // The stray value goes in first, so the intended v is the one that counts.
        if (chance(8)) add_once(obj, key, value());
        add_once(obj, key, v);
    }
    // Expects obj to start as a lone "{": a size of 1 means no member yet and no comma. The key is
    // written without escaping and v as finished JSON; the caller adds the closing brace.
    static void add_once(std::string& obj, std::string_view key, const std::string& v) {
        obj += (obj.size() > 1 ? "," : "") + std::string("\"") + std::string(key) + "\":" + v;
    }
    std::string metafield() {
        std::string mf = "{";
        add(mf, "value", chance(80) ? text() : value());
        if (chance(50)) add(mf, "type", R"("single_line_text_field")");
        return mf + "}";
    }
    // The url is left out one time in ten, so an image can be just "{}" or have only its
    // alternative text.
    std::string image(bool alt) {
        std::string img = "{";
        if (chance(90)) add(img, "url", chance(90) ? "\"https://cdn.test/" + std::to_string(pick(100)) + ".jpg\"" : value());
        if (alt) add(img, "altText", chance(70) ? text() : value());
        return img + "}";
    }

    // One product record: its product line and child lines.
    // A quarter of the records hold what sends them through the re-nesting.
    std::vector<std::string> record(int n) {
        // Drawn before any member, because number() reads it: the choice must hold for the whole
        // record, its child lines included.
        exotic_ = chance(25);
        const std::string pid = "gid://shopify/Product/" + std::to_string(n);
        std::vector<std::string> out;
        std::string p = "{";
        // A product without a text id refuses its children: the download fails there.
        if (!exotic_ || chance(90)) add(p, "id", !exotic_ || chance(90) ? "\"" + pid + "\"" : number());
        add(p, "hasOnlyDefaultVariant", chance(20) ? "true" : chance(80) ? "false" : value());
        for (std::string_view key : {"handle", "title", "vendor", "productType", "status", "description", "createdAt"})
            if (chance(80)) add(p, key, chance(80) ? text() : value());
        if (chance(60)) add(p, "tags", chance(80) ? "[\"a\",\"b, c\"]" : value());
        if (chance(50)) add(p, "totalInventory", number());
        if (chance(50)) add(p, "category", chance(80) ? R"({"fullName":"A > B"})" : value());
        if (chance(50)) add(p, "variantsCount", "{\"count\":" + number() + "}");
        if (chance(60))
            add(p, "priceRangeV2",
                R"({"minVariantPrice":{"amount":)" + (chance(70) ? std::string(R"("10.00")") : value()) +
                    R"(,"currencyCode":"USD"}})");
        if (chance(40)) add(p, "compareAtPriceRange", R"({"minVariantCompareAtPrice":{"amount":)" + value() + "}}");
        for (std::string_view key : {"mf_custom_material", "mf_custom_season", "mf_custom_specs", "mf_custom__n_"})
            if (chance(60)) add(p, key, chance(90) ? metafield() : value());
        if (chance(30)) {
            // Up to two images inside the product line itself, besides those that come as child
            // lines. Some edges are arbitrary values with no node to find.
            std::string edges = "[";
            for (int k = pick(3); k > 0; --k)
                edges += std::string(chance(85) ? "{\"node\":{\"image\":" + image(chance(60)) + "}}" : value()) +
                         (k > 1 ? "," : "");
            add(p, "media", "{\"edges\":" + edges + "]}");
        }
        // These names are ones the re-nesting writes itself, so a record that brings its own would
        // clash with them. They are kept to the exotic quarter, as ordinary records are meant to
        // take the tape.
        if (exotic_ && chance(15)) add(p, "_children", "{}");
        if (exotic_ && chance(15)) add(p, "__variant", "{\"sku\":\"x\"}");
        if (exotic_ && chance(15)) add(p, "_image1_src", "\"https://own\"");
        if (exotic_ && chance(15)) add(p, "__parentId", number());
        out.push_back(p + "}");

        // Variants of this record that later children may name as their parent. Only earlier lines
        // are in it, so such a parent always comes before its child.
        std::vector<std::string> child_ids;
        const int children = pick(7);
        for (int c = 0; c < children; ++c) {
            std::string parent = pid;
            if (!child_ids.empty() && chance(15)) parent = child_ids[static_cast<std::size_t>(pick(static_cast<int>(child_ids.size())))];
            // No generated product has this number, so the record fails. It stays rare because a
            // failure ends the run and leaves the later records unread.
            if (exotic_ && chance(3)) parent = "gid://shopify/Product/999999";
            std::string line = "{";
            if (chance(60)) {  // a variant
                // With at most six children the ids of different records cannot meet: record 3
                // gives 300 to 305, record 4 starts at 400.
                const std::string vid = "gid://shopify/ProductVariant/" + std::to_string(n * 100 + c);
                if (chance(92)) add(line, "id", chance(95) ? "\"" + vid + "\"" : value());
                if (chance(20)) add(line, "__typename", R"("ProductVariant")");
                for (std::string_view key : {"sku", "barcode", "price", "compareAtPrice", "position", "taxable",
                                             "inventoryQuantity"})
                    if (chance(75)) add(line, key, chance(60) ? text() : chance(50) ? number() : value());
                if (chance(80)) {
                    std::string opts = "[";
                    // Up to four options, one more than there are option columns.
                    const int k = pick(5);
                    for (int o = 0; o < k; ++o)
                        opts += std::string(o ? "," : "") +
                                (chance(90) ? "{\"name\":" + text() + ",\"value\":" + (chance(80) ? text() : value()) + "}"
                                            : value());
                    add(line, "selectedOptions", chance(95) ? opts + "]" : value());
                }
                if (chance(70))
                    add(line, "inventoryItem",
                        "{\"tracked\":" + std::string(chance(80) ? (chance(50) ? "true" : "false") : value()) +
                            ",\"unitCost\":{\"amount\":" + value() + "},\"measurement\":{\"weight\":{\"value\":" +
                            number() + ",\"unit\":\"KILOGRAMS\"}}}");
                if (chance(50)) add(line, "mf_custom_size_note", metafield());
                if (exotic_ && chance(10)) add(line, "_option1_name", "\"own\"");
                if (exotic_ && chance(10)) add(line, "_inventory_tracked", "\"own\"");
                // A line whose id is missing, or is a number or null, offers no parent to later
                // children.
                if (line.find("\"id\":\"") != std::string::npos) child_ids.push_back(vid);
            } else {  // media or another child
                // Kinds 0 and 1 name their type, kind 2 has only an id that tells it, and kind 3
                // has neither.
                const int kind = pick(4);
                if (kind == 0) add(line, "__typename", R"("MediaImage")");
                if (kind == 1) add(line, "__typename", R"("Video")");
                if (kind == 2) add(line, "id", "\"gid://shopify/MediaImage/" + std::to_string(n * 100 + c) + "\"");
                if (chance(80)) add(line, "image", chance(90) ? image(chance(70)) : value());
            }
            // Written once, unlike the other members: each child line has exactly one parent.
            add_once(line, "__parentId", "\"" + parent + "\"");
            out.push_back(line + "}");
        }
        return out;
    }

private:
    std::mt19937 rng_;
    bool exotic_ = false;
};

}  // namespace

// A second argument of 1 also demands that the tape was used. Calls without it hold input for the
// strict reader or lines that cannot be taken as a record's, where only equal outcomes matter.
TEST(TapeRows, SameRowsAsTheRenestingOnHandPickedRecords) {
    // The season list names Metaobject 2, which has a label in the labelled configurations, and 3,
    // which has none.
    const std::string product =
        R"({"id":"gid://shopify/Product/1","title":"Shirt","handle":"shirt","hasOnlyDefaultVariant":false,)"
        R"("priceRangeV2":{"minVariantPrice":{"amount":"10.00","currencyCode":"USD"}},)"
        R"("mf_custom_material":{"value":"Cotton","type":"single_line_text_field"},)"
        R"("mf_custom_season":{"value":"[\"gid://shopify/Metaobject/2\",\"gid://shopify/Metaobject/3\"]"}})";
    // n shows in the id, the SKU and the price: variant(2) has S-2 and 12.00. extra has to begin
    // with a comma, and since it follows the price and SKU, a member repeated there overrides
    // them.
    auto variant = [](int n, std::string_view extra = "") {
        return R"({"id":"gid://shopify/ProductVariant/)" + std::to_string(n) + R"(","sku":"S-)" + std::to_string(n) +
               R"(","price":"1)" + std::to_string(n) +
               R"(.00","selectedOptions":[{"name":"Size","value":"M"},{"name":"Colour","value":"Red"}],)"
               R"("inventoryItem":{"tracked":false})" +
               std::string(extra) + R"(,"__parentId":"gid://shopify/Product/1"})";
    };
    // Passed before the MediaImage line in the first case, so that input order and type order
    // differ.
    const std::string media_b = R"({"__typename":"Video","image":{"url":"https://cdn/v.jpg"},"__parentId":"gid://shopify/Product/1"})";
    const std::string media_a = R"({"__typename":"MediaImage","image":{"url":"https://cdn/a.jpg","altText":"front"},"__parentId":"gid://shopify/Product/1"})";

    // Several variants; media of two types (in type order); one merged variant.
    expect_same({product, media_b, variant(1), media_a, variant(2), variant(3)}, 1);
    expect_same({product, variant(1)}, 1);
    expect_same({product}, 1);
    // A repeated key keeps its last value; -0 and a lone surrogate need the strict reader.
    expect_same({R"({"id":"gid://shopify/Product/1","title":"first","title":"last","handle":{"a":1,"a":2}})", variant(1)}, 1);
    expect_same({R"({"id":"gid://shopify/Product/1","totalInventory":-0})", variant(1, R"(,"price":-0)")});
    expect_same({product, variant(1, R"(,"sku":"\ud800")")});
    // A child of a child is the record's; a child of another record fails; a child before any record is passed over.
    expect_same({product, variant(1), R"({"__typename":"MediaImage","image":{"url":"u"},"__parentId":"gid://shopify/ProductVariant/1"})"}, 1);
    expect_same({product, variant(1), R"({"id":"gid://shopify/ProductVariant/9","__parentId":"gid://shopify/Product/7"})"});
    expect_same({variant(1), product, variant(2)}, 1);
    // Lines that are no record: not JSON, too deep, no object.
    expect_same({product, "{\"title\":", variant(1)});
    // The brackets balance, so depth is the only thing wrong with this line.
    expect_same({product, std::string(130, '[') + std::string(130, ']'), variant(1)});
    expect_same({"[1,2]", variant(1)});
    expect_same({product, "\"text\"", variant(1)});
}

// A fresh generator for each seed, so a reported seed reproduces its 30 records alone. The
// threshold of 300 is a quarter of the 40 × 30 = 1200 records.
TEST(TapeRows, SameRowsAsTheRenestingOnAGeneratedCorpus) {
    std::uint64_t on_tape = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Gen gen(seed);
        std::vector<std::string> lines;
        for (int n = 1; n <= 30; ++n)
            for (auto& line : gen.record(n)) lines.push_back(std::move(line));
        on_tape += expect_same(lines);
        // Ends at the first seed that differs and names it, as the comparison's own message shows
        // only the configuration.
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "seed " << seed;
            return;
        }
    }
    // Runs end at their first failure; still, a good share of the records take the tape.
    EXPECT_GE(on_tape, 300u);
}

TEST(TapeRows, OrdinaryRecordsAreReadFromTheTape) {
    // With nothing unusual in them, every record takes the tape.
    std::vector<std::string> lines;
    for (int n = 1; n <= 20; ++n) {
        const std::string pid = "gid://shopify/Product/" + std::to_string(n);
        lines.push_back(R"({"id":")" + pid + R"(","title":"T \"q\" )" + std::to_string(n) +
                        R"(","mf_custom_material":{"value":"caf\u00e9"},"tags":["a","b"]})");
        lines.push_back(R"({"__typename":"MediaImage","image":{"url":"https://cdn/)" + std::to_string(n) +
                        R"(.jpg"},"__parentId":")" + pid + R"("})");
        // Zero, one or two variants in turn: n = 3 has none, n = 4 one, n = 5 two.
        for (int k = 0; k < n % 3; ++k)
            lines.push_back(R"({"id":"gid://shopify/ProductVariant/)" + std::to_string(n * 10 + k) +
                            R"(","price":1.5,"selectedOptions":[{"name":"Size","value":"M"}],"__parentId":")" + pid + R"("})");
    }
    // One for each product, so a single record that leaves the tape fails the test, under any
    // configuration.
    expect_same(lines, 20);
}
