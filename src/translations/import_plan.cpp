#include "translations/import_plan.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "catalogue/markets.hpp"
#include "log/log.hpp"
#include "text/text.hpp"
#include "translations/resources.hpp"

namespace quillnest::translations {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::translation_import_plan";

struct PlannedTranslation {
    std::string key;
    std::string value;
    std::optional<std::string> market_id;
};

std::optional<std::size_t> column_of(const std::vector<std::string>& headers, std::string_view name) {
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (text::trim(headers[i]) == name) return i;
    return std::nullopt;
}

std::string_view cell(const std::vector<std::string>& row, std::optional<std::size_t> column) {
    if (!column || *column >= row.size()) return {};
    return text::trim(row[*column]);
}

void warn_once(std::vector<std::string>& warnings, std::string text) {
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(std::move(text));
}

// The first "Locale" or "Type" cell that names another locale or type than
// the chosen one, as the warning that stops the file.
std::optional<std::string> foreign_file_warning(const std::vector<std::string>& headers,
                                                const std::vector<std::vector<std::string>>& rows,
                                                std::string_view resource_type, std::string_view target_locale) {
    const auto locale_col = column_of(headers, "Locale");
    const auto type_col = column_of(headers, "Type");
    for (const auto& row : rows) {
        if (const auto locale = cell(row, locale_col); !locale.empty() && locale != target_locale)
            return "CSV Locale '" + std::string(locale) + "' does not match the chosen target locale '" +
                   std::string(target_locale) + "' — nothing imported";
        if (const auto type = cell(row, type_col); !type.empty() && type != resource_type)
            return "CSV Type '" + std::string(type) + "' does not match the chosen resource type '" +
                   std::string(resource_type) + "' — nothing imported";
    }
    return std::nullopt;
}

}  // namespace

const std::string_view kBulkRegisterMutation =
    "mutation BulkTranslationsRegister($resourceId: ID!, $translations: [TranslationInput!]!) { "
    "translationsRegister(resourceId: $resourceId, translations: $translations) { userErrors { field message } "
    "translations { key locale } } }";

const std::string_view kMissingColumnsWarning =
    "CSV missing required columns ('Identification', 'Field', 'Translated content') — not a translations export";

