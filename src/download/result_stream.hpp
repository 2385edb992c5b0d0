// The result file as both passes of the download read it (the label scan
// and the write pass): one GET, then its lines. Whatever breaks either pass
// fails the download in the same words, so the scan's failure is final and
// the file is not fetched a second time to fail again.
#pragma once

#include <expected>
#include <string>

#include "bulk/jsonl_lines.hpp"
#include "core/error.hpp"
#include "http/client.hpp"

namespace quillnest::download::result_stream {

// The reply's stream, or "Could not fetch bulk URL" (caused by the client's
// error) when no head came, "HTTP <status> fetching bulk URL" outside
// 200-299. Each failure is logged as the download logs it.
std::expected<http::Stream, core::error::ChainedError> open_result(const std::string& url, const http::Routing& routing);

// A line the reader could not take: "Stream read error" (logged), "non-utf8
// line", "non-utf8 trailing line" or the too-long text.
core::error::ChainedError line_failure(bulk::jsonl_lines::LineError error);

}  // namespace quillnest::download::result_stream
