#include "import/export_rows.hpp"

#include <algorithm>

#include "download/bulk_jsonl.hpp"
#include "download/row_fingerprint.hpp"
#include "import/cells.hpp"
#include "json/json.hpp"
#include "json/member.hpp"

namespace quillnest::import::export_rows {

std::vector<std::size_t> known_columns(std::span<const std::string> headers) {
    std::vector<std::size_t> out;
    for (std::size_t pos = 0; pos < headers.size(); ++pos) {
        if (is_meta_column(headers[pos])) continue;
        if (!download::column_plan::plan_product_columns({headers[pos]}, true).empty()) out.push_back(pos);
    }
    return out;
}

StoreRows::StoreRows(std::span<const std::string> headers, std::span<const std::size_t> known,
                     const download::metaobject_cache::MetaobjectLabelMap& labels)
    : labels_(labels) {
    std::vector<std::string> names;
    names.reserve(known.size());
    for (std::size_t pos : known) names.push_back(headers[pos]);
    plan_ = download::column_plan::plan_product_columns(names, true);
}

std::expected<std::vector<StoreRow>, std::string> StoreRows::rows(std::string_view record, bool with_variants) const {
    auto parsed = json::parse(record);
    if (!parsed) return std::unexpected("the store's record of a product is not JSON: " + parsed.error().display());
    std::vector<StoreRow> out;
    auto made = download::bulk_jsonl::product_rows(
        std::move(*parsed), with_variants,
        [&](const json::Value& row, std::string_view type, std::optional<std::uint32_t> order)
            -> std::expected<void, core::error::ChainedError> {
            StoreRow r;
            r.variant = type == "PRODUCT_VARIANT";
            if (const json::Value* id = json::member(row, "id"); id && id->is_string()) r.id = id->get<std::string>();
            download::column_plan::product_row_cells(row, plan_, labels_, r.cells);
            r.cells.push_back(order ? std::to_string(*order) : std::string());
            out.push_back(std::move(r));
            return {};
        });
    if (!made) return std::unexpected("the store's record of a product could not be read: " + made.error().display());
    return out;
}

namespace {

// One row's cells (a file row's or its store row's) with the HASH they
// must give. Dropping a column whose cell equals the one before it hashes
// the same items as dropping that one, so only the first column of each
// run of equal cells needs hashing: a row of mostly empty metafield cells
// has a few runs however wide the file.
struct Source {
    const std::vector<std::string_view>* file = nullptr;  // one of these two
    const std::vector<std::string>* store = nullptr;
    std::string_view hash;
    std::vector<std::size_t> run_starts;  // ascending
    std::vector<char> run_start;          // by column

    std::string_view cell(std::size_t k) const { return file ? (*file)[k] : std::string_view((*store)[k]); }
};

// Whether the row's cells of the chosen columns, then ORDER, give its HASH.
bool confirms(download::row_fingerprint::Hasher& hasher, const Source& s, const std::vector<char>& chosen) {
    hasher.begin();
    for (std::size_t k = 0; k < chosen.size(); ++k)
        if (chosen[k]) hasher.add(s.cell(k));
    hasher.add(s.cell(chosen.size()));
    return hasher.finish() == s.hash;
}

Source source_of(const std::vector<std::string_view>* file, const std::vector<std::string>* store,
                 std::size_t known, std::string_view hash) {
    Source s;
    s.file = file;
    s.store = store;
    s.hash = hash;
    s.run_start.assign(known, 0);
    for (std::size_t k = 0; k < known; ++k)
        if (k == 0 || s.cell(k) != s.cell(k - 1)) {
            s.run_start[k] = 1;
            s.run_starts.push_back(k);
        }
    return s;
}

}  // namespace

std::optional<std::vector<std::size_t>> export_columns(std::size_t known, std::span<const Sample> samples) {
    download::row_fingerprint::Hasher hasher;
    // Only a sample with a HASH can tie a choice; without one the search
    // below would try every pair of columns for nothing.
    std::vector<Source> sources;
    for (const Sample& s : samples) {
        if (s.hash.empty() || s.file.size() != known + 1) continue;
        sources.push_back(source_of(&s.file, nullptr, known, s.hash));
        if (s.store && s.store->cells.size() == known + 1) sources.push_back(source_of(nullptr, &s.store->cells, known, s.hash));
    }
    if (sources.empty()) return std::nullopt;
    std::vector<char> chosen(known, 1);
    auto ties = [&](const Source& s) { return confirms(hasher, s, chosen); };
    auto result = [&] {
        std::vector<std::size_t> out;
        for (std::size_t k = 0; k < known; ++k)
            if (chosen[k]) out.push_back(k);
        return out;
    };
    for (const Source& s : sources)
        if (ties(s)) return result();
    // The first choice in order that any row ties is the least, over the
    // rows, of each row's first; a column skipped for a row hashes as an
    // earlier choice of that row already found wanting.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t single = kNone;
    for (const Source& s : sources)
        for (std::size_t a : s.run_starts) {
            if (a >= single) break;
            chosen[a] = 0;
            const bool tied = ties(s);
            chosen[a] = 1;
            if (tied) {
                single = a;
                break;
            }
        }
    if (single != kNone) {
        chosen[single] = 0;
        return result();
    }
    // A pair (a, b) hashes as (a-1, b) when a's cell repeats the one before,
    // and as (a, b-1) when b's does and b-1 is not a: both come earlier.
    std::pair<std::size_t, std::size_t> pair{kNone, kNone};
    for (const Source& s : sources) {
        bool found = false;
        for (std::size_t a : s.run_starts) {
            if (a > pair.first || found) break;
            auto try_b = [&](std::size_t b) {
                if (std::pair{a, b} >= pair) return true;
                chosen[a] = chosen[b] = 0;
                const bool tied = ties(s);
                chosen[a] = chosen[b] = 1;
                if (tied) pair = {a, b};
                return tied;
            };
            if (a + 1 < known && !s.run_start[a + 1] && try_b(a + 1)) {
                found = true;
                break;
            }
            for (auto it = std::upper_bound(s.run_starts.begin(), s.run_starts.end(), a); it != s.run_starts.end(); ++it)
                if (try_b(*it)) {
                    found = true;
                    break;
                }
        }
    }
    if (pair.first != kNone) {
        chosen[pair.first] = chosen[pair.second] = 0;
        return result();
    }
    return std::nullopt;
}

}  // namespace quillnest::import::export_rows
