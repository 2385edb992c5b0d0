// Starting a product export: the interface's bulk query under a job header
// that records the export's columns and flags.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bulk_operation.hpp"
#include "call.hpp"
#include "error.hpp"

namespace quillnest::commands::export_ {

std::expected<bulk_operation::BulkOperation, error::AppError> start_bulk_export(
    const http::Routing& routing, std::string_view domain, std::string token, std::string_view shopify_query,
    const std::vector<std::string>& columns, bool include_variants, bool include_row_hash);

lib::Answer start_bulk_export_call(lib::Call& c);

}  // namespace quillnest::commands::export_
