// The store's current state applied to one product group of a file: which
// product the group addresses when the store lacks its id, the variants the
// store has beside the file's rows, a handle the store renamed, a number a
// spreadsheet rewrote, and row by row what the merchant edited against what
// the store changed since the export (its HASH the base), so that only the
// merchant's edits are sent, an untouched row sends none of its own values
// and an edited row the store also changed holds its product back.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/live_products.hpp"
#include "download/metaobject_cache.hpp"
#include "download/row_fingerprint.hpp"
#include "import/base_export.hpp"
#include "kept/file_bases.hpp"
#include "import/cells.hpp"
#include "import/export_rows.hpp"
#include "import/product_set_input.hpp"

namespace quillnest::import::store_state {

using catalogue::live_products::LiveProduct;
using catalogue::live_products::LiveVariant;

// The file's columns, worked out once per plan.
struct Columns {
    const ProductLayout& layout;
    std::span<const std::string> headers;
    std::size_t id = 0, order = 0, command = 0;
    std::optional<std::size_t> hash, variants_count, handle;
    // The data columns the column plan knows, and which of them (indices
    // into known) the export wrote; none when the HASH cells tie to no
    // choice of them, and then no row is told untouched.
    std::vector<std::size_t> known;
    std::optional<std::vector<std::size_t>> exported;
    // Each row's kept base, when looked up (by row index).
    const kept::file_bases::Bases* bases = nullptr;
    // Cells a spreadsheet could have rewritten are the merchant's edits.
    bool send_rewritten = false;

    bool based(std::size_t row) const { return bases && row < bases->size() && bases->of(row).proven(); }
    bool other_store(std::size_t row) const {
        return based(row) && bases->sources()[static_cast<std::size_t>(bases->of(row).source)].other_store;
    }
};

// One product group: its PRODUCT row and its variant rows, DELETE rows too,
// with their indices; kept are the rows not marked DELETE.
struct Group {
    Row product;
    std::size_t product_index = 0;
    std::span<const Row> variants;
    std::span<const std::size_t> variant_index;
    std::span<const Row> kept;
    std::span<const std::size_t> kept_index;
};

// Whether a row is as the export wrote it. Without the store's state only
// its own cells can tell.
class Fingerprints {
public:
    explicit Fingerprints(const Columns& columns) : c_(columns) {}
    // The row's export cells and ORDER, the fingerprint's items.
    void items(Row row, std::vector<std::string_view>& out) const;
    // The cells give the HASH, and no column the export did not write is filled.
    bool untouched(Row row);

private:
    const Columns& c_;
    std::vector<std::string_view> items_;
    download::row_fingerprint::Hasher hasher_;
};

// What the store's state makes of a group that updates an existing product.
struct Sending {
    std::optional<std::string> refusal;  // the whole message
    // The rows as they are to be read: cells not to send blanked, cells the
    // store vouches for in the store's text, ORDER as the store has it.
    Row product;
    std::vector<Row> kept;
    // Per kept row: the store's options to send in place of its option
    // cells (none: its own), and its store codes.
    std::vector<std::optional<OptionPairs>> options;
    std::vector<StoreCodes> codes;
    // Text cells a spreadsheet may have rewritten: kept as the store or the
    // export has them, unless sent.
    std::vector<RewrittenCell> rewrites;
    // Cells of rows with no proven base that hold a kept export's value
    // where the store's differs: old values, held back.
    std::vector<OldValue> old_values;
    // Some cell of the group changes the product on the store.
    bool writes = false;
    // Rows the merchant did not edit (or cells of edited rows) that the store changed since the export.
    bool kept_store_values = false;
    // Rows told from the export, which hold only the merchant's edits: the
    // PRODUCT row, and each kept row.
    bool product_told = false;
    std::vector<char> kept_told;
    // The store's PRODUCT row, while the group is planned.
    const export_rows::StoreRow* store_product = nullptr;
};

class StoreState {
public:
    // records: beside the products, each one's exportRecord as a JSON
    // string literal where the product does not hold it.
    StoreState(const Columns& columns, std::span<const LiveProduct> products, std::span<const std::string_view> records,
               std::span<const download::metaobject_cache::MetaobjectLabelRow> labels,
               std::span<const std::uint64_t> row_numbers);

    const LiveProduct* product(std::string_view gid) const;
    struct VariantRef {
        const LiveProduct* product;
        const LiveVariant* variant;
    };
    const VariantRef* variant(std::string_view vid) const;

