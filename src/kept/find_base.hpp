// Which kept export a products or collections file came from, from the
// file's id and HASH cells alone: the export that has most of the file's
// rows by their HASH (a row whose HASH cell a spreadsheet rewrote counts by
// its id), else, for a file without HASH cells, by their ids; ties go to
// the newest. The current store's exports are searched first, then every
// other store's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kept/exports.hpp"

namespace quillnest::kept::find_base {

using exports::Kind;
using exports::Record;
using exports::RowKey;
using exports::Store;
using exports::Writer;

struct FileRow {
    std::string id;    // the row's id cell; empty when the file has none
    std::string hash;  // the row's HASH cell; empty when the file has none
};

struct Found {
    Record record;
    std::string label;  // "Products export, 3 rows"
};

std::optional<Found> find_base(const Store& store, std::string_view current_store, Kind kind,
                               const std::vector<FileRow>& rows);

// Whether a HASH cell is as the export wrote it (16 lower-case hex digits),
// not a number a spreadsheet made of it.
bool exported_hash(std::string_view cell);

std::string label_of(const Record& record);

}  // namespace quillnest::kept::find_base
