// Where each line of an import's JSONL came from in the merchant's CSV, as
// the planners record it and the result inspection names a failed line by:
// the object it writes (a handle, a resource id) and its CSV rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace quillnest::bulk::line_sources {

struct LineSource {
    std::string target;                // a product's handle, a resource's global id
    std::vector<std::uint64_t> rows;   // CSV row numbers, as the spreadsheet counts them
    // With one entry per row: the field each row writes (a translation's key).
    std::vector<std::string> fields;
};

// The JSON object of one source, written without a record in between:
// {"target":..,"rows":[..]} and "fields" when there are any.
void write_line_source(std::string& out, std::string_view target, std::span<const std::uint64_t> rows,
                       std::span<const std::string_view> fields = {});

}  // namespace quillnest::bulk::line_sources

namespace quillnest::json {
template <>
struct Record<bulk::line_sources::LineSource> {
    using S = bulk::line_sources::LineSource;
    static constexpr std::string_view name = "LineSource";
    static constexpr auto fields = std::tuple{field("target", &S::target), field("rows", &S::rows),
                                              field_default_omit("fields", &S::fields)};
};
}  // namespace quillnest::json
