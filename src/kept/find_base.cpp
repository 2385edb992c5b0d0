#include "kept/find_base.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "text/text.hpp"

namespace quillnest::kept::find_base {

namespace {

struct Score {
    std::uint64_t by_hash = 0;
    std::uint64_t by_id = 0;
    bool operator>(const Score& o) const { return by_hash != o.by_hash ? by_hash > o.by_hash : by_id > o.by_id; }
    bool any() const { return by_hash > 0 || by_id > 0; }
};

// The file's rows, arranged for one pass over each export's keys.
struct FileIndex {
    std::unordered_map<std::string_view, std::string_view> by_id;  // id -> HASH cell
    std::unordered_set<std::string_view> loose_hashes;              // exported HASH cells of rows without an id
    bool has_hashes = false;                                        // any row keeps its HASH as exported
};

FileIndex index_rows(const std::vector<FileRow>& rows) {
    FileIndex f;
    for (const auto& r : rows) {
        const bool hashed = exported_hash(r.hash);
        f.has_hashes = f.has_hashes || hashed;
        if (!r.id.empty()) f.by_id.emplace(r.id, r.hash);
        else if (hashed) f.loose_hashes.insert(r.hash);
    }
    return f;
}

Score score(const std::vector<RowKey>& keys, const FileIndex& f) {
    Score s;
    for (const auto& k : keys) {
        if (auto it = f.by_id.find(k.id); it != f.by_id.end()) {
            if (exported_hash(it->second)) {
                if (it->second == k.hash) ++s.by_hash;
            } else {
                ++s.by_id;  // no HASH, or one a spreadsheet rewrote: the row's id says it
            }
        } else if (!k.hash.empty() && f.loose_hashes.contains(k.hash)) {
            ++s.by_hash;
        }
    }
    // With HASH cells in the file, ids alone cannot tell one export of the
    // store from the next: they only count beside a HASH that matched.
    if (f.has_hashes && s.by_hash == 0) s.by_id = 0;
    return s;
}

struct Best {
    std::optional<Record> record;
    Score score;
};

// The store's best match; its list is newest first, so a tie keeps the newer.
void search(const Store& store, std::string_view domain, Kind kind, const FileIndex& f, Best& best) {
    for (const auto& r : store.list(domain)) {
        if (r.kind != kind) continue;
        auto keys = store.keys(domain, r.id);
        if (!keys) continue;
        const Score s = score(*keys, f);
        if (!s.any()) continue;
        if (!best.record || s > best.score) best = {r, s};
    }
}

}  // namespace

bool exported_hash(std::string_view cell) {
    return cell.size() == 16 &&
           std::all_of(cell.begin(), cell.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string label_of(const Record& record) {
    std::string kind = record.kind == Kind::Products      ? "Products"
                       : record.kind == Kind::Collections ? "Collections"
                                                          : "Translations";
    return kind + " export, " + text::counted(record.rows, "row", "rows");
}

std::optional<Found> find_base(const Store& store, std::string_view current_store, Kind kind,
                               const std::vector<FileRow>& rows) {
    if (rows.empty()) return std::nullopt;
    const FileIndex f = index_rows(rows);
    Best best;
    search(store, current_store, kind, f, best);
    if (!best.record) {
        for (const auto& other : store.stores()) {
            if (other == current_store) continue;
            Best here;
            search(store, other, kind, f, here);
            if (here.record && (!best.record || here.score > best.score ||
                                (!(best.score > here.score) && here.record->created > best.record->created)))
                best = std::move(here);
        }
    }
    if (!best.record) return std::nullopt;
    Found out{std::move(*best.record), {}};
    out.label = label_of(out.record);
    return out;
}

}  // namespace quillnest::kept::find_base
