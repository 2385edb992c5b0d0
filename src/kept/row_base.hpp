// Which kept row is a file row's own export. Rows of one file may come from
// different exports, or from none kept here, so each row is decided alone,
// and only where the kept rows prove it: a row is never compared with an
// export just because its neighbours came from it, and a tie never goes to
// the newer export. Products, collections and translations alike: the
// caller gathers the kept rows of the row's identity (its id, or a
// translation's resource, key and market) and their cells at the file's
// columns; this decides.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillnest::kept::row_base {

// A kept row's cells at the file's compared columns, in the file's order;
// none where its export lacks the column.
using KeptCells = std::span<const std::optional<std::string_view>>;

// Whether the file's cell holds the kept text (a spreadsheet's rewrite of
// it undone). Called only where the two texts differ.
using Same = std::function<bool(std::size_t column, std::string_view kept, std::string_view file)>;

enum class Why {
    HashMatched,    // a kept row of the id has the row's HASH
    HashRewritten,  // ... once a spreadsheet's rewrite of the HASH cell is undone
    HashNotKept,    // no kept row of the id has the row's HASH: an export not kept here
    CellsAgree,     // the file agrees with one kept row wherever the kept rows differ
    AllAlike,       // every kept row of the id holds the same cells
    Undecided,      // the file agrees with none of the differing kept rows, or with several
    NotKept,        // no kept export has the id
};

struct Choice {
    std::optional<std::size_t> base;  // index of the chosen kept row
    Why why = Why::NotKept;
    bool proven() const { return base.has_value(); }
};

// A row with a HASH cell: the kept row whose HASH it is. `rewritten` tells
// whether a HASH cell is a spreadsheet's rewrite of a kept HASH (a number
// made of it); where that matches kept rows of different HASH, their cells
// decide as for a row without HASH.
using Rewritten = std::function<bool(std::string_view kept_hash, std::string_view file_hash)>;
// The kept rows a HASH cell can name: the first of that HASH, else every
// one whose HASH it is once rewritten; `exact` says which. When those are
// of more than one HASH, their cells decide (by_hash).
struct HashMatches {
    std::vector<std::size_t> rows;
    bool exact = false;
    bool one_hash() const { return exact || rows.size() <= 1; }
};
HashMatches hash_matches(std::string_view file_hash, std::span<const std::string_view> kept_hashes,
                         const Rewritten& rewritten);
Choice by_hash(std::string_view file_hash, std::span<const std::string_view> kept_hashes,
               std::span<const std::string_view> file, std::span<const KeptCells> kept, const Rewritten& rewritten,
               const Same& same = {});

// A row without HASH: among the kept rows, the one the file agrees with at
// every column where kept rows differ from one another (kept rows alike at
// every cell the file holds are one base: the one that holds most of them).
// None when the file agrees with none of them there, or with several.
Choice by_cells(std::span<const std::string_view> file, std::span<const KeptCells> kept, const Same& same = {});

// For a row with no proven base: the columns whose cell holds some kept
// row's value while the store's differs (`differs_from_store`). Such a cell
// is an old value, not an edit; it is held back and named, never written.
std::vector<std::size_t> old_values(std::span<const std::string_view> file, std::span<const KeptCells> kept,
                                    const std::function<bool(std::size_t column)>& differs_from_store,
                                    const Same& same = {});

// "HASH matched", "cells agree", ...: why, in a few words.
std::string_view why_text(Why why);

}  // namespace quillnest::kept::row_base
