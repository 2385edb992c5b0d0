// The translator's file as the import plan reads it: its columns, and each
// row that carries a translation indexed by its resource (in the order each
// resource first appears), its key and its market, so that the store's
// resources and the kept exports' rows each find theirs as they come. The
// cells stay in the rows they came in (the call's text) and are read again
// where a row is decided; the index holds a few numbers a row.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/graphql.hpp"
#include "import/rows.hpp"

namespace quillnest::translations::import_plan_file {

// Where each column the plan reads stands: the first header cell whose
// trimmed text is its name.
struct Columns {
    std::optional<std::size_t> id, field, content, market, source, locale, type;
};
Columns find_columns(const std::vector<std::string>& headers);

// The cells of one row as the plan compares them.
struct Cells {
    std::string_view id;       // trimmed, without the "'" that keeps a long number as text
    std::string_view field;    // trimmed
    std::string_view content;  // the translation, trimmed
    std::string_view sent;     // the translation as the cell holds it
    std::string_view market;   // trimmed: empty or "(all markets)" name none
    std::string_view source;   // "Default content", trimmed
};

// "(all markets)" and an empty cell name no market.
bool names_market(std::string_view cell);

// Reads rows' cells; a row's views hold until the next read.
class CellReader {
public:
    CellReader(const import::Rows& rows, const Columns& columns) : rows_(rows), columns_(columns) {}
    Cells read(std::size_t row);

private:
    const import::Rows& rows_;
    const Columns& columns_;
    std::vector<std::string_view> cells_;
    import::Arena arena_;
};

class FileRows {
public:
    // One row that carries a translation and whose market, if it names one,
    // is one market of the store.
    struct Row {
        std::uint32_t row;       // its index in the file
        std::uint32_t resource;  // its resource, numbered in first-seen order
        std::uint32_t field;     // its key (field_name)
        std::uint32_t market;    // 0: no market, else the file's market number (market_id)
    };

    // Rows without a translation are counted (skippedEmpty, skippedRows) and
    // left out, and so are rows naming a market the store has not or has
    // twice (one warning each name).
    FileRows(const Columns& columns, const import::Rows& rows, const std::vector<core::graphql::MarketRow>& markets);

    std::uint64_t skipped_empty() const { return skipped_empty_; }
    std::uint64_t skipped_rows() const { return skipped_rows_; }
    const std::vector<std::string>& market_warnings() const { return market_warnings_; }

    std::size_t size() const { return rows_.size(); }
    const Row& at(std::size_t i) const { return rows_[i]; }
    std::size_t resources() const { return resource_ids_.size(); }
    // The resource's Identification: the gid tail of a resource of the store.
    std::string_view resource_id(std::uint32_t resource) const { return resource_ids_[resource]; }
    std::optional<std::uint32_t> find_resource(std::string_view tail) const;
    // The resource's rows (indices into at()), in file order.
    std::span<const std::uint32_t> rows_of(std::uint32_t resource) const;
    std::string_view field_name(std::uint32_t field) const { return fields_[field]; }
    std::optional<std::uint32_t> find_field(std::string_view key) const;
    // The markets the rows name, numbered from 1 in file order.
    std::size_t markets() const { return market_ids_.size(); }
    const std::string& market_id(std::uint32_t market) const { return market_ids_[market - 1]; }
    const std::string& market_name(std::uint32_t market) const { return market_names_[market - 1]; }
    std::optional<std::uint32_t> find_market_name(std::string_view name) const;

private:
    std::uint32_t intern(std::deque<std::string>& texts, std::unordered_map<std::string_view, std::uint32_t>& index,
                         std::string_view text);

    std::vector<Row> rows_;
    std::deque<std::string> resource_ids_, fields_;
    std::unordered_map<std::string_view, std::uint32_t> resource_index_, field_index_;
    std::vector<std::uint32_t> by_resource_;    // row indices grouped by resource
    std::vector<std::uint32_t> resource_start_;  // each resource's first place in by_resource_, and the end
    std::vector<std::string> market_ids_, market_names_;
    std::uint64_t skipped_empty_ = 0, skipped_rows_ = 0;
    std::vector<std::string> market_warnings_;
};

}  // namespace quillnest::translations::import_plan_file
