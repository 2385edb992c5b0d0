// A products file's rows as the export wrote them: which of the file's
// columns the export wrote (the columns its HASH cells cover), and the
// store's current rows of one product as the export would write them now,
// in those columns, through the export's own re-nesting, column plan and
// cell text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "download/column_plan.hpp"
#include "download/metaobject_cache.hpp"

namespace quillnest::import::export_rows {

// The data columns an export can have written: those the column plan knows,
// in header order, as header positions.
std::vector<std::size_t> known_columns(std::span<const std::string> headers);

// One of the store's rows: the cells of the known columns in their order,
// then its ORDER text (empty on the PRODUCT row).
struct StoreRow {
    bool variant = false;
    std::string id;  // the product's gid, or the variant's
    std::vector<std::string> cells;
};

// Makes the store's rows of a product from its export record (the JSON text
// the store check hands over).
class StoreRows {
public:
    StoreRows(std::span<const std::string> headers, std::span<const std::size_t> known,
              const download::metaobject_cache::MetaobjectLabelMap& labels);
    // with_variants: the file's group has variant rows (a single variant then
    // gets a row of its own). An unreadable record is an error text.
    std::expected<std::vector<StoreRow>, std::string> rows(std::string_view record, bool with_variants) const;

private:
    std::vector<download::column_plan::ColumnSpec> plan_;
    const download::metaobject_cache::MetaobjectLabelMap& labels_;
};

// Which of the known columns (by their index among them) the export wrote.
// A column added to the file (a name the export never writes is not known
// at all) is left out; decided once per file from sample rows whose cells,
// or whose store rows, give their HASH.
struct Sample {
    std::vector<std::string_view> file;  // the known columns' cells, then ORDER
    std::string_view hash;
    const StoreRow* store = nullptr;
};
// The first of: every known column, every one but one, every one but two,
// that one sample row confirms; none when none does.
std::optional<std::vector<std::size_t>> export_columns(std::size_t known, std::span<const Sample> samples);

}  // namespace quillnest::import::export_rows
