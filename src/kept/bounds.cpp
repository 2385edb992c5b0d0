/*
 * Decides which of a store's exports exceed its limits, first by count within each kind and then
 * by total bytes, and only marks them in the result.
 */
#include "kept/bounds.hpp"

#include <unordered_map>

namespace quillnest::kept::bounds {

std::string kind_key(const exports::Record& r) {
    switch (r.kind) {
        case exports::Kind::Products: return "products";
        case exports::Kind::Collections: return "collections";
        case exports::Kind::Translations: break;
    }
    // A translations file is only ever compared with an export of its own type, locale and market.
    std::string key = "translations";
    // The zero byte keeps neighbouring parts apart, so ab with c and a with bc give different
    // keys.
    for (const std::string* part : {&r.resource_type, &r.locale, &r.market}) key.append(1, '\0').append(*part);
    return key;
}

std::vector<bool> past_bounds(std::span<const Kept> newest_first, const Bounds& bounds) {
    std::vector<bool> goes(newest_first.size(), false);
    std::unordered_map<std::string, std::size_t> of_kind;
    for (std::size_t i = 0; i < newest_first.size(); ++i)
        if (++of_kind[kind_key(*newest_first[i].record)] > bounds.max_exports) goes[i] = true;
    std::uint64_t total = 0;
    bool full = false;
    for (std::size_t i = 0; i < newest_first.size(); ++i) {
        if (goes[i]) continue;
        // Once one export does not fit, everything older goes too: with room for 10, sizes 6, 5, 1
        // keep only the 6.
        full = full || newest_first[i].bytes > bounds.max_bytes - total;
        if (full) goes[i] = true;
        else total += newest_first[i].bytes;
    }
    return goes;
}

}  // namespace quillnest::kept::bounds
