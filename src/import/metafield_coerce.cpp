/*
 * Turns the text of CSV cells into metafield values, choosing the check by the definition's type
 * name. metafield_columns matches headers to definitions once, then metafield_inputs_for_row takes
 * one row at a time through coerce_metafield_value and sorts the outcome into inputs or findings,
 * which put_findings writes at the end of a plan. Label lookups go through a resolver built
 * beforehand from the metaobject rows. Columns and inputs hold views and pointers into the headers
 * and the definition index, so both must stay alive and unchanged until the inputs are written.
 */
#include "import/metafield_coerce.hpp"

#include <algorithm>
#include <array>

#include "json/reader.hpp"
#include "text/text.hpp"

namespace quillnest::import {

namespace {

constexpr std::string_view kGidPrefix = "gid://shopify/";

constexpr std::array<std::string_view, 7> kJsonTypes{"json",   "money",     "rating",         "weight",
                                                     "volume", "dimension", "rich_text_field"};
constexpr std::array<std::string_view, 6> kReferenceTypes{"product_reference",    "variant_reference",
                                                          "collection_reference", "page_reference",
                                                          "file_reference",       "mixed_reference"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// At most n characters (code points) of s.
std::string_view first_chars(std::string_view s, std::size_t n) {
    // The lead byte gives the length of a UTF-8 character: 0xC3 shifted right by five is 6, so it
    // takes two bytes. A byte that fits no pattern counts as one character, and the clamp to the
    // size keeps a character cut off at the end of the text from running past it.
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i = std::min(s.size(), i + len);
        ++count;
    }
    return s.substr(0, i);
}

// One leading minus and then digits alone, so "+5", "-" and "1 000" are refused. The size of the
// number is not limited, since the text is passed on without being converted.
bool is_integer_text(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A checked integer or decimal text as a JSON number: leading zeros of the
// whole part go (JSON allows none), the rest stays as written.
void append_number_text(std::string& out, std::string_view s) {
    if (!s.empty() && s.front() == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    // The last digit before a dot or the end stays even when it is zero: "007" becomes 7, "000"
    // becomes 0 and "00.5" becomes 0.5.
    std::size_t z = 0;
    while (z + 1 < s.size() && s[z] == '0' && s[z + 1] != '.') ++z;
    out.append(s.substr(z));
}

// Meant for values already known not to be strings, as the caller tests that first; a string would
// come out as "object".
std::string_view kind_name(const json::Value& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean";
    if (v.is_number()) return "number";
    if (v.is_array()) return "array";
    return "object";
}

std::string not_found_message(std::string_view value) {
    std::string m = "metaobject \"";
    m.append(excerpt(value));
    m.append(
        "\" not found in this store. Create it in Shopify admin (Content \u2192 Metaobjects \u2192 pick the "
        "matching definition \u2192 Add entry), then click \"Sync now\" on this page and retry the import.");
    return m;
}

// Removes the leftovers of a list that looked like JSON but did not parse. The cell ['a', 'b']
// uses single quotes, so it is split at the comma into ['a' and 'b'], and the stripping here
// leaves a and b.
std::string clean_list_item(std::string_view piece) {
    std::string_view s = trimmed(piece);
    while (!s.empty() && (s.front() == '"' || s.front() == '\'' || s.front() == '[')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '"' || s.back() == '\'' || s.back() == ']')) s.remove_suffix(1);
    return std::string(trimmed(s));
}

// Nothing means that the text did not parse or is not an array, while an empty array gives an
// empty vector; callers rely on the difference to try another reading of the cell.
std::optional<std::vector<json::Value>> array_elements(std::string_view text) {
    auto v = json::parse(text);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<json::Value> out;
    out.reserve(v->size());
    for (auto& e : *v) out.push_back(std::move(e));
    return out;
}

// The JSON-array form of a list cell, when the cell is written so.
std::optional<std::string_view> json_array_text(std::string_view cell) {
    const std::string_view t = trimmed(cell);
    if (!t.empty() && t.front() == '[') return t;
    if (t.size() >= 4 && t.starts_with("'[") && t.ends_with("]'")) return t.substr(1, t.size() - 2);
    return std::nullopt;
}

// The text of each number element of a list cell's JSON array as the cell
// writes it (empty for other elements); all empty unless the cell is a JSON
// array of `count` elements.
std::vector<std::string_view> raw_number_texts(std::string_view cell, std::size_t count) {
    std::vector<std::string_view> out;
    const auto text = json_array_text(cell);
    if (!text) return std::vector<std::string_view>(count);
    json::Reader r(*text);
    bool first = true;
    // The result has count entries on every path, so the caller can index it beside the parsed
    // elements without a bounds test. The views point into the cell's text.
    if (r.peek_ws() != '[' || !r.enter()) return std::vector<std::string_view>(count);
    r.eat();
    while (true) {
        auto more = r.next_element(first);
        if (!more || !*more) break;
        const int c = r.peek_ws();
        const std::size_t start = r.offset();
        if (c == '-' || (c >= '0' && c <= '9')) {
            if (!r.number()) break;
            out.push_back(text->substr(start, r.offset() - start));
        } else {
            if (!r.skip_value()) break;
            out.emplace_back();
        }
    }
    // A walk that stopped early, or a cell that was split at commas instead, gives another number
    // of entries. Blanking the whole list then keeps a number's digits from being paired with the
    // wrong element.
    if (out.size() != count) return std::vector<std::string_view>(count);
    return out;
}

void record_label_gid(TextMap<MetaobjectResolver::Entry>& map, std::string label, std::string_view gid) {
    auto it = map.find(label);
    if (it == map.end()) {
        map.emplace(std::move(label), MetaobjectResolver::Entry{std::string(gid), false});
        return;
    }
    // The same gid seen again is no conflict, which matters when the display name and the handle
    // of one metaobject are the same label. A different gid sets the flag for good, and the first
    // gid stays in the entry unused.
    if (!it->second.ambiguous && it->second.gid != gid) it->second.ambiguous = true;
}

void add_metaobject_label(MetaobjectResolver& r, std::string_view label, std::string_view gid) {
    const std::string_view t = trimmed(label);
    if (t.empty()) return;
    // The label goes into both maps, so lookup can prefer the exact spelling and fall back to the
    // lower-cased one. Two labels that differ in case alone, such as "Red" and "red", collide in
    // the second map but not in the first.
    record_label_gid(r.exact, std::string(t), gid);
    record_label_gid(r.lower, lower(t), gid);
}

// "18,30" as a list of decimals: one number written with a decimal comma,
// or two numbers? Every comma between digits and no dot anywhere cannot be
// told apart; a blank after a comma, a dot or a JSON array can.
std::optional<std::string> ambiguous_decimal_list(std::string_view value) {
    const std::string_view t = trimmed(value);
    // A cell that parses as an array is settled first: in [18,30] the comma can be nothing but a
    // separator. A bracketed text that does not parse goes on to the tests below.
    if (const auto text = json_array_text(t); text && array_elements(*text)) return std::nullopt;
    if (t.find('.') != std::string_view::npos || t.find(',') == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (true) {
        const auto comma = t.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.push_back(t.substr(start));
            break;
        }
        // A comma without a digit directly on both sides ends the doubt, so "18, 30" is left to
        // the normal list reading. The position tests come before the indexing because the comma
        // may be the first or last character.
        if (comma == 0 || !digit(t[comma - 1]) || comma + 1 == t.size() || !digit(t[comma + 1])) return std::nullopt;
        pieces.push_back(t.substr(start, comma - start));
        start = comma + 1;
    }
    std::string m = "ambiguous number list " + excerpt(t) + ": write ";
    // For "18,30" the message offers [18.30] for one number, or "18, 30" for two. With three or
    // more pieces there are too many pairings to spell out, so it shows just the reading as
    // separate numbers.
    if (pieces.size() == 2) {
        m.append("[").append(pieces[0]).append(".").append(pieces[1]).append("] for one number, or ");
        m.append(pieces[0]).append(", ").append(pieces[1]).append(" for two");
        return m;
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) m.append(k ? ", " : "").append(pieces[k]);
    m.append(" for " + text::group_digits(pieces.size()) + " numbers, with a dot in a decimal (1.5)");
    return m;
}

std::expected<std::string, std::string> coerce_list(std::string_view value, std::string_view elem,
                                                    const MetaobjectResolver* resolver) {
    // This check has to come before the parsing, which would split "18,30" into two items without
    // a word and lose the sign that one number may have been meant.
    if (elem == "number_decimal")
        if (auto ambiguous = ambiguous_decimal_list(value)) return std::unexpected(std::move(*ambiguous));
    auto items = parse_list_cell(value);
    if (!items) return std::unexpected(std::string("could not parse list cell"));
    if (items->empty()) return std::unexpected(std::string("empty list"));

    std::string out = "[";
    if (elem == "metaobject_reference") {
        bool first = true;
        // Gids and labels may be mixed in one list. A gid goes out as written, while a label needs
        // the resolver; the first element that cannot be resolved fails the whole cell, so no
        // shortened list is sent.
        for (const auto& e : *items) {
            if (!e.is_string())
                return std::unexpected("expected string element in metaobject reference list, got " +
                                       std::string(kind_name(e)));
            const std::string& s = e.get_ref<const std::string&>();
            put_sep(out, first);
            if (s.starts_with(kGidPrefix)) {
                put_str(out, s);
                continue;
            }
            if (!resolver)
                return std::unexpected("list element \"" + excerpt(s) +
                                       "\" is not a gid and no metaobject resolver was provided");
            auto gid = resolve_metaobject_label(*resolver, s);
            if (!gid) return std::unexpected(not_found_message(s));
            put_str(out, *gid);
        }
        out.push_back(']');
        return out;
    }

    // Sized for the items even when the type is not numeric, so the output loop can look at
    // raw[k]. An entry left empty means that the element has no usable digits of its own from the
    // cell.
    std::vector<std::string_view> raw(items->size());
    std::string_view inner = elem;
    if (inner.starts_with("list.")) inner.remove_prefix(5);
    const bool numbers = elem == "number_integer" || elem == "number_decimal";
    if (one_of(inner, kReferenceTypes) || inner == "metaobject_reference") {
        // References other than a metaobject list have no label lookup, so each element must
        // already be a gid. The message carries at most 40 characters of the offending one.
        for (const auto& e : *items)
            if (!e.is_string() || !e.get_ref<const std::string&>().starts_with(kGidPrefix))
                return std::unexpected("list element is not a gid: " +
                                       std::string(first_chars(list_element_text(e), 40)));
    } else if (numbers) {
        const bool integer = elem == "number_integer";
        raw = raw_number_texts(value, items->size());
        for (std::size_t k = 0; k < items->size(); ++k) {
            const json::Value& e = (*items)[k];
            // Stays empty for null, booleans, arrays and objects, which the test below then
            // refuses together with badly written numbers.
            std::string t;
            if (e.is_string())
                t = e.get_ref<const std::string&>();
            else if (e.is_number())
                t = json::write(e);
            // The cell's own digits: a double keeps only about 16 of them.
            if (e.is_number() && !raw[k].empty() && (integer ? is_integer_text(raw[k]) : is_decimal_text(raw[k])))
                t = raw[k];
            else
                raw[k] = {};
            // The text tested is the cell's own digits where they passed, else the string or the
            // number as the JSON writer puts it. A number written 1e3 has its raw entry blanked,
            // because an exponent is not plain digits, and so it is judged and later sent in the
            // writer's form.
            const bool ok = (e.is_string() || e.is_number()) && (integer ? is_integer_text(t) : is_decimal_text(t));
            if (!ok)
                return std::unexpected((integer ? "non-integer in list: " : "non-decimal in list: ") +
                                       excerpt(list_element_text(e)));
        }
    }
    bool first = true;
    // The elements were checked above, so nothing fails from here on. For number types the string
    // "007" goes out as 7 without quotes, a number with kept digits is copied unchanged, and the
    // rest goes through the JSON writer.
    for (std::size_t k = 0; k < items->size(); ++k) {
        const json::Value& e = (*items)[k];
        put_sep(out, first);
        // Numbers go out as JSON numbers also when the cell listed them as text.
        if (numbers && e.is_string())
            append_number_text(out, e.get_ref<const std::string&>());
        else if (numbers && !raw[k].empty())
            out.append(raw[k]);
        else
            json::write_to(out, e);
    }
    out.push_back(']');
    return out;
}

}  // namespace

DefinitionTypes index_definition_types(std::span<const catalogue::metafields::MetafieldDefinition> defs) {
    DefinitionTypes m;
    m.reserve(defs.size());
    for (const auto& d : defs) m.insert_or_assign(d.namespace_ + "." + d.key, d.type);
    return m;
}

TextMap<std::string> index_definition_ids(std::span<const catalogue::metafields::MetafieldDefinition> defs) {
    TextMap<std::string> m;
    m.reserve(defs.size());
    for (const auto& d : defs) m.insert_or_assign(d.namespace_ + "." + d.key, d.id);
    return m;
}

MetaobjectResolver build_metaobject_resolver(std::span<const download::metaobject_cache::MetaobjectLabelRow> rows) {
    MetaobjectResolver r;
    for (const auto& row : rows) {
        // The handle is a second label for the same gid, so a cell may hold either one. A handle
        // equal to another metaobject's display name makes that label ambiguous.
        add_metaobject_label(r, row.display_name, row.gid);
        if (row.handle) add_metaobject_label(r, *row.handle, row.gid);
    }
    return r;
}

// An exact match decides even when it is ambiguous, and the lower-cased map is not asked after it.
// With "Red" and "red" naming two metaobjects, either spelling resolves, but "RED" reaches the
// shared lower-cased entry and gets nothing. The returned view points into the resolver, which
// must outlive it.
std::optional<std::string_view> resolve_metaobject_label(const MetaobjectResolver& r, std::string_view label) {
    const std::string_view t = trimmed(label);
    if (auto it = r.exact.find(t); it != r.exact.end()) {
        if (it->second.ambiguous) return std::nullopt;
        return it->second.gid;
    }
    auto it = r.lower.find(lower(t));
    if (it == r.lower.end() || it->second.ambiguous) return std::nullopt;
    return it->second.gid;
}

// Needs digits on both sides of a dot, so ".5", "5." and "1e3" are refused. "1.2.3" fails as well,
// because the part after the first dot, "2.3", is not digits alone. A whole number passes.
bool is_decimal_text(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    const auto dot = s.find('.');
    auto digits = [](std::string_view d) {
        if (d.empty()) return false;
        for (char c : d)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (dot == std::string_view::npos) return digits(s);
    return digits(s.substr(0, dot)) && digits(s.substr(dot + 1));
}

std::string list_element_text(const json::Value& v) {
    if (v.is_string()) return v.get<std::string>();
    return json::write(v);
}

// An empty cell gives an empty list, while a cell such as "," that has text but no item gives
// nothing. coerce_list reports the two cases with different messages.
std::optional<std::vector<json::Value>> parse_list_cell(std::string_view cell) {
    const std::string_view t = trimmed(cell);
    if (t.empty()) return std::vector<json::Value>{};
    // An array that does not parse is not refused here; it falls through to the comma split, where
    // clean_list_item takes off the brackets and quotes. Items from that path are strings, even
    // those that look like numbers.
    if (t.front() == '[')
        if (auto a = array_elements(t)) return a;
    if (t.size() >= 4 && t.starts_with("'[") && t.ends_with("]'"))
        if (auto a = array_elements(t.substr(1, t.size() - 2))) return a;
    std::vector<json::Value> out;
    std::size_t start = 0;
    // For "a,b" the start goes 0, 2, 4: the end of the text stands in for the last comma, and
    // stepping one past it ends the loop. Blank items between commas are dropped.
    while (start <= t.size()) {
        std::size_t comma = t.find(',', start);
        if (comma == std::string_view::npos) comma = t.size();
        std::string item = clean_list_item(t.substr(start, comma - start));
        if (!item.empty()) out.emplace_back(std::move(item));
        start = comma + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::expected<std::string, std::string> coerce_metafield_value(std::string_view value, std::string_view type,
                                                               const MetaobjectResolver* resolver) {
    const std::string_view v = trimmed(value);
    if (v.empty()) return std::unexpected(std::string("empty cell"));
    // The list test comes first and hands on the element type, so "list.number_integer" is checked
    // as "number_integer" for its elements. The type names below are therefore for single values.
    if (type.starts_with("list.")) return coerce_list(v, type.substr(5), resolver);

    if (one_of(type, kJsonTypes)) {
        // Parsing is a check alone. The trimmed cell is returned as it was written, so key order,
        // spacing and the digits of long numbers do not change.
        auto parsed = json::parse(v);
        if (!parsed) return std::unexpected("not valid JSON for " + std::string(type));
        // The platform takes a money value only as this object.
        if (type == "money" &&
            !(parsed->is_object() && parsed->contains("amount") && parsed->contains("currency_code")))
            return std::unexpected(std::string("not a money object with amount and currency_code: ") + excerpt(v));
        return std::string(v);
    }
    if (type == "boolean") {
        std::string l = lower(v);
        if (l == "true" || l == "false") return l;
        return std::unexpected("not a boolean: " + excerpt(v));
    }
    if (type == "number_integer") {
        // A single number is sent as text and keeps its leading zeros, unlike a list, whose
        // elements become JSON numbers and must lose them.
        if (is_integer_text(v)) return std::string(v);
        return std::unexpected("not an integer: " + excerpt(v));
    }
    if (type == "number_decimal") {
        if (is_decimal_text(v)) return std::string(v);
        return std::unexpected("not a decimal: " + excerpt(v));
    }
    if (one_of(type, kReferenceTypes)) {
        if (v.starts_with(kGidPrefix)) return std::string(v);
        return std::unexpected("not a gid: " + std::string(first_chars(v, 40)));
    }
    if (type == "metaobject_reference") {
        if (v.starts_with(kGidPrefix)) return std::string(v);
        if (!resolver)
            return std::unexpected("\"" + excerpt(v) + "\" is not a gid and no metaobject resolver was provided");
        if (auto gid = resolve_metaobject_label(*resolver, v)) return std::string(*gid);
        return std::unexpected(not_found_message(v));
    }
    // A type not named above is passed on as trimmed text without a check.
    return std::string(v);
}

std::vector<std::string> collect_string_set(TextSet&& set) {
    // Elements of a set are const, so taking them by iteration would copy each string. Extracting
    // the node allows the text to be moved out and leaves the set empty.
    std::vector<std::string> out;
    out.reserve(set.size());
    while (!set.empty()) out.push_back(std::move(set.extract(set.begin()).value()));
    return out;
}

std::vector<std::string> sorted_strings(TextSet&& set) {
    auto out = collect_string_set(std::move(set));
    std::sort(out.begin(), out.end());
    return out;
}

// Expects an object the caller has opened and not closed, since the last brace written here ends
// it. The findings are taken by rvalue because the set of unknown names is emptied while it is
// sorted.
void put_findings(std::string& out, Findings&& f, const std::vector<std::uint64_t>& acted,
                  const std::vector<std::string>* refusals, const std::string* base_notice) {
    put_list(out, "unknownMetafields", sorted_strings(std::move(f.unknown_metafields)));
    put_list(out, "coercionErrors", f.coercion_errors);
    if (refusals) put_list(out, "refusals", *refusals);
    put_list(out, "guardWarnings", f.guard_warnings);
    out.append(",\"actedRowIndices\":[");
    for (std::size_t i = 0; i < acted.size(); ++i) {
        if (i) out.push_back(',');
        put_uint(out, acted[i]);
    }
    out.append("],\"baseNotice\":");
    if (base_notice)
        put_str(out, *base_notice);
    else
        out.append("null");
    out.push_back('}');
}

// The prefix must include its final dot. With the prefix "metafields." the header
// "metafields.custom.fabric.type" gives the namespace "custom" and the key "fabric.type", as the
// split is at the first dot. A column without a definition is kept with a null type, so that it
// can be reported if a row fills it.
std::vector<MetafieldColumn> metafield_columns(std::span<const std::string> headers, std::string_view prefix,
                                               const DefinitionTypes& defs) {
    std::vector<MetafieldColumn> out;
    for (std::size_t pos = 0; pos < headers.size(); ++pos) {
        const std::string_view h = headers[pos];
        if (is_meta_column(h) || !h.starts_with(prefix)) continue;
        const std::string_view rest = h.substr(prefix.size());
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos) continue;
        MetafieldColumn c;
        c.pos = pos;
        c.ns = rest.substr(0, dot);
        c.key = rest.substr(dot + 1);
        c.name = std::string(rest);
        if (auto it = defs.find(c.name); it != defs.end()) c.type = &it->second;
        out.push_back(std::move(c));
    }
    return out;
}

void metafield_inputs_for_row(const std::vector<MetafieldColumn>& columns, Row row,
                              const MetaobjectResolver* resolver, Findings& findings,
                              std::vector<MetafieldInput>& out) {
    for (const auto& c : columns) {
        // A row may be shorter than the header, and a blank cell is treated like a missing one: it
        // yields no input, so it does not clear a stored value. An unknown column is reported
        // once, and only after some row has text in it.
        if (c.pos >= row.size()) continue;
        const std::string_view v = trimmed(row[c.pos]);
        if (v.empty()) continue;
        if (!c.type) {
            if (!findings.unknown_metafields.contains(c.name)) findings.unknown_metafields.insert(c.name);
            continue;
        }
        auto value = coerce_metafield_value(v, *c.type, resolver);
        if (!value) {
            std::string m;
            m.reserve(c.name.size() + c.type->size() + value.error().size() + 6);
            m.append(c.ns).append(".").append(c.key).append(" (").append(*c.type).append("): ");
            m.append(value.error());
            findings.coercion_errors.push_back(std::move(m));
            continue;
        }
        // Only the value is owned by the input; the other three members are views of the column's
        // header and the definition's type.
        out.push_back(MetafieldInput{c.ns, c.key, *c.type, std::move(*value)});
    }
}

void write_metafield_input(std::string& out, const MetafieldInput& m, std::string_view owner_id) {
    out.append("{\"key\":");
    put_str(out, m.key);
    out.append(",\"namespace\":");
    put_str(out, m.ns);
    // An empty owner leaves the member out altogether instead of writing an empty id, for callers
    // that name the owner elsewhere.
    if (!owner_id.empty()) {
        out.append(",\"ownerId\":");
        put_str(out, owner_id);
    }
    out.append(",\"type\":");
    put_str(out, m.type);
    out.append(",\"value\":");
    put_str(out, m.value);
    out.push_back('}');
}

void write_metafield_inputs(std::string& out, std::span<const MetafieldInput> ms, std::string_view owner_id) {
    out.push_back('[');
    for (std::size_t i = 0; i < ms.size(); ++i) {
        if (i) out.push_back(',');
        write_metafield_input(out, ms[i], owner_id);
    }
    out.push_back(']');
}

}  // namespace quillnest::import
