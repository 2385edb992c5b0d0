// Rows of a kept export picked by their places among its data rows (as its
// row keys list them), read as the export streams by: only those rows'
// records are kept, whatever the export's size.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kept/exports.hpp"

namespace quillnest::kept::named_rows {

struct Picked {
    std::string header;  // the header record
    std::string text;    // the picked records, one after another
    // Per place asked, in the order asked: where its record stands in text.
    struct At {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    std::vector<At> at;
    std::string_view record(std::size_t k) const { return std::string_view(text).substr(at[k].offset, at[k].size); }
};

// `places`: ascending, 0-based data row numbers. An error when the export
// cannot be read, or has fewer rows than a place asked.
std::expected<Picked, std::string> pick(const exports::Store& store, std::string_view domain, std::string_view id,
                                        std::span<const std::uint32_t> places);

}  // namespace quillnest::kept::named_rows
