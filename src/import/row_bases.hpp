// The kept base of each row of a products or collections file, as the
// planners ask it: the file's rows read through the lookup of the kept
// exports, with the import's own rules of a spreadsheet's rewrite and of
// the export's fingerprint, and the plan's lines that say what each row
// was compared with.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "import/rows.hpp"
#include "kept/exports.hpp"
#include "kept/file_bases.hpp"

namespace quillnest::import::row_bases {

using kept::file_bases::Bases;

// The rules a kept cell and a file cell are compared by.
kept::file_bases::Rules rules();

// The bases of the file's rows among the kept exports of `domain`'s store
// (and every other kept store's, for rows that store has none of). Nothing
// kept, no store named, or a lookup that fails: every row is compared with
// the store alone, and the failure is logged.
Bases find(const kept::exports::Store* store, std::string_view domain, kept::exports::Kind kind,
           std::span<const std::string> headers, const Rows& rows);

// What the plan tells of the bases, in its answer's JSON: "comparedWith"
// (each export: its date, store, label, rows and whether it is another
// store's) and "storeOnlyRows".
void put_bases(std::string& out, const Bases& bases);

// "Compared with the export of 2026-12-17 05:36 UTC: 3 rows; with the store only: 2 rows."
std::string compared_line(const Bases& bases);

// The lines a plan shows before Apply: what the rows were compared with
// and what follows from it; `written`: how many of the `noun`s (product,
// collection) have cells that will be written.
std::string notice(const Bases& bases, std::uint64_t written, std::string_view noun);

}  // namespace quillnest::import::row_bases
