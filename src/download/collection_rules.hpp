// The rules cell of a smart collection: one text that holds the whole rule
// set, e.g. (TITLE CONTAINS 'shirt') AND (VARIANT_PRICE > '10'). The export
// renders it from the platform's rules; the import parses the edited cell
// back. Pure text handling, no I/O.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace quillnest::download::collection_rules {

struct CollectionRule {
    std::string column;                    // the platform's rule column, kept as text
    std::string relation;                  // EQUALS, NOT_EQUALS, ... or any other text
    std::string condition;                 // empty when the rule compares with nothing
    std::optional<std::string> metafield;  // "namespace.key" for a metafield-definition column
    bool operator==(const CollectionRule&) const = default;
};

struct CollectionRuleSet {
    std::vector<CollectionRule> rules;
    bool applied_disjunctively = false;  // OR between the rules, else AND
    bool operator==(const CollectionRuleSet&) const = default;
};

// The parser's error: which rule the cell breaks, and for an operator or a
// clause the text concerned.
struct RuleCellError {
    enum class Kind { EmptyCell, MixedConnectives, UnsupportedOperator, MalformedClause };
    Kind kind = Kind::EmptyCell;
    std::string text;  // the operator or the clause, as given
    bool operator==(const RuleCellError&) const = default;
    std::string display() const;
};

// The two columns whose cell form carries the definition after a colon.
inline constexpr std::string_view kProductMetafieldColumn = "PRODUCT_METAFIELD_DEFINITION";
inline constexpr std::string_view kVariantMetafieldColumn = "VARIANT_METAFIELD_DEFINITION";

// One rule per element of a collection's ruleSet.rules array, in order;
// missing or mistyped members read as empty texts. A value that is not an
// array gives no rules.
std::vector<CollectionRule> read_collection_rules(const json::Value& rules);

struct RelationDisplay {
    std::string written;  // "=", "NOT CONTAINS", ... or the relation unchanged
    bool takes_value = true;
};
RelationDisplay relation_display(std::string_view relation);

std::vector<std::string> render_rule_clauses(const std::vector<CollectionRule>& rules);
// The clauses joined with " OR " or " AND "; no rules give an empty cell.
std::string render_rules_cell(const CollectionRuleSet& set);

std::expected<CollectionRuleSet, RuleCellError> parse_rules_cell(std::string_view cell);
std::expected<CollectionRule, RuleCellError> parse_rule_clause(std::string_view clause);

}  // namespace quillnest::download::collection_rules
