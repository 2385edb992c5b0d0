/*
 * Turns one spreadsheet row into the JSON object that a create or update line sends to Shopify. A
 * CollectionLayout is built once from the headers, and collection_input then reads a row through
 * it. It first settles the fields, the kind of collection and the members or rules, and writes the
 * JSON last. All refusals come before the first character is written, so a refused row leaves
 * out.input as the caller had it. Smaller problems, such as an unknown sort order or a product the
 * store lacks, cost just that value and are reported in the findings while the row goes on.
 */
#include "import/collection_input.hpp"

#include <array>
#include <algorithm>

#include "download/collection_rules.hpp"

namespace quillnest::import {

namespace {

constexpr std::string_view kProductGid = "gid://shopify/Product/";
// The message about a bad sort order spells these names out by hand, so a change here needs the
// same change there.
constexpr std::array<std::string_view, 8> kSortOrders{"ALPHA_ASC", "ALPHA_DESC", "BEST_SELLING", "CREATED",
                                                      "CREATED_DESC", "MANUAL", "PRICE_ASC", "PRICE_DESC"};
// CollectionRuleColumn of the 2026-04 schema.
constexpr std::array<std::string_view, 15> kRuleColumns{
    "IS_PRICE_REDUCED", "PRODUCT_CATEGORY_ID", "PRODUCT_CATEGORY_ID_WITH_DESCENDANTS", "PRODUCT_METAFIELD_DEFINITION",
    "PRODUCT_TAXONOMY_NODE_ID", "TAG", "TITLE", "TYPE", "VARIANT_COMPARE_AT_PRICE", "VARIANT_INVENTORY",
    "VARIANT_METAFIELD_DEFINITION", "VARIANT_PRICE", "VARIANT_TITLE", "VARIANT_WEIGHT", "VENDOR"};

// Names a row by its first cell, whatever column that is. A row without cells gives an empty
// label, because row[0] must not be read then.
std::string row_label(Row row) { return excerpt(row.empty() ? std::string_view{} : trimmed(row[0])); }

std::string rule_columns_text() {
    std::string out;
    for (std::string_view c : kRuleColumns) out.append(out.empty() ? "" : ", ").append(c);
    return out;
}

}  // namespace

// The match is exact and case-sensitive: TAG passes, while tag is refused as an unknown column.
bool is_rule_column(std::string_view column) {
    return std::find(kRuleColumns.begin(), kRuleColumns.end(), column) != kRuleColumns.end();
}

// Plain fields go into `columns` in header order, repeats included, for field_cells to read. The
// image and SEO columns keep the first header of their name, because the test for an unset
// position makes a later repeat fall through unused. Headers that match nothing in the chain are
// passed over without a message.
CollectionLayout::CollectionLayout(std::span<const std::string> headers, const CollectionColumns& m,
                                   const DefinitionTypes& collection_defs)
    : metafields(metafield_columns(headers, "metafields.", collection_defs)), meta(m) {
    for (std::size_t pos = 0; pos < headers.size(); ++pos) {
        const std::string_view h = headers[pos];
        if (is_meta_column(h)) continue;
        if (h == "title") columns.push_back({pos, Field::Title});
        else if (h == "handle") columns.push_back({pos, Field::Handle});
        else if (h == "descriptionHtml") columns.push_back({pos, Field::DescriptionHtml});
        else if (h == "sortOrder") columns.push_back({pos, Field::SortOrder});
        else if (h == "templateSuffix") columns.push_back({pos, Field::TemplateSuffix});
        else if (h == "imageSrc" && !image_src) image_src = pos;
        else if (h == "imageAlt" && !image_alt) image_alt = pos;
        else if (h == "seoTitle" && !seo_title) seo_title = pos;
        else if (h == "seoDescription" && !seo_description) seo_description = pos;
    }
}

// Appends to out.input without clearing it, so the caller must hand over a string that ends where
// the object should begin. membership_left_out and refusal are reset here, but `sends` is set just
// before the successful return and says nothing about a refused row.
bool collection_input(const CollectionLayout& layout, Row row, CollectionTarget target,
                      const CollectionLookups& lookups, Findings& findings, CollectionInputResult& out) {
    out.membership_left_out = false;
    out.refusal.clear();
    const bool new_collection = target.new_collection;
    // A judged row is a copy whose first cell may have been blanked because it equals the store's,
    // so the label comes from target.named when there is one.
    const std::string label = q(row_label(target.named.value_or(row)));

    // In the order of CollectionLayout::Field.
    auto [description, handle, sort_order, template_suffix, title] = field_cells<5>(layout.columns, row);

    std::optional<std::string_view> id;
    if (new_collection) {
        if (!title) {
            out.refusal = "CREATE (collectionCreate): a new-collection row (empty id) has no title; row skipped";
            return false;
        }
    } else {
        const std::string_view t = trimmed(cell(row, layout.meta.id));
        if (t.size() >= kCollectionGidPrefix.size() && t.starts_with(kCollectionGidPrefix)) id = t;
    }

    // The platform takes the sort order only as its enum name.
    std::string sort_enum;
    // Lower case is accepted: best_selling is checked and sent as BEST_SELLING. An unknown name
    // costs the row this one field.
    if (sort_order) {
        sort_enum = ascii_upper(*sort_order);
        if (std::find(kSortOrders.begin(), kSortOrders.end(), sort_enum) == kSortOrders.end()) {
            findings.coercion_errors.push_back("sortOrder: " + excerpt(*sort_order) +
                                               " is not one of ALPHA_ASC, ALPHA_DESC, BEST_SELLING, CREATED, "
                                               "CREATED_DESC, MANUAL, PRICE_ASC, PRICE_DESC; sortOrder not written");
            // The reset is what keeps the bad value out, since the writing step below tests
            // sort_order and not sort_enum.
            sort_order.reset();
        }
    }

    std::vector<MetafieldInput> metafields;
    metafield_inputs_for_row(layout.metafields, row, lookups.resolver, findings, metafields);

    // Alt text is taken up only beside an image address: a row with imageAlt filled and imageSrc
    // empty sends no image object.
    std::optional<std::string_view> image_src, image_alt;
    if (layout.image_src) {
        const std::string_view s = trimmed(cell(row, *layout.image_src));
        if (!s.empty()) {
            image_src = s;
            if (layout.image_alt) {
                const std::string_view a = trimmed(cell(row, *layout.image_alt));
                if (!a.empty()) image_alt = a;
            }
        }
    }
    const std::string_view seo_title = layout.seo_title ? trimmed(cell(row, *layout.seo_title)) : std::string_view{};
    const std::string_view seo_description =
        layout.seo_description ? trimmed(cell(row, *layout.seo_description)) : std::string_view{};

    const std::string_view products_cell =
        layout.meta.products ? trimmed(cell(row, *layout.meta.products)) : std::string_view{};
    const std::string_view rules_cell = layout.meta.rules ? trimmed(cell(row, *layout.meta.rules)) : std::string_view{};
    enum class Kind { None, Custom, Smart } kind = Kind::None;
    const std::string_view kind_cell = layout.meta.kind ? trimmed(cell(row, *layout.meta.kind)) : std::string_view{};
    // The test asks whether the store's kind is known, not what it is: an optional holding false
    // comes in here and means Custom. With the kind known, a type cell saying SMART cannot turn a
    // custom collection's update into one with rules.
    if (target.smart) {
        kind = *target.smart ? Kind::Smart : Kind::Custom;
    } else if (layout.meta.kind) {
        const std::string k = upper(kind_cell);
        if (k == "CUSTOM") kind = Kind::Custom;
        else if (k == "SMART") kind = Kind::Smart;
    }
    // A row whose type, rules and products cells are all blank passes with kind None and sends
    // neither members nor rules.
    if (kind == Kind::None && (!kind_cell.empty() || !rules_cell.empty() || !products_cell.empty())) {
        // Which of the two kinds is meant decides what is sent: it is never guessed.
        const std::string why = !kind_cell.empty() ? "type " + q(excerpt(kind_cell)) + " is neither SMART nor CUSTOM"
                                                    : "without SMART or CUSTOM in its type cell its rules and "
                                                      "products cannot be sent";
        if (new_collection) {
            out.refusal = "collection " + label + ": " + why + " \u2014 write SMART or CUSTOM; collection skipped";
            return false;
        }
        if (!rules_cell.empty() || !products_cell.empty())
            findings.guard_warnings.push_back("collection " + label + ": " + why +
                                              " \u2014 its rules and products cells were not applied");
    }

    // Members of a new custom collection; an update cannot change them.
    std::vector<std::string_view> products;
    // Kept apart from the list being non-empty: a new custom collection with a blank products cell
    // still gets a products member, with no entries in it.
    bool send_products = false;
    if (kind == Kind::Custom) {
        if (!new_collection) {
            out.membership_left_out = !products_cell.empty();
        } else {
            send_products = true;
            const std::string_view cellv = products_cell;
            std::size_t start = 0;
            // The inclusive bound lets a cell end in a separator: for "a,b" of size 3 start goes
            // 0, 2, 4, and for "a," it reaches 2, equal to the size, where the blank last piece is
            // skipped.
            while (start <= cellv.size()) {
                std::size_t end = cellv.find_first_of(",\t\n", start);
                if (end == std::string_view::npos) end = cellv.size();
                const std::string_view piece = trimmed(cellv.substr(start, end - start));
                start = end + 1;
                if (piece.empty()) continue;
                if (piece.size() >= kProductGid.size() && piece.starts_with(kProductGid)) {
                    // The store refuses the whole collection for a product it lacks.
                    if (lookups.member_products && !lookups.member_products->contains(piece)) {
                        findings.guard_warnings.push_back("collection " + label + ": product " +
                                                          q(excerpt(piece)) +
                                                          " is not on this store \u2014 dropped from membership.");
                        continue;
                    }
                    products.push_back(piece);
                    continue;
                }
                if (lookups.product_handles && !lookups.product_handles->empty()) {
                    if (auto it = lookups.product_handles->find(piece); it != lookups.product_handles->end()) {
                        // The view points into the lookup map, so the map must stay unchanged
                        // until the members are written.
                        products.push_back(it->second);
                        continue;
                    }
                }
                // Reached also when no handles were resolved at all. The piece is dropped, and the
                // collection still goes out with the members that were found.
                findings.guard_warnings.push_back("collection " + label + ": product handle " + q(excerpt(piece)) +
                                                  " not found in the store \u2014 dropped from membership.");
            }
        }
    }

    // Rules of a smart collection.
    std::optional<download::collection_rules::CollectionRuleSet> rules;
    // Runs parallel to the rules, one entry for each, with null for a rule that needs no metafield
    // definition. The pointers lead into the lookup maps, which must not change before the writing
    // below.
    std::vector<const std::string*> condition_ids;
    if (kind == Kind::Smart && layout.meta.rules) {
        const std::string_view cellv = rules_cell;
        if (!cellv.empty()) {
            auto refuse = [&](const std::string& why) {
                out.refusal = "collection " + label + ": rules " + q(excerpt(cellv)) + " \u2014 " + why +
                              "; collection skipped";
                return false;
            };
            auto parsed = download::collection_rules::parse_rules_cell(cellv);
            if (!parsed) return refuse(excerpt(parsed.error().display()));
            for (const auto& r : parsed->rules)
                if (!is_rule_column(r.column))
                    return refuse("unknown rule column " + q(excerpt(r.column)) + "; Shopify's rule columns are " +
                                  rule_columns_text());
            for (const auto& r : parsed->rules) {
                const bool product_rule = r.column == download::collection_rules::kProductMetafieldColumn;
                const bool variant_rule = r.column == download::collection_rules::kVariantMetafieldColumn;
                if (!product_rule && !variant_rule) {
                    // The null keeps later entries at the index of their rule: for a TAG rule
                    // followed by a product metafield rule, the definition id must land at index
                    // 1.
                    condition_ids.push_back(nullptr);
                    continue;
                }
                if (!r.metafield) {
                    out.refusal = "collection " + label + ": " + r.column +
                                  " rule has no namespace.key (hand-edited?) \u2014 cannot resolve the metafield "
                                  "definition; collection skipped";
                    return false;
                }
                // Product and variant definitions are separate maps because the same namespace.key
                // can exist for both with different ids.
                const auto& ids = product_rule ? lookups.product_definition_ids : lookups.variant_definition_ids;
                auto it = ids.find(*r.metafield);
                if (it == ids.end()) {
                    out.refusal = "collection " + label + ": metafield rule references " + q(excerpt(*r.metafield)) +
                                  " which has no matching " + (product_rule ? "product" : "variant") +
                                  " metafield definition in this store; collection skipped";
                    return false;
                }
                condition_ids.push_back(&it->second);
            }
            rules = std::move(*parsed);
        }
    }

    // Members are written in alphabetical order of their keys, inside the nested objects too. From
    // here on nothing refuses the row.
    std::string& in = out.input;
    in.push_back('{');
    bool first = true;
    std::size_t keys = 0;
    // Called once for each top-level member, so `keys` ends as their number. Commas inside nested
    // objects are written directly and must stay out of that count.
    auto sep = [&] {
        put_sep(in, first);
        ++keys;
    };
    auto str_member = [&](std::string_view key, const std::optional<std::string_view>& value) {
        if (!value) return;
        sep();
        put_key(in, key);
        put_str(in, *value);
    };
    str_member("descriptionHtml", description);
    str_member("handle", handle);
    str_member("id", id);
    if (image_src) {
        sep();
        in.append("\"image\":{");
        if (image_alt) {
            in.append("\"altText\":");
            put_str(in, *image_alt);
            in.push_back(',');
        }
        in.append("\"src\":");
        put_str(in, *image_src);
        in.push_back('}');
    }
    if (!metafields.empty()) {
        sep();
        in.append("\"metafields\":");
        write_metafield_inputs(in, metafields);
    }
    if (send_products) {
        sep();
        in.append("\"products\":");
        put_strs(in, products);
    }
    if (rules) {
        sep();
        in.append(rules->applied_disjunctively ? "\"ruleSet\":{\"appliedDisjunctively\":true,\"rules\":["
                                               : "\"ruleSet\":{\"appliedDisjunctively\":false,\"rules\":[");
        for (std::size_t i = 0; i < rules->rules.size(); ++i) {
            const auto& r = rules->rules[i];
            if (i) in.push_back(',');
            in.append("{\"column\":");
            put_str(in, r.column);
            in.append(",\"condition\":");
            put_str(in, r.condition);
            if (condition_ids[i]) {
                in.append(",\"conditionObjectId\":");
                put_str(in, *condition_ids[i]);
            }
            in.append(",\"relation\":");
            put_str(in, r.relation);
            in.push_back('}');
        }
        in.append("]}");
    }
    if (!seo_title.empty() || !seo_description.empty()) {
        sep();
        in.append("\"seo\":{");
        if (!seo_description.empty()) {
            in.append("\"description\":");
            put_str(in, seo_description);
            if (!seo_title.empty()) in.push_back(',');
        }
        if (!seo_title.empty()) {
            in.append("\"title\":");
            put_str(in, seo_title);
        }
        in.push_back('}');
    }
    if (sort_order) {
        sep();
        in.append("\"sortOrder\":");
        put_str(in, sort_enum);
    }
    str_member("templateSuffix", template_suffix);
    str_member("title", title);
    in.push_back('}');
    // An id alone is no change: an update with just its id has 1 key against 1 and sends nothing,
    // while one with a title has 2 against 1. A new collection has no id, so its title alone gives
    // 1 against 0.
    out.sends = keys > (id ? 1u : 0u);
    return true;
}

}  // namespace quillnest::import
