// Listing and cancelling a store's bulk operations, reading one operation's
// query text back, and what the export commands share: the submission of a
// bulk query and the check of their metafield columns.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/bulk_operation.hpp"
#include "core/call.hpp"
#include "core/error.hpp"
#include "core/graphql.hpp"

namespace quillnest::bulk::operations {

using bulk::bulk_operation::BulkOperation;

// The newest operations in the platform's order, each with its job
// description: ten, or, when the program's own store checks are among
// them, up to fifty, so that ten of the merchant's own are listed where the
// store has them.
std::expected<std::vector<BulkOperation>, core::error::AppError> get_bulk_operations(const http::Routing& routing,
                                                                               std::string_view domain,
                                                                               std::string token);

// A collections export listed as finished while its members part (by the
// id each op's header names, when that op is listed too) is not: still
// running while the part runs, failed when the part failed or was
// cancelled, expired when it expired; without a result to download.
void join_parts(std::vector<BulkOperation>& ops, const std::vector<std::optional<std::string>>& members);

// Cancelling an export cancels its members part too.
std::expected<BulkOperation, core::error::AppError> cancel_bulk_operation(const http::Routing& routing,
                                                                    std::string_view domain, std::string token,
                                                                    const std::string& op_id);
// The same through a client the caller holds (a lookup giving up its own query).
std::expected<BulkOperation, core::error::AppError> cancel_bulk_operation(core::graphql::ShopifyClient& client,
                                                                          const std::string& op_id);

// The operation's whole text, header line included; nothing when the id
// names no bulk operation or the operation has no text.
std::expected<std::optional<std::string>, core::error::AppError> fetch_bulk_operation_query(const http::Routing& routing,
                                                                                      std::string_view domain,
                                                                                      std::string token,
                                                                                      const std::string& op_id);

// The bulk query submission, grouped so that children follow their parent.
inline constexpr std::string_view kBulkRunDocument =
    "mutation BulkRun($q: String!) { bulkOperationRunQuery(query: $q, groupObjects: true) { bulkOperation { id "
    "status errorCode createdAt completedAt objectCount type url } userErrors { field message } } }";

// How one export command reports its submission.
struct SubmitTexts {
    std::string_view target;           // log target of the command
    std::string_view rejected_event;   // ERROR event on user errors
    std::string_view rejected_prefix;  // error text before the joined messages
    std::string_view queued_event;     // INFO event with id and status
};

// Sends the operation text as a bulk query: user errors first, then the
// returned operation as a record.
std::expected<BulkOperation, core::error::AppError> submit_bulk_query(core::graphql::ShopifyClient& client,
                                                                std::string operation_text, const SubmitTexts& texts);

// Two "metafields." columns (and, with variant_columns, two
// "variantMetafields." columns) that would be read under one alias, named in
// a sentence; nothing when every alias belongs to one column.
std::optional<std::string> metafield_alias_clash(const std::vector<std::string>& columns, bool variant_columns);

core::call::Answer get_bulk_operations_call(core::call::Call& c);
core::call::Answer cancel_bulk_operation_call(core::call::Call& c);

}  // namespace quillnest::bulk::operations
