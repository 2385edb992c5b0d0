/*
 * Checks both directions of the rules cell: text parsed into a rule set, and exported rules
 * rendered as text. Parsing is tested with accepted cells and with refused ones, whose full
 * message is compared. A round trip then renders rule sets and parses them back, which ties the
 * two directions to one syntax. The last test starts from exported JSON and shows where rendering
 * accepts more than parsing does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/collection_rules.hpp"

namespace cr = quillnest::download::collection_rules;
namespace json = quillnest::json;

namespace {

// A metafield left out is nullopt, which differs from the present but empty one that
// "(VARIANT_METAFIELD_DEFINITION: STARTS WITH ' a ')" parses to.
cr::CollectionRule rule(std::string column, std::string relation, std::string condition,
                        std::optional<std::string> metafield = std::nullopt) {
    return {std::move(column), std::move(relation), std::move(condition), std::move(metafield)};
}

// Follows the quoted operator in the message, so the cases below differ only in the operator text.
const std::string kUnsupportedTail =
    "; Shopify collection rules support = != <> > < CONTAINS, NOT CONTAINS, STARTS WITH, ENDS WITH, IS SET, IS NOT "
    "SET (no >=, <=)";
const std::string kMixed =
    "Shopify smart collections support only all-AND or all-OR rules, not a mix; split into separate collections or "
    "pick one connective";

}  // namespace

TEST(RulesCell, ParsesCellsIntoRuleSets) {
    struct Case {
        std::string cell;
        std::vector<cr::CollectionRule> rules;
        bool disjunctive;
    };
    // Connectives count only in upper case and outside quotes. With a lower-case "and", the second
    // cell of that kind is one clause whose condition runs from the first quote to the last: a')
    // and (TAG = 'b. A doubled quote reads as one, so 'it''s' gives it's. IS SET drops a condition
    // that follows it. The part after a colon becomes a metafield only for the metafield columns,
    // so "TAG:x" stays a column name.
    const std::vector<Case> cases = {
        {"(TITLE CONTAINS 'salt AND pepper') OR (TAG = 'x')",
         {rule("TITLE", "CONTAINS", "salt AND pepper"), rule("TAG", "EQUALS", "x")}, true},
        {"  (TITLE = 'it''s')\n", {rule("TITLE", "EQUALS", "it's")}, false},
        {"(TAG = 'a') and (TAG = 'b')", {rule("TAG", "EQUALS", "a') and (TAG = 'b")}, false},
        {"(VENDOR IS SET)", {rule("VENDOR", "IS_SET", "")}, false},
        {"(VENDOR IS SET 'x')", {rule("VENDOR", "IS_SET", "")}, false},
        {"(TITLE <> 'x') AND (TITLE != 'y')", {rule("TITLE", "NOT_EQUALS", "x"), rule("TITLE", "NOT_EQUALS", "y")}, false},
        {"(TITLE =)", {rule("TITLE", "EQUALS", "")}, false},
        {"(PRODUCT_METAFIELD_DEFINITION:custom.color = 'red')",
         {rule("PRODUCT_METAFIELD_DEFINITION", "EQUALS", "red", "custom.color")}, false},
        {"(VARIANT_METAFIELD_DEFINITION: STARTS WITH ' a ')",
         {rule("VARIANT_METAFIELD_DEFINITION", "STARTS_WITH", " a ", "")}, false},
        {"(TAG:x = 'y')", {rule("TAG:x", "EQUALS", "y")}, false},
        {"(VARIANT_PRICE > '10') AND (VARIANT_PRICE < '20') AND (TITLE NOT CONTAINS 'a') AND (TITLE ENDS WITH 'b') AND "
         "(TYPE IS NOT SET)",
         {rule("VARIANT_PRICE", "GREATER_THAN", "10"), rule("VARIANT_PRICE", "LESS_THAN", "20"),
          rule("TITLE", "NOT_CONTAINS", "a"), rule("TITLE", "ENDS_WITH", "b"), rule("TYPE", "IS_NOT_SET", "")},
         false},
    };
    for (const auto& c : cases) {
        auto got = cr::parse_rules_cell(c.cell);
        // Stops at a failed parse, because the next lines dereference the result.
        ASSERT_TRUE(got) << c.cell << ": " << got.error().display();
        EXPECT_EQ(got->rules, c.rules) << c.cell;
        EXPECT_EQ(got->applied_disjunctively, c.disjunctive) << c.cell;
    }
}

TEST(RulesCell, RefusesCellsWithTheFourTexts) {
    // Mixed connectives are reported before clauses are looked at: the row with "oops" gets the
    // mix message, not a malformed clause. ">=" is named whole rather than read as ">" with a
    // stray "=". Two ANDs in a row leave an empty clause between them. Quoting a clause in the
    // message doubles its backslashes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty rules cell"},
        {" \n\t ", "empty rules cell"},
        {"(TAG = 'a') AND (TAG = 'b') OR (TAG = 'c')", kMixed},
        {"(TAG = 'a') AND oops OR (TAG = 'c')", kMixed},
        {"(VARIANT_PRICE >= '10')", "unsupported operator \">=\"" + kUnsupportedTail},
        {"(VARIANT_PRICE <= '10')", "unsupported operator \"<=\"" + kUnsupportedTail},
        {"(VARIANT_PRICE => '10')", "unsupported operator \"=>\"" + kUnsupportedTail},
        {"(TITLE 'x')", "unsupported operator \"\"" + kUnsupportedTail},
        {"(TITLE equals 'x')", "unsupported operator \"equals\"" + kUnsupportedTail},
        {"(TAG = 'a') AND  AND (TAG = 'b')", "malformed rule clause \"\""},
        {"(VENDOR IS SET 'x)", "malformed rule clause \"(VENDOR IS SET 'x)\""},
        {"TITLE = 'x'", "malformed rule clause \"TITLE = 'x'\""},
        {"(TITLE)", "malformed rule clause \"(TITLE)\""},
        {"(", "malformed rule clause \"(\""},
        {"(TITLE = 'say \"hi\"') AND (X \\ 'y)", "malformed rule clause \"(X \\\\ 'y)\""},
        {"(' CONTAINS'') AND ')", "malformed rule clause \"(' CONTAINS'') AND ')\""},
        {"(( >'')'') AND (P IS SET)", "malformed rule clause \"(( >'')'')\""},
    };
    for (const auto& [cell, text] : cases) {
        auto got = cr::parse_rules_cell(cell);
        ASSERT_FALSE(got) << cell;
        EXPECT_EQ(got.error().display(), text) << cell;
    }
}

// What the export writes, the import reads back as the same rules.
TEST(RulesCell, RenderedCellsParseBackToTheSameRules) {
    // The conditions hold what could break the syntax: quotes, parentheses and connective words.
    // The condition '' is written as six quotes in a row, two to enclose it and two for each quote
    // inside. IS_SET and IS_NOT_SET need an empty condition here, since a rendered one would be
    // lost. The sets have at least two rules, because the connective that carries
    // applied_disjunctively shows only between clauses.
    const std::vector<cr::CollectionRuleSet> sets = {
        {{rule("TITLE", "CONTAINS", "O'Brien's (best) AND co"), rule("TAG", "NOT_EQUALS", "")}, false},
        {{rule("TAG", "EQUALS", "sale"), rule("TAG", "STARTS_WITH", "new OR old"),
          rule("PRODUCT_METAFIELD_DEFINITION", "EQUALS", "red", "custom.color")},
         true},
        {{rule("VENDOR", "IS_SET", ""), rule("TYPE", "IS_NOT_SET", "")}, false},
        {{rule("VARIANT_PRICE", "GREATER_THAN", "10"), rule("VARIANT_WEIGHT", "LESS_THAN", "''"),
          rule("TITLE", "ENDS_WITH", "x"), rule("TITLE", "NOT_CONTAINS", "a'b")},
         false},
    };
    for (const auto& set : sets) {
        const std::string cell = cr::render_rules_cell(set);
        auto back = cr::parse_rules_cell(cell);
        ASSERT_TRUE(back) << cell << ": " << back.error().display();
        EXPECT_EQ(*back, set) << cell;
    }
}

TEST(RulesCell, RendersClausesFromTheExportedRules) {
    auto rules = json::parse(R"([
        {"column":"TITLE","relation":"EQUALS","condition":"it's"},
        {"column":"TAG","relation":"IS_NOT_SET","condition":"ignored"},
        {"column":"PRODUCT_METAFIELD_DEFINITION","relation":"EQUALS","condition":"red",
         "conditionObject":{"metafieldDefinition":{"namespace":"custom","key":"color"}}},
        {"column":"TAG","relation":"EQUALS","condition":"x",
         "conditionObject":{"metafieldDefinition":{"namespace":"custom","key":"color"}}},
        {"column":"VARIANT_PRICE","relation":"GREATER_OR_EQUAL","condition":"5"},
        {"column":null,"relation":7},
        "not an object"
    ])");
    ASSERT_TRUE(rules);
    const auto read = cr::read_collection_rules(*rules);
    // Entries without usable text, even one that is not an object, keep their place instead of
    // being dropped.
    ASSERT_EQ(read.size(), 7u);
    EXPECT_EQ(read[2].metafield, "custom.color");
    // The definition's namespace and key join as custom.color, but the TAG rule with the same
    // definition gets no suffix. IS_NOT_SET leaves out its condition. An unreadable rule has an
    // empty column and relation, so only the two separating spaces and the quotes remain.
    const std::vector<std::string> expected = {
        "(TITLE = 'it''s')",
        "(TAG IS NOT SET)",
        "(PRODUCT_METAFIELD_DEFINITION:custom.color = 'red')",
        "(TAG = 'x')",
        "(VARIANT_PRICE GREATER_OR_EQUAL '5')",
        "(  '')",
        "(  '')",
    };
    EXPECT_EQ(cr::render_rule_clauses(read), expected);
    // An empty set renders as an empty cell, which parse_rules_cell refuses, so this case has no
    // round trip.
    EXPECT_EQ(cr::render_rules_cell({}), "");
    EXPECT_EQ(cr::render_rules_cell({{read[0], read[1]}, true}), "(TITLE = 'it''s') OR (TAG IS NOT SET)");

    // A relation outside the table renders, but the cell does not parse back.
    auto back = cr::parse_rules_cell(expected[4]);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().display(), "unsupported operator \"GREATER_OR_EQUAL\"" + kUnsupportedTail);
}
