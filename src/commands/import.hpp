// Starting one bulk mutation: the phase's JSONL goes to the platform's
// staged-upload storage first, then the mutation runs over it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bulk_operation.hpp"
#include "call.hpp"
#include "error.hpp"
#include "graphql.hpp"
#include "job_meta.hpp"

namespace quillnest::commands::import {

// Reserves one upload target, posts the JSONL to it (without the store's
// token) and returns the staged upload path: the target's "key" parameter.
std::expected<std::string, error::AppError> stage_import_input(graphql::ShopifyClient& client,
                                                               const http::Routing& routing, std::string jsonl);

std::expected<bulk_operation::BulkOperation, error::AppError> start_bulk_import(
    const http::Routing& routing, std::string_view domain, std::string token, const std::string& mutation,
    std::string jsonl, const std::optional<job_meta::JobMeta>& meta);

lib::Answer start_bulk_import_call(lib::Call& c);

}  // namespace quillnest::commands::import
