/*
 * Plans a translation import by comparing a file's rows with what the store holds now. plan_file
 * is the core: it finds the columns, refuses unsuitable files, indexes the rows, reads the kept
 * exports and lets a Feed hand live resources to the Planner. plan_translation_import feeds it
 * from an index in memory, build_translation_import_plan from the store through one client. The
 * order is fixed: markets before the rows are indexed, resources before market translations,
 * finish last. answer_plan adds bulk reads and progress to the store version.
 */
#include "translations/import_plan.hpp"

#include <functional>
#include <utility>

#include "bulk/job_meta.hpp"
#include "bulk/query_run.hpp"
#include "catalogue/markets.hpp"
#include "core/graphql.hpp"
#include "core/progress.hpp"
#include "log/log.hpp"
#include "text/text.hpp"
#include "translations/import_plan_file.hpp"
#include "translations/import_planner.hpp"
#include "translations/live_reads.hpp"
#include "translations/resources.hpp"

namespace quillnest::translations {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::translation_import_plan";

using import_plan_file::Columns;
using import_plan_file::FileRows;
using import_planner::Planner;

// The cell of a row at a column, trimmed; empty where the row is short.
std::string_view cell_at(const std::vector<std::string_view>& cells, const std::optional<std::size_t>& column) {
    return column && *column < cells.size() ? text::trim(cells[*column]) : std::string_view();
}

// Why the whole file plans nothing before any row is looked at: a column
// missing, or a "Locale" or "Type" cell naming another locale or type than
// the chosen one (the first such cell names itself).
std::optional<std::string> refusal(const std::vector<std::string>& headers, const Columns& columns,
                                   const import::Rows& rows, std::string_view resource_type,
                                   std::string_view target_locale) {
    if (headers.empty() || !columns.id || !columns.field || !columns.content) return std::string(kMissingColumnsWarning);
    // Without the source texts a translation could be marked current against a text nobody saw.
    if (!columns.source) return std::string(kMissingSourceWarning);
    std::vector<std::string_view> cells;
    import::Arena arena;
    // The whole file is scanned, since one stray row refuses it. Cells are compared exactly after
    // trimming: with target "fr", " fr " passes, "FR" refuses and a blank cell passes. In a row
    // where both are wrong, the locale is reported.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // append_row adds to the vector, so without clearing, the column positions would keep
        // pointing at the first row's cells.
        cells.clear();
        arena.clear();
        rows.append_row(i, cells, arena);
        if (const auto locale = cell_at(cells, columns.locale); !locale.empty() && locale != target_locale)
            return "CSV Locale '" + std::string(locale) + "' does not match the chosen target locale '" +
                   std::string(target_locale) + "' — nothing imported";
        if (const auto type = cell_at(cells, columns.type); !type.empty() && type != resource_type)
            return "CSV Type '" + std::string(type) + "' does not match the chosen resource type '" +
                   std::string(resource_type) + "' — nothing imported";
    }
    return std::nullopt;
}

// Whether a row that carries a translation names a market.
bool names_any_market(const Columns& columns, const import::Rows& rows) {
    // A market on a row with an empty translation does not count, so such rows cannot get a file
    // refused when the market list failed to load.
    if (!columns.market) return false;
    import_plan_file::CellReader reader(rows, columns);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto c = reader.read(i);
        if (import_plan_file::names_market(c.market) && !c.content.empty()) return true;
    }
    return false;
}

// The store's resources handed to the planner, and then each named market's translations.
using Feed = std::function<std::expected<void, core::error::AppError>(Planner&, const FileRows&)>;

