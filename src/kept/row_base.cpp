/*
 * Finds the kept row that a file row was exported from, or says why none is proven. by_hash goes
 * by the HASH cell and turns to by_cells only when a rewritten HASH fits kept rows of more than
 * one HASH. by_cells looks only at the columns where kept rows contradict one another, since the
 * others cannot tell them apart. An answer is an index into the caller's kept rows, and old_values
 * serves the rows left without one.
 */
#include "kept/row_base.hpp"

#include <algorithm>
#include <string_view>

namespace quillnest::kept::row_base {

namespace {

// Equal texts never reach `same`; without a `same`, only equal texts agree.
bool agrees(std::string_view kept, std::string_view file, std::size_t column, const Same& same) {
    return kept == file || (same && same(column, kept, file));
}

std::size_t held(KeptCells k, std::size_t columns) {
    std::size_t n = 0;
    // An empty text still counts as held; only a column the export lacks does not.
    for (std::size_t c = 0; c < columns && c < k.size(); ++c) n += k[c].has_value();
    return n;
}

// A row shorter than the file's columns reads as lacking the rest.
std::optional<std::string_view> at(KeptCells k, std::size_t c) { return c < k.size() ? k[c] : std::nullopt; }

// The columns where two of the kept rows hold different texts.
std::vector<bool> differing(std::span<const KeptCells> kept, std::size_t columns, bool& any) {
    std::vector<bool> out(columns, false);
    any = false;
    for (std::size_t c = 0; c < columns; ++c) {
        // Comparing with the first text held is enough: if all equal it, they equal one another.
        // "A", none, "A" does not differ; "A", none, "B" does.
        std::optional<std::string_view> first;
        for (const auto& k : kept) {
            const auto v = at(k, c);
            if (!v) continue;
            if (!first) first = v;
            else if (*v != *first) {
                out[c] = any = true;
                break;
            }
        }
    }
    return out;
}

// Of the indices given, the kept row that holds most of the file's cells;
// the first given of those that hold as many.
std::size_t widest(std::span<const KeptCells> kept, std::span<const std::size_t> among, std::size_t columns) {
    // Needs at least one index. by_cells gives it that: with no differing column every kept row is
    // alike, and otherwise it has already returned if no row had evidence.
    std::size_t best = among.front();
    for (std::size_t i : among)
        if (held(kept[i], columns) > held(kept[best], columns)) best = i;
    return best;
}

}  // namespace

Choice by_cells(std::span<const std::string_view> file, std::span<const KeptCells> kept, const Same& same) {
    if (kept.empty()) return {std::nullopt, Why::NotKept};
    const std::size_t columns = file.size();
    bool any = false;
    const std::vector<bool> differs = differing(kept, columns, any);

    std::vector<std::size_t> alike;     // agree with the file wherever they hold a differing column
    std::vector<std::size_t> evidence;  // ... and hold at least one
    // With kept rows ("Red", "10") and ("Red", "12") and a file row ("Blue", "12"), only the
    // second column differs, so the second kept row alone agrees; the edit to "Blue" does not
    // count against it.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        bool consistent = true, holds = false;
        for (std::size_t c = 0; c < columns && consistent; ++c) {
            if (!differs[c]) continue;
            const auto v = at(kept[i], c);
            if (!v) continue;
            holds = true;
            consistent = agrees(*v, file[c], c, same);
        }
        if (!consistent) continue;
        alike.push_back(i);
        if (holds) evidence.push_back(i);
    }
    // Must come before the test of `evidence`, which is empty too when nothing differs and would
    // make identical rows Undecided.
    if (!any) return {widest(kept, alike, columns), Why::AllAlike};
    if (evidence.empty()) return {std::nullopt, Why::Undecided};
    // Two kept rows that differ where the file agrees with both (a rewrite
    // that reads as either): the file does not say which.
    for (std::size_t c = 0; c < columns; ++c) {
        if (!differs[c]) continue;
        std::optional<std::string_view> seen;
        for (std::size_t i : evidence) {
            const auto v = at(kept[i], c);
            if (!v) continue;
            // Kept texts are compared exactly, not through `same`: if the file's "1" agrees with
            // both "1.0" and "1.00", that is a tie.
            if (seen && *seen != *v) return {std::nullopt, Why::Undecided};
            seen = v;
        }
    }
    return {widest(kept, alike, columns), Why::CellsAgree};
}

