#include "import/collection_input.hpp"

#include <array>
#include <algorithm>

#include "download/collection_rules.hpp"

namespace quillnest::import {

namespace {

constexpr std::string_view kProductGid = "gid://shopify/Product/";
constexpr std::array<std::string_view, 8> kSortOrders{"ALPHA_ASC", "ALPHA_DESC", "BEST_SELLING", "CREATED",
                                                      "CREATED_DESC", "MANUAL", "PRICE_ASC", "PRICE_DESC"};

std::string row_label(Row row) { return excerpt(row.empty() ? std::string_view{} : trimmed(row[0])); }

}  // namespace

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

bool collection_input(const CollectionLayout& layout, Row row, bool new_collection, const CollectionLookups& lookups,
                      Findings& findings, CollectionInputResult& out) {
    out.membership_left_out = false;

    // In the order of CollectionLayout::Field.
    auto [description, handle, sort_order, template_suffix, title] = field_cells<5>(layout.columns, row);

    std::optional<std::string_view> id;
    if (new_collection) {
        if (!title) {
            findings.coercion_errors.emplace_back(
                "CREATE (collectionCreate): a new-collection row (empty id) has no title; row skipped");
            return false;
        }
    } else {
        const std::string_view t = trimmed(cell(row, layout.meta.id));
        if (t.size() >= kCollectionGidPrefix.size() && t.starts_with(kCollectionGidPrefix)) id = t;
    }

    // The platform takes the sort order only as its enum name.
    std::string sort_enum;
    if (sort_order) {
        sort_enum = ascii_upper(*sort_order);
        if (std::find(kSortOrders.begin(), kSortOrders.end(), sort_enum) == kSortOrders.end()) {
            findings.coercion_errors.push_back("sortOrder: " + excerpt(*sort_order) +
                                               " is not one of ALPHA_ASC, ALPHA_DESC, BEST_SELLING, CREATED, "
                                               "CREATED_DESC, MANUAL, PRICE_ASC, PRICE_DESC; sortOrder not written");
            sort_order.reset();
        }
    }

    std::vector<MetafieldInput> metafields;
    metafield_inputs_for_row(layout.metafields, row, lookups.resolver, findings, metafields);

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

    enum class Kind { None, Custom, Smart } kind = Kind::None;
    if (layout.meta.kind) {
        const std::string k = upper(trimmed(cell(row, *layout.meta.kind)));
        if (k == "CUSTOM") kind = Kind::Custom;
        else if (k == "SMART") kind = Kind::Smart;
    }

    // Members of a new custom collection; an update cannot change them.
    std::vector<std::string_view> products;
    bool send_products = false;
    if (kind == Kind::Custom) {
        if (!new_collection) {
            out.membership_left_out = layout.meta.products.has_value();
        } else {
            send_products = true;
            const std::string_view cellv =
                layout.meta.products ? trimmed(cell(row, *layout.meta.products)) : std::string_view{};
            std::size_t start = 0;
            while (start <= cellv.size()) {
                std::size_t end = cellv.find_first_of(",\t\n", start);
                if (end == std::string_view::npos) end = cellv.size();
                const std::string_view piece = trimmed(cellv.substr(start, end - start));
                start = end + 1;
                if (piece.empty()) continue;
                if (piece.size() >= kProductGid.size() && piece.starts_with(kProductGid)) {
                    products.push_back(piece);
                    continue;
                }
                if (lookups.product_handles && !lookups.product_handles->empty()) {
                    if (auto it = lookups.product_handles->find(piece); it != lookups.product_handles->end()) {
                        products.push_back(it->second);
                        continue;
                    }
                }
                findings.guard_warnings.push_back("collection " + q(row_label(row)) + ": product handle " + q(excerpt(piece)) +
                                                  " not found in the store \u2014 dropped from membership.");
            }
        }
    }

    // Rules of a smart collection.
    std::optional<download::collection_rules::CollectionRuleSet> rules;
    std::vector<const std::string*> condition_ids;
    if (kind == Kind::Smart && layout.meta.rules) {
        const std::string_view cellv = trimmed(cell(row, *layout.meta.rules));
        if (!cellv.empty()) {
            auto parsed = download::collection_rules::parse_rules_cell(cellv);
            if (!parsed) {
                findings.coercion_errors.push_back("collection " + q(row_label(row)) + ": rules " + q(excerpt(cellv)) +
                                                   " \u2014 " + excerpt(parsed.error().display()) + "; collection skipped");
                return false;
            }
            for (const auto& r : parsed->rules) {
                const bool product_rule = r.column == download::collection_rules::kProductMetafieldColumn;
                const bool variant_rule = r.column == download::collection_rules::kVariantMetafieldColumn;
                if (!product_rule && !variant_rule) {
                    condition_ids.push_back(nullptr);
                    continue;
                }
                if (!r.metafield) {
                    findings.guard_warnings.push_back(
                        "collection " + q(row_label(row)) + ": " + r.column +
                        " rule has no namespace.key (hand-edited?) \u2014 cannot resolve the metafield definition; "
                        "collection skipped");
                    return false;
                }
                const auto& ids = product_rule ? lookups.product_definition_ids : lookups.variant_definition_ids;
                auto it = ids.find(*r.metafield);
                if (it == ids.end()) {
                    findings.guard_warnings.push_back("collection " + q(row_label(row)) + ": metafield rule references " +
                                                      q(excerpt(*r.metafield)) + " which has no matching " +
                                                      (product_rule ? "product" : "variant") +
                                                      " metafield definition in this store; collection skipped");
                    return false;
                }
                condition_ids.push_back(&it->second);
            }
            rules = std::move(*parsed);
        }
    }

    std::string& in = out.input;
    in.push_back('{');
    bool first = true;
    auto str_member = [&](std::string_view key, const std::optional<std::string_view>& value) {
        if (!value) return;
        put_sep(in, first);
        put_key(in, key);
        put_str(in, *value);
    };
    str_member("descriptionHtml", description);
    str_member("handle", handle);
    str_member("id", id);
    if (image_src) {
        put_sep(in, first);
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
        put_sep(in, first);
        in.append("\"metafields\":");
        write_metafield_inputs(in, metafields);
    }
    if (send_products) {
        put_sep(in, first);
        in.append("\"products\":");
        put_strs(in, products);
    }
    if (rules) {
        put_sep(in, first);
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
        put_sep(in, first);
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
        put_sep(in, first);
        in.append("\"sortOrder\":");
        put_str(in, sort_enum);
    }
    str_member("templateSuffix", template_suffix);
    str_member("title", title);
    in.push_back('}');
    return true;
}

}  // namespace quillnest::import
