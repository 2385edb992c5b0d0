#include "translations/import_plan.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "catalogue/markets.hpp"
#include "bulk/job_meta.hpp"
#include "bulk/query_run.hpp"
#include "core/progress.hpp"
#include "import/cells.hpp"
#include "log/log.hpp"
#include "text/number_rewrite.hpp"
#include "text/text.hpp"
#include "translations/export_base.hpp"
#include "translations/live_reads.hpp"
#include "translations/resources.hpp"

namespace quillnest::translations {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::translation_import_plan";

// One accepted row; its texts are views of the file's cells.
struct PlannedTranslation {
    std::string_view key;
    std::string_view value;  // trimmed, to compare
    std::string_view sent;   // as the cell holds it
    std::optional<std::string> market_id;
    std::string_view source;  // the "Default content" cell
    std::size_t row = 0;
};

std::optional<std::size_t> column_of(const std::vector<std::string>& headers, std::string_view name) {
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (text::trim(headers[i]) == name) return i;
    return std::nullopt;
}

std::string_view raw_cell(const std::vector<std::string>& row, std::optional<std::size_t> column) {
    if (!column || *column >= row.size()) return {};
    return row[*column];
}

std::string_view cell(const std::vector<std::string>& row, std::optional<std::size_t> column) {
    return text::trim(raw_cell(row, column));
}

// "(all markets)" and an empty cell name none.
bool names_market(std::string_view cell) { return !cell.empty() && cell != "(all markets)"; }

// Whether a row that carries a translation names a market.
bool names_any_market(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    const auto market_col = column_of(headers, "Market");
    const auto content_col = column_of(headers, "Translated content");
    if (!market_col || !content_col) return false;
    for (const auto& row : rows)
        if (names_market(cell(row, market_col)) && !cell(row, content_col).empty()) return true;
    return false;
}

// The first market of exactly that name, and how many have it.
std::pair<const core::graphql::MarketRow*, std::size_t> markets_named(const std::vector<core::graphql::MarketRow>& markets,
                                                                      std::string_view name) {
    const core::graphql::MarketRow* found = nullptr;
    std::size_t matches = 0;
    for (const auto& m : markets)
        if (m.name == name) {
            if (!found) found = &m;
            ++matches;
        }
    return {found, matches};
}

// What spreadsheets write in place of a formula they could not compute, in
// the languages and versions merchants use; compared whole, case and all.
constexpr std::string_view kErrorValues[] = {
    // English, and the newer kinds
    "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#SPILL!", "#CALC!", "#FIELD!", "#BLOCKED!",
    "#UNKNOWN!", "#CONNECT!", "#BUSY!", "#PYTHON!", "#EXTERNAL!", "#GETTING_DATA", "#ERROR!",
    // German
    "#WERT!", "#BEZUG!", "#ZAHL!", "#NV", "#ÜBERLAUF!", "#KALK!", "#FELD!", "#BLOCKIERT!", "#UNBEKANNT!",
    "#DATEN_ABRUFEN",
    // French
    "#NUL!", "#VALEUR!", "#NOM?", "#NOMBRE!", "#CHAMP!", "#BLOQUE!", "#INCONNU!", "#PROPAGATION!",
    // Spanish
    "#¡NULO!", "#¡DIV/0!", "#¡VALOR!", "#¡REF!", "#¿NOMBRE?", "#NOMBRE?", "#¡NUM!", "#¡DESBORDAMIENTO!", "#¡CALC!",
    "#¡CAMPO!", "#¡BLOQUEADO!", "#¡DESCONOCIDO!", "#OBTENIENDO_DATOS",
    // Italian
    "#NULLO!", "#VALORE!", "#RIF!", "#NOME?", "#N/D", "#ESPANSIONE!", "#CAMPO!", "#BLOCCATO!", "#SCONOSCIUTO!",
    // Portuguese
    "#NULO!", "#VALOR!", "#NÚM!",
    // Dutch
    "#LEEG!", "#DEEL/0!", "#WAARDE!", "#VERW!", "#NAAM?", "#GETAL!", "#N/B", "#OVERLOOP!", "#VELD!",
    // Polish, Swedish, Danish and Norwegian, Finnish
    "#ZERO!", "#DZIEL/0!", "#ARG!", "#ADR!", "#NAZWA?", "#LICZBA!", "#N/D!", "#SKÄRNING!", "#DIVISION/0!",
    "#VÄRDEFEL!", "#REFERENS!", "#NAMN?", "#OGILTIGT!", "#SAKNAS!", "#VÆRDI!", "#REFERENCE!", "#NAVN?",
    "#I/T", "#VERDI!", "#TYHJÄ!", "#JAKO/0!", "#ARVO!", "#VIITTAUS!", "#NIMI?", "#LUKU!", "#PUUTTUU",
    // Russian
    "#ПУСТО!", "#ДЕЛ/0!", "#ЗНАЧ!", "#ССЫЛКА!", "#ИМЯ?", "#ЧИСЛО!", "#Н/Д",
};

bool is_error_value(std::string_view v) {
    if (std::find(std::begin(kErrorValues), std::end(kErrorValues), v) != std::end(kErrorValues)) return true;
    // LibreOffice's numbered errors
    return v.size() == 7 && v.starts_with("Err:") &&
           std::all_of(v.begin() + 4, v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a computed formula leaves in a cell: a number, a truth value, an
// error value or nothing. A text is not, so a translator's own edit of a text
// that begins with "=" still goes through.
bool formula_result(std::string_view cell) {
    if (cell.empty() || cell == "TRUE" || cell == "FALSE" || is_error_value(cell)) return true;
    std::size_t i = cell.front() == '-' || cell.front() == '+' ? 1 : 0;
    std::size_t digits = 0;
    auto run = [&] {
        while (i < cell.size() && cell[i] >= '0' && cell[i] <= '9') ++i, ++digits;
    };
    run();
    if (i < cell.size() && cell[i] == '.') ++i, run();
    if (digits == 0) return false;
    if (i < cell.size() && (cell[i] == 'E' || cell[i] == 'e')) {
        ++i;
        if (i < cell.size() && (cell[i] == '+' || cell[i] == '-')) ++i;
        const std::size_t before = digits;
        run();
        if (digits == before) return false;
    }
    return i == cell.size();
}

// A cell that holds the store's text as a spreadsheet left it after opening
// the file with its default options: a number reformatted, or a text that
// begins with "=" computed as a formula.
bool spreadsheet_made(std::string_view store_text, std::string_view cell) {
    if (text::number_rewrite::is_spreadsheet_rewrite(text::trim(store_text), cell)) return true;
    return store_text.starts_with('=') && formula_result(cell);
}

constexpr std::string_view kTextAdvice =
    "open the file with the Default content and Translated content columns as Text (in LibreOffice's Text Import "
    "dialog, or Excel's Data > From Text/CSV, set their column type to Text) and choose it again";

std::string counted_rows(std::size_t n) { return text::counted(n, "row", "rows"); }

const std::string* find_text(const TextMap& texts, std::string_view key) {
    auto it = texts.find(key);
    return it == texts.end() ? nullptr : &it->second;
}

// The live translation a row is compared with: its market's, or the one for all markets.
const std::string* live_translation(const LiveResource& live, const PlannedTranslation& t) {
    if (!t.market_id) return find_text(live.translations, t.key);
    auto market = live.marketTranslations.find(*t.market_id);
    return market == live.marketTranslations.end() ? nullptr : find_text(market->second, t.key);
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

// A row's resource as the plan matches it: its Identification cell, without
// the apostrophe a spreadsheet keeps a long number as text with.
std::string_view row_resource(const std::vector<std::string>& row, std::optional<std::size_t> id_col) {
    std::string_view id = cell(row, id_col);
    if (!id.empty() && id.front() == '\'') id = text::trim(id.substr(1));
    return id;
}

// The resources the file's rows name: the only ones the plan keeps of the
// store's, so that its memory follows the file, not the store.
std::unordered_set<std::string_view> named_resources(const std::vector<std::string>& headers,
                                                     const std::vector<std::vector<std::string>>& rows) {
    std::unordered_set<std::string_view> ids;
    const auto id_col = column_of(headers, "Identification");
    if (!id_col) return ids;
    for (const auto& row : rows)
        if (const auto id = row_resource(row, id_col); !id.empty()) ids.insert(id);
    return ids;
}

// The distinct Identification cells of the file: how many resources a
// whole export of the type names.
std::uint64_t file_resources(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    const auto id_col = column_of(headers, "Identification");
    if (!id_col) return 0;
    std::unordered_set<std::string_view> ids;
    for (const auto& row : rows)
        if (const auto id = cell(row, id_col); !id.empty()) ids.insert(id);
    return ids.size();
}

}  // namespace

const std::string_view kBulkRegisterMutation =
    "mutation BulkTranslationsRegister($resourceId: ID!, $translations: [TranslationInput!]!) { "
    "translationsRegister(resourceId: $resourceId, translations: $translations) { userErrors { field message } "
    "translations { key locale } } }";

const std::string_view kMissingColumnsWarning =
    "CSV missing required columns ('Identification', 'Field', 'Translated content') — not a translations export";

const std::string_view kMarketsUnreadWarning = "the store's markets could not be read \u2014 try again";

const std::string_view kNoKeptExportNotice =
    "This file's export is not among the exports kept on this computer, so each row is compared with the store's "
    "current translation: a row you did not edit writes its text again where the admin changed it since the export";

const std::string_view kMissingSourceWarning =
    "CSV has no 'Default content' column, so its translations cannot be checked against the store's source text "
    "\u2014 export again and keep every column; nothing imported";

std::string export_key(std::string_view resource, std::string_view key, std::string_view market_id) {
    std::string out;
    out.append(resource).push_back('\n');
    out.append(key).push_back('\n');
    out.append(market_id);
    return out;
}

bool same_text(std::string_view a, std::string_view b) {
    a = text::trim(a);
    b = text::trim(b);
    if (a == b) return true;
    auto next = [](std::string_view s, std::size_t& i) {
        const char c = s[i++];
        if (c != '\r') return c;
        if (i < s.size() && s[i] == '\n') ++i;
        return '\n';
    };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (next(a, i) != next(b, j)) return false;
    return i == a.size() && j == b.size();
}

std::vector<std::string> named_market_ids(const std::vector<std::string>& headers,
                                          const std::vector<std::vector<std::string>>& rows,
                                          const std::vector<core::graphql::MarketRow>& markets) {
    std::vector<std::string> ids;
    const auto market_col = column_of(headers, "Market");
    const auto content_col = column_of(headers, "Translated content");
    if (!market_col || !content_col) return ids;
    std::string_view last;  // a market's export names it on every row
    for (const auto& row : rows) {
        const std::string_view name = cell(row, market_col);
        if (!names_market(name) || name == last || cell(row, content_col).empty()) continue;
        last = name;
        const auto [market, matches] = markets_named(markets, name);
        if (matches == 1 && std::find(ids.begin(), ids.end(), market->id) == ids.end()) ids.push_back(market->id);
    }
    return ids;
}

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
                                              const std::vector<core::graphql::MarketRow>& markets,
                                              std::span<const std::uint64_t> row_numbers, bool markets_read,
                                              const ExportBase* base) {
    TranslationImportPlan plan;
    plan.mutation = std::string(kBulkRegisterMutation);
    const auto id_col = column_of(headers, "Identification");
    const auto field_col = column_of(headers, "Field");
    const auto content_col = column_of(headers, "Translated content");
    const auto market_col = column_of(headers, "Market");
    const auto source_col = column_of(headers, "Default content");
    if (headers.empty() || !id_col || !field_col || !content_col) {
        plan.guardWarnings.emplace_back(kMissingColumnsWarning);
        return plan;
    }
    // Without the source texts a translation could be marked current against a text nobody saw.
    if (!source_col) {
        plan.guardWarnings.emplace_back(kMissingSourceWarning);
        return plan;
    }
    if (auto foreign = foreign_file_warning(headers, rows, resource_type, target_locale)) {
        plan.guardWarnings.push_back(std::move(*foreign));
        return plan;
    }

    // A market's row can be placed only with the store's markets; a file
    // without such rows needs none.
    if (!markets_read && names_any_market(headers, rows)) {
        plan.guardWarnings.emplace_back(kMarketsUnreadWarning);
        return plan;
    }

    std::vector<std::string_view> order;
    std::unordered_map<std::string_view, std::vector<PlannedTranslation>> groups;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        const std::string_view id = row_resource(row, id_col);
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
        if (names_market(market)) {
            const auto [found, matches] = markets_named(markets, market);
            if (matches != 1) {
                warn_once(plan.guardWarnings,
                          matches == 0 ? "Market '" + std::string(market) + "' not found in this shop's markets"
                                       : "Market '" + std::string(market) +
                                             "' is ambiguous (multiple markets share this name)");
                continue;
            }
            market_id = found->id;
        }
        auto [it, fresh] = groups.try_emplace(id);
        if (fresh) order.push_back(id);
        it->second.push_back({field, content, raw_cell(row, content_col), std::move(market_id), cell(row, source_col), index});
    }

    // How the file's rewritten numbers are written: a number put in another
    // local form is a spreadsheet's only where another cell of the file is
    // written that way too (a translator localises the numbers they type, a
    // spreadsheet every number it saves).
    std::unordered_map<std::string, std::vector<std::size_t>> local_forms;
    auto note_local_forms = [&](std::string_view stored, std::string_view cell, std::size_t at) {
        if (same_text(stored, cell)) return;
        for (auto& form : text::number_rewrite::written_forms(text::trim(stored), cell))
            local_forms[std::move(form)].push_back(at);
    };
    // A cell by its row and column, the translation's or the source's.
    auto translated_cell = [](std::size_t row) { return 2 * row + 1; };
    auto source_cell = [](std::size_t row) { return 2 * row; };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        auto res = live.find(row_resource(rows[index], id_col));
        if (res == live.end()) continue;
        if (const std::string* source = find_text(res->second.sources, cell(rows[index], field_col)))
            note_local_forms(*source, cell(rows[index], source_col), source_cell(index));
    }
    for (const auto id : order) {
        auto res = live.find(id);
        if (res == live.end()) continue;
        for (const auto& t : groups[id])
            if (const std::string* was = live_translation(res->second, t)) note_local_forms(*was, t.value, translated_cell(t.row));
    }
    auto shown_elsewhere = [&](std::string_view stored, const PlannedTranslation& t) {
        const auto changes = text::number_rewrite::local_form_changes(text::trim(stored), t.value);
        if (changes.empty()) return true;  // no local form: zeros, exponents and formulas
        for (const auto& change : changes) {
            const auto& cells = local_forms[change];
            if (std::any_of(cells.begin(), cells.end(), [&](std::size_t c) { return c != translated_cell(t.row); }))
                return true;
        }
        return false;
    };

