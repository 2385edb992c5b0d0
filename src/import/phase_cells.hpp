// The store's cells of what each line of an import phase writes, as the
// export would write them. A phase kept for later carries them as they were
// when it was planned; before it starts, the store is read again and the
// cells taken anew, so that a line whose cells the store changed since is
// held back instead of writing the plan's values over the store's.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/live_products.hpp"
#include "core/call.hpp"
#include "download/live_collections.hpp"
#include "json/record.hpp"

namespace quillnest::import::phase_cells {

struct StoreCell {
    std::string owner;   // the product, variant or collection the cell is of
    std::string column;  // the file's column
    // None: the store's data lacks the owner (not read, or no longer there).
    std::optional<std::string> value;
};

struct LineCells {
    std::string target;  // the product or collection the line writes to
    std::string label;   // its handle as the store has it, else its id
    bool variants = false;  // its variants are read with it
    std::vector<StoreCell> cells;
    // Why the line's writes cannot be told; such a line is never started unchecked.
    std::optional<std::string> unknown;
};

struct PhaseCells {
    std::vector<LineCells> lines;  // one per line of the phase, in order
    // Products the data named without their state in these columns: read
    // them with the columns and ask again.
    std::vector<catalogue::live_products::LiveProductRequest> unread;
};

// A products phase (metafield sets, product deletes, variant deletes) over
// the store's products as the store check read them with `columns`.
PhaseCells product_phase_cells(std::string_view jsonl, std::span<const std::string> columns,
                               std::span<const catalogue::live_products::LiveProduct> products);

// A collections phase (updates, deletes) over the store's collections.
PhaseCells collection_phase_cells(std::string_view jsonl, const download::live_collections::LiveCollections& live);

// phase_store_cells {kind ("products" or "collections"), jsonl, columns (the
// products' columns), products, collections}: no store is asked.
core::call::Answer phase_store_cells_call(core::call::Call& c);

}  // namespace quillnest::import::phase_cells

namespace quillnest::json {

#define QN_RECORD(T, ...)                                       \
    template <>                                                 \
    struct Record<import::phase_cells::T> {                     \
        using R = import::phase_cells::T;                       \
        static constexpr std::string_view name = #T;            \
        static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    };

QN_RECORD(StoreCell, field("owner", &R::owner), field("column", &R::column), field("value", &R::value))
QN_RECORD(LineCells, field("target", &R::target), field("label", &R::label), field("variants", &R::variants),
          field("cells", &R::cells), field_omit("unknown", &R::unknown))
QN_RECORD(PhaseCells, field("lines", &R::lines), field("unread", &R::unread))

#undef QN_RECORD

}  // namespace quillnest::json
