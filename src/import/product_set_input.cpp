/*
 * Turns a product row and its variant rows into one line of JSON text for productSet. A layout is
 * worked out from the headers first and then serves each product, so rows are read by position
 * rather than by column name. For each product, the cells are checked, then the variants and their
 * options gathered, and text is appended to the line only after the last check that can refuse the
 * product. A refused product therefore leaves the line empty, though other parts of the entry may
 * already be filled, so the entry counts only when the result is true.
 */
#include "import/product_set_input.hpp"

#include <algorithm>
#include <unordered_set>

#include "download/column_plan.hpp"

namespace quillnest::import {

namespace {

// One option's values in the order first met; the set keeps a product of
// thousands of variants from comparing each value with all before it.
struct OptionEntry {
    // Names and values are views, not copies, so the text they point to must last until the line
    // has been written.
    std::string_view name;
    std::vector<std::string_view> values;
    std::unordered_set<std::string_view> seen;
};

// Options and their values keep the order of first appearance. Rows with Size S, M, S give one
// option Size with values S, M, because the third insert into the set fails and nothing is
// appended. Options are searched one by one, values through the set.
void add_option_value(std::vector<OptionEntry>& options, std::string_view name, std::string_view value) {
    for (auto& o : options) {
        if (o.name != name) continue;
        if (o.seen.insert(value).second) o.values.push_back(value);
        return;
    }
    options.push_back(OptionEntry{name, {value}, {value}});
}

// The comparison is case-sensitive, so the caller upper-cases the cell first.
bool is_product_status(std::string_view s) {
    return s == "ACTIVE" || s == "ARCHIVED" || s == "DRAFT" || s == "UNLISTED";
}

// Writes the tags as a JSON array of strings. Blank strings and items that are neither string nor
// number are dropped, and a number becomes its text in quotes: [" red ", "", 7, null] gives
// ["red","7"]. A cell that yields no list still gives a valid, empty array.
void write_tags(std::string& out, std::string_view cell) {
    out.push_back('[');
    bool first = true;
    if (auto items = parse_list_cell(cell)) {
        for (const auto& e : *items) {
            if (e.is_string()) {
                const std::string_view t = trimmed(e.get_ref<const std::string&>());
                if (t.empty()) continue;
                // The separator is asked for only once an item is known to be kept, so skipped
                // items leave no stray comma.
                put_sep(out, first);
                put_str(out, t);
            } else if (e.is_number()) {
                put_sep(out, first);
                put_str(out, json::write(e));
            }
        }
    }
    out.push_back(']');
}

}  // namespace

// Metafield columns are gathered by their own helper from the same headers, so the loop passes
// over them. A heading that matches nothing is ignored. Of several category columns the first is
// used, because the test also requires that none is set yet.
ProductLayout::ProductLayout(std::span<const std::string> headers, std::size_t order_pos, std::size_t id_pos,
                             const DefinitionTypes& product_defs, const DefinitionTypes& variant_defs)
    : metafields(metafield_columns(headers, "metafields.", product_defs)),
      variant(headers, order_pos, id_pos, variant_defs) {
    for (std::size_t pos = 0; pos < headers.size(); ++pos) {
        const std::string_view h = headers[pos];
        if (is_meta_column(h)) continue;
        if (h == "title") columns.push_back({pos, Field::Title});
        else if (h == "handle") columns.push_back({pos, Field::Handle});
        else if (h == "vendor") columns.push_back({pos, Field::Vendor});
        else if (h == "status") columns.push_back({pos, Field::Status});
        else if (h == "productType") columns.push_back({pos, Field::ProductType});
        else if (h == "description") columns.push_back({pos, Field::Description});
        else if (h == "tags") columns.push_back({pos, Field::Tags});
        else if (h == "category" && !category) category = pos;
        else if (auto image = download::column_plan::parse_image_column(h))
            images.push_back({pos, image->slot, image->side == download::column_plan::ImageColumn::Side::Src});
    }
}

// The text is cut by excerpt, so it suits messages but not looking a product up.
std::string row_label(Row product_row, std::size_t id_pos) {
    const std::string_view first = trimmed(cell(product_row, 0));
    return excerpt(first.empty() ? trimmed(cell(product_row, id_pos)) : first);
}

bool product_set_input(const ProductLayout& layout, Row product_row, std::span<const Row> variant_rows,
                       bool group_has_variant_rows, bool new_product, const MetaobjectResolver* resolver, const CategoryLookup& categories,
                       Findings& findings, ProductSetEntry& out, std::span<const StoreCodes> store_codes,
                       std::string_view found_id, std::span<const std::optional<OptionPairs>> store_options) {
    // The entry may be reused from one product to the next, so each part is reset before the first
    // return. Otherwise a skipped product would carry the previous one's line or metafields.
    out.line.clear();
    out.product_metafields.clear();
    out.variant_metafields.clear();
    out.variant_cells_left_out = false;
    out.image_cells_left_out = false;

    // In the order of ProductLayout::Field.
    auto [title, handle, vendor, status, product_type, description, tags] = field_cells<7>(layout.columns, product_row);

    if (new_product && !title) {
        findings.coercion_errors.push_back(
            "CREATE (productSet): a new-product row (empty `id`) has no `title` \u2014 a title is required to create "
            "a product; row skipped");
        return false;
    }

    // The platform takes the status only as its enum name. A new product
    // without one would be created ACTIVE: a draft would go live.
    std::string status_enum;
    if (status) {
        status_enum = ascii_upper(*status);
        if (!is_product_status(status_enum)) {
            findings.coercion_errors.push_back("status: " + excerpt(*status) +
                                               " is not ACTIVE, ARCHIVED, DRAFT or UNLISTED; " +
                                               (new_product ? "product skipped" : "status not written"));
            if (new_product) return false;
            // For an existing product only the status is dropped: with the optional empty, no
            // status member is written later, and the row's other edits still go out.
            status.reset();
        }
    }

    std::vector<MetafieldInput> product_metafields;
    metafield_inputs_for_row(layout.metafields, product_row, resolver, findings, product_metafields);
    // An existing product's metafields leave through the entry. A new product's stay in the local
    // list and are written into the line further down, since metafieldsSet needs an owner id that
    // does not exist yet.
    if (!new_product) out.product_metafields = std::move(product_metafields);

    const std::string* category_gid = nullptr;
    if (layout.category) {
        const std::string_view t = trimmed(cell(product_row, *layout.category));
        if (!t.empty()) {
            // The exact name is tried before the lower-case one, so names that differ only in case
            // keep their own ids. A blank cell leaves the category out, while an unknown name
            // skips the product, even an existing one.
            if (auto it = categories.exact.find(t); it != categories.exact.end()) {
                category_gid = &it->second;
            } else if (auto jt = categories.lower.find(lower(t)); jt != categories.lower.end()) {
                category_gid = &jt->second;
            } else {
                findings.coercion_errors.push_back("product " + q(row_label(product_row, layout.variant.id_pos)) +
                                                   ": category " + q(excerpt(t)) +
                                                   " not found in the Shopify taxonomy \u2014 fix the category name or "
                                                   "untick the category column; product skipped");
                return false;
            }
        }
    }

    // Image slots in ascending number; a later column of a slot's half wins.
    struct Slot {
        std::uint32_t number;
        std::optional<std::string_view> src, alt;
    };
    std::vector<Slot> slots;
    // Existing products only get the flag raised when an image cell is filled; their slots stay
    // empty, so no files are written.
    for (const auto& c : layout.images) {
        const std::string_view t = trimmed(cell(product_row, c.pos));
        if (!new_product) {
            if (!t.empty()) out.image_cells_left_out = true;
            continue;
        }
        auto it = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.number == c.slot; });
        if (it == slots.end()) {
            slots.push_back(Slot{c.slot, std::nullopt, std::nullopt});
            it = slots.end() - 1;
        }
        // A blank later column also wins: if slot 2 has a source in one column and a blank in a
        // second source column, the source is cleared and the slot is left out when files are
        // written.
        auto& half = c.src ? it->src : it->alt;
        if (t.empty())
            half.reset();
        else
            half = t;
    }
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.number < b.number; });

    std::vector<OptionEntry> options;
    std::vector<VariantObject> variants;
    // productSet takes a list it is sent as the whole list, so variants and options must be left
    // out altogether when the group brings no variant rows. Sending a partial list would remove
    // the store's other variants.
    const bool send_variants = new_product || group_has_variant_rows;
    if (send_variants) {
        VariantSetOutput vs;
        std::string refusal;
        // Handles one row. The first refusal is kept and makes the calls for later rows return at
        // once, since a single refused variant drops the whole product.
        auto one = [&](Row row, bool variant_row, const StoreCodes& store, const OptionPairs* stored_options) {
            if (!refusal.empty()) return;
            variant_set_input(layout.variant, row, variant_row, resolver, findings, vs, store, stored_options);
            if (!vs.refusal.empty()) {
                refusal = std::move(vs.refusal);
                return;
            }
            for (const auto& [n, v] : vs.option_pairs) add_option_value(options, n, v);
            // These are keyed by a view of the row's id cell, so the rows must outlive the entry.
            if (!vs.deferred_metafields.empty())
                out.variant_metafields.emplace_back(trimmed(cell(row, layout.variant.id_pos)),
                                                    std::move(vs.deferred_metafields));
            if (!vs.variant.empty()) variants.push_back(std::move(vs.variant));
        };
        // Without variant rows the product row itself supplies the variant. Otherwise the store's
        // codes and options are matched to rows by index, so both spans must follow the order of
        // variant_rows; a span that is empty or too short simply gives no store data for the
        // remaining rows.
        if (variant_rows.empty())
            one(product_row, false, StoreCodes{}, nullptr);
        else
            for (std::size_t k = 0; k < variant_rows.size(); ++k)
                one(variant_rows[k], true, k < store_codes.size() ? store_codes[k] : StoreCodes{},
                    k < store_options.size() && store_options[k] ? &*store_options[k] : nullptr);
        if (!refusal.empty()) {
            findings.coercion_errors.push_back("product " + q(row_label(product_row, layout.variant.id_pos)) + ": " +
                                               refusal + "; product skipped");
            return false;
        }
    } else {
        out.variant_cells_left_out = layout.variant.has_variant_cells(product_row);
    }

    // Variants without options need the platform's default pair, Title with Default Title. The
    // option entry and the flag on each variant must be set together, or the product's options and
    // its variants' values would disagree.
    if (options.empty() && !variants.empty()) {
        options.push_back(OptionEntry{"Title", {"Default Title"}, {}});
        for (auto& v : variants) v.default_option = true;
    } else if (!options.empty()) {
        // The platform refuses a variant that lacks a value of one of the options.
        for (const auto& v : variants)
            for (const auto& o : options) {
                // If one row gives Size and Colour and another only Size, Colour is in the
                // gathered options but missing from the second variant, so the product is skipped
                // here rather than failing at the platform.
                const bool has = std::any_of(v.option_values.begin(), v.option_values.end(),
                                             [&](const auto& p) { return p.first == o.name; });
                if (has) continue;
                findings.coercion_errors.push_back(
                    "product " + q(row_label(product_row, layout.variant.id_pos)) + ": a variant has no value for option " +
                    q(excerpt(o.name)) + " \u2014 every variant needs a value of each option; product skipped");
                return false;
            }
    }

    // An existing product without a handle is found by its id: without
    // any identifier the platform would create a second product.
    std::string& in = out.line;
    const std::string_view id = trimmed(cell(product_row, layout.variant.id_pos));
    // The order of these branches sets the precedence: the id found in the store, then the handle,
    // then the row's own id if it has the product prefix. Each branch leaves the input object open
    // for the members that follow.
    if (!found_id.empty()) {
        in.append("{\"identifier\":{\"id\":");
        put_str(in, found_id);
        in.append("},\"input\":{");
    } else if (handle) {
        in.append("{\"identifier\":{\"handle\":");
        put_str(in, *handle);
        in.append("},\"input\":{");
    } else if (!new_product && id.starts_with(kProductGidPrefix)) {
        in.append("{\"identifier\":{\"id\":");
        put_str(in, id);
        in.append("},\"input\":{");
    } else {
        in.append("{\"input\":{");
    }
    // This flag is shared by all members below, so whichever comes first goes without a comma. The
    // members are written in alphabetical order of their keys.
    bool first = true;
    auto str_member = [&](std::string_view key, const std::optional<std::string_view>& value) {
        if (!value) return;
        put_sep(in, first);
        put_key(in, key);
        put_str(in, *value);
    };
    if (category_gid) {
        put_sep(in, first);
        in.append("\"category\":");
        put_str(in, *category_gid);
    }
    str_member("descriptionHtml", description);
    bool any_file = false;
    for (const auto& s : slots) {
        // A slot with only an alt text has no image to attach and is dropped. The array is opened
        // at the first slot that has a source, so a product without images gets no files member.
        if (!s.src) continue;
        if (!any_file) {
            put_sep(in, first);
            in.append("\"files\":[");
            any_file = true;
        } else {
            in.push_back(',');
        }
        in.push_back('{');
        if (s.alt) {
            in.append("\"alt\":");
            put_str(in, *s.alt);
            in.push_back(',');
        }
        in.append("\"contentType\":\"IMAGE\",\"originalSource\":");
        put_str(in, *s.src);
        in.push_back('}');
    }
    if (any_file) in.push_back(']');
    str_member("handle", handle);
    if (new_product && !product_metafields.empty()) {
        put_sep(in, first);
        in.append("\"metafields\":");
        write_metafield_inputs(in, product_metafields);
    }
    if (!options.empty()) {
        put_sep(in, first);
        in.append("\"productOptions\":[");
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (i) in.push_back(',');
            in.append("{\"name\":");
            put_str(in, options[i].name);
            in.append(",\"position\":");
            // Positions count from 1, so the option at index 0 gets position 1.
            put_uint(in, i + 1);
            in.append(",\"values\":[");
            for (std::size_t k = 0; k < options[i].values.size(); ++k) {
                if (k) in.push_back(',');
                in.append("{\"name\":");
                put_str(in, options[i].values[k]);
                in.push_back('}');
            }
            in.append("]}");
        }
        in.push_back(']');
    }
    str_member("productType", product_type);
    if (status) {
        put_sep(in, first);
        in.append("\"status\":");
        // Writes the upper-cased form that passed the check, not the cell's own spelling: a cell
        // with "draft" goes out as DRAFT.
        put_str(in, status_enum);
    }
    if (tags) {
        put_sep(in, first);
        in.append("\"tags\":");
        write_tags(in, *tags);
    }
    str_member("title", title);
    if (!variants.empty()) {
        put_sep(in, first);
        in.append("\"variants\":[");
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (i) in.push_back(',');
            write_variant(in, variants[i]);
        }
        in.push_back(']');
    }
    str_member("vendor", vendor);
    // Closes the input object and then the line's outer object, which fits all the openings above
    // because the identifier object was already closed there.
    in.append("}}");
    return true;
}

}  // namespace quillnest::import
