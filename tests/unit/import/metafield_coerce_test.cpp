// Metafield cells: the value sent for each definition type, the list-cell
// forms, and metaobject labels in place of global ids.
#include <gtest/gtest.h>

#include <string>

#include "import/metafield_coerce.hpp"
#include "planner.hpp"

namespace quillnest::import {
namespace {

using download::metaobject_cache::MetaobjectLabelRow;

// One cell and the exact outcome of coercing it for a definition type.
struct Case {
    const char* type;
    std::string cell;
    std::string want;  // the value sent, or the message
    bool ok;
};

// Runs a table of cases through coerce_metafield_value with the same resolver, which may be null
// for cells that need no labels or to test that refusal itself.
void check(const std::vector<Case>& cases, const MetaobjectResolver* resolver) {
    for (const auto& c : cases) {
        auto got = coerce_metafield_value(c.cell, c.type, resolver);
        // Must come before the text comparison: once it passes, c.ok says which of value and error
        // is held, so the next line reads the right one. A failure here ends this table, while a
        // wrong text below lets the remaining cases run.
        ASSERT_EQ(got.has_value(), c.ok) << c.type << " " << c.cell << ": " << (got ? *got : got.error());
        EXPECT_EQ(c.ok ? *got : got.error(), c.want) << c.type << " " << c.cell;
    }
}

// Accepted scalars go out as the cell's own text without its outer blanks, not as a parsed number:
// 007 stays 007 and 3.50 keeps its zero. Only a boolean changes, to lower case. Integers take a
// minus but no plus, and decimals need digits on both sides of a dot and no exponent. A type such
// as date is passed on unchecked.
TEST(MetafieldCoerce, ScalarTypes) {
    // Longer than the 40 characters a gid message quotes, which it cuts without an ellipsis. The
    // decimal message further down quotes 200 and does add one, so the two cuts need separate
    // cases.
    const std::string sixty(60, 'x');
    check({
              {"boolean", " TRUE ", "true", true},
              {"boolean", "yes", "not a boolean: yes", false},
              {"number_integer", "007", "007", true},
              {"number_integer", "-12", "-12", true},
              {"number_integer", "+5", "not an integer: +5", false},
              {"number_integer", "-", "not an integer: -", false},
              {"number_integer", "1.0", "not an integer: 1.0", false},
              {"number_integer", "1 000", "not an integer: 1 000", false},
              {"number_decimal", "3.50", "3.50", true},
              {"number_decimal", "-0.25", "-0.25", true},
              {"number_decimal", "3.", "not a decimal: 3.", false},
              {"number_decimal", ".5", "not a decimal: .5", false},
              {"number_decimal", "1e5", "not a decimal: 1e5", false},
              {"json", R"({"a": [1, 2]})", R"({"a": [1, 2]})", true},
              {"json", "12.50", "12.50", true},
              {"json", "{a: 1}", "not valid JSON for json", false},
              {"rating", "{", "not valid JSON for rating", false},
              {"money", R"({"amount":"1.50","currency_code":"EUR"})", R"({"amount":"1.50","currency_code":"EUR"})",
               true},
              {"money", "12.50", "not a money object with amount and currency_code: 12.50", false},
              {"money", R"({"amount":"1.50"})", R"(not a money object with amount and currency_code: {"amount":"1.50"})",
               false},
              {"money", "{amount: 1}", "not valid JSON for money", false},
              {"product_reference", "gid://shopify/Product/5", "gid://shopify/Product/5", true},
              {"product_reference", "123", "not a gid: 123", false},
              {"file_reference", sixty, "not a gid: " + std::string(40, 'x'), false},
              {"number_decimal", std::string(300, '7') + "x", "not a decimal: " + std::string(200, '7') + "\u2026", false},
              {"metaobject_reference", "gid://shopify/Product/5", "gid://shopify/Product/5", true},
              {"single_line_text_field", "  any text  ", "any text", true},
              {"date", "not checked", "not checked", true},
          },
          nullptr);
}

TEST(MetafieldCoerce, JsonDepthLimit) {
    // Both texts are balanced arrays, so depth alone decides: 127 levels are accepted and 128 are
    // refused, with the same message as malformed JSON.
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    check({{"json", ok, ok, true}, {"json", deep, "not valid JSON for json", false}}, nullptr);
}

// Different ways of writing a list all end as one compact JSON array: a JSON array, one wrapped in
// single quotes, bare words in brackets, a missing closing bracket, or plain text split at commas.
// One bad element refuses the whole cell.
TEST(MetafieldCoerce, ListCells) {
    // For decimals, "18,30" could be 18.30 or two numbers, so it is refused unless something
    // settles it: a blank after the comma, a dot in the numbers, or brackets. An integer list has
    // no such doubt and gives [18,30]. Leading zeros are dropped, since JSON numbers cannot have
    // them: 007 becomes 7. In an integer list 2.0 is refused although its value is whole.
    check({
              {"list.single_line_text_field", "[]", "empty list", false},
              {"list.single_line_text_field", ",", "could not parse list cell", false},
              {"list.single_line_text_field", R"('["a","b"]')", R"(["a","b"])", true},
              {"list.single_line_text_field", "[a, b]", R"(["a","b"])", true},
              {"list.single_line_text_field", R"(["a", "b")", R"(["a","b"])", true},
              {"list.single_line_text_field", R"([1, true, null])", "[1,true,null]", true},
              // Numbers go out as JSON numbers whatever form the cell used.
              {"list.number_integer", "1, 2, 3", "[1,2,3]", true},
              {"list.number_integer", "[1, 2, 3]", "[1,2,3]", true},
              {"list.number_integer", "007, -4", "[7,-4]", true},
              {"list.number_integer", "[1, 2.5]", "non-integer in list: 2.5", false},
              {"list.number_integer", "[2.0]", "non-integer in list: 2.0", false},
              {"list.number_integer", "1, x", "non-integer in list: x", false},
              {"list.number_decimal", "1.50, 2", "[1.50,2]", true},
              {"list.number_decimal", "[1.5e3]", "[1500.0]", true},
              // The cell's digits, never rounded through a double.
              {"list.number_decimal", R"([1234567890123456789.5, "2.50", -0.10])", "[1234567890123456789.5,2.50,-0.10]",
               true},
              {"list.number_decimal", "'[1234567890123456789]'", "[1234567890123456789]", true},
              {"list.number_integer", "[123456789012345678901234]", "[123456789012345678901234]", true},
              {"list.number_decimal", "1234567890123456789.5, 2", "[1234567890123456789.5,2]", true},
              {"list.number_decimal", "[true]", "non-decimal in list: true", false},
              // A decimal comma or a list of two? Refused when nothing tells.
              {"list.number_decimal", "18,30", "ambiguous number list 18,30: write [18.30] for one number, or 18, 30 for two",
               false},
              {"list.number_decimal", " 1,2,30 ",
               "ambiguous number list 1,2,30: write 1, 2, 30 for 3 numbers, with a dot in a decimal (1.5)", false},
              {"list.number_decimal", "18, 30", "[18,30]", true},
              {"list.number_decimal", "1.5,2.5", "[1.5,2.5]", true},
              {"list.number_decimal", "[18.30]", "[18.30]", true},
              {"list.number_decimal", "[18,30]", "[18,30]", true},
              {"list.number_decimal", "18,x", "non-decimal in list: x", false},
              {"list.number_integer", "18,30", "[18,30]", true},
              {"list.product_reference", R"(["gid://shopify/Product/1", 7])", "list element is not a gid: 7", false},
              {"list.product_reference", "gid://shopify/Product/1, gid://shopify/Product/2",
               R"(["gid://shopify/Product/1","gid://shopify/Product/2"])", true},
              {"list.metaobject_reference", "[1]", "expected string element in metaobject reference list, got number",
               false},
              {"list.metaobject_reference", "Red",
               "list element \"Red\" is not a gid and no metaobject resolver was provided", false},
              {"list.list.metaobject_reference", R"(["Red"])", "list element is not a gid: Red", false},
          },
          nullptr);
}

TEST(MetafieldCoerce, MetaobjectLabels) {
    // Each row is a gid, a display name and an optional handle. The names collide on purpose:
    // "Red" names A while "red" is B's handle, and "Summer" names C while it is also D's handle.
    // D's own display name is blank.
    const std::vector<MetaobjectLabelRow> rows = {
        {"gid://shopify/Metaobject/A", "Red", std::nullopt},
        {"gid://shopify/Metaobject/B", "Blue", std::string("red")},
        {"gid://shopify/Metaobject/C", "Summer", std::string("summer")},
        {"gid://shopify/Metaobject/D", "  ", std::string("Summer")},
    };
    // Labels are looked up as written first and in lower case only after that. So "Red" and "red"
    // each find their own entry, although both share the lower-case key "red".
    const MetaobjectResolver r = build_metaobject_resolver(rows);
    EXPECT_EQ(resolve_metaobject_label(r, "Red"), "gid://shopify/Metaobject/A");
    EXPECT_EQ(resolve_metaobject_label(r, " Red "), "gid://shopify/Metaobject/A");
    EXPECT_EQ(resolve_metaobject_label(r, "red"), "gid://shopify/Metaobject/B");
    EXPECT_EQ(resolve_metaobject_label(r, "RED"), std::nullopt);  // lower-case key is ambiguous
    // No label is written "blue", so the lower-case key of "Blue" answers, and only B has it.
    EXPECT_EQ(resolve_metaobject_label(r, "blue"), "gid://shopify/Metaobject/B");
    EXPECT_EQ(resolve_metaobject_label(r, "Summer"), std::nullopt);  // a display name and another's handle
    EXPECT_EQ(resolve_metaobject_label(r, "summer"), "gid://shopify/Metaobject/C");

    // The same text serves single cells and lists, and it names the label that was missing, not
    // the whole cell.
    const std::string not_found =
        "metaobject \"Green\" not found in this store. Create it in Shopify admin (Content \u2192 Metaobjects \u2192 "
        "pick the matching definition \u2192 Add entry), then click \"Sync now\" on this page and retry the import.";
    // A gid is passed through without a lookup: Metaobject/Z is in no row and is still accepted.
    // In "Red, Green" the label Red resolves, but the cell is refused for Green.
    check({
              {"metaobject_reference", "Red", "gid://shopify/Metaobject/A", true},
              {"metaobject_reference", "Green", not_found, false},
              {"list.metaobject_reference", R"(["Red", "gid://shopify/Metaobject/Z", "blue"])",
               R"(["gid://shopify/Metaobject/A","gid://shopify/Metaobject/Z","gid://shopify/Metaobject/B"])", true},
              {"list.metaobject_reference", "Red, Green", not_found, false},
          },
          &r);
    // Without a resolver a label is refused with its own message, so it is not mistaken for an
    // entry the store lacks.
    check({{"metaobject_reference", "Red", "\"Red\" is not a gid and no metaobject resolver was provided", false}},
          nullptr);
}

TEST(MetafieldCoerce, RowColumnsThroughThePlanner) {
    // Unknown keys are listed once and sorted; a rejected cell names its column and type.
    test::Planner p;
    // Only custom.size gets a definition. "metafields.custom" has no key after its namespace and
    // is not reported, while "metafields..x" is reported as ".x". Mug's size cell holds only
    // blanks, so it gives no error.
    auto args = test::product_args({
        "title|metafields.custom.size|metafields.zz.top|metafields.aa.low|metafields.custom|metafields..x|TYPE|ORDER|"
        "id|COMMAND",
        "Tee|12a|1|2|ignored|3|PRODUCT||gid://shopify/Product/1|",
        "Mug|   |4|5||6|PRODUCT||gid://shopify/Product/2|",
    });
    args["productMetafieldDefs"] = json::Value::array({test::definition("custom.size", "number_integer")});
    const auto plan = p.plan("build_import_plan", args);
    // Both rows fill zz.top and aa.low, yet each key appears once. The dot sorts before letters,
    // which puts ".x" first.
    EXPECT_EQ(plan["unknownMetafields"], json::Value::array({".x", "aa.low", "zz.top"}));
    EXPECT_EQ(plan["coercionErrors"], json::Value::array({"custom.size (number_integer): not an integer: 12a"}));
    // A rejected metafield cell costs only that cell: Tee is still sent with its title.
    EXPECT_EQ(plan["upsertProductCount"], 2);
    // The one defined column held a bad value and a blank, so nothing is left to write and the
    // phase is null.
    EXPECT_TRUE(plan["metafields"].is_null());
}

}  // namespace
}  // namespace quillnest::import