HashMatches hash_matches(std::string_view file_hash, std::span<const std::string_view> kept_hashes,
                         const Rewritten& rewritten) {
    HashMatches m;
    // Keeps an empty cell from matching a kept row whose HASH is empty too.
    if (file_hash.empty()) return m;
    // Runs through all rows before any rewrite is tried, so an exact match late in the list beats
    // a rewritten one before it.
    for (std::size_t i = 0; i < kept_hashes.size(); ++i)
        if (kept_hashes[i] == file_hash) {
            m.rows.push_back(i);
            m.exact = true;
            return m;
        }
    if (!rewritten) return m;
    // Gathers every match: rows 1 and 3 of one HASH shrink to row 1 below, while two different
    // HASHes leave both, and one_hash() is false.
    for (std::size_t i = 0; i < kept_hashes.size(); ++i)
        if (rewritten(kept_hashes[i], file_hash)) m.rows.push_back(i);
    // A rewrite several kept rows of one HASH read as: the first.
    if (!m.rows.empty() && std::all_of(m.rows.begin(), m.rows.end(),
                                       [&](std::size_t i) { return kept_hashes[i] == kept_hashes[m.rows.front()]; }))
        m.rows.resize(1);
    return m;
}

Choice by_hash(std::string_view file_hash, std::span<const std::string_view> kept_hashes,
               std::span<const std::string_view> file, std::span<const KeptCells> kept, const Rewritten& rewritten,
               const Same& same) {
    if (kept_hashes.empty()) return {std::nullopt, Why::NotKept};
    const HashMatches m = hash_matches(file_hash, kept_hashes, rewritten);
    if (m.rows.empty()) return {std::nullopt, Why::HashNotKept};
    if (m.exact) return {m.rows.front(), Why::HashMatched};
    if (m.one_hash()) return {m.rows.front(), Why::HashRewritten};

    // A number keeps 15 digits of the HASH: the rows it could be decide by their cells.
    std::vector<KeptCells> among;
    among.reserve(m.rows.size());
    for (std::size_t i : m.rows) among.push_back(i < kept.size() ? kept[i] : KeptCells{});
    const Choice c = by_cells(file, among, same);
    if (!c.base) return {std::nullopt, Why::Undecided};
    // Turns the index among the candidates back into the caller's: with m.rows of 1 and 4, a base
    // of 1 means kept row 4.
    return {m.rows[*c.base], Why::HashRewritten};
}

std::vector<std::size_t> old_values(std::span<const std::string_view> file, std::span<const KeptCells> kept,
                                    const std::function<bool(std::size_t column)>& differs_from_store,
                                    const Same& same) {
    std::vector<std::size_t> out;
    for (std::size_t c = 0; c < file.size(); ++c) {
        if (!differs_from_store(c)) continue;
        for (const auto& k : kept) {
            const auto v = at(k, c);
            // With kept values "10" and "12" and "15" in the store, a file cell "10" is listed as
            // old, while "20" is not.
            if (v && agrees(*v, file[c], c, same)) {
                out.push_back(c);
                // One match is enough, so a column is listed once.
                break;
            }
        }
    }
    return out;
}

std::string_view why_text(Why why) {
    switch (why) {
        case Why::HashMatched: return "HASH matched";
        case Why::HashRewritten: return "HASH matched once a spreadsheet's rewrite is undone";
        case Why::HashNotKept: return "its HASH is of an export not kept";
        case Why::CellsAgree: return "its cells agree with one export where the exports differ";
        case Why::AllAlike: return "every kept export has the same row";
        case Why::Undecided: return "its cells do not tell which export it came from";
        case Why::NotKept: return "no kept export has it";
    }
    return "";
}

}  // namespace quillnest::kept::row_base
