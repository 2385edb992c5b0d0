// write_translations_csv_filtered: the buffered export as the eight-column
// translations CSV, only the rows the dialog's filter keeps, published
// whole at the chosen path; then the buffer is released and the user told.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "core/error.hpp"
#include "json/record.hpp"

namespace quillnest::translations {

inline constexpr std::string_view kBufferGone =
    "Buffered translation data is no longer available — reopen the download dialog to refetch.";

// An empty list accepts every value.
struct TranslationDownloadFilter {
    std::vector<std::string> fields;
    std::vector<std::string> statuses;
    std::vector<std::string> markets;
};

// "TranslationDownloadFilter { fields: [\"a\"], statuses: [], markets: [] }"
std::string debug_text(const TranslationDownloadFilter& filter);

// The resource id's last segment; an all-digit one after an apostrophe, so
// spreadsheets keep it as text.
std::string format_identification(std::string_view resource_id);

bool matches_download_filter(const TranslationDownloadFilter& filter, std::string_view field, std::string_view status,
                             std::string_view market);

struct CsvRequest {
    std::string op_id;
    std::string dest_path;
    std::string resource_type;
    std::string target_locale;
    std::optional<std::string> market_name;
    TranslationDownloadFilter filter;
    std::string domain;  // the store the export is kept under
};

// The number of data rows written.
std::expected<std::uint64_t, core::error::AppError> write_translations_csv_filtered(core::call::Services& services,
                                                                              const CsvRequest& request);

core::call::Answer write_translations_csv_filtered_call(core::call::Call& c);

}  // namespace quillnest::translations

namespace quillnest::json {
template <>
struct Record<translations::TranslationDownloadFilter> {
    static constexpr std::string_view name = "TranslationDownloadFilter";
    static constexpr auto fields = std::tuple{field("fields", &translations::TranslationDownloadFilter::fields),
                                              field("statuses", &translations::TranslationDownloadFilter::statuses),
                                              field("markets", &translations::TranslationDownloadFilter::markets)};
};
}  // namespace quillnest::json