// The plan of a file once the store's markets are known; the store's
// resources come from `feed`, read only for a file that can be planned.
std::expected<TranslationImportPlan, core::error::AppError> plan_file(
    const std::vector<std::string>& headers, const import::Rows& rows, std::string_view resource_type,
    std::string_view target_locale, const std::vector<core::graphql::MarketRow>& markets, bool markets_read,
    std::span<const std::uint64_t> row_numbers, const export_base::Kept* kept, const Feed& feed) {
    const Columns columns = import_plan_file::find_columns(headers);
    auto refused = refusal(headers, columns, rows, resource_type, target_locale);
    // A market's row can be placed only with the store's markets; a file without such rows needs none.
    if (!refused && !markets_read && names_any_market(columns, rows)) refused = std::string(kMarketsUnreadWarning);
    if (refused) {
        // A refusal is a normal result, not an error: a plan with the mutation text and one guard
        // warning. `feed` is not called, so no resource is read for it.
        TranslationImportPlan plan;
        plan.mutation = std::string(kBulkRegisterMutation);
        plan.guardWarnings.push_back(std::move(*refused));
        return plan;
    }
    const FileRows file(columns, rows, markets);
    // The planner receives a pointer into `bases`, so this is declared first and outlives it.
    // Without kept exports it stays empty and the planner gets null.
    std::optional<export_base::RowBases> bases;
    if (kept) bases = export_base::RowBases::read(*kept, resource_type, target_locale, file, rows, columns);
    Planner planner({columns, file, rows, target_locale, row_numbers, bases ? &*bases : nullptr});
    // A failed feed drops the planner with what it has gathered, since resources not reached could
    // pass for ones the store lacks.
    if (auto fed = feed(planner, file); !fed) return std::unexpected(std::move(fed.error()));
    return planner.finish(file.market_warnings());
}

// What the plan keeps of a resource the file names.
LiveResource live_resource(TranslatableResource&& r, std::string_view target_locale) {
    // Takes the resource apart by moving, so the caller must not use `r` afterwards.
    // marketTranslations stays empty here; those arrive by separate reads.
    LiveResource entry{std::move(r.resourceId), {}, {}, {}, {}};
    for (auto& c : r.translatableContent) {
        // Digest and value are kept apart: a content entry with a value and no digest shows up in
        // `sources` and not in `digests`. The key is copied because both maps may need it. If a
        // key comes twice, the later entry wins.
        if (c.digest) entry.digests.insert_or_assign(c.key, *c.digest);
        if (c.value) entry.sources.insert_or_assign(c.key, std::move(*c.value));
    }
    for (auto& t : r.translations)
        if (t.locale == target_locale) entry.translations.insert_or_assign(t.key, std::move(t.value));
    return entry;
}

}  // namespace

const std::string_view kBulkRegisterMutation =
    "mutation BulkTranslationsRegister($resourceId: ID!, $translations: [TranslationInput!]!) { "
    "translationsRegister(resourceId: $resourceId, translations: $translations) { userErrors { field message } "
    "translations { key locale } } }";

const std::string_view kMissingColumnsWarning =
    "CSV missing required columns ('Identification', 'Field', 'Translated content') — not a translations export";

const std::string_view kMarketsUnreadWarning = "the store's markets could not be read \u2014 try again";

const std::string_view kMissingSourceWarning =
    "CSV has no 'Default content' column, so its translations cannot be checked against the store's source text "
    "\u2014 export again and keep every column; nothing imported";

// The ids follow FileRows's numbering, so ids[0] belongs to market 1; number 0 is for rows of no
// market and has no id here. Without a market or a translation column the list is empty.
std::vector<std::string> named_market_ids(const std::vector<std::string>& headers,
                                          const std::vector<std::vector<std::string>>& rows,
                                          const std::vector<core::graphql::MarketRow>& markets) {
    const Columns columns = import_plan_file::find_columns(headers);
    std::vector<std::string> ids;
    if (!columns.market || !columns.content) return ids;
    const import::VectorRows view(rows);
    const FileRows file(columns, view, markets);
    for (std::uint32_t m = 1; m <= file.markets(); ++m) ids.push_back(file.market_id(m));
    return ids;
}

