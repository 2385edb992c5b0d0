// The store's current collections applied to the rows of a collections
// file: which collection a row without an id is, whether the merchant or the
// store changed an existing collection's row since the export, which cells
// of it are sent (those the merchant changed), and the edits that cannot be
// applied, said instead of dropped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "download/live_collections.hpp"
#include "import/base_export.hpp"
#include "import/cells.hpp"
#include "import/metafield_coerce.hpp"
#include "import/rows.hpp"
#include "kept/file_bases.hpp"

namespace quillnest::import {

using download::live_collections::LiveCollection;
using download::live_collections::LiveCollections;

class CollectionStore {
public:
    // `data_columns`: the positions of the file's data columns, in order.
    CollectionStore(const LiveCollections& live, std::span<const std::string> headers,
                    std::span<const std::size_t> data_columns);

    // The check was made for the file's own columns.
    bool fits() const { return fits_; }
    const LiveCollection* by_id(std::string_view id) const;
    const LiveCollection* by_handle(std::string_view handle) const;

private:
    bool fits_ = false;
    TextMap<const LiveCollection*> by_id_, by_handle_;
};

// How an existing collection's row stands against the store.
enum class RowStanding {
    Untouched,   // the row is as the export wrote it: nothing is sent
    Send,        // the row carries edits: the judged row holds them alone
    Same,        // the file's row equals the store's: nothing to send
    Refused,     // changed in the store and in the file: nothing is sent
};

class CollectionJudge {
public:
    CollectionJudge(const CollectionStore& store, std::span<const std::string> headers,
                    std::span<const std::size_t> data_columns, std::optional<std::size_t> hash, std::size_t id,
                    std::span<const std::uint64_t> row_numbers);

    // Finds, from the rows of the file and their collections, the columns
    // the export did not have (added to the file since): those that keep
    // the rows' HASH from matching. Call once before judging.
    void find_added_columns(const Rows& rows, std::size_t type_column);

    // Each row's kept base: a row that has one is judged cell by cell
    // against it, the columns matched by name; the others by HASH, or by
    // the store alone. `send_rewritten`: a cell a spreadsheet could have
    // rewritten is the merchant's edit.
    void use_bases(const kept::file_bases::Bases* bases, bool send_rewritten);
    // A row that creates a collection the store has already, with the row's own cells.
    bool landed(Row row, const LiveCollection& live) const;

    struct Judged {
        RowStanding standing = RowStanding::Same;
        // With Send: the row as collection_input reads it: the cells equal
        // to the store's emptied, the cells a spreadsheet rewrote restored,
        // the collection's id in the id cell. Valid until the next judge.
        Row row;
        std::string refusal;  // with Refused
        // A custom collection's products cell differs from the store's
        // members: the membership edit is not applied.
        bool members_edited = false;
    };
    Judged judge(Row row, std::size_t index, const LiveCollection& live);

    // The warnings of everything judged: store changes kept on untouched
    // rows, numbers a spreadsheet rewrote, emptied cells, kind changes,
    // handles kept without HASH.
    void finish(Findings& findings) const;
    // How many cells a spreadsheet may have rewritten, named in the warnings.
    std::uint64_t rewritten_cells() const;

    // The columns the export had, for the tests: the data columns less the added ones.
    std::vector<std::size_t> export_columns() const;

private:
    // The row by the kept export; none when it lacks the row.
    std::optional<Judged> judge_by_base(Row row, std::size_t index, const LiveCollection& live);
    // A row with no proven base: its cells that hold an older export's value
    // where the store has another keep the store's, named.
    void hold_old_values(Row row, std::size_t index, const LiveCollection& live);
    std::string_view restored(std::string_view file, std::string_view store, std::size_t pos, std::size_t index);
    // The cells of restored_ unlike the store's, as the row to send.
    Judged send(Row row, const LiveCollection& live, bool handle_told);
    std::vector<std::string_view>& exported(std::span<const std::string_view> cells,
                                            std::vector<std::string_view>& out) const;
    // The data column of the k-th exported column.
    std::size_t export_index(std::size_t k) const;
    std::string column_words(std::span<const std::size_t> data_indices) const;

    const CollectionStore& store_;
    std::span<const std::string> headers_;
    std::vector<std::size_t> data_;       // positions of the data columns
    std::vector<bool> added_;             // per data column: not in the export
    bool hash_unmatched_ = false;         // no choice of columns gives a HASH
    std::optional<std::size_t> hash_, kind_, products_, rules_, handle_;
    std::size_t id_;
    std::span<const std::uint64_t> row_numbers_;

    std::vector<std::string_view> restored_, store_cells_, sent_;  // per data column / per header
    const kept::file_bases::Bases* bases_ = nullptr;
    bool send_rewritten_ = false;
    std::vector<std::optional<std::string_view>> base_cells_;  // per header
    kept::csv_records::Arena base_arena_;
    std::vector<OldValue> old_values_;
    std::vector<std::string_view> file_export_, store_export_;  // per exported column
    std::size_t untouched_store_changed_ = 0;
    RewrittenCells rewritten_;
    struct Noted {
        std::size_t count = 0;
        std::string labels;
        void add(std::string label);
    };
    Noted emptied_, kinds_, handles_;
};

}  // namespace quillnest::import
