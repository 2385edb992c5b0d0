// Starting one bulk mutation: the phase's JSONL goes to the platform's
// staged-upload storage first, then the mutation runs over it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bulk/bulk_operation.hpp"
#include "bulk/job_meta.hpp"
#include "core/call.hpp"
#include "core/error.hpp"
#include "core/graphql.hpp"

namespace quillnest::bulk::staged_import {

// Reserves one upload target, posts the JSONL to it (without the store's
// token) and returns the staged upload path: the target's "key" parameter.
std::expected<std::string, core::error::AppError> stage_import_input(core::graphql::ShopifyClient& client,
                                                               const http::Routing& routing, std::string jsonl);

// How a submission whose answer was lost after it went out begins: the
// store may have started the operation, so it is not told as failed.
inline constexpr std::string_view kLostReplyStart = "The store may have started this import:";
std::string lost_reply_text(std::string_view cause);

// Fails with lost_reply_text when the submission's answer broke off or
// stalled after the whole request was sent.
std::expected<bulk::bulk_operation::BulkOperation, core::error::AppError> start_bulk_import(
    const http::Routing& routing, std::string_view domain, std::string token, const std::string& mutation,
    std::string jsonl, const std::optional<bulk::job_meta::JobMeta>& meta);

core::call::Answer start_bulk_import_call(core::call::Call& c);

}  // namespace quillnest::bulk::staged_import
