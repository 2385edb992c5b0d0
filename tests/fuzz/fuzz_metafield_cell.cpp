// A metafield cell of an edited CSV coerced to the value sent for its
// definition's type, and the list-cell reader behind list types and tags.
// Input: a type (one byte), a few metaobject labels or none, then the cell.
// What a JSON-valued type accepts is strict JSON of that type's shape: an
// array of as many elements as the list reader found, each of the element
// type; a money object; a boolean. A reference is a gid; any other value is
// the trimmed cell. A list cell read as items yields non-empty items.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "import/cells.hpp"
#include "import/metafield_coerce.hpp"
#include "json/json.hpp"
#include "text/text.hpp"

using namespace quillnest;

namespace {

constexpr std::array<std::string_view, 32> kTypes = {
    "single_line_text_field", "multi_line_text_field", "json", "money", "rating", "weight", "volume", "dimension",
    "rich_text_field", "boolean", "number_integer", "number_decimal", "product_reference", "variant_reference",
    "collection_reference", "page_reference", "file_reference", "mixed_reference", "metaobject_reference", "date",
    "url", "color", "list.single_line_text_field", "list.number_integer", "list.number_decimal",
    "list.product_reference", "list.metaobject_reference", "list.variant_reference", "list.file_reference",
    "list.mixed_reference", "list.date", "list.list.number_integer"};
constexpr std::string_view kGid = "gid://shopify/";

bool one_of(std::string_view s, std::initializer_list<std::string_view> set) {
    for (auto x : set)
        if (s == x) return true;
    return false;
}

bool is_reference(std::string_view t) {
    return one_of(t, {"product_reference", "variant_reference", "collection_reference", "page_reference",
                      "file_reference", "mixed_reference", "metaobject_reference"});
}

void check_list_cell(std::string_view cell) {
    auto items = import::parse_list_cell(cell);
    if (!items) {
        fuzz::check(!import::trimmed(cell).empty(), "an empty list cell is refused", std::string(cell));
        return;
    }
    const std::string_view t = import::trimmed(cell);
    const bool json_form = t.starts_with('[') || t.starts_with("'[");
    for (const auto& e : *items) {
        // A JSON array keeps its elements as they are; items split at commas are texts.
        if (json_form && !e.is_string()) continue;
        fuzz::check(e.is_string(), "a list item is not a text", std::string(cell));
        if (!json_form) {
            const std::string& s = e.get_ref<const std::string&>();
            fuzz::check(!s.empty() && s.find(',') == std::string::npos, "a split list item is empty or has a comma",
                        std::string(cell));
            fuzz::check(import::trimmed(s) == s, "a split list item is not trimmed", std::string(cell));
        }
    }
}

void check_value(std::string_view cell, std::string_view type, const std::string& value,
                 const import::MetaobjectResolver* resolver) {
    const std::string detail = std::string(type) + ": " + std::string(cell) + " -> " + value;
    fuzz::check(text::is_valid_utf8(value), "a coerced value is not UTF-8", detail);
    const std::string_view t = import::trimmed(cell);
    if (type.starts_with("list.")) {
        auto v = json::parse(value);
        if (!v) fuzz::fail("a coerced list is not JSON", detail + "\n  " + v.error().display());
        fuzz::check(v->is_array() && !v->empty(), "a coerced list is not a non-empty array", detail);
        auto items = import::parse_list_cell(cell);
        fuzz::check(items && items->size() == v->size(), "a coerced list has other elements than the cell", detail);
        const std::string_view elem = type.substr(5);
        for (const auto& e : *v) {
            if (is_reference(elem))
                fuzz::check(e.is_string() && e.get_ref<const std::string&>().starts_with(kGid),
                            "a reference list element is not a gid", detail);
            // Digits beyond 64 bits read back as a floating-point number.
            if (elem == "number_integer" || elem == "number_decimal")
                fuzz::check(e.is_number(), "a number list element is not a number", detail);
        }
        return;
    }
    if (one_of(type, {"json", "money", "rating", "weight", "volume", "dimension", "rich_text_field"})) {
        auto v = json::parse(value);
        if (!v) fuzz::fail("a coerced JSON value is not JSON", detail + "\n  " + v.error().display());
        if (type == "money")
            fuzz::check(v->is_object() && v->contains("amount") && v->contains("currency_code"),
                        "a money value without amount and currency_code", detail);
        return;
    }
    if (type == "boolean") {
        fuzz::check(value == "true" || value == "false", "a boolean is neither true nor false", detail);
        return;
    }
    if (is_reference(type)) {
        fuzz::check(value.starts_with(kGid), "a reference is not a gid", detail);
        if (type == "metaobject_reference" && !t.starts_with(kGid))
            fuzz::check(resolver && import::resolve_metaobject_label(*resolver, t) == std::string_view(value),
                        "a label resolved to another gid", detail);
        else
            fuzz::check(value == t, "a gid is not sent as written", detail);
        return;
    }
    fuzz::check(value == t, "a plain value is not the trimmed cell", detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string_view type = kTypes[in.ConsumeIntegralInRange<std::size_t>(0, kTypes.size() - 1)];
    const std::size_t nlabels = in.ConsumeIntegralInRange<std::size_t>(0, 3);
    std::vector<download::metaobject_cache::MetaobjectLabelRow> labels;
    for (std::size_t i = 0; i < nlabels; ++i) {
        download::metaobject_cache::MetaobjectLabelRow l;
        l.gid = "gid://shopify/Metaobject/" + std::to_string(in.ConsumeIntegralInRange<int>(1, 3));
        l.display_name = in.ConsumeRandomLengthString(16);
        if (in.ConsumeBool()) l.handle = in.ConsumeRandomLengthString(16);
        if (!text::is_valid_utf8(l.display_name) || (l.handle && !text::is_valid_utf8(*l.handle))) return 0;
        labels.push_back(std::move(l));
    }
    // Cells and labels arrive inside JSON text: always UTF-8.
    const std::string cell = in.ConsumeRemainingBytesAsString();
    if (!text::is_valid_utf8(cell)) return 0;

    check_list_cell(cell);
    const auto resolver = import::build_metaobject_resolver(labels);
    const import::MetaobjectResolver* r = nlabels ? &resolver : nullptr;
    auto value = import::coerce_metafield_value(cell, type, r);
    if (!value) {
        fuzz::check(text::is_valid_utf8(value.error()), "a coercion message is not UTF-8", value.error());
        return 0;
    }
    check_value(cell, type, *value, r);
    return 0;
}
