// Starting the bulk export of one resource type's translations into one
// locale (optionally of one market), under a job header that says so.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bulk/bulk_operation.hpp"
#include "core/call.hpp"
#include "core/error.hpp"
#include "http/client.hpp"

namespace quillnest::translations {

extern const std::string_view kBulkQueryTemplate;
extern const std::string_view kRunBulkQueryMutation;

// [A-Z][A-Z0-9_]*: a resource type may stand bare in a query.
bool is_resource_type_name(std::string_view text);

// The template filled in: the type bare, the locale and the market id as
// string literals.
std::string build_translations_bulk_query(std::string_view resource_type, std::string_view target_locale,
                                          const std::optional<std::string>& market_id);

std::expected<bulk::bulk_operation::BulkOperation, core::error::AppError> start_translations_bulk_export(
    std::string_view domain, std::string token, const std::string& resource_type, const std::string& target_locale,
    const std::optional<std::string>& market_id, const std::optional<std::string>& market_name,
    const http::Routing& routing = {});

core::call::Answer start_translations_bulk_export_call(core::call::Call& c);

}  // namespace quillnest::translations
