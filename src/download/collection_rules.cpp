/*
 * Converts the rules of a smart collection between JSON, rule structures and the text of a CSV
 * cell. For export, read_collection_rules fills the structures and render_rules_cell joins the
 * clauses with one connective. For the other direction, parse_rules_cell splits the cell outside
 * quotes and parentheses and gives each piece to parse_rule_clause. Both directions share the
 * relation table and the rule that a quote inside a value is doubled, so a change to one side must
 * be matched on the other.
 */
#include "download/collection_rules.hpp"

#include <array>

#include "json/member.hpp"
#include "text/text.hpp"

namespace quillnest::download::collection_rules {

namespace {

// One relation in its two spellings, the JSON name and the text written in the cell, and whether a
// quoted value follows it.
struct Relation {
    std::string_view name;
    std::string_view written;
    bool takes_value;
};

// Searched by name when rendering and by written text when parsing. Both compare the whole text,
// so "CONTAINS" cannot match "NOT CONTAINS" and the order of the entries does not matter.
constexpr std::array<Relation, 10> kRelations{{
    {"EQUALS", "=", true},
    {"NOT_EQUALS", "!=", true},
    {"GREATER_THAN", ">", true},
    {"LESS_THAN", "<", true},
    {"CONTAINS", "CONTAINS", true},
    {"NOT_CONTAINS", "NOT CONTAINS", true},
    {"STARTS_WITH", "STARTS WITH", true},
    {"ENDS_WITH", "ENDS WITH", true},
    {"IS_SET", "IS SET", false},
    {"IS_NOT_SET", "IS NOT SET", false},
}};

// The relation an operator text names, or nothing. "<>" is the second
// spelling of "!="; ">=" and "<=" are not supported by the platform.
std::optional<std::string_view> relation_of(std::string_view op) {
    // Kept out of the table so that rendering has a single spelling: a rule read from "<>" is
    // written back as "!=".
    if (op == "<>") return "NOT_EQUALS";
    for (const auto& r : kRelations)
        if (r.written == op) return r.name;
    return std::nullopt;
}

using json::member;
using json::string_member;

// Columns for which a clause may carry a metafield after a colon. Rendering and parsing both ask
// here, so they agree on when the colon has that meaning.
bool is_metafield_column(std::string_view column) {
    return column == kProductMetafieldColumn || column == kVariantMetafieldColumn;
}

// Keeps the whole clause, not just the part that failed, so the message shows the user what to
// look for in the cell.
RuleCellError malformed(std::string_view clause) { return {RuleCellError::Kind::MalformedClause, std::string(clause)}; }

}  // namespace

std::string RuleCellError::display() const {
    switch (kind) {
        case Kind::EmptyCell: return "empty rules cell";
        case Kind::MixedConnectives:
            return "Shopify smart collections support only all-AND or all-OR rules, not a mix; split into separate "
                   "collections or pick one connective";
        case Kind::UnsupportedOperator:
            return "unsupported operator " + text::quoted(text) +
                   "; Shopify collection rules support = != <> > < CONTAINS, NOT CONTAINS, STARTS WITH, ENDS WITH, "
                   "IS SET, IS NOT SET (no >=, <=)";
        // Leaves the switch for the sentence below, which also gives the function a return value
        // on every path.
        case Kind::MalformedClause: break;
    }
    return "malformed rule clause " + text::quoted(text);
}

// Gives one rule per array element, in order, even when an element lacks some members. Anything
// but an array gives no rules.
std::vector<CollectionRule> read_collection_rules(const json::Value& rules) {
    std::vector<CollectionRule> out;
    if (!rules.is_array()) return out;
    out.reserve(rules.size());
    for (const auto& element : rules) {
        CollectionRule rule;
        rule.column = string_member(element, "column");
        rule.relation = string_member(element, "relation");
        rule.condition = string_member(element, "condition");
        const json::Value* condition_object = member(element, "conditionObject");
        const json::Value* definition =
            condition_object ? member(*condition_object, "metafieldDefinition") : nullptr;
        if (definition) {
            const json::Value* ns = member(*definition, "namespace");
            const json::Value* key = member(*definition, "key");
            // Both parts must be text, or the metafield stays unset: "custom" and "size" give
            // "custom.size".
            if (ns && key && ns->is_string() && key->is_string())
                rule.metafield = ns->get<std::string>() + "." + key->get<std::string>();
        }
        out.push_back(std::move(rule));
    }
    return out;
}

RelationDisplay relation_display(std::string_view relation) {
    for (const auto& r : kRelations)
        if (r.name == relation) return {std::string(r.written), r.takes_value};
    // A relation missing from the table is written under its own name with its value, so the
    // export does not lose it.
    return {std::string(relation), true};
}

// Column TAG with relation EQUALS and condition men's becomes (TAG = 'men''s'); with IS_SET the
// clause ends after the operator.
std::vector<std::string> render_rule_clauses(const std::vector<CollectionRule>& rules) {
    std::vector<std::string> out;
    out.reserve(rules.size());
    for (const auto& rule : rules) {
        const RelationDisplay rel = relation_display(rule.relation);
        std::string clause = "(";
        clause += rule.column;
        // For other columns a metafield is not written, since parsing would take the colon and
        // what follows as part of the column name.
        if (rule.metafield && is_metafield_column(rule.column)) clause.append(":").append(*rule.metafield);
        clause.append(" ").append(rel.written);
        if (rel.takes_value) {
            clause.append(" '");
            for (char c : rule.condition) {
                // Doubles a quote inside the value, so that parsing does not take it for the end
                // of the value.
                if (c == '\'') clause.push_back('\'');
                clause.push_back(c);
            }
            clause.push_back('\'');
        }
        clause.push_back(')');
        out.push_back(std::move(clause));
    }
    return out;
}

std::string render_rules_cell(const CollectionRuleSet& set) {
    std::string out;
    // A single rule is written without a connective, so the cell does not show which one the set
    // had; parsing it gives applied_disjunctively as false.
    const std::string_view sep = set.applied_disjunctively ? " OR " : " AND ";
    bool first = true;
    for (const auto& clause : render_rule_clauses(set.rules)) {
        if (!first) out.append(sep);
        first = false;
        out.append(clause);
    }
    return out;
}

std::expected<CollectionRuleSet, RuleCellError> parse_rules_cell(std::string_view cell) {
    const std::string_view text = text::trim(cell);
    if (text.empty()) return std::unexpected(RuleCellError{RuleCellError::Kind::EmptyCell, {}});

    // Split at " AND " / " OR " outside quotes and parentheses.
    std::vector<std::string_view> clauses;
    // Both connectives are noted during the scan and judged after it. in_quote and depth say
    // whether a space may begin a separator.
    bool saw_and = false, saw_or = false, in_quote = false;
    long depth = 0;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (in_quote) {
            if (c == '\'') {
                // A doubled quote stands for one quote within the value. Both characters are
                // skipped at once, so the value stays open; otherwise an AND or parenthesis after
                // it would be read as structure.
                if (i + 1 < text.size() && text[i + 1] == '\'') {
                    i += 2;
                    continue;
                }
                in_quote = false;
            }
            ++i;
            continue;
        }
        if (c == '\'') {
            in_quote = true;
        } else if (c == '(') {
            // Balance is not checked during the scan; it merely keeps text within parentheses from
            // being split. The outer pair of each clause is checked in parse_rule_clause.
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            std::size_t sep = 0;
            // The separators are matched in upper case with exactly one space on either side, as
            // render_rules_cell writes them.
            if (text.substr(i, 5) == " AND ") {
                sep = 5;
                saw_and = true;
            } else if (text.substr(i, 4) == " OR ") {
                sep = 4;
                saw_or = true;
            }
            if (sep) {
                clauses.push_back(text::trim(text.substr(start, i - start)));
                // Jumps past the separator to the next clause. In "(TAG = 'a') OR (TAG = 'b')" the
                // separator is found at 11, the first clause is characters 0 to 10, and start
                // becomes 15.
                i += sep;
                start = i;
                continue;
            }
        }
        ++i;
    }
    // The last clause has no separator after it; a cell with a single rule is taken in whole here.
    clauses.push_back(text::trim(text.substr(start)));