std::string_view gid_tail(std::string_view text) {
    constexpr std::string_view kPrefix = "gid://shopify/";
    if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

TranslationImportPlan plan_translation_import(const std::vector<std::string>& headers,
                                              const std::vector<std::vector<std::string>>& rows,
                                              std::string_view resource_type, std::string_view target_locale,
                                              const LiveDigestIndex& live,
                                              const std::vector<core::graphql::MarketRow>& markets) {
    TranslationImportPlan plan;
    plan.mutation = std::string(kBulkRegisterMutation);
    const auto id_col = column_of(headers, "Identification");
    const auto field_col = column_of(headers, "Field");
    const auto content_col = column_of(headers, "Translated content");
    const auto market_col = column_of(headers, "Market");
    if (headers.empty() || !id_col || !field_col || !content_col) {
        plan.guardWarnings.emplace_back(kMissingColumnsWarning);
        return plan;
    }
    if (auto foreign = foreign_file_warning(headers, rows, resource_type, target_locale)) {
        plan.guardWarnings.push_back(std::move(*foreign));
        return plan;
    }

    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<PlannedTranslation>> groups;
    for (const auto& row : rows) {
        std::string_view id = cell(row, id_col);
        if (!id.empty() && id.front() == '\'') id = text::trim(id.substr(1));
        const std::string_view field = cell(row, field_col);
        const std::string_view content = cell(row, content_col);
        if (content.empty()) {
            ++(!id.empty() && !field.empty() ? plan.skippedEmpty : plan.skippedRows);
            continue;
        }
        if (id.empty() || field.empty()) {
            ++plan.skippedRows;
            continue;
        }
        std::optional<std::string> market_id;
        const std::string_view market = cell(row, market_col);
        if (!market.empty() && market != "(all markets)") {
            const core::graphql::MarketRow* found = nullptr;
            std::size_t matches = 0;
            for (const auto& m : markets)
                if (m.name == market) {
                    found = &m;
                    ++matches;
                }
            if (matches != 1) {
                warn_once(plan.guardWarnings,
                          matches == 0 ? "Market '" + std::string(market) + "' not found in this shop's markets"
                                       : "Market '" + std::string(market) +
                                             "' is ambiguous (multiple markets share this name)");
                continue;
            }
            market_id = found->id;
        }
        auto [it, fresh] = groups.try_emplace(std::string(id));
        if (fresh) order.emplace_back(id);
        it->second.push_back({std::string(field), std::string(content), std::move(market_id)});
    }

    for (const auto& id : order) {
        auto res = live.find(id);
        if (res == live.end()) {
            plan.unmatchedResources.push_back(id);
            continue;
        }
        json::Value list = json::Value::array();
        for (const auto& t : groups[id]) {
            auto digest = res->second.digests.find(t.key);
            if (digest == res->second.digests.end()) {
                plan.missingDigestKeys.push_back(id + "/" + t.key);
                continue;
            }
            // Only translations for all markets come with the page read; a market's are always sent.
            if (!t.market_id) {
                const auto current = res->second.translations.find(t.key);
                if (current != res->second.translations.end() && text::trim(current->second) == t.value) {
                    ++plan.skippedUnchanged;
                    continue;
                }
            }
            json::Value o = json::Value::object();
            o["key"] = t.key;
            o["locale"] = std::string(target_locale);
            if (t.market_id) o["marketId"] = *t.market_id;
            o["translatableContentDigest"] = digest->second;
            o["value"] = t.value;
            list.push_back(std::move(o));
        }
        if (list.empty()) continue;
        json::Value line = json::Value::object();
        line["resourceId"] = res->second.resourceId;
        line["translations"] = std::move(list);
        if (plan.lineCount) plan.jsonl.push_back('\n');
        json::write_to(plan.jsonl, line);
        ++plan.lineCount;
        ++plan.resourceCount;
    }
    return plan;
}

std::expected<TranslationImportPlan, core::error::AppError> build_translation_import_plan(const ImportPlanRequest& request,
                                                                                   const http::Routing& routing) {
    log::Span span(log::Level::Info, kTarget, "build_translation_import_plan",
                   {log::field("domain", request.domain),
                    log::field("token_len", static_cast<std::uint64_t>(request.token.size())),
                    log::field("resource_type", request.resource_type),
                    log::field("target_locale", request.target_locale),
                    log::field("row_count", static_cast<std::uint64_t>(request.rows.size()))});
    LiveDigestIndex live;
    std::optional<std::string> cursor;
    while (true) {
        auto page = fetch_translatable_resources(request.domain, request.token, request.resource_type,
                                                 request.target_locale, 250, cursor, routing);
        if (!page) return std::unexpected(std::move(page.error()));
        for (auto& r : page->nodes) {
            LiveResource entry{r.resourceId, {}, {}};
            for (auto& c : r.translatableContent)
                if (c.digest) entry.digests.insert_or_assign(c.key, *c.digest);
            for (auto& t : r.translations)
                if (t.locale == request.target_locale) entry.translations.insert_or_assign(t.key, std::move(t.value));
            live.insert_or_assign(std::string(gid_tail(r.resourceId)), std::move(entry));
        }
        if (!page->hasNextPage || !page->endCursor) break;
        cursor = std::move(page->endCursor);
    }
    log::info(kTarget, "fetched live digests; building translation import plan",
              {log::field("resources", static_cast<std::uint64_t>(live.size()))});

    // Without markets every row that names one is warned about and left out.
    auto markets = catalogue::markets::list_markets(request.domain, request.token, routing);
    const std::vector<core::graphql::MarketRow> none;
    TranslationImportPlan plan = plan_translation_import(request.headers, request.rows, request.resource_type,
                                                         request.target_locale, live, markets ? *markets : none);
    log::info(kTarget, "translation import plan built",
              {log::field("line_count", plan.lineCount), log::field("resource_count", plan.resourceCount),
               log::field("skipped_empty", plan.skippedEmpty), log::field("skipped_unchanged", plan.skippedUnchanged),
               log::field("unmatched", static_cast<std::uint64_t>(plan.unmatchedResources.size())),
               log::field("missing_digests", static_cast<std::uint64_t>(plan.missingDigestKeys.size()))});
    return plan;
}

core::call::Answer build_translation_import_plan_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto resource_type = c.arg<std::string>("resourceType");
    auto target_locale = c.arg<std::string>("targetLocale");
    auto headers = c.arg<std::vector<std::string>>("headers");
    auto rows = c.arg<std::vector<std::vector<std::string>>>("rows");
    if (c.rejected()) return c.rejection();
    ImportPlanRequest request{std::move(*domain),  std::move(*token), std::move(*resource_type),
                              std::move(*target_locale), std::move(*headers), std::move(*rows)};
    return core::call::answer(build_translation_import_plan(request, c.services().routing));
}

}  // namespace quillnest::translations
