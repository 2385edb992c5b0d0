/*
 * Boils the rows of a translations file down to small numbered records, so that a plan can go
 * through them resource by resource without holding each row's cells. Columns are located by
 * header first, and a reader then yields one row's cells at a time. The FileRows constructor makes
 * a single pass: it drops incomplete rows and those whose market can't be resolved, swaps id,
 * field and market texts for numbers, and finally groups the kept rows by resource. The find
 * functions turn a text back into its number, and rows_of takes a resource's number.
 */
#include "translations/import_plan_file.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace quillnest::translations::import_plan_file {

Columns find_columns(const std::vector<std::string>& headers) {
    // The match is exact in case, and the leftmost of two equal headers wins.
    auto column = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < headers.size(); ++i)
            if (text::trim(headers[i]) == name) return i;
        return std::nullopt;
    };
    return {column("Identification"), column("Field"),  column("Translated content"), column("Market"),
            column("Default content"), column("Locale"), column("Type")};
}

bool names_market(std::string_view cell) { return !cell.empty() && cell != "(all markets)"; }

Cells CellReader::read(std::size_t row) {
    // Both buffers are reused for each row, so a view into them must not outlive the next read.
    cells_.clear();
    arena_.clear();
    rows_.append_row(row, cells_, arena_);
    // A row shorter than the header reads as empty cells, just as an absent column does.
    auto raw = [&](const std::optional<std::size_t>& column) {
        return column && *column < cells_.size() ? cells_[*column] : std::string_view();
    };
    Cells c;
    c.id = text::trim(raw(columns_.id));
    // Without this, an id with a leading apostrophe would count as another resource than the same
    // id without it.
    if (!c.id.empty() && c.id.front() == '\'') c.id = text::trim(c.id.substr(1));
    c.field = text::trim(raw(columns_.field));
    c.sent = raw(columns_.content);
    c.content = text::trim(c.sent);
    c.market = text::trim(raw(columns_.market));
    c.source = text::trim(raw(columns_.source));
    return c;
}

std::uint32_t FileRows::intern(std::deque<std::string>& texts, std::unordered_map<std::string_view, std::uint32_t>& index,
                               std::string_view text) {
    if (auto it = index.find(text); it != index.end()) return it->second;
    const auto n = static_cast<std::uint32_t>(texts.size());
    texts.emplace_back(text);
    // The key must view the stored copy, since `text` may point into the reader's buffers; a deque
    // leaves its elements in place as it grows, so the keys stay valid.
    index.emplace(texts.back(), n);
    return n;
}

FileRows::FileRows(const Columns& columns, const import::Rows& rows,
                   const std::vector<core::graphql::MarketRow>& markets) {
    CellReader reader(rows, columns);
    auto warn = [&](std::string text) {
        if (std::find(market_warnings_.begin(), market_warnings_.end(), text) == market_warnings_.end())
            market_warnings_.push_back(std::move(text));
    };
    std::uint32_t last_market = 0;  // a market's export names it on every row
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Cells c = reader.read(i);
        if (c.content.empty()) {
            // Only a row with both id and field counts as an empty translation.
            ++(!c.id.empty() && !c.field.empty() ? skipped_empty_ : skipped_rows_);
            continue;
        }
        if (c.id.empty() || c.field.empty()) {
            ++skipped_rows_;
            continue;
        }
        // 0 means no particular market; market n has its id and name at index n - 1.
        std::uint32_t market = 0;
        if (names_market(c.market)) {
            if (last_market && c.market == market_names_[last_market - 1]) {
                market = last_market;
            } else if (auto named = find_market_name(c.market)) {
                market = *named;
            } else {
                const core::graphql::MarketRow* found = nullptr;
                std::size_t matches = 0;
                for (const auto& m : markets)
                    if (m.name == c.market && !matches++) found = &m;
                if (matches != 1) {
                    warn(matches == 0 ? "Market '" + std::string(c.market) + "' not found in this shop's markets"
                                      : "Market '" + std::string(c.market) +
                                            "' is ambiguous (multiple markets share this name)");
                    continue;
                }
                market_ids_.push_back(found->id);
                market_names_.push_back(found->name);
                market = static_cast<std::uint32_t>(market_ids_.size());
            }
            last_market = market;
        }
        rows_.push_back({static_cast<std::uint32_t>(i), intern(resource_ids_, resource_index_, c.id),
                         intern(fields_, field_index_, c.field), market});
    }
    // Grouped by resource, each group in file order.
    resource_start_.assign(resource_ids_.size() + 1, 0);
    // Counts go one slot ahead so that the running sum yields starts: resources 0, 1, 0 give
    // counts 0, 2, 1, starts 0, 2, 3 and the order 0, 2, 1.
    for (const auto& r : rows_) ++resource_start_[r.resource + 1];
    for (std::size_t i = 1; i < resource_start_.size(); ++i) resource_start_[i] += resource_start_[i - 1];
    by_resource_.resize(rows_.size());
    std::vector<std::uint32_t> next(resource_start_.begin(), resource_start_.end() - 1);
    for (std::size_t i = 0; i < rows_.size(); ++i) by_resource_[next[rows_[i].resource]++] = static_cast<std::uint32_t>(i);
}

std::optional<std::uint32_t> FileRows::find_resource(std::string_view tail) const {
    auto it = resource_index_.find(tail);
    return it == resource_index_.end() ? std::nullopt : std::optional(it->second);
}

// Yields positions in rows_, not file rows; the extra last start closes the final group.
std::span<const std::uint32_t> FileRows::rows_of(std::uint32_t resource) const {
    return std::span<const std::uint32_t>(by_resource_).subspan(resource_start_[resource],
                                                               resource_start_[resource + 1] - resource_start_[resource]);
}

std::optional<std::uint32_t> FileRows::find_field(std::string_view key) const {
    auto it = field_index_.find(key);
    return it == field_index_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::uint32_t> FileRows::find_market_name(std::string_view name) const {
    // Numbers start at 1, keeping 0 free for rows without a market.
    for (std::size_t i = 0; i < market_names_.size(); ++i)
        if (market_names_[i] == name) return static_cast<std::uint32_t>(i + 1);
    return std::nullopt;
}

}  // namespace quillnest::translations::import_plan_file
