// Three ways, row by row: the row the export wrote (known only by its
// HASH), the row in the file and the row as the store has it now, each
// given as the same cells in the same order, the order the fingerprint reads
// them. Which cells the merchant edited and which the store changed since
// the export follows from which of the store's cells, put back to the
// file's, give the HASH. Products and collections alike.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "download/row_fingerprint.hpp"

namespace quillnest::import::three_way {

// One row's cells, the fingerprint's items in order.
using Cells = std::span<const std::string_view>;

// The row fingerprint of the cells, as the export writes it in HASH.
std::string fingerprint(Cells cells);

// The functions below take an optional hasher to reuse from row to row (a
// new digest context for every row costs more than hashing it).
using Hasher = download::row_fingerprint::Hasher;
std::string fingerprint(Cells cells, Hasher& hasher);

// Whether the file's cell at `pos` holds the store's value `stored` as the
// file may carry it unedited: called only where the texts differ (a
// spreadsheet's rewrite of a number, "9.5" for "9.50"). None: only equal
// texts are the same.
using Same = std::function<bool(std::size_t pos, std::string_view stored, std::string_view cell)>;

// At most this many differing cells are tried, 2^12 fingerprints a row.
inline constexpr std::size_t kMaxTriedCells = 12;

struct Comparison {
    enum class Outcome {
        // The store's row gives the HASH: it has not changed since the
        // export, and every differing cell is the merchant's edit.
        StoreUnchanged,
        // The store changed `store_changed`; the other differing cells are
        // the merchant's edits.
        StoreChanged,
        // Past the bound, or no choice of cells gives the HASH (the file and
        // the store changed one cell, or the file is not the export's):
        // `store_changed` holds every differing cell.
        Undecided,
    };
    Outcome outcome = Outcome::StoreUnchanged;
    std::vector<std::size_t> differing;      // positions where file and store differ, ascending
    std::vector<std::size_t> store_changed;  // ascending
    // The differing positions that are the merchant's edits; none known
    // when Undecided.
    std::vector<std::size_t> edited() const;
};

// The file's row against the store's, for a row whose cells no longer give
// its HASH. Both spans hold the same number of cells.
Comparison compare(Cells file, Cells store, std::string_view hash, const Same& same = {}, Hasher* hasher = nullptr);

// Whether the file's row is as the export wrote it: its cells give the HASH
// as they are, or once every cell `same` finds to be the store's value
// written another way is read as the store's (store empty: as they are).
bool untouched(Cells file, Cells store, std::string_view hash, const Same& same = {}, Hasher* hasher = nullptr);

}  // namespace quillnest::import::three_way
