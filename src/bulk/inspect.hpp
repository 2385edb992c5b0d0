// Counting the result lines of a finished bulk mutation: successes, lines
// with errors (the first 25 listed) and lines that are not JSON.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/bulk_result_file.hpp"
#include "bulk/line_sources.hpp"
#include "core/call.hpp"
#include "core/error.hpp"
#include "json/fast.hpp"
#include "json/record.hpp"

namespace quillnest::bulk::inspect {

inline constexpr std::size_t kListedErrors = 25;

struct ResultLineError {
    std::uint64_t line = 0;  // among the counted lines, from 1
    std::string target_id;   // the first global id in the line, or empty
    std::string message;     // the line's error messages joined by " · "
    // With the plan's line sources: what the failed input line wrote (a
    // handle; a resource and the keys its errors name) and its CSV rows.
    std::string target;
    std::vector<std::uint64_t> rows;
};

using line_sources::LineSource;

struct BulkResultSummary {
    std::uint64_t total_lines = 0;
    std::uint64_t success_count = 0;
    std::uint64_t error_count = 0;
    std::uint64_t unparseable_count = 0;
    std::vector<ResultLineError> first_errors;
};

// The first string, depth first (object members in key order), that begins
// with "gid://shopify/"; empty when there is none.
std::string first_gid(const json::Value& value);

// Counts one line of the file (its LF already removed).
void classify_result_line(std::string_view line, BulkResultSummary& summary);
// The same with a parser whose buffers are reused from line to line; a
// listed error line is named by the source of its input line (the line's
// "__lineNumber"), when `sources` holds one.
void classify_result_line(std::string_view line, BulkResultSummary& summary, json::fast::Parser& parser,
                          std::span<const LineSource> sources = {});

// `max_line`: the longest line read (tests set a small one); a longer one
// counts unparseable.
std::expected<BulkResultSummary, core::error::AppError> inspect_bulk_result(
    const http::Routing& routing, const std::string& url, std::span<const LineSource> sources = {},
    std::size_t max_line = bulk_result_file::kMaxLineBytes);

core::call::Answer inspect_bulk_result_call(core::call::Call& c);

}  // namespace quillnest::bulk::inspect

namespace quillnest::json {
template <>
struct Record<bulk::inspect::ResultLineError> {
    using E = bulk::inspect::ResultLineError;
    static constexpr std::string_view name = "ResultLineError";
    static constexpr auto fields =
        std::tuple{field("line", &E::line), field("targetId", &E::target_id), field("message", &E::message),
                   field_default_omit("target", &E::target), field_default_omit("rows", &E::rows)};
};
template <>
struct Record<bulk::inspect::BulkResultSummary> {
    using S = bulk::inspect::BulkResultSummary;
    static constexpr std::string_view name = "BulkResultSummary";
    static constexpr auto fields =
        std::tuple{field("totalLines", &S::total_lines), field("successCount", &S::success_count),
                   field("errorCount", &S::error_count), field("unparseableCount", &S::unparseable_count),
                   field("firstErrors", &S::first_errors)};
};
}  // namespace quillnest::json
