/*
 * Turns one CSV row into a variant object and writes such an object as compact JSON. The headers
 * are sorted once into a VariantLayout; variant_set_input then walks that layout for each row and
 * sends each filled cell one of three ways: into the object, into a coercion error that drops only
 * that value, or into a refusal for the whole product. write_variant runs later on the finished
 * object and checks nothing again. Text is held as views and not copied on the way, so the row,
 * the layout and any store options passed in must outlive the JSON step.
 */
#include "import/variant_set_input.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillnest::import {

namespace {

// Empty text is not a number here, so a header such as "optionName", with nothing between the two
// words, names no slot.
bool digits_only(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::uint64_t> read_u64(std::string_view s) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars succeeds on a numeric prefix, so without the end check "12x" would read as 12. A
    // number past 18446744073709551615 comes back as an error and gives nothing.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// A decimal floating-point text: sign, digits with an optional point (digits
// on at least one side), optional exponent. The words inf and nan are not
// weights.
std::optional<double> read_weight(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t int_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // Digits on both sides of the point are added up, so "5." and ".5" count one digit and pass,
    // while "." and "-" count none and fail.
    std::size_t digits = i - int_start;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t frac_start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        digits += i - frac_start;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t exp_start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // An exponent mark needs digits of its own: "1e" and "1e+" are refused.
        if (i == exp_start) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    std::string_view body = s;
    // from_chars accepts a leading minus but no leading plus, so "+2.5" is passed on as "2.5". The
    // text has at least one digit by now, so front() is valid.
    if (body.front() == '+') body.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // The shape was checked above, but the size was not: "1e999" is well formed, overflows a
    // double and gives nothing.
    if (ec != std::errc() || p != body.data() + body.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> read_position(std::string_view s) {
    std::uint64_t v = 0;
    // The range is tested while the value is still 64 bits wide; narrowed first, 4294967297 would
    // turn into position 1. Zero is refused, as positions start at 1.
    if (!read_unsigned(s, v) || v < 1 || v > 4294967295u) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// What a price cell should have read, when the mistake is plain: "18,30"
// is 18.30, ".5" is 0.5, "18." is 18. "1,234" is not plain: a thousands
// separator reads so too.
std::optional<std::string> decimal_fix(std::string_view s) {
    // The minus sign is set aside for the tests and put back in the result. The difference in
    // length between s and body is therefore 1 for a negative text and 0 otherwise, which the
    // index and the substr calls below use.
    std::string_view body = s;
    if (!body.empty() && body.front() == '-') body.remove_prefix(1);
    const auto comma = body.find(',');
    // Both sides must be digits only, which also rules out a second comma, and exactly three
    // digits after the comma are left alone as ambiguous. "-18,30" has its comma at 2 in body, so
    // index 6 - 5 + 2 = 3 of the copy becomes a point: "-18.30".
    if (comma != std::string_view::npos && comma > 0 && comma + 1 < body.size() &&
        digits_only(body.substr(0, comma)) && digits_only(body.substr(comma + 1)) && body.size() - comma - 1 != 3) {
        std::string out(s);
        out[out.size() - body.size() + comma] = '.';
        return out;
    }
    // The zero goes between the sign and the point: "-.5" becomes "-0.5".
    if (body.size() > 1 && body.front() == '.' && digits_only(body.substr(1)))
        return std::string(s.substr(0, s.size() - body.size())) + "0" + std::string(body);
    if (body.size() > 1 && body.back() == '.' && digits_only(body.substr(0, body.size() - 1)))
        return std::string(s.substr(0, s.size() - 1));
    return std::nullopt;
}

// "1.00E+05", "1.23457E+12": how a spreadsheet shows a long number it read
// from a text column; the digits the cell held are gone.
bool spreadsheet_exponent(std::string_view s) {
    // Only the exact display form matches: one digit, a point, more digits, a capital E, a sign
    // and digits. In "1.23457E+12" the E is at 7, "23457" lies before it and "12" after the sign.
    // "1E5" and "1.5e+3" do not match and stay ordinary codes.
    if (s.size() < 5 || s[0] < '0' || s[0] > '9' || s[1] != '.') return false;
    const auto e = s.find('E', 2);
    if (e == std::string_view::npos || e == 2 || e + 2 >= s.size()) return false;
    return digits_only(s.substr(2, e - 2)) && (s[e + 1] == '+' || s[e + 1] == '-') && digits_only(s.substr(e + 2));
}

// One option put together from two columns that may stand anywhere in the row; either half stays
// unset until its cell is read.
struct Slot {
    std::uint64_t number;
    std::optional<std::string_view> name, value;
};

// Finds the slot by its number or appends an empty one, so a number occurs once in the list. The
// reference holds only until the next call, because push_back may move the elements.
Slot& slot_at(std::vector<Slot>& slots, std::uint64_t n) {
    for (auto& s : slots)
        if (s.number == n) return s;
    slots.push_back(Slot{n, std::nullopt, std::nullopt});
    return slots.back();
}

}  // namespace

// Reads two header spellings, case-sensitively: "option1Name" with "option1Value", and
// "_option1_name" with "_option1_value". Both lead to the same slot number, so a file may mix
// them. A number too large for 64 bits makes the header no option column.
std::optional<OptionColumn> parse_option_column(std::string_view h) {
    if (h.starts_with("option")) {
        std::string_view rest = h.substr(6);
        bool name;
        if (rest.ends_with("Name")) {
            name = true;
            rest.remove_suffix(4);
        } else if (rest.ends_with("Value")) {
            name = false;
            rest.remove_suffix(5);
        } else {
            return std::nullopt;
        }
        if (!digits_only(rest)) return std::nullopt;
        auto n = read_u64(rest);
        if (!n) return std::nullopt;
        return OptionColumn{*n, name};
    }
    if (h.starts_with("_option")) {
        std::string_view rest = h.substr(7);
        const auto us = rest.find('_');
        if (us == std::string_view::npos) return std::nullopt;
        std::string_view num = rest.substr(0, us);
        // The suffix keeps its underscore: "_option2_value" leaves "2_value", which splits into
        // "2" and "_value". The split is at the first underscore, so "_option_2_name" has an empty
        // number and is refused below.
        const std::string_view suffix = rest.substr(us);
        bool name;
        if (suffix == "_name")
            name = true;
        else if (suffix == "_value")
            name = false;
        else
            return std::nullopt;
        // This spelling allows one plus sign before the number, so "_option+3_name" is slot 3; the
        // spelling above allows none.
        if (!num.empty() && num.front() == '+') num.remove_prefix(1);
        if (!digits_only(num)) return std::nullopt;
        auto n = read_u64(num);
        if (!n) return std::nullopt;
        return OptionColumn{*n, name};
    }
    return std::nullopt;
}

// Sorts the headers by exact name; one that matches nothing gets no entry and its cells are not
// read through `columns`. Metafield columns are collected separately in the initializer list, and
// weight and its unit are kept apart because they are only usable as a pair.
VariantLayout::VariantLayout(std::span<const std::string> headers, std::size_t order, std::size_t id,
                             const DefinitionTypes& variant_defs)
    : order_pos(order), id_pos(id), metafields(metafield_columns(headers, "variantMetafields.", variant_defs)) {
    for (std::size_t pos = 0; pos < headers.size(); ++pos) {
        const std::string_view h = headers[pos];
        if (is_meta_column(h)) continue;
        if (auto opt = parse_option_column(h)) {
            // Slots count from 1. A header for slot 0 is recognized but gets no column, so its
            // cells do not count as variant cells either.
            if (opt->slot == 0) continue;
            columns.push_back({pos, opt->name ? Field::OptionName : Field::OptionValue, opt->slot});
            continue;
        }
        if (h == "sku") columns.push_back({pos, Field::Sku});
        else if (h == "price") columns.push_back({pos, Field::Price});
        else if (h == "barcode") columns.push_back({pos, Field::Barcode});
        else if (h == "compareAtPrice") columns.push_back({pos, Field::CompareAtPrice});
        else if (h == "taxable") columns.push_back({pos, Field::Taxable});
        else if (h == "cost") columns.push_back({pos, Field::Cost});
        else if (h == "inventoryTracked") columns.push_back({pos, Field::InventoryTracked});
        else if (h == "weight" && !weight) weight = pos;
        else if (h == "weightUnit" && !weight_unit) weight_unit = pos;
    }
}

// Cells of white space alone count as empty. The order and id columns are not looked at, so a row
// with only those filled has no variant cells.
bool VariantLayout::has_variant_cells(Row row) const {
    auto filled = [&](std::size_t pos) { return !trimmed(cell(row, pos)).empty(); };
    for (const auto& c : columns)
        if (filled(c.pos)) return true;
    if ((weight && filled(*weight)) || (weight_unit && filled(*weight_unit))) return true;
    for (const auto& m : metafields)
        if (filled(m.pos)) return true;
    return false;
}

// `weight` is not tested because it has no unset state: it means something only when weight_unit
// is set. A new member that can be sent must be added here as well as in write_variant.
bool VariantObject::empty() const {
    return !barcode && !compare_at_price && !id && !price && !sku && !cost && !taxable && !tracked && !position &&
           !weight_unit && option_values.empty() && !default_option && metafields.empty();
}

// The results are string literals, so the view stays valid after the lowered copy `u` is gone.
std::optional<std::string_view> weight_unit_enum(std::string_view unit) {
    const std::string u = ascii_lower(unit);
    if (u == "g" || u == "gram" || u == "grams") return "GRAMS";
    if (u == "kg" || u == "kilogram" || u == "kilograms") return "KILOGRAMS";
    if (u == "lb" || u == "lbs" || u == "pound" || u == "pounds") return "POUNDS";
    if (u == "oz" || u == "ounce" || u == "ounces") return "OUNCES";
    return std::nullopt;
}

// Fills `out` from one row. A refusal does not stop the work: the remaining cells are still read,
// so `out.variant` can be partly filled when `out.refusal` is set, and the caller has to look at
// the refusal before sending. Findings are only added to.
void variant_set_input(const VariantLayout& layout, Row row, bool variant_row, const MetaobjectResolver* resolver,
                       Findings& findings, VariantSetOutput& out, const StoreCodes& store,
                       const OptionPairs* store_options) {
    // `out` may be reused from row to row, so each part is reset first; otherwise a cell left
    // blank in this row would keep the previous row's value.
    out.option_pairs.clear();
    out.deferred_metafields.clear();
    out.variant = VariantObject{};
    out.refusal.clear();
    VariantObject& v = out.variant;
    // The first refused cell of the row is the one told.
    auto refuse = [&](std::string_view column, std::string_view t, std::string_view why) {
        if (out.refusal.empty()) out.refusal = std::string(column) + " " + q(excerpt(t)) + std::string(why);
    };
    // The corrected text goes into the message only. For "18,30" the refusal suggests 18.30, the
    // lambda returns false and the member stays unset. An accepted price is kept as its text, so
    // "9.50" is not turned into 9.5.
    auto decimal = [&](std::string_view column, std::string_view t) {
        if (is_decimal_text(t)) return true;
        const auto fix = decimal_fix(t);
        refuse(column, t,
               fix ? " is not a decimal number \u2014 write " + *fix
                   : std::string(" is not a decimal number \u2014 write digits with a dot for decimals, as 18.30"));
        return false;
    };
    // The store's own value is let through even in exponent form: a SKU "1.00E+05" passes if the
    // store holds exactly that text, and is refused if the store has another SKU or none is given.
    auto text_code = [&](std::string_view column, std::string_view t, const std::optional<std::string_view>& stored) {
        if (!spreadsheet_exponent(t) || (stored && *stored == t)) return true;
        refuse(column, t,
               " looks like a number a spreadsheet rewrote \u2014 format the column as Text when opening the file, or "
               "export again and make your edit again in the new file");
        return false;
    };

    // Set only for a variant row whose id cell starts with the variant prefix; other id text is
    // ignored without a finding. The flag decides at the end where the metafields go.
    bool existing = false;
    if (variant_row && layout.id_pos < row.size()) {
        const std::string_view id = trimmed(row[layout.id_pos]);
        if (id.starts_with(kVariantGidPrefix)) {
            v.id = id;
            existing = true;
        }
    }

    std::vector<Slot> slots;
    for (const auto& c : layout.columns) {
        const std::string_view t = trimmed(cell(row, c.pos));
        using F = VariantLayout::Field;
        if (c.field == F::OptionName || c.field == F::OptionValue) {
            // The store's options replace the row's, so the option cells are skipped and `slots`
            // stays empty.
            if (store_options) continue;
            Slot& s = slot_at(slots, c.slot);
            auto& half = c.field == F::OptionName ? s.name : s.value;
            // An empty cell clears the half. When two headers name the same half, as option1Name
            // and _option1_name do, the later column decides even if it is blank.
            if (t.empty())
                half.reset();
            else
                half = t;
            continue;
        }
        // A blank cell leaves its member unset, and write_variant then omits the key instead of
        // sending an empty value.
        if (t.empty()) continue;
        switch (c.field) {
            case F::Sku: if (text_code("sku", t, store.sku)) v.sku = t; break;
            case F::Price: if (decimal("price", t)) v.price = t; break;
            case F::Barcode: if (text_code("barcode", t, store.barcode)) v.barcode = t; break;
            case F::CompareAtPrice: if (decimal("compareAtPrice", t)) v.compare_at_price = t; break;
            case F::Taxable: v.taxable = ascii_iequals(t, "true"); break;
            case F::Cost: if (decimal("cost", t)) v.cost = t; break;
            // Text that is neither yes nor no costs only this member: it stays unset, a finding is
            // added and the rest of the variant is still sent. A bad price, in contrast, refuses
            // the product.
            case F::InventoryTracked: {
                const std::string l = ascii_lower(t);
                if (l == "1" || l == "yes" || l == "true")
                    v.tracked = true;
                else if (l == "0" || l == "no" || l == "false")
                    v.tracked = false;
                else
                    findings.coercion_errors.push_back("inventoryTracked: " + excerpt(t) +
                                                       " is not 1/0 (or true/false); tracking not written");
                break;
            }
            default: break;
        }
    }

    // Read for every row long enough, variant row or not. A text that is no valid position leaves
    // the member unset without a finding.
    if (layout.order_pos < row.size()) v.position = read_position(trimmed(row[layout.order_pos]));

    const std::string_view w = layout.weight ? trimmed(cell(row, *layout.weight)) : std::string_view{};
    const std::string_view unit = layout.weight_unit ? trimmed(cell(row, *layout.weight_unit)) : std::string_view{};
    // True when exactly one of the two is filled. A column the file lacks reads as empty, so "2"
    // under weight with no weightUnit column is reported, while two blanks pass silently.
    if (w.empty() != unit.empty()) {
        findings.coercion_errors.push_back(
            "weight: both `weight` and `weightUnit` are required to set a variant's weight (got weight=" +
            excerpt(w) + ", weightUnit=" + excerpt(unit) + "); weight not written");
    } else if (!w.empty()) {
        auto value = read_weight(w);
        auto unit_enum = weight_unit_enum(unit);
        // The number is judged before the unit, so a row with both wrong gets one message, about
        // the number.
        if (!value) {
            findings.coercion_errors.push_back("weight: " + excerpt(w) + " is not a valid number; weight not written");
        } else if (!unit_enum) {
            findings.coercion_errors.push_back("weightUnit: " + excerpt(unit) +
                                               " is not one of g, kg, lb, oz (or grams, kilograms, pounds, ounces); "
                                               "weight not written");
        } else {
            // The two are set together because write_variant takes weight_unit as the sign that
            // `weight` holds a value.
            v.weight = *value;
            v.weight_unit = *unit_enum;
        }
    }

    // Puts pairs in slot order whatever the column order: with option2Name left of option1Name,
    // option 1 still comes first. Numbers are unique in the list, so an unstable sort gives a
    // fixed result.
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.number < b.number; });
    for (const auto& s : slots) {
        // A slot with only one half filled gives no pair and no finding.
        if (!s.name || !s.value) continue;
        out.option_pairs.emplace_back(*s.name, *s.value);
        v.option_values.emplace_back(*s.name, *s.value);
    }
    if (store_options) {
        out.option_pairs = *store_options;
        v.option_values = *store_options;
    }

    std::vector<MetafieldInput> inputs;
    metafield_inputs_for_row(layout.metafields, row, resolver, findings, inputs);
    if (!inputs.empty()) {
        // An existing variant's metafields stay out of the variant object and are handed to the
        // caller separately; a new variant carries its own.
        if (existing)
            out.deferred_metafields = std::move(inputs);
        else
            v.metafields = std::move(inputs);
    }
}

// Writes only the members that are set. The statements follow the byte order of the keys, so a new
// key has to be put at its sorted place. Each object level has its own flag for the separator:
// `first` outside, `inner` within inventoryItem.
void write_variant(std::string& out, const VariantObject& v) {
    out.push_back('{');
    bool first = true;
    auto str_member = [&](std::string_view key, const std::optional<std::string_view>& value) {
        if (!value) return;
        put_sep(out, first);
        put_key(out, key);
        put_str(out, *value);
    };
    str_member("barcode", v.barcode);
    str_member("compareAtPrice", v.compare_at_price);
    str_member("id", v.id);
    // Cost, weight and tracking share one nested object, which is opened only when at least one of
    // them is set, so no empty inventoryItem is written.
    if (v.cost || v.weight_unit || v.tracked) {
        put_sep(out, first);
        out.append("\"inventoryItem\":{");
        bool inner = true;
        if (v.cost) {
            put_sep(out, inner);
            out.append("\"cost\":");
            put_str(out, *v.cost);
        }
        if (v.weight_unit) {
            put_sep(out, inner);
            out.append("\"measurement\":{\"weight\":{\"unit\":");
            put_str(out, *v.weight_unit);
            out.append(",\"value\":");
            json::write_double(out, v.weight);
            out.append("}}");
        }
        if (v.tracked) {
            put_sep(out, inner);
            out.append(*v.tracked ? "\"tracked\":true" : "\"tracked\":false");
        }
        out.push_back('}');
    }
    if (!v.metafields.empty()) {
        put_sep(out, first);
        out.append("\"metafields\":");
        write_metafield_inputs(out, v.metafields);
    }
    // The default option takes precedence: any pairs in option_values are then not written.
    if (v.default_option) {
        put_sep(out, first);
        out.append("\"optionValues\":[{\"name\":\"Default Title\",\"optionName\":\"Title\"}]");
    } else if (!v.option_values.empty()) {
        put_sep(out, first);
        out.append("\"optionValues\":[");
        // The pair is (option name, value), but the JSON key "name" takes the value: ("Size", "M")
        // becomes {"name":"M","optionName":"Size"}.
        for (std::size_t i = 0; i < v.option_values.size(); ++i) {
            if (i) out.push_back(',');
            out.append("{\"name\":");
            put_str(out, v.option_values[i].second);
            out.append(",\"optionName\":");
            put_str(out, v.option_values[i].first);
            out.push_back('}');
        }
        out.push_back(']');
    }
    if (v.position) {
        put_sep(out, first);
        out.append("\"position\":");
        put_uint(out, *v.position);
    }
    str_member("price", v.price);
    str_member("sku", v.sku);
    if (v.taxable) {
        put_sep(out, first);
        out.append(*v.taxable ? "\"taxable\":true" : "\"taxable\":false");
    }
    out.push_back('}');
}

}  // namespace quillnest::import