    std::vector<std::pair<std::size_t, std::string_view>> error_values, source_errors;
    std::vector<std::pair<std::size_t, std::string>> changed_since;
    std::vector<std::size_t> stale_sources, number_sources, kept;
    auto sheet_row = [&](std::size_t index) -> std::uint64_t {
        return index < row_numbers.size() ? row_numbers[index] : index + 2;
    };
    for (const auto id : order) {
        auto res = live.find(id);
        if (res == live.end()) {
            plan.unmatchedResources.emplace_back(id);
            continue;
        }
        const LiveResource& current = res->second;
        json::Value list = json::Value::array();
        bulk::line_sources::LineSource origin{current.resourceId, {}, {}};
        for (const auto& t : groups[id]) {
            auto digest = current.digests.find(t.key);
            if (digest == current.digests.end()) {
                plan.missingDigestKeys.push_back(std::string(id) + "/" + std::string(t.key));
                continue;
            }
            if (base) {
                const auto at = base->values.find(export_key(id, t.key, t.market_id.value_or("")));
                if (at != base->values.end()) {
                    const std::string& exported = at->second;
                    // Untouched since the export: nothing to send, whatever the store has now.
                    if (same_text(exported, t.value) ||
                        (spreadsheet_made(exported, t.value) && shown_elsewhere(exported, t))) {
                        ++plan.skippedUnchanged;
                        continue;
                    }
                    const std::string* now = live_translation(current, t);
                    const std::string_view store = now ? std::string_view(*now) : std::string_view();
                    if (!same_text(store, exported)) {
                        changed_since.push_back({t.row, std::string(id) + " " + std::string(t.key) + " (exported \"" +
                                                            exported + "\", now \"" + std::string(store) +
                                                            "\" in the admin, \"" + std::string(t.value) + "\" in the file)"});
                        continue;
                    }
                }
            }
            if (const std::string* was = live_translation(current, t)) {
                if (same_text(*was, t.value)) {
                    ++plan.skippedUnchanged;
                    continue;
                }
                // The store's text as the spreadsheet rewrote it: writing it back would spoil it.
                // A number alone in its local form is the translator's.
                if (spreadsheet_made(*was, t.value) && shown_elsewhere(*was, t)) {
                    ++plan.skippedUnchanged;
                    kept.push_back(t.row);
                    continue;
                }
            }
            if (is_error_value(t.value)) {
                error_values.emplace_back(t.row, t.value);
                continue;
            }
            const std::string* live_source = find_text(current.sources, t.key);
            const std::string_view source = live_source ? std::string_view(*live_source) : std::string_view();
            if (!same_text(source, t.source)) {
                // The source computed as a formula cannot be compared; a number rewritten still reads as it.
                if (is_error_value(t.source)) {
                    source_errors.emplace_back(t.row, t.source);
                    continue;
                }
                if (!spreadsheet_made(source, t.source)) {
                    // A new export would come back rewritten the same way.
                    (text::number_rewrite::reads_as_number(t.source) ? number_sources : stale_sources).push_back(t.row);
                    continue;
                }
            }
            json::Value o = json::Value::object();
            o["key"] = std::string(t.key);
            o["locale"] = std::string(target_locale);
            if (t.market_id) o["marketId"] = *t.market_id;
            o["translatableContentDigest"] = digest->second;
            o["value"] = std::string(t.sent);
            list.push_back(std::move(o));
            origin.rows.push_back(sheet_row(t.row));
            origin.fields.emplace_back(t.key);
        }
        if (list.empty()) continue;
        plan.lineSources.push_back(std::move(origin));
        json::Value line = json::Value::object();
        line["resourceId"] = current.resourceId;
        line["translations"] = std::move(list);
        if (plan.lineCount) plan.jsonl.push_back('\n');
        json::write_to(plan.jsonl, line);
        ++plan.lineCount;
        ++plan.resourceCount;
    }

