// Starting a product export: the interface's bulk query under a job header
// that records the export's columns and flags.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/bulk_operation.hpp"
#include "core/call.hpp"
#include "core/error.hpp"

namespace quillnest::bulk::export_ {

std::expected<bulk::bulk_operation::BulkOperation, core::error::AppError> start_bulk_export(
    const http::Routing& routing, std::string_view domain, std::string token, std::string_view shopify_query,
    const std::vector<std::string>& columns, bool include_variants, bool include_row_hash);

core::call::Answer start_bulk_export_call(core::call::Call& c);

}  // namespace quillnest::bulk::export_
