#include "translations/export_base.hpp"

#include "import/base_export.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::translations::export_base {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::translation_import_plan";

std::optional<std::size_t> column_of(const std::vector<std::string>& headers, std::string_view name) {
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (text::trim(headers[i]) == name) return i;
    return std::nullopt;
}

std::string_view cell(const std::vector<std::string>& row, std::optional<std::size_t> column) {
    if (!column || *column >= row.size()) return {};
    return text::trim(row[*column]);
}

std::string_view identification(const std::vector<std::string>& row, std::optional<std::size_t> column) {
    std::string_view id = cell(row, column);
    if (!id.empty() && id.front() == '\'') id = text::trim(id.substr(1));
    return id;
}

// The market id a Market cell names; empty for all markets, none for a name no market has.
std::optional<std::string> market_of(std::string_view name, const std::vector<core::graphql::MarketRow>& markets) {
    if (name.empty() || name == "(all markets)") return std::string();
    for (const auto& m : markets)
        if (m.name == name) return m.id;
    return std::nullopt;
}

// The file's market, as the export's record names it: the first one a row names.
std::string file_market(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    const auto col = column_of(headers, "Market");
    for (const auto& row : rows)
        if (const auto name = cell(row, col); !name.empty() && name != "(all markets)") return std::string(name);
    return {};
}

}  // namespace

std::expected<std::vector<std::vector<std::string>>, std::string> csv_rows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string_view> cells;
    import::Arena arena;
    for (std::size_t at = 0; at < text.size();) {
        cells.clear();
        arena.clear();
        const auto next = import::base_export::read_record(text, at, cells, arena);
        if (!next) return std::unexpected(std::string("the kept export ends inside a quoted cell"));
        rows.emplace_back(cells.begin(), cells.end());
        at = *next;
    }
    return rows;
}

ExportBase export_values(const std::vector<std::vector<std::string>>& csv,
                         const std::vector<core::graphql::MarketRow>& markets) {
    ExportBase base;
    if (csv.empty()) return base;
    const auto& headers = csv.front();
    const auto id_col = column_of(headers, "Identification"), field_col = column_of(headers, "Field"),
               market_col = column_of(headers, "Market"), content_col = column_of(headers, "Translated content");
    if (!id_col || !field_col || !content_col) return base;
    for (std::size_t r = 1; r < csv.size(); ++r) {
        const auto& row = csv[r];
        const auto id = identification(row, id_col);
        const auto field = cell(row, field_col);
        const auto market = market_of(cell(row, market_col), markets);
        if (id.empty() || field.empty() || !market) continue;
        base.values.insert_or_assign(export_key(id, field, *market), std::string(cell(row, content_col)));
    }
    return base;
}

std::optional<ExportBase> find_export_base(const kept::exports::Store& kept, std::string_view store,
                                           std::string_view resource_type, std::string_view locale,
                                           const std::vector<std::string>& headers,
                                           const std::vector<std::vector<std::string>>& rows,
                                           const std::vector<core::graphql::MarketRow>& markets) {
    const auto id_col = column_of(headers, "Identification"), field_col = column_of(headers, "Field"),
               market_col = column_of(headers, "Market"), content_col = column_of(headers, "Translated content");
    if (!id_col || !field_col || !content_col) return std::nullopt;
    const std::string market = file_market(headers, rows);
    std::optional<ExportBase> best;
    std::size_t best_agreed = 0;
    // Newest first: a later one must agree with more rows to win.
    for (const auto& record : kept.list(store)) {
        if (record.kind != kept::exports::Kind::Translations || record.resource_type != resource_type ||
            record.locale != locale || record.market != market)
            continue;
        auto text = kept.read(store, record.id);
        auto csv = text ? csv_rows(*text) : std::unexpected(std::move(text.error()));
        if (!csv) {
            log::warn(kTarget, "kept export unreadable", {log::field("id", record.id), log::display("error", csv.error())});
            continue;
        }
        ExportBase base = export_values(*csv, markets);
        std::size_t agreed = 0;
        for (const auto& row : rows) {
            const auto market_id = market_of(cell(row, market_col), markets);
            if (!market_id) continue;
            auto at = base.values.find(export_key(identification(row, id_col), cell(row, field_col), *market_id));
            if (at != base.values.end() && same_text(at->second, cell(row, content_col))) ++agreed;
        }
        if (agreed > best_agreed) {
            best_agreed = agreed;
            best = std::move(base);
        }
    }
    return best;
}

}  // namespace quillnest::translations::export_base
