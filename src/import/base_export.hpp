// A file's cells against its base's and the store's: an edit told from the
// store's own spelling of the same value, the columns the store moves on
// its own, and a conflict worded with its three values.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/cells.hpp"
#include "import/rows.hpp"
#include "kept/csv_records.hpp"

namespace quillnest::import::base_export {

// One record of a CSV text as the export's writer writes it.
using kept::csv_records::read_record;

// Whether the file's cell holds the store's value as the platform stores
// what the merchant wrote: trimmed, a number a spreadsheet rewrote, tags as
// a set, an enum (status, sort order, kind) in any case, a rule set however
// it is spaced.
bool same_as_stored(std::string_view column, std::string_view file, std::string_view stored);

// A column whose change in the store never holds an edit back: places,
// counts, stock and dates, which the store moves on its own.
bool never_refuses(std::string_view column);

// "price: exported 19.99, now 17.77 in the store, 18.50 in your file".
std::string conflict(std::string_view column, std::string_view exported, std::string_view stored,
                     std::string_view file);

}  // namespace quillnest::import::base_export
