// download_bulk_result: the result file of a finished operation saved
// unchanged (an import's per-line results as JSONL). The file is streamed
// into a hidden file beside the destination and published only when
// complete, so a failure leaves any earlier file at the path as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/call.hpp"
#include "core/error.hpp"
#include "http/client.hpp"

namespace quillnest::download::download_result {

// The number of bytes written. Only http and https addresses are fetched,
// and only a 2xx reply is saved.
std::expected<std::uint64_t, core::error::ChainedError> save_result_file(const std::string& url,
                                                                         const std::string& dest_path,
                                                                         const http::Routing& routing = {});

// The save with the download's notifications: "Download complete" with
// "<n> bytes written to <file>", or "Download failed" with the error text.
std::expected<std::uint64_t, core::error::AppError> download_bulk_result(core::call::Services& services,
                                                                        const std::string& url,
                                                                        const std::string& dest_path);

core::call::Answer download_bulk_result_call(core::call::Call& c);

}  // namespace quillnest::download::download_result
