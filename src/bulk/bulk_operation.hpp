// A bulk operation as the interface sees it, made from the platform's
// operation node, and the reply records of a bulk query submission.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bulk/job_meta.hpp"
#include "core/graphql.hpp"
#include "json/record.hpp"

namespace quillnest::bulk::bulk_operation {

struct BulkOperation {
    std::string id;
    std::string type;    // "Import" or "Export"
    std::string name;    // "Bulk Operation #" + the id's last segment
    std::string status;  // "Created", "Running", "Completed", "Failed", "Cancelled", "Expired", or as sent
    std::string count;   // "<n> objects" or "—"
    std::string created_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> result_url;  // never for a cancelled operation
    std::optional<bulk::job_meta::JobMeta> meta;  // read back from the operation's header line
};

// Any node, JSON null included, gives a record.
BulkOperation summarize_bulk_operation(const json::Value& node);

// The node's query text when it is a non-empty string.
std::optional<std::string> bulk_operation_query_text(const json::Value& node);

// The data of a bulkOperationRunQuery reply (and, with the other member
// name, of bulkOperationRunMutation).
struct RunBulkResult {
    std::optional<json::Value> bulk_operation;  // null and absent alike
    std::vector<core::graphql::UserError> user_errors;
};
struct RunBulkData {
    RunBulkResult bulk_operation_run_query;
};

}  // namespace quillnest::bulk::bulk_operation

namespace quillnest::json {

template <>
struct Record<bulk::bulk_operation::BulkOperation> {
    using B = bulk::bulk_operation::BulkOperation;
    static constexpr std::string_view name = "BulkOperation";
    static constexpr auto fields =
        std::tuple{field("id", &B::id),
                   field("type", &B::type),
                   field("name", &B::name),
                   field("status", &B::status),
                   field("count", &B::count),
                   field("createdAt", &B::created_at),
                   field_omit("completedAt", &B::completed_at),
                   field("resultUrl", &B::result_url),
                   field_omit("meta", &B::meta)};
};

template <>
struct Record<bulk::bulk_operation::RunBulkResult> {
    using R = bulk::bulk_operation::RunBulkResult;
    static constexpr std::string_view name = "RunBulkResult";
    static constexpr auto fields =
        std::tuple{field("bulkOperation", &R::bulk_operation), field("userErrors", &R::user_errors)};
};

template <>
struct Record<bulk::bulk_operation::RunBulkData> {
    static constexpr std::string_view name = "RunBulkData";
    static constexpr auto fields =
        std::tuple{field("bulkOperationRunQuery", &bulk::bulk_operation::RunBulkData::bulk_operation_run_query)};
};

}  // namespace quillnest::json
