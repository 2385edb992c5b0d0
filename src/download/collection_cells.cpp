/*
 * Works out the text of one CSV cell of a collection record from the column's name.
 * collection_cell tries the names in turn and reads the value directly, from a nested object, or
 * through a helper for rules, products and metafields. Whether the record has a rule set decides
 * the type cell, and also which of the rules and products cells may be filled. The functions keep
 * no state, so cells can be asked for in whatever order the columns have.
 */
#include "download/collection_cells.hpp"

#include "bulk/product_columns.hpp"
#include "download/collection_rules.hpp"
#include "download/column_plan.hpp"
#include "json/member.hpp"

namespace quillnest::download::collection_cells {

namespace {

using json::member;
using json::string_member;

// Reads a text one level down, such as the url inside image; a record without the outer member
// gives an empty cell.
std::string string_at(const json::Value& v, std::string_view outer, std::string_view key) {
    const json::Value* m = member(v, outer);
    return m ? string_member(*m, key) : std::string();
}

// A smart collection has a rule set, whatever it holds.
const json::Value* rule_set(const json::Value& record) {
    const json::Value* rs = member(record, "ruleSet");
    // JSON null counts as no rule set, while an empty object still makes the collection smart.
    return rs && !rs->is_null() ? rs : nullptr;
}

// A rule set without a rules member renders as an empty cell. When appliedDisjunctively is missing
// or not a boolean, the set keeps its initial value.
std::string rules_cell(const json::Value& rs) {
    download::collection_rules::CollectionRuleSet set;
    if (const json::Value* rules = member(rs, "rules")) set.rules = download::collection_rules::read_collection_rules(*rules);
    if (const json::Value* d = member(rs, "appliedDisjunctively"); d && d->is_boolean())
        set.applied_disjunctively = d->get<bool>();
    return download::collection_rules::render_rules_cell(set);
}

// Handles of the product child lines; the inline products connection only
// when the lines gave none.
std::string products_cell(const json::Value& record) {
    std::string out;
    bool any = false;
    // The flag, not the length of the text, decides on the comma, so an empty handle still counts
    // as an entry. Handles "hat", null and "scarf" give "hat,scarf": the null is skipped without a
    // comma.
    auto add = [&](const json::Value& h) {
        if (!h.is_string()) return;
        if (any) out.push_back(',');
        any = true;
        out.append(h.get_ref<const std::string&>());
    };
    if (const json::Value* children = member(record, "_children")) {
        if (const json::Value* products = member(*children, "Product"); products && products->is_array())
            for (const auto& p : *products)
                if (const json::Value* h = member(p, "handle")) add(*h);
    }
    // Returning here keeps a record that carries both forms from listing the same product twice.
    if (any) return out;
    if (const json::Value* products = member(record, "products")) {
        if (const json::Value* edges = member(*products, "edges"); edges && edges->is_array())
            for (const auto& e : *edges)
                if (const json::Value* node = member(e, "node"))
                    if (const json::Value* h = member(*node, "handle")) add(*h);
    }
    return out;
}

std::string metafield_cell(const json::Value& record, std::string_view rest,
                           const download::metaobject_cache::MetaobjectLabelMap& labels) {
    // rest is the column name without its "metafields." prefix; one that does not split into
    // namespace and key gives an empty cell. The value is looked up under the alias built from the
    // two, and a metaobject label is put in its place where the labels have one.
    const auto mf = download::column_plan::split_metafield_column(rest);
    if (!mf) return {};
    const download::column_plan::KeyPath path{bulk::product_columns::metafield_alias(mf->ns, mf->key), "value"};
    return download::metaobject_cache::substitute_metaobject_label(download::column_plan::cell_at_paths(record, {path}), labels);
}

}  // namespace

// Uses the same test as the type cell, so the two cannot disagree about a record.
bool is_smart(const json::Value& record) { return rule_set(record) != nullptr; }

std::string collection_cell(const json::Value& record, std::string_view column,
                            const download::metaobject_cache::MetaobjectLabelMap& labels) {
    if (column == "type") return rule_set(record) ? "SMART" : "CUSTOM";
    if (column == "rules") {
        const json::Value* rs = rule_set(record);
        return rs ? rules_cell(*rs) : std::string();
    }
    // Membership of a smart collection follows from its rules, so its products cell stays empty
    // even if the record lists products.
    if (column == "products") return rule_set(record) ? std::string() : products_cell(record);
    // These columns bear the same names as the record's members, so the column name serves as the
    // key.
    if (column == "handle" || column == "title" || column == "descriptionHtml" || column == "sortOrder" ||
        column == "templateSuffix")
        return string_member(record, column);
    if (column == "imageSrc") return string_at(record, "image", "url");
    if (column == "imageAlt") return string_at(record, "image", "altText");
    if (column == "seoTitle") return string_at(record, "seo", "title");
    if (column == "seoDescription") return string_at(record, "seo", "description");
    // "metafields." is 11 characters long: "metafields.custom.size" passes on "custom.size".
    if (column.starts_with("metafields.")) return metafield_cell(record, column.substr(11), labels);
    return {};
}

}  // namespace quillnest::download::collection_cells
