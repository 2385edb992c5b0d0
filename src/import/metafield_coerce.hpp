// Metafield cells of an edited CSV: which columns are metafields, the
// definition each one names, and the value text sent for a cell of the
// definition's type. Also the metaobject label resolver (a display name or
// handle in place of a global id) and the list-cell reader that tags use.
// Every problem with a cell is returned as data; nothing here fails a plan.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalogue/metafields.hpp"
#include "import/cells.hpp"
#include "json/json.hpp"
#include "download/metaobject_cache.hpp"

namespace quillnest::import {

using TextHash = download::metaobject_cache::TextHash;
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// What a plan collects from all rows.
struct Findings {
    TextSet unknown_metafields;
    std::vector<std::string> coercion_errors;
    std::vector<std::string> guard_warnings;
};

// "namespace.key" -> the definition's type name (a later definition wins).
using DefinitionTypes = TextMap<std::string>;
DefinitionTypes index_definition_types(std::span<const catalogue::metafields::MetafieldDefinition> defs);
// "namespace.key" -> the definition's id.
TextMap<std::string> index_definition_ids(std::span<const catalogue::metafields::MetafieldDefinition> defs);

// Label -> one metaobject gid, or ambiguous (two metaobjects share it).
struct MetaobjectResolver {
    struct Entry {
        std::string gid;
        bool ambiguous = false;
    };
    TextMap<Entry> exact;  // trimmed label
    TextMap<Entry> lower;  // trimmed label, lower-cased
};
MetaobjectResolver build_metaobject_resolver(std::span<const download::metaobject_cache::MetaobjectLabelRow> rows);
std::optional<std::string_view> resolve_metaobject_label(const MetaobjectResolver& r, std::string_view label);

// The value to send, or the message for the plan's error list.
std::expected<std::string, std::string> coerce_metafield_value(std::string_view value, std::string_view type,
                                                               const MetaobjectResolver* resolver);

// A JSON array, a JSON array in single quotes, or comma-separated items;
// nothing when no item is left.
std::optional<std::vector<json::Value>> parse_list_cell(std::string_view cell);
bool is_decimal_text(std::string_view s);
std::string list_element_text(const json::Value& v);

// The set's texts as a list, in the set's own order.
std::vector<std::string> collect_string_set(TextSet&& set);
// The same, sorted by bytes.
std::vector<std::string> sorted_strings(TextSet&& set);

// The members every plan ends with: its findings (unknown metafields
// sorted; the products held back after the coercion errors, when given),
// the indices of the rows it acts on, the base notice (null when none is
// given), then the closing brace.
void put_findings(std::string& out, Findings&& findings, const std::vector<std::uint64_t>& acted,
                  const std::vector<std::string>* refusals = nullptr, const std::string* base_notice = nullptr);

// One metafield to write: namespace and key from the column name, the
// definition's type, the coerced value.
struct MetafieldInput {
    std::string_view ns;
    std::string_view key;
    std::string_view type;
    std::string value;
};

// The metafield columns under one prefix, worked out once per plan.
struct MetafieldColumn {
    std::size_t pos = 0;
    std::string_view ns;
    std::string_view key;
    std::string name;              // namespace.key
    const std::string* type = nullptr;  // none: no definition
};
std::vector<MetafieldColumn> metafield_columns(std::span<const std::string> headers, std::string_view prefix,
                                               const DefinitionTypes& defs);

// The row's metafield inputs in column order; unknown keys and rejected
// cells go to the findings.
void metafield_inputs_for_row(const std::vector<MetafieldColumn>& columns, Row row,
                              const MetaobjectResolver* resolver, Findings& findings,
                              std::vector<MetafieldInput>& out);

// {"key":..,"namespace":..,["ownerId":..,]"type":..,"value":..}
void write_metafield_input(std::string& out, const MetafieldInput& m, std::string_view owner_id = {});
void write_metafield_inputs(std::string& out, std::span<const MetafieldInput> ms, std::string_view owner_id = {});

}  // namespace quillnest::import
