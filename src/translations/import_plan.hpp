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
#include "import/rows.hpp"
#include "json/record.hpp"
#include "translations/export_base.hpp"
#include "translations/import_plan_cells.hpp"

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

// How many of the file's rows were compared with one kept export.
struct ComparedExport {
    std::string id;
    std::string created;  // when it was downloaded, RFC 3339 UTC
    std::string store;    // the store domain it was exported from
    bool otherStore = false;  // another store's than the plan's
    std::uint64_t rows = 0;
};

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
    // The first lines of jsonl hold the rows edited against their own export;
    // the lines after them the rows with no proven base that differ from the
    // store (`unbasedRows` translations), which the page sends only when
    // the translator says so. A resource with both has a line in each part.
    std::uint64_t basedLineCount = 0;
    std::uint64_t unbasedRows = 0;
    // What each row was compared with: a kept export (its base), or the store alone.
    std::vector<ComparedExport> comparedWith;
    std::uint64_t storeOnlyRows = 0;
};

// The part after the last "/" once a leading "gid://shopify/" is gone.
std::string_view gid_tail(std::string_view text);

using import_plan_cells::same_text;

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
// file; a number put in another local form is the spreadsheet's only where
// another cell of the file shows the same change. A translation that is a
// spreadsheet error value, a "Default content" cell that is one, and a
// "Default content" that is not the live source text even as a spreadsheet
// rewrites it (the translation would be marked current against a text the
// translator never saw) are left out, and one warning for each kind names
// the rows and stops the file; a "Default content" that reads as a number a
// spreadsheet wrote is told to be opened as Text, since a new export would
// come back the same. A translation is sent as its cell holds it, spaces
// and all. `row_numbers` holds each row's number in the merchant's
// spreadsheet, when the page sent them. Without `markets_read` (the listing
// failed) a file whose rows name a market plans nothing.
// With `kept`, each row finds its own export among the store's kept ones
// (translations/export_base.hpp): a row as its export wrote it (a
// spreadsheet's rewrite undone) is untouched and sends nothing, whatever the
// store has now; a row the store already holds sends nothing and refuses
// nothing; an edit over a translation the admin changed since its export
// stops the file, naming the resource, key and the three values. A row with
// no proven base is compared with the store alone, and one whose translation
// is a kept export's text where the store's differs is held back and named.
TranslationImportPlan plan_translation_import(const std::vector<std::string>& headers,
                                              const std::vector<std::vector<std::string>>& rows,
                                              std::string_view resource_type, std::string_view target_locale,
                                              const LiveDigestIndex& live,
                                              const std::vector<core::graphql::MarketRow>& markets,
                                              std::span<const std::uint64_t> row_numbers = {},
                                              bool markets_read = true, const export_base::Kept* kept = nullptr);

struct ImportPlanRequest {
    std::string domain;
    std::string token;
    std::string resource_type;
    std::string target_locale;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;  // unless the rows are given where they are
    std::vector<std::uint64_t> row_numbers;  // empty: rows are numbered from 2 in file order
    // Where each row's export is looked for; none: every row is compared with the store alone.
    std::shared_ptr<kept::exports::Store> kept_exports{};
};

// The store's resources of the type (and each named market's translations)
// are read page by page while that is short, else by one bulk query each
// (`options.bulk`); without it by pages whatever the size.
std::expected<TranslationImportPlan, core::error::AppError> build_translation_import_plan(
    const ImportPlanRequest& request, const http::Routing& routing = {},
    const core::read_choice::LookupOptions& options = {}, core::read_choice::LookupStats* stats = nullptr);
// The same with the file's rows where they are (the call's text): `request.rows` is not read.
std::expected<TranslationImportPlan, core::error::AppError> build_translation_import_plan(
    const ImportPlanRequest& request, const import::Rows& rows, const http::Routing& routing,
    const core::read_choice::LookupOptions& options, core::read_choice::LookupStats* stats = nullptr);

// The options of the page's plan: its lookups by bulk query run as the store
// checks' do, under a job header that marks them as the program's own.
core::read_choice::LookupOptions plan_reads_by_bulk();

// The page's plan (both wrappers of the command, app/planner_calls.hpp):
// its reads by bulk query run as the store checks' do, their progress under
// `progress_id`, each row's export looked for among the services' kept ones.
core::call::Answer answer_plan(core::call::Services& services, const ImportPlanRequest& request,
                               const import::Rows& rows, const std::optional<std::string>& progress_id);

}  // namespace quillnest::translations

namespace quillnest::json {
template <>
struct Record<translations::ComparedExport> {
    using P = translations::ComparedExport;
    static constexpr std::string_view name = "ComparedExport";
    static constexpr auto fields = std::tuple{field("id", &P::id), field("created", &P::created), field("store", &P::store),
                                          field("otherStore", &P::otherStore), field("rows", &P::rows)};
};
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
                   field("lineSources", &P::lineSources),
                   field("basedLineCount", &P::basedLineCount),
                   field("unbasedRows", &P::unbasedRows),
                   field("comparedWith", &P::comparedWith),
                   field("storeOnlyRows", &P::storeOnlyRows)};
};
}  // namespace quillnest::json
