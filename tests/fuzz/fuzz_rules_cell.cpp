// The smart-collection rules cell. First byte even: the rest is a cell as a
// merchant may edit it; whatever parses renders to a cell that parses again
// to the same rules. First byte odd: the rest generates rules as the
// platform sends them (its columns and relations, any condition text and
// metafield definition); the exported cell must import back to those rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "download/collection_rules.hpp"

using namespace quillnest;
namespace cr = download::collection_rules;

namespace {

constexpr std::array<std::string_view, 10> kRelations = {
    "EQUALS", "NOT_EQUALS", "GREATER_THAN", "LESS_THAN", "CONTAINS", "NOT_CONTAINS",
    "STARTS_WITH", "ENDS_WITH", "IS_SET", "IS_NOT_SET"};
constexpr std::array<std::string_view, 12> kColumns = {
    "TITLE", "TYPE", "VENDOR", "TAG", "VARIANT_PRICE", "VARIANT_COMPARE_AT_PRICE", "VARIANT_WEIGHT",
    "VARIANT_INVENTORY", "VARIANT_TITLE", "IS_PRICE_REDUCED", cr::kProductMetafieldColumn,
    cr::kVariantMetafieldColumn};

// What a rendered cell can carry of a rule.
cr::CollectionRuleSet carried(cr::CollectionRuleSet set) {
    for (auto& r : set.rules) {
        if (!cr::relation_display(r.relation).takes_value) r.condition.clear();
        if (r.column != cr::kProductMetafieldColumn && r.column != cr::kVariantMetafieldColumn) r.metafield.reset();
    }
    if (set.rules.size() < 2) set.applied_disjunctively = false;
    return set;
}

void from_cell(std::string_view cell) {
    auto set = cr::parse_rules_cell(cell);
    if (!set) {
        (void)set.error().display();
        return;
    }
    const std::string rendered = cr::render_rules_cell(*set);
    auto again = cr::parse_rules_cell(rendered);
    if (!again) fuzz::fail("a rendered cell does not parse", rendered + "\n  " + again.error().display());
    fuzz::check(carried(*again) == carried(*set), "a rendered cell parses to other rules", rendered);
}

void from_platform(FuzzedDataProvider& in) {
    cr::CollectionRuleSet set;
    set.applied_disjunctively = in.ConsumeBool();
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, 4);
    for (std::size_t k = 0; k < n && in.remaining_bytes() > 0; ++k) {
        cr::CollectionRule rule;
        rule.column = std::string(kColumns[in.ConsumeIntegralInRange<std::size_t>(0, kColumns.size() - 1)]);
        rule.relation = std::string(kRelations[in.ConsumeIntegralInRange<std::size_t>(0, kRelations.size() - 1)]);
        rule.condition = in.ConsumeRandomLengthString(64);
        if (in.ConsumeBool()) {
            std::string mf = in.ConsumeRandomLengthString(24);
            for (char& c : mf) {
                const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
                if (!ok) c = '_';
            }
            rule.metafield = "custom." + mf;
        }
        set.rules.push_back(std::move(rule));
    }
    if (set.rules.empty()) return;
    const std::string rendered = cr::render_rules_cell(set);
    auto back = cr::parse_rules_cell(rendered);
    if (!back) fuzz::fail("an exported cell does not import", rendered + "\n  " + back.error().display());
    fuzz::check(carried(*back) == carried(set), "an exported cell imports as other rules", rendered);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        from_cell(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    } else {
        FuzzedDataProvider in(data + 1, size - 1);
        from_platform(in);
    }
    return 0;
}
