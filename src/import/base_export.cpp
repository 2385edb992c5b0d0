#include "import/base_export.hpp"

#include <algorithm>

#include "download/collection_rules.hpp"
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
    return t.empty() ? std::string("(blank)") : excerpt(t);
}

}  // namespace

std::expected<BaseExport, std::string> BaseExport::read(std::string text) {
    BaseExport out;
    out.text_ = std::make_unique<const std::string>(std::move(text));
    const std::string_view all = *out.text_;
    std::vector<std::string_view> cells;
    Arena arena;
    std::size_t at = all.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    auto next = read_record(all, at, cells, arena);
    if (!next) return std::unexpected("the kept export's header is not CSV");
    for (std::string_view h : cells) out.headers_.emplace_back(h);
    const auto id = out.column("id");
    if (!id || !out.column("TYPE")) return std::unexpected("the kept export has no TYPE and id columns");
    at = *next;
    while (at < all.size()) {
        const std::size_t row_at = at;
        cells.clear();
        arena.clear();
        next = read_record(all, at, cells, arena);
        if (!next) return std::unexpected("the kept export ends inside a quoted cell");
        at = *next;
        if (*id >= cells.size()) continue;
        const std::string_view gid = trimmed(cells[*id]);
        // Ids never need quotes: a view into the text is the cell as written.
        if (gid.empty() || gid.data() < all.data() || gid.data() >= all.data() + all.size()) continue;
        out.index_.push_back(Entry{static_cast<std::uint64_t>(gid.data() - all.data()),
                                   static_cast<std::uint32_t>(gid.size()), row_at});
    }
    std::sort(out.index_.begin(), out.index_.end(),
              [&](const Entry& a, const Entry& b) { return out.id_of(a) < out.id_of(b); });
    return out;
}

std::optional<std::size_t> BaseExport::column(std::string_view name) const {
    for (std::size_t k = 0; k < headers_.size(); ++k)
        if (headers_[k] == name) return k;
    return std::nullopt;
}

const BaseExport::Entry* BaseExport::find(std::string_view id) const {
    auto it = std::lower_bound(index_.begin(), index_.end(), id,
                               [&](const Entry& e, std::string_view key) { return id_of(e) < key; });
    return it != index_.end() && id_of(*it) == id ? &*it : nullptr;
}

bool BaseExport::row(std::string_view id, std::vector<std::string_view>& cells, Arena& arena) const {
    const Entry* e = find(id);
    if (!e) return false;
    cells.clear();
    return read_record(*text_, e->row_at, cells, arena).has_value();
}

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

std::string notice(std::string_view, bool based, std::uint64_t written, std::string_view noun) {
    if (based)
        // The page names the export beside this line; the line says what follows from it.
        return "Compared cell by cell with that export: only the cells you edited are written, and an edit over a "
               "change made in the store since is held back.";
    const std::string count = std::to_string(written) + " " + std::string(noun) + (written == 1 ? " has" : "s have");
    return "No kept export of this store matches this file, so only rows whose HASH still ties are told untouched: " +
           count + " cells that differ from the store and will be written.";
}

}  // namespace quillnest::import::base_export