    // Checked before the clauses are parsed, so a cell mixing connectives gets this message even
    // if one of its clauses is malformed too.
    if (saw_and && saw_or) return std::unexpected(RuleCellError{RuleCellError::Kind::MixedConnectives, {}});

    CollectionRuleSet set;
    // With a single clause neither flag is set, and the set counts as all-AND.
    set.applied_disjunctively = saw_or;
    set.rules.reserve(clauses.size());
    for (std::string_view clause : clauses) {
        auto rule = parse_rule_clause(clause);
        // The first clause that fails decides the error; the rules read so far are dropped.
        if (!rule) return std::unexpected(std::move(rule.error()));
        set.rules.push_back(std::move(*rule));
    }
    return set;
}

std::expected<CollectionRule, RuleCellError> parse_rule_clause(std::string_view clause) {
    // The length check comes first because front and back may not be called on empty text, and it
    // keeps size() - 2 from wrapping around.
    if (clause.size() < 2 || clause.front() != '(' || clause.back() != ')') return std::unexpected(malformed(clause));
    const std::string_view inner = text::trim(clause.substr(1, clause.size() - 2));
    // The column ends at the first space, so column names cannot contain one. "(TAG = 'a')" splits
    // into "TAG" and "= 'a'"; with no space there is no operator to read.
    const std::size_t space = inner.find(' ');
    if (space == std::string_view::npos) return std::unexpected(malformed(clause));
    const std::string_view column_part = text::trim(inner.substr(0, space));
    // Quotes and parentheses belong to the value and the clause; in the column
    // they would split the cell otherwise once it is rendered again.
    if (column_part.find_first_of("'()") != std::string_view::npos) return std::unexpected(malformed(clause));
    const std::string_view rest = text::trim(inner.substr(space + 1));

    std::string_view op = rest;
    std::optional<std::string> value;
    // The first quote separates operator from value. Without one the whole rest is the operator,
    // which suits "IS SET"; an unquoted value, as in "= shoes", becomes part of it and is reported
    // as an unsupported operator.
    if (const std::size_t quote = rest.find('\''); quote != std::string_view::npos) {
        op = text::trim(rest.substr(0, quote));
        const std::string_view value_part = text::trim(rest.substr(quote));
        // At least two characters are required, so that a lone quote does not pass as both the
        // opening and the closing one.
        if (value_part.size() < 2 || value_part.front() != '\'' || value_part.back() != '\'')
            return std::unexpected(malformed(clause));
        const std::string_view quoted = value_part.substr(1, value_part.size() - 2);
        value.emplace();
        for (std::size_t k = 0; k < quoted.size(); ++k) {
            value->push_back(quoted[k]);
            // Undoes the doubling from render_rule_clauses: the first quote of a pair is kept and
            // the second skipped, so men''s becomes men's.
            if (quoted[k] == '\'' && k + 1 < quoted.size() && quoted[k + 1] == '\'') ++k;
        }
    }

    const auto relation = relation_of(op);
    if (!relation) return std::unexpected(RuleCellError{RuleCellError::Kind::UnsupportedOperator, std::string(op)});

    CollectionRule rule;
    rule.relation = std::string(*relation);
    // A value written after IS SET or IS NOT SET is accepted but not kept, as those relations take
    // none.
    if (value && relation_display(rule.relation).takes_value) rule.condition = std::move(*value);

    const std::size_t colon = column_part.find(':');
    // The colon splits the name only after one of the two metafield columns; in other columns it
    // stays part of the column name.
    if (colon != std::string_view::npos && is_metafield_column(column_part.substr(0, colon))) {
        rule.column = std::string(column_part.substr(0, colon));
        rule.metafield = std::string(column_part.substr(colon + 1));
    } else {
        rule.column = std::string(column_part);
    }
    return rule;
}

}  // namespace quillnest::download::collection_rules