    // Each kind refuses the whole file, as a market warning does; the rows
    // kept as the store has them do not.
    auto first_rows = [&](std::vector<std::pair<std::size_t, std::string_view>>& found, std::vector<std::size_t>& at) {
        std::sort(found.begin(), found.end());
        for (const auto& e : found) at.push_back(e.first);
        return found.front().second;
    };
    if (!changed_since.empty()) {
        std::sort(changed_since.begin(), changed_since.end());
        std::vector<std::size_t> at;
        std::string named;
        for (const auto& [row, what] : changed_since) {
            at.push_back(row);
            if (at.size() <= 5) named += (named.empty() ? "" : "; ") + what;
        }
        if (at.size() > 5) named += "; and " + text::group_digits(at.size() - 5) + " more";
        plan.guardWarnings.push_back("Translated content of " + counted_rows(at.size()) + " (" +
                                     import::sheet_rows(row_numbers, at) +
                                     ") was edited in the file and changed in the admin since the export: " + named +
                                     " \u2014 export again and make the edit there; nothing imported");
    }
    if (!error_values.empty()) {
        std::vector<std::size_t> at;
        const std::string_view like = first_rows(error_values, at);
        plan.guardWarnings.push_back("Translated content of " + counted_rows(at.size()) +
                                     " is a spreadsheet error value like " + std::string(like) + " (" +
                                     import::sheet_rows(row_numbers, at) +
                                     ") \u2014 enter the translation as plain text, not as a formula, and choose the "
                                     "file again; nothing imported");
    }
    if (!source_errors.empty()) {
        std::vector<std::size_t> at;
        const std::string_view like = first_rows(source_errors, at);
        plan.guardWarnings.push_back("Default content of " + counted_rows(at.size()) +
                                     " is a spreadsheet error value like " + std::string(like) + " (" +
                                     import::sheet_rows(row_numbers, at) +
                                     "), which cannot be checked against the store's source text \u2014 " +
                                     std::string(kTextAdvice) + "; nothing imported");
    }
    if (!number_sources.empty()) {
        std::sort(number_sources.begin(), number_sources.end());
        plan.guardWarnings.push_back("Default content of " + counted_rows(number_sources.size()) +
                                     " reads as a number a spreadsheet rewrote and cannot be matched to the store's "
                                     "source text (" +
                                     import::sheet_rows(row_numbers, number_sources) + ") \u2014 " +
                                     std::string(kTextAdvice) + "; nothing imported");
    }
    if (!stale_sources.empty()) {
        std::sort(stale_sources.begin(), stale_sources.end());
        plan.guardWarnings.push_back("Default content of " + counted_rows(stale_sources.size()) +
                                     " differs from the store's source text (" +
                                     import::sheet_rows(row_numbers, stale_sources) +
                                     ") \u2014 export again to translate the current text; nothing imported");
    }
    if (!kept.empty()) {
        std::sort(kept.begin(), kept.end());
        for (std::size_t k : kept) plan.keptRows.push_back(sheet_row(k));
        plan.notices.push_back("Translated content of " + counted_rows(kept.size()) +
                               " differs from the store's translation only as a spreadsheet rewrites numbers and "
                               "computes formulas (" +
                               import::sheet_rows(row_numbers, kept) +
                               ") \u2014 those rows keep the store's text; to change them, " + std::string(kTextAdvice));
    }
    return plan;
}

