// prepare_translations_download: the finished export's result in its buffer
// file (downloaded only when the buffer is missing or empty), read back and
// summarised for the download dialog.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/call.hpp"
#include "core/error.hpp"
#include "translations/coverage.hpp"

namespace quillnest::translations {

struct PrepareRequest {
    std::string url;  // signed: never logged whole
    std::string op_id;
    std::string domain;
    std::string token;
    std::string resource_type;
    std::string target_locale;
    std::optional<std::string> market_name;
};

std::expected<TranslationDownloadSummary, core::error::AppError> prepare_translations_download(core::call::Services& services,
                                                                                         const PrepareRequest& request);

// The result fetched into the buffer; the byte count written.
std::expected<std::uint64_t, core::error::ChainedError> fetch_into_buffer(const std::string& url,
                                                                   const std::filesystem::path& buffer,
                                                                   const http::Routing& routing);

core::call::Answer prepare_translations_download_call(core::call::Call& c);

}  // namespace quillnest::translations
