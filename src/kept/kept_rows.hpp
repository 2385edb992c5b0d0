// Which stores' kept exports hold a file's rows, by their ids alone: what
// the page says before a plan is made (a file of another store, rows of
// another store pasted in). Only the row keys are read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kept/exports.hpp"

namespace quillnest::kept::kept_rows {

struct StoreRows {
    std::string store;
    std::uint64_t rows = 0;
};

struct KeptRows {
    std::uint64_t rows = 0;         // the file's rows with an id
    std::uint64_t here = 0;         // of them, in a kept export of the current store
    std::vector<StoreRows> others;  // the rest that another store's export holds, by store
};

// `ids`: the file's id cells (blank ones are new rows, not counted).
KeptRows kept_rows(const exports::Store& store, std::string_view current_store, exports::Kind kind,
                   std::span<const std::string> ids);

}  // namespace quillnest::kept::kept_rows