std::expected<TranslationImportPlan, core::error::AppError> build_translation_import_plan(
    const ImportPlanRequest& request, const http::Routing& routing, const core::read_choice::LookupOptions& options,
    core::read_choice::LookupStats* stats) {
    log::Span span(log::Level::Info, kTarget, "build_translation_import_plan",
                   {log::field("domain", request.domain),
                    log::field("token_len", static_cast<std::uint64_t>(request.token.size())),
                    log::field("resource_type", request.resource_type),
                    log::field("target_locale", request.target_locale),
                    log::field("row_count", static_cast<std::uint64_t>(request.rows.size()))});
    // One client for every read of the plan: its waits for the store's
    // bucket count as one command's.
    auto client = core::graphql::ShopifyClient::create(request.domain, request.token, routing, options.pacer);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    live_reads::Reads reads{request.resource_type, request.target_locale, file_resources(request.headers, request.rows),
                            1, options, std::nullopt, 0, 0, 0};
    LiveDigestIndex live;
    const auto named = named_resources(request.headers, request.rows);
    auto all_markets = live_reads::read_resources(*client, reads, std::nullopt, [&](TranslatableResource&& r) {
        if (!named.contains(gid_tail(r.resourceId))) return;
        LiveResource entry{r.resourceId, {}, {}, {}, {}};
        for (auto& c : r.translatableContent) {
            if (c.digest) entry.digests.insert_or_assign(c.key, *c.digest);
            if (c.value) entry.sources.insert_or_assign(c.key, std::move(*c.value));
        }
        for (auto& t : r.translations)
            if (t.locale == request.target_locale) entry.translations.insert_or_assign(t.key, std::move(t.value));
        live.insert_or_assign(std::string(gid_tail(r.resourceId)), std::move(entry));
    });
    if (!all_markets) return std::unexpected(std::move(all_markets.error()));
    log::info(kTarget, "fetched live digests; building translation import plan",
              {log::field("resources", static_cast<std::uint64_t>(live.size()))});

    // Without markets a file that names none plans as before; one that names
    // a market is not told its market is missing.
    auto markets = catalogue::markets::list_markets(*client);
    const std::vector<core::graphql::MarketRow> none;
    const auto& market_rows = markets ? *markets : none;

    // A market's translations come only with a read that names the market.
    const auto market_ids = named_market_ids(request.headers, request.rows, market_rows);
    reads.planned += market_ids.size();
    for (const auto& market_id : market_ids) {
        auto read = live_reads::read_resources(*client, reads, market_id, [&](TranslatableResource&& r) {
            auto entry = live.find(gid_tail(r.resourceId));
            if (entry == live.end()) return;
            // A read that turned to a bulk query gives its first page again.
            TextMap& into = entry->second.marketTranslations[market_id];
            for (auto& t : r.translations)
                if (t.locale == request.target_locale) into.insert_or_assign(t.key, std::move(t.value));
        });
        if (!read) return std::unexpected(std::move(read.error()));
    }

    std::optional<ExportBase> base;
    if (request.kept_exports)
        base = export_base::find_export_base(*request.kept_exports, client->domain(), request.resource_type,
                                             request.target_locale, request.headers, request.rows, market_rows);
    TranslationImportPlan plan =
        plan_translation_import(request.headers, request.rows, request.resource_type, request.target_locale, live,
                                market_rows, request.row_numbers, markets.has_value(), base ? &*base : nullptr);
    if (request.kept_exports && !base) plan.notices.emplace_back(kNoKeptExportNotice);
    log::info(kTarget, "translation import plan built",
              {log::field("line_count", plan.lineCount), log::field("resource_count", plan.resourceCount),
               log::field("skipped_empty", plan.skippedEmpty), log::field("skipped_unchanged", plan.skippedUnchanged),
               log::field("unmatched", static_cast<std::uint64_t>(plan.unmatchedResources.size())),
               log::field("missing_digests", static_cast<std::uint64_t>(plan.missingDigestKeys.size()))});
    const auto& paced = client->pacing_stats();
    log::info(kTarget, "translation plan's reads",
              {log::field("requests", paced.requests), log::field("throttled", paced.throttled),
               log::field("bulk", static_cast<std::uint64_t>(reads.bulk_operations))});
    if (stats) *stats = {paced.requests, paced.throttled, reads.bulk_operations, paced.waited.count()};
    return plan;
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

core::call::Answer build_translation_import_plan_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto resource_type = c.arg<std::string>("resourceType");
    auto target_locale = c.arg<std::string>("targetLocale");
    auto headers = c.arg<std::vector<std::string>>("headers");
    auto rows = c.arg<std::vector<std::vector<std::string>>>("rows");
    auto row_numbers = c.arg<std::optional<std::vector<std::uint64_t>>>("rowNumbers");
    auto progress_id = c.arg<std::optional<std::string>>("progressId");
    if (c.rejected()) return c.rejection();
    ImportPlanRequest request{std::move(*domain),        std::move(*token),   std::move(*resource_type),
                              std::move(*target_locale), std::move(*headers), std::move(*rows),
                              std::move(*row_numbers).value_or(std::vector<std::uint64_t>{}),
                              c.services().kept_exports};
    auto options = plan_reads_by_bulk();
    core::progress::Scope progress(*c.services().progress, *progress_id,
                                   core::graphql::store_pacer(request.domain, c.services().routing, options.pacer));
    options.progress = progress.report();
    options.bulk_notice = progress.bulk_notice();
    return core::call::answer(build_translation_import_plan(request, c.services().routing, options));
}

}  // namespace quillnest::translations
