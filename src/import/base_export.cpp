#include "import/base_export.hpp"

#include <algorithm>

#include "download/collection_rules.hpp"
#include "import/cells.hpp"
#include "import/metafield_coerce.hpp"
#include "text/number_rewrite.hpp"

namespace quillnest::import::base_export {

namespace {

// Tags as a set: the list cell's items trimmed, any order, each once.
std::vector<std::string> tag_set(std::string_view cell) {
    std::vector<std::string> out;
    if (auto items = parse_list_cell(cell))
        for (const auto& e : *items) {
            std::string t = e.is_string() ? std::string(trimmed(e.get_ref<const std::string&>())) : json::write(e);
            if (!t.empty()) out.push_back(std::move(t));
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string shown(std::string_view value) {
    const std::string_view t = trimmed(value);
    return t.empty() ? std::string("(blank)") : q(excerpt(t));
}

}  // namespace

bool same_as_stored(std::string_view column, std::string_view file, std::string_view stored) {
    const std::string_view f = trimmed(file), s = trimmed(stored);
    if (f == s) return true;
    if (f.empty() || s.empty()) return false;
    if (text::number_rewrite::is_spreadsheet_rewrite(s, f)) return true;
    if (column == "status" || column == "sortOrder" || column == "type") return ascii_iequals(f, s);
    if (column == "tags") return tag_set(f) == tag_set(s);
    if (column == "rules") {
        auto a = download::collection_rules::parse_rules_cell(f);
        auto b = download::collection_rules::parse_rules_cell(s);
        return a && b && *a == *b;
    }
    return false;
}

bool never_refuses(std::string_view column) {
    static constexpr std::string_view kMoving[] = {"ORDER",          "variantsCount", "totalInventory",
                                                   "inventoryQuantity", "position",   "createdAt",
                                                   "updatedAt",      "publishedAt",   "products"};
    return std::find(std::begin(kMoving), std::end(kMoving), column) != std::end(kMoving);
}

std::string conflict(std::string_view column, std::string_view exported, std::string_view stored,
                     std::string_view file) {
    return excerpt(column) + ": exported " + shown(exported) + ", now " + shown(stored) + " in the store, " +
           shown(file) + " in your file";
}

}  // namespace quillnest::import::base_export