std::string_view gid_tail(std::string_view text) {
    constexpr std::string_view kPrefix = "gid://shopify/";
    if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Plans from resources already in memory, with no reads from the store. `live` is const and may
// serve again, so its entries are copied before the planner takes them.
TranslationImportPlan plan_translation_import(const std::vector<std::string>& headers,
                                              const std::vector<std::vector<std::string>>& rows,
                                              std::string_view resource_type, std::string_view target_locale,
                                              const LiveDigestIndex& live,
                                              const std::vector<core::graphql::MarketRow>& markets,
                                              std::span<const std::uint64_t> row_numbers, bool markets_read,
                                              const export_base::Kept* kept) {
    const import::VectorRows view(rows);
    auto plan = plan_file(headers, view, resource_type, target_locale, markets, markets_read, row_numbers, kept,
                          [&](Planner& planner, const FileRows& file) -> std::expected<void, core::error::AppError> {
                              for (const auto& [tail, resource] : live) planner.resource(tail, LiveResource(resource));
                              for (std::uint32_t m = 1; m <= file.markets(); ++m)
                                  for (const auto& [tail, resource] : live)
                                      if (auto t = resource.marketTranslations.find(file.market_id(m));
                                          t != resource.marketTranslations.end())
                                          planner.market_translations(m, tail, TextMap(t->second));
                              return {};
                          });
    // plan_file fails only when its feed does, and the feed above returns success, so there is a
    // plan to take.
    return std::move(*plan);
}

std::expected<TranslationImportPlan, core::error::AppError> build_translation_import_plan(
    const ImportPlanRequest& request, const http::Routing& routing, const core::read_choice::LookupOptions& options,
    core::read_choice::LookupStats* stats) {
    const import::VectorRows view(request.rows);
    return build_translation_import_plan(request, view, routing, options, stats);
}

// Errors come from creating the client or from a resource read. An unreadable market list alone
// does not fail the call: it becomes a guard warning, and just for a file that has translations
// for a named market.
std::expected<TranslationImportPlan, core::error::AppError> build_translation_import_plan(
    const ImportPlanRequest& request, const import::Rows& rows, const http::Routing& routing,
    const core::read_choice::LookupOptions& options, core::read_choice::LookupStats* stats) {
    log::Span span(log::Level::Info, kTarget, "build_translation_import_plan",
                   {log::field("domain", request.domain),
                    log::field("token_len", static_cast<std::uint64_t>(request.token.size())),
                    log::field("resource_type", request.resource_type),
                    log::field("target_locale", request.target_locale),
                    log::field("row_count", static_cast<std::uint64_t>(rows.size()))});
    // One client for every read of the plan: its waits for the store's
    // bucket count as one command's.
    auto client = core::graphql::ShopifyClient::create(request.domain, request.token, routing, options.pacer);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));

    // The markets first: the rows that name one are placed before the store's
    // resources stream by. Without them a file that names none plans as
    // before; one that names a market is not told its market is missing.
    auto markets = catalogue::markets::list_markets(*client);
    // market_rows is a reference, so the empty fallback needs a name and a life as long as the
    // plan's. The failure itself travels as markets.has_value(); otherwise an empty list would
    // look like a store without markets.
    const std::vector<core::graphql::MarketRow> none;
    const auto& market_rows = markets ? *markets : none;

    // Lives outside the lambda because a refused file does not run it, and the count must then
    // read 0.
    std::size_t bulk_operations = 0;
    auto feed = [&](Planner& planner, const FileRows& file) -> std::expected<void, core::error::AppError> {
        // One pass without a market and one per named market: a file naming two markets makes 1 +
        // 2 = 3. They share `reads`, so its count of bulk operations covers the whole set.
        live_reads::Reads reads{request.resource_type, request.target_locale, file.resources(), 1 + file.markets(),
                                options, std::nullopt, 0, 0, 0};
        std::uint64_t found = 0;
        auto all_markets = live_reads::read_resources(*client, reads, std::nullopt, [&](TranslatableResource&& r) {
            // A copy, not a view: the resource is moved from in the same call that uses the tail.
            const std::string tail(gid_tail(r.resourceId));
            // The read may bring resources the file does not name; they are dropped here instead
            // of being held for the plan, and `found` leaves them out.
            if (!file.find_resource(tail)) return;
            ++found;
            planner.resource(tail, live_resource(std::move(r), request.target_locale));
        });
        if (!all_markets) return std::unexpected(std::move(all_markets.error()));
        log::info(kTarget, "fetched live digests; building translation import plan", {log::field("resources", found)});
        // A market's translations come only with a read that names the market.
        for (std::uint32_t m = 1; m <= file.markets(); ++m) {
            // The translations' values are moved from but resourceId is not, so its tail can stay
            // a view. A resource with no translation in the target locale hands on an empty map.
            auto read = live_reads::read_resources(*client, reads, file.market_id(m), [&](TranslatableResource&& r) {
                TextMap into;
                for (auto& t : r.translations)
                    if (t.locale == request.target_locale) into.insert_or_assign(t.key, std::move(t.value));
                planner.market_translations(m, gid_tail(r.resourceId), std::move(into));
            });
            if (!read) return std::unexpected(std::move(read.error()));
        }
        bulk_operations = reads.bulk_operations;
        return {};
    };
    std::optional<export_base::Kept> kept;
    // Kept holds a reference and a view, so the export store and the domain text must outlast
    // plan_file. Exports are looked up under the client's domain, not the request's text.
    if (request.kept_exports) kept.emplace(export_base::Kept{*request.kept_exports, client->domain()});
    auto planned = plan_file(request.headers, rows, request.resource_type, request.target_locale, market_rows,
                             markets.has_value(), request.row_numbers, kept ? &*kept : nullptr, feed);
    if (!planned) return planned;
    const TranslationImportPlan& plan = *planned;
    log::info(kTarget, "translation import plan built",
              {log::field("line_count", plan.lineCount), log::field("resource_count", plan.resourceCount),
               log::field("skipped_empty", plan.skippedEmpty), log::field("skipped_unchanged", plan.skippedUnchanged),
               log::field("unmatched", static_cast<std::uint64_t>(plan.unmatchedResources.size())),
               log::field("missing_digests", static_cast<std::uint64_t>(plan.missingDigestKeys.size())),
               log::field("store_only", plan.storeOnlyRows), log::field("unbased", plan.unbasedRows)});
    // These numbers belong to the client, so reading the market list counts along with the
    // resources.
    const auto& paced = client->pacing_stats();
    log::info(kTarget, "translation plan's reads",
              {log::field("requests", paced.requests), log::field("throttled", paced.throttled),
               log::field("bulk", static_cast<std::uint64_t>(bulk_operations))});
    // Written on success alone; after an error the caller's stats keep what they held.
    if (stats) *stats = {paced.requests, paced.throttled, bulk_operations, paced.waited.count()};
    return planned;
}

core::read_choice::LookupOptions plan_reads_by_bulk() {
    core::read_choice::LookupOptions options;
    options.bulk = [](core::graphql::ShopifyClient& client, std::string query, const core::read_choice::LineSink& sink,
                      const core::read_choice::RootCount& roots) {
        // A lookup of the program's own, not one of the merchant's jobs.
        bulk::job_meta::JobMeta meta;
        meta.kind = "store_lookup";
        meta.label = "Store check before an import";
        return bulk::query_run::run_bulk_query(client, std::move(query), meta, sink, roots);
    };
    return options;
}

core::call::Answer answer_plan(core::call::Services& services, const ImportPlanRequest& request,
                               const import::Rows& rows, const std::optional<std::string>& progress_id) {
    auto options = plan_reads_by_bulk();
    // The scope lives until the answer has been built, as the two callbacks below come from it and
    // serve the reads. They must be set before the build call, which takes the options as they
    // then are.
    core::progress::Scope progress(*services.progress, progress_id,
                                   core::graphql::store_pacer(request.domain, services.routing, options.pacer));
    options.progress = progress.report();
    options.bulk_notice = progress.bulk_notice();
    return core::call::answer(build_translation_import_plan(request, rows, services.routing, options));
}

}  // namespace quillnest::translations
