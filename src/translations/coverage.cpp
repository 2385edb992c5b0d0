/*
 * Turns buffered resources into one row per translatable field and counts the rows by field,
 * status and market. The counter replaces each text with a small number while rows arrive, and at
 * the end renumbers them by sorted text, so the summary does not depend on the order of the
 * resources. Rows point into the resource they came from, but the counter copies the texts it
 * keeps.
 */
#include "translations/coverage.hpp"

#include <algorithm>
#include <tuple>

namespace quillnest::translations {

// Rows hold pointers into the resource, so they are valid only while it lives unchanged. A
// translation whose key matches no content entry yields no row, and among several with the same
// key the first wins.
void translation_rows(const BufferedResource& resource, const std::optional<std::string>& market_name,
                      std::vector<TranslationRow>& out) {
    out.clear();
    for (const auto& content : resource.translatableContent) {
        TranslationRow row;
        row.resourceId = resource.resourceId;
        row.field = content.key;
        row.contentValue = &content.value;
        for (const auto& t : resource.translations) {
            if (t.key == content.key) {
                row.translation = &t;
                break;
            }
        }
        // A translation decides the status even when the source text is empty; only without one
        // does an absent or empty source make the field "n/a" instead of "missing".
        if (row.translation)
            row.status = row.translation->outdated ? "outdated" : "up_to_date";
        else
            row.status = content.value && !content.value->empty() ? "missing" : "n/a";
        if (row.translation && row.translation->marketName)
            row.market = *row.translation->marketName;
        else if (market_name)
            row.market = *market_name;
        else
            row.market = kAllMarkets;
        out.push_back(row);
    }
}

std::uint32_t CoverageCounter::id_of(std::map<std::string, std::uint32_t, std::less<>>& ids, std::string_view text) {
    auto it = ids.find(text);
    if (it != ids.end()) return it->second;
    // The size before insertion is the next free number, so ids run from 0 without gaps and can
    // index a vector.
    const auto id = static_cast<std::uint32_t>(ids.size());
    ids.emplace(std::string(text), id);
    return id;
}

void CoverageCounter::add(const TranslationRow& row) {
    ++rows_;
    // The order field, status, market must match the key positions read in finish().
    ++counts_[{id_of(fields_, row.field), id_of(statuses_, row.status), id_of(markets_, row.market)}];
}

namespace {
// The sorted texts, and for each first-seen id its place among them.
void sorted(const std::map<std::string, std::uint32_t, std::less<>>& ids, std::vector<std::string>& texts,
            std::vector<std::uint32_t>& position) {
    position.assign(ids.size(), 0);
    std::uint32_t at = 0;
    for (const auto& [text, id] : ids) {  // std::map iterates in byte order
        texts.push_back(text);
        position[id] = at++;
    }
}
}  // namespace

TranslationDownloadSummary CoverageCounter::finish() const {
    TranslationDownloadSummary s;
    std::vector<std::uint32_t> fpos, spos, mpos;
    sorted(fields_, s.fields, fpos);
    sorted(statuses_, s.statuses, spos);
    sorted(markets_, s.markets, mpos);
    s.rowCount = rows_;
    // If title was seen first (0) and body second (1), the sorted list is body, title and fpos is
    // {1, 0}, so title's counts move to index 1.
    for (const auto& [key, n] : counts_) s.combos.push_back({fpos[key[0]], spos[key[1]], mpos[key[2]], n});
    std::sort(s.combos.begin(), s.combos.end(), [](const auto& a, const auto& b) {
        return std::tie(a.field, a.status, a.market) < std::tie(b.field, b.status, b.market);
    });
    return s;
}

TranslationDownloadSummary summarize_translations(const std::vector<BufferedResource>& resources,
                                                  const std::optional<std::string>& market_name) {
    CoverageCounter counter;
    std::vector<TranslationRow> rows;
    for (const auto& r : resources) {
        translation_rows(r, market_name, rows);
        // Counted before the next resource, whose rows replace these in the reused vector.
        for (const auto& row : rows) counter.add(row);
    }
    return counter.finish();
}

}  // namespace quillnest::translations
