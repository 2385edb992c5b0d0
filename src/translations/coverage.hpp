// The row model of a buffered export (one row per resource and content
// entry, with its matched translation, status and market) and the coverage
// summary the download dialog offers as filter choices. The summary and
// the CSV build their rows the same way, so a predicted count is the count
// written.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "translations/buffer_files.hpp"

namespace quillnest::translations {

inline constexpr std::string_view kAllMarkets = "(all markets)";

// Views into the resource it was made from.
struct TranslationRow {
    std::string_view resourceId;
    std::string_view field;
    const std::optional<std::string>* contentValue = nullptr;
    const BufferedTranslation* translation = nullptr;  // null: none matched
    std::string_view status;  // "up_to_date", "outdated", "missing" or "n/a"
    std::string_view market;
};

// The rows of one resource, in content order, into `out` (cleared first).
void translation_rows(const BufferedResource& resource, const std::optional<std::string>& market_name,
                      std::vector<TranslationRow>& out);

struct TranslationCoverageCombo {
    std::uint32_t field = 0;
    std::uint32_t status = 0;
    std::uint32_t market = 0;
    std::uint64_t n = 0;
};

struct TranslationDownloadSummary {
    std::vector<std::string> fields;
    std::vector<std::string> statuses;
    std::vector<std::string> markets;
    std::uint64_t rowCount = 0;
    std::vector<TranslationCoverageCombo> combos;
};

// Counts rows as they come; finish() sorts the three lists by bytes and the
// combos by their positions.
class CoverageCounter {
public:
    void add(const TranslationRow& row);
    TranslationDownloadSummary finish() const;

private:
    static std::uint32_t id_of(std::map<std::string, std::uint32_t, std::less<>>& ids, std::string_view text);
    std::map<std::string, std::uint32_t, std::less<>> fields_, statuses_, markets_;
    std::map<std::array<std::uint32_t, 3>, std::uint64_t> counts_;
    std::uint64_t rows_ = 0;
};

TranslationDownloadSummary summarize_translations(const std::vector<BufferedResource>& resources,
                                                  const std::optional<std::string>& market_name);

}  // namespace quillnest::translations

namespace quillnest::json {
template <>
struct Record<translations::TranslationCoverageCombo> {
    static constexpr std::string_view name = "TranslationCoverageCombo";
    static constexpr auto fields = std::tuple{field("field", &translations::TranslationCoverageCombo::field),
                                              field("status", &translations::TranslationCoverageCombo::status),
                                              field("market", &translations::TranslationCoverageCombo::market),
                                              field("n", &translations::TranslationCoverageCombo::n)};
};
template <>
struct Record<translations::TranslationDownloadSummary> {
    static constexpr std::string_view name = "TranslationDownloadSummary";
    static constexpr auto fields = std::tuple{field("fields", &translations::TranslationDownloadSummary::fields),
                                              field("statuses", &translations::TranslationDownloadSummary::statuses),
                                              field("markets", &translations::TranslationDownloadSummary::markets),
                                              field("rowCount", &translations::TranslationDownloadSummary::rowCount),
                                              field("combos", &translations::TranslationDownloadSummary::combos)};
};
}  // namespace quillnest::json
