// build_translation_import_plan: an edited translations CSV back into the
// JSONL input of one bulk translations registration, matched against the
// store's live digests and markets. The planning core is pure.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/line_sources.hpp"
#include "core/call.hpp"
#include "core/error.hpp"
#include "core/graphql.hpp"
#include "core/read_choice.hpp"
#include "json/record.hpp"
#include "kept/exports.hpp"

namespace quillnest::translations {

extern const std::string_view kBulkRegisterMutation;
extern const std::string_view kMissingColumnsWarning;
extern const std::string_view kMissingSourceWarning;
extern const std::string_view kMarketsUnreadWarning;

using TextMap = std::map<std::string, std::string, std::less<>>;

struct LiveResource {
    std::string resourceId;
    TextMap digests;  // content key -> digest
    // content key -> the live translation's value for all markets, in the plan's locale
    TextMap translations;
    // content key -> the source text (absent when the store has none)
    TextMap sources;
    // market id -> content key -> that market's live translation, for the markets the file names
    std::map<std::string, TextMap, std::less<>> marketTranslations;
};
// Keyed by the gid tail of the resource id.
using LiveDigestIndex = std::map<std::string, LiveResource, std::less<>>;

struct TranslationImportPlan {
    std::string jsonl;
    std::string mutation;
    std::uint64_t lineCount = 0;
    std::uint64_t resourceCount = 0;
    std::uint64_t skippedEmpty = 0;
    std::uint64_t skippedUnchanged = 0;
    std::uint64_t skippedRows = 0;
    std::vector<std::string> unmatchedResources;
    std::vector<std::string> missingDigestKeys;
    std::vector<std::string> guardWarnings;  // each stops the whole file
    std::vector<std::string> notices;        // said, but the file goes on
    // Every row kept as the store has it because a spreadsheet rewrote its
    // translation (the notice names the first few), by spreadsheet row.
    std::vector<std::uint64_t> keptRows;
    // One per JSONL line: its resource, and each translation's key and row.
    std::vector<bulk::line_sources::LineSource> lineSources;
};

// What the export the file came from wrote in its Translated content
// cells, by export_key of the resource's gid tail, the key and the market id
// (empty for all markets).
struct ExportBase {
    std::map<std::string, std::string, std::less<>> values;
};
std::string export_key(std::string_view resource, std::string_view key, std::string_view market_id);

// The part after the last "/" once a leading "gid://shopify/" is gone.
std::string_view gid_tail(std::string_view text);

// Equal once trimmed, with CR LF and a lone CR read as LF: a spreadsheet's
// re-save writes line breaks inside a cell as LF.
bool same_text(std::string_view a, std::string_view b);

// The ids of the markets the file's rows name (each once, in file order),
// the ones the plan compares with that market's live translations.
std::vector<std::string> named_market_ids(const std::vector<std::string>& headers,
                                          const std::vector<std::vector<std::string>>& rows,
                                          const std::vector<core::graphql::MarketRow>& markets);

// A file whose own "Locale" or "Type" cells name another locale or resource
// type than the chosen ones, or that has no "Default content" column, plans
// nothing: one warning says why. A row whose translation equals the live one
// of its market is left alone (registering it again would mark an outdated
// translation current) and counted as unchanged; so is one whose cell is the
// live translation as a spreadsheet rewrote it (a number reformatted, a text
// beginning with "=" computed), named in one notice that does not stop the
// file. A translation that is a spreadsheet error value, a "Default content"
// cell that is one, and a "Default content" that is not the live source text
// even as a spreadsheet rewrites it (the translation would be marked current
// against a text the translator never saw) are left out, and one warning for
// each kind names the rows and stops the file; a "Default content" that
// reads as a number a spreadsheet wrote is told to be opened as Text, since
// a new export would come back the same. A translation is sent as its cell
// holds it, spaces and all. `row_numbers` holds each row's number in the
// merchant's spreadsheet, when the page sent them. Without `markets_read`
// (the listing failed) a file whose rows name a market plans nothing.
// With the file's export (`base`), a row equal to what the export wrote (or
// equal once a spreadsheet's rewrite is undone) is untouched and sends
// nothing, whatever the store has now; an edit over a translation the admin
// changed since the export stops the file, naming the resource, key and the
// three values; rows the export did not write go by the rules above.
TranslationImportPlan plan_translation_import(const std::vector<std::string>& headers,
                                              const std::vector<std::vector<std::string>>& rows,
                                              std::string_view resource_type, std::string_view target_locale,
                                              const LiveDigestIndex& live,
                                              const std::vector<core::graphql::MarketRow>& markets,
                                              std::span<const std::uint64_t> row_numbers = {},
                                              bool markets_read = true, const ExportBase* base = nullptr);

struct ImportPlanRequest {
    std::string domain;
    std::string token;
    std::string resource_type;
    std::string target_locale;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::uint64_t> row_numbers;  // empty: rows are numbered from 2 in file order
    // Where the file's export is looked for; none: every row goes by the store's current translations.
    std::shared_ptr<kept::exports::Store> kept_exports{};
};

extern const std::string_view kNoKeptExportNotice;

// The store's resources of the type (and each named market's translations)
// are read page by page while that is short, else by one bulk query each
// (`options.bulk`); without it by pages whatever the size.
std::expected<TranslationImportPlan, core::error::AppError> build_translation_import_plan(
    const ImportPlanRequest& request, const http::Routing& routing = {},
    const core::read_choice::LookupOptions& options = {}, core::read_choice::LookupStats* stats = nullptr);

// The options of the page's plan: its lookups by bulk query run as the store
// checks' do, under a job header that marks them as the program's own.
core::read_choice::LookupOptions plan_reads_by_bulk();

core::call::Answer build_translation_import_plan_call(core::call::Call& c);

}  // namespace quillnest::translations

namespace quillnest::json {
template <>
struct Record<translations::TranslationImportPlan> {
    using P = translations::TranslationImportPlan;
    static constexpr std::string_view name = "TranslationImportPlan";
    static constexpr auto fields =
        std::tuple{field("jsonl", &P::jsonl),
                   field("mutation", &P::mutation),
                   field("lineCount", &P::lineCount),
                   field("resourceCount", &P::resourceCount),
                   field("skippedEmpty", &P::skippedEmpty),
                   field("skippedUnchanged", &P::skippedUnchanged),
                   field("skippedRows", &P::skippedRows),
                   field("unmatchedResources", &P::unmatchedResources),
                   field("missingDigestKeys", &P::missingDigestKeys),
                   field("guardWarnings", &P::guardWarnings),
                   field("notices", &P::notices),
                   field("keptRows", &P::keptRows),
                   field("lineSources", &P::lineSources)};
};
}  // namespace quillnest::json
