// Cells the store refuses for their length are refused at plan time, their
// row named, through both planners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "planner.hpp"

namespace quillnest {
namespace {

using test::Planner;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// A tags cell of n distinct short tags.
std::string tags(std::size_t n) {
    // The index makes each tag different (t0, t1, t2), so the list still counts n tags even where
    // equal tags would be merged.
    json::Value list = json::Value::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back("t" + std::to_string(i));
    return json::write(list);
}

// One planner run, used by both tests: the rows go in under the test's header, and the plan must
// either send them or give exactly this refusal.
struct LimitCase {
    std::string what;
    // Data rows only, in the column order of the test's header. Messages count the header as row
    // 1, so rows[0] is "row 2" and rows[2] is "row 4".
    std::vector<std::string> rows;
    // The refusal the plan gives, or empty when the product is sent.
    std::string refusal;
};

// The middle of each length message, between "has 256 characters," and "product skipped" or
// "collection skipped". Its own blanks at both ends join the parts, so the pieces around it carry
// none.
constexpr std::string_view kLimit = " and the store takes at most 255 \u2014 shorten it; ";

TEST(FieldLimits, ProductCellsTheStoreWouldRefuse) {
    // Cells are split at "|", so tags cells use JSON lists without bars.
    const std::string h = "title|handle|tags|sku|price|TYPE|ORDER|id|COMMAND";
    // One character over the limit. The message gives the full length, 256, but quotes only the
    // first 200 characters and an ellipsis, hence repeat("a", 200) in the expected text.
    const std::string long_title = repeat("a", 256);
    // Fills the nine columns of h for a single product to create, with ORDER and id empty, so the
    // cell under test is the only thing that can get the row refused.
    const auto product = [&](std::string title, std::string handle, std::string tag_cell, std::string sku) {
        return title + "|" + handle + "|" + tag_cell + "|" + sku + "|5|PRODUCT|||CREATE";
    };
    // Limits are tested from both sides: 255 characters pass and 256 do not, 250 tags pass and 251
    // do not. The title with blanks is 259 characters as written and passes because 255 remain
    // after trimming. In the last case only the second variant is too long, yet the whole product
    // is held back.
    const std::vector<LimitCase> cases = {
        {"a title of 255 characters", {product(repeat("a", 255), "h", "", "")}, ""},
        {"255 characters of two bytes each", {product(repeat("\u00e9", 255), "h", "", "")}, ""},
        {"surrounding blanks are not sent", {product("  " + repeat("a", 255) + "  ", "h", "", "")}, ""},
        {"a title of 256 characters",
         {product(long_title, "h", "", "")},
         "product \"" + repeat("a", 200) + "\u2026\": title on row 2 has 256 characters," + std::string(kLimit) + "product skipped"},
        {"a handle of 256 characters",
         {product("T", repeat("h", 256), "", "")},
         "product \"T\": handle on row 2 has 256 characters," + std::string(kLimit) + "product skipped"},
        {"a tag of 256 characters",
         {product("T", "h", "[\"ok\",\"" + repeat("x", 256) + "\"]", "")},
         "product \"T\": the tag \"" + repeat("x", 200) + "\u2026\" on row 2 has 256 characters," +
             std::string(kLimit) + "product skipped"},
        {"250 tags", {product("T", "h", tags(250), "")}, ""},
        {"251 tags",
         {product("T", "h", tags(251), "")},
         "product \"T\": tags on row 2 list 251 tags, and a product takes at most 250 \u2014 remove some; product "
         "skipped"},
        {"a sku of 256 characters on the product row",
         {product("T", "h", "", repeat("s", 256))},
         "product \"T\": sku on row 2 has 256 characters," + std::string(kLimit) + "product skipped"},
        {"a sku of 256 characters on the second variant row",
         {"T|h||||PRODUCT|||CREATE", "T|h||S1|5|PRODUCT_VARIANT|1||", "T|h||" + repeat("s", 256) + "|6|PRODUCT_VARIANT|2||"},
         "product \"T\": sku on row 4 has 256 characters," + std::string(kLimit) + "product skipped"},
    };
    Planner p;
    for (const LimitCase& c : cases) {
        // Only the header goes in here; the rows of a case are known at run time, while
        // product_args takes an initializer list, so they are appended one by one.
        auto args = test::product_args({h});
        for (const auto& r : c.rows) args["rows"].push_back(test::cells(r));
        const auto plan = p.plan("build_import_plan", args);
        if (c.refusal.empty()) {
            EXPECT_EQ(plan["upsertProductCount"], 1) << c.what;
            EXPECT_EQ(plan["refusals"], json::Value::array()) << c.what;
        } else {
            EXPECT_EQ(plan["upsertProductCount"], 0) << c.what;
            // With its only product refused, the plan has no upsert phase at all: null, not an
            // empty one.
            EXPECT_TRUE(plan["upsert"].is_null()) << c.what;
            EXPECT_EQ(plan["refusedProductCount"], 1) << c.what;
            // Compares the whole array, so a second message for the same product would fail the
            // case too.
            EXPECT_EQ(plan["refusals"], json::Value(std::vector<std::string>{c.refusal})) << c.what;
        }
    }
}

TEST(FieldLimits, CollectionCellsTheStoreWouldRefuse) {
    const std::string h = "title|handle|TYPE|id|COMMAND";
    // The second case puts a good row before the bad one, which moves the refusal to row 3 and
    // shows that a refusal does not stop the other collections. The last case has an id and no
    // command, so the limit is also checked on an update.
    const std::vector<LimitCase> cases = {
        {"a title of 255 characters", {repeat("c", 255) + "|c|COLLECTION||CREATE"}, ""},
        {"a title of 256 characters",
         {"New|n|COLLECTION||CREATE", repeat("c", 256) + "|c|COLLECTION||CREATE"},
         "collection \"" + repeat("c", 200) + "\u2026\": title on row 3 has 256 characters," + std::string(kLimit) +
             "collection skipped"},
        {"a handle of 256 characters on an update",
         {"Old|" + repeat("o", 256) + "|COLLECTION|gid://shopify/Collection/1|"},
         "collection \"Old\": handle on row 2 has 256 characters," + std::string(kLimit) + "collection skipped"},
    };
    Planner p;
    for (const LimitCase& c : cases) {
        auto args = test::collection_args({h});
        for (const auto& r : c.rows) args["rows"].push_back(test::cells(r));
        const auto plan = p.plan("build_collection_import_plan", args);
        // Some cases create and one updates, so the two counts are added to get what is sent
        // either way.
        const int sent = plan["createCount"].get<int>() + plan["updateCount"].get<int>();
        if (c.refusal.empty()) {
            EXPECT_EQ(sent, static_cast<int>(c.rows.size())) << c.what;
            EXPECT_EQ(plan["refusals"], json::Value::array()) << c.what;
        } else {
            // Holds because each refused case has exactly one bad row: two rows leave one sent,
            // one row leaves none. A case with two bad rows would need another count here.
            EXPECT_EQ(sent, static_cast<int>(c.rows.size()) - 1) << c.what;
            EXPECT_EQ(plan["refusedCollectionCount"], 1) << c.what;
            EXPECT_EQ(plan["refusals"], json::Value(std::vector<std::string>{c.refusal})) << c.what;
        }
    }
}

}  // namespace
}  // namespace quillnest