    // The store's rows of a product as the export would write them now, for
    // a group with or without variant rows; none without its record.
    const std::vector<export_rows::StoreRow>* rows(const LiveProduct& p, bool with_variants);

    // Every row of the group as the export wrote it (a rewrite the store
    // confirms read as the store's text), none marked DELETE.
    bool untouched(const Group& g, std::string_view gid);

    // The variants of an existing product the store has (live; none when
    // the store was not read) against the group's rows and the file's count;
    // the reason without "product X: " and "; product skipped".
    // found_by_handle: the product is the store's product of the group's
    // handle. rows_marked_delete_elsewhere: the file has DELETE rows that no
    // group reads.
    std::optional<std::string> variant_refusal(const Group& g, const LiveProduct* live, bool found_by_handle,
                                               bool rows_marked_delete_elsewhere);

    // A group without the product's id whose every row the store has, the
    // product of its handle holding the rows' own cells: created already.
    bool landed(const Group& g, const LiveProduct& live);

    // The group's rows as they are to be sent to the product, or why it is
    // held back. own_id: the product is the one the group's id names, the
    // export's base. label: the product's name in messages.
    Sending sending(const Group& g, const LiveProduct& live, bool own_id, std::string_view label);

    // Whether the PRODUCT row's cell at pos (a price) is the lowest the
    // store has now, as the export writes it.
    bool lowest_price_is(const Sending& s, std::size_t pos, std::string_view cell_text) const;

private:
    struct RowVerdict;
    RowVerdict verdict(Row row, std::size_t index, const export_rows::StoreRow* store);
    std::optional<RowVerdict> base_verdict(Row row, std::size_t index, const export_rows::StoreRow* store);
    const export_rows::StoreRow* store_row(const std::vector<export_rows::StoreRow>* rows, Row row,
                                           bool variant) const;
    // Every filled cell of the row holds the store row's value.
    bool holds(Row row, const export_rows::StoreRow& store) const;
    // The store's variant a new variant row of the group turned out to be
    // (it landed on the store since); none for other rows.
    const LiveVariant* landed_variant(std::size_t row) const;
    // The store row's cell at a header position, when it has that column.
    const std::string* stored_cell(const export_rows::StoreRow* store, std::size_t pos) const;
    // Blanks in `sent` the old values of a row with no proven base, noting them.
    void hold_old_values(Row row, std::size_t index, const export_rows::StoreRow* store,
                         std::vector<std::string_view>& sent, Sending& s);
    // Whether a row sent as the file has it changes something the store has.
    bool differs_from_store(Row sent, const std::vector<char>& own, const export_rows::StoreRow* store) const;
    std::string sheet_rows(std::span<const std::size_t> indices) const;
    Row copy_of(Row row);

    const Columns& c_;
    std::span<const LiveProduct> all_;
    std::span<const std::string_view> records_;
    std::unordered_map<std::string_view, const LiveProduct*> products_;
    std::unordered_map<std::string_view, VariantRef> variants_;
    download::metaobject_cache::MetaobjectLabelMap labels_;
    export_rows::StoreRows store_rows_;
    std::span<const std::uint64_t> row_numbers_;
    Fingerprints fingerprints_;
    // The store rows of the product last asked, and errors of records that did not read.
    const LiveProduct* rows_of_ = nullptr;
    bool rows_with_variants_ = false;
    std::optional<std::vector<export_rows::StoreRow>> rows_;
    std::string rows_error_;
    // Header positions a PRODUCT row, or a variant row, writes (ORDER among a variant's).
    std::vector<char> own_product_, own_variant_;
    // Header positions of the texts a spreadsheet may take for numbers:
    // title, SKU, barcode, option values.
    std::vector<char> text_like_;
    // Per header position, its index in the known columns (npos: none).
    std::vector<std::size_t> known_at_;
    bool option_columns_ = false;
    // The new variant rows (by row index) of the group last checked that the store has since.
    std::vector<std::pair<std::size_t, const LiveVariant*>> landed_;
    std::deque<std::vector<std::string_view>> copies_;
    std::deque<std::string> texts_;
    std::vector<std::string_view> items_, store_items_;
    std::vector<std::optional<std::string_view>> base_cells_;
    Arena base_arena_;
    download::row_fingerprint::Hasher hasher_;
};

}  // namespace quillnest::import::store_state
