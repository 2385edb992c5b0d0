/*
 * Gives each distinct id of the file one entry, then walks the kept exports of the current store
 * and after it those of the other stores, marking an id with the first store found to have it. Row
 * counts are added up only after the walk, so a store is credited with the file's rows and not
 * with its own keys. The walk ends early once every id is marked.
 */
#include "kept/kept_rows.hpp"

#include <algorithm>

#include "kept/id_index.hpp"
#include "log/log.hpp"

namespace quillnest::kept::kept_rows {

namespace {
constexpr std::string_view kTarget = "quillnest_lib::kept::exports";
}

KeptRows kept_rows(const exports::Store& store, std::string_view current_store, exports::Kind kind,
                   std::span<const std::string> ids) {
    KeptRows out;
    // Each id once, with how many rows carry it and which store has it (0: none yet, 1: here, k+2: others[k]).
    struct Entry {
        std::uint64_t rows = 0;
        std::size_t found = 0;
    };
    id_index::IdIndex index;
    index.reserve(ids.size());
    std::vector<Entry> file;
    for (const auto& id : ids) {
        if (id.empty()) continue;
        const std::uint32_t slot = index.add(id);
        // A slot equal to the table's size is an id not seen before, which keeps `file` parallel
        // to the index's slots.
        if (slot == file.size()) file.emplace_back();
        ++file[slot].rows;
        ++out.rows;
    }
    std::size_t left = file.size();
    // Marks the ids of one store's exports; false once every id is found.
    auto scan = [&](std::string_view folder, std::size_t mark) {
        for (const auto& r : store.list(folder)) {
            if (left == 0) return false;
            if (r.kind != kind || r.store != folder) continue;
            id_index::IdIndex::Finder finder(index);
            auto scanned = store.each_key_view(folder, r.id, [&](const exports::KeyView& key) {
                const std::uint32_t slot = finder.find(key);
                // The first mark stands, so the current store wins over the others and `left`
                // drops once per id.
                if (slot == id_index::kNone || file[slot].found) return;
                file[slot].found = mark;
                --left;
            });
            if (!scanned)
                log::warn(kTarget, "a kept export's row keys could not be read",
                          {log::field("store", folder), log::field("id", r.id), log::field("error", scanned.error())});
        }
        return left > 0;
    };
    if (scan(current_store, 1))
        for (const auto& other : store.stores()) {
            if (other == current_store) continue;
            // Pushed before its scan so that the mark fits its place: the first other store is
            // marked 2 and read back as others[0].
            out.others.push_back({other, 0});
            if (!scan(other, out.others.size() + 1)) break;
        }
    for (const Entry& e : file) {
        if (e.found == 1) out.here += e.rows;
        if (e.found > 1) out.others[e.found - 2].rows += e.rows;
    }
    // Dropping and sorting come after the totals, since the marks are positions in `others`.
    std::erase_if(out.others, [](const StoreRows& s) { return s.rows == 0; });
    std::sort(out.others.begin(), out.others.end(), [](const StoreRows& a, const StoreRows& b) { return a.rows > b.rows; });
    return out;
}

}  // namespace quillnest::kept::kept_rows
