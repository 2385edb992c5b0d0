// The base of each row of a products or collections file: which kept row is
// its own export's, and why, by row_base's rule, over every kept export of
// the file's kind of the current store and, for rows none of those has,
// of every other store's. The row keys say which exports hold each row and
// by which HASH; a row the file holds exactly as a kept export wrote it is
// settled by its fingerprint alone, and only the other rows are read, from
// as few of the exports that can be their base as hold them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kept/exports.hpp"
#include "kept/csv_records.hpp"
#include "kept/named_rows.hpp"
#include "kept/row_base.hpp"

namespace quillnest::kept::file_bases {

// The file, a row at a time.
class FileRows {
public:
    virtual ~FileRows() = default;
    virtual std::size_t size() const = 0;
    // Row i's cells (fewer than the header where the row is short); they
    // hold until the next call.
    virtual std::span<const std::string_view> row(std::size_t i) = 0;
};

struct Rules {
    // The file's cell at a column holds the kept text, a spreadsheet's
    // rewrite of it undone.
    row_base::Same same;
    // The export's row fingerprint (its HASH) of the items; asked from one thread.
    std::function<std::string(std::span<const std::string_view> items)> fingerprint;
};

// A kept export rows of the file are based on.
struct Source {
    exports::Record record;
    bool other_store = false;  // of another store than the one imported into
    std::uint64_t rows = 0;    // the file's rows based on it
};

struct RowBase {
    row_base::Why why = row_base::Why::NotKept;
    std::int32_t source = -1;  // into sources(); -1: no proven base
    bool as_exported = false;  // the file holds the base row cell for cell
    bool other_store = false;  // its id is kept only in another store's exports
    bool proven() const { return source >= 0; }
};

class Bases {
public:
    // `headers`: the file's; its TYPE, id and HASH columns are found by name.
    static Bases find(const exports::Store& store, std::string_view current_store, exports::Kind kind,
                      std::span<const std::string> headers, FileRows& rows, const Rules& rules);
    // A file compared with nothing kept.
    static Bases none(std::size_t rows);

    std::size_t size() const { return size_; }
    // A row past those looked up (a file compared with nothing) has no base.
    const RowBase& of(std::size_t row) const { return row < rows_.size() ? rows_[row].base : kNoBase; }
    std::span<const Source> sources() const { return sources_; }
    // The file's rows of its kind with no proven base: compared with the store alone.
    std::uint64_t store_only() const { return store_only_; }
    // Some row is based on an export of another store.
    bool other_store() const;

    // A based row's cell at each of the file's columns: its base row's, or,
    // where that export lacks the column, the kept value of another export
    // that the file's cell holds; none where there is neither. `file`: the
    // row's own cells. Views hold while the Bases and the arena do.
    void base_cells(std::size_t row, std::span<const std::string_view> file,
                    std::vector<std::optional<std::string_view>>& out, csv_records::Arena& arena) const;

    // A row with no proven base: the file's columns whose cell holds a kept
    // row's value where the store's differs (an old value, not an edit).
    std::vector<std::size_t> old_values(std::size_t row, std::span<const std::string_view> file,
                                        const std::function<bool(std::size_t column)>& differs_from_store,
                                        csv_records::Arena& arena) const;

    // What the lookup keeps: the exports it asked, the kept rows it read
    // (a record of a picked export each), and per file row those of its id.
    struct Export {
        exports::Record record;
        bool other_store = false;
        std::vector<std::optional<std::size_t>> column;  // per file column: the export's column of that name
        std::optional<std::size_t> id_column;
    };
    struct Kept {
        std::uint32_t exported = 0;  // into exports_
        std::uint32_t picked = 0;    // into picked_
        std::uint32_t at = 0;        // its record in that pick
        std::uint64_t hash = 0;      // its HASH, when its export wrote one
        bool hashed = false;
    };
    struct Row {
        RowBase base;
        std::uint32_t kept_begin = 0, kept_count = 0;  // into kept_: the kept rows of its id that were read
        std::int32_t base_kept = -1;                   // into kept_: its base row, when read
        std::uint32_t exported = 0;                    // into exports_: an export of its base row's header
    };

private:
    friend class Finder;
    // A kept row's cells at the file's columns.
    void cells_of(const Kept& k, std::vector<std::optional<std::string_view>>& out, csv_records::Arena& arena) const;
    static constexpr RowBase kNoBase{};
    std::vector<Row> rows_;
    std::size_t size_ = 0;
    std::vector<Source> sources_;
    std::uint64_t store_only_ = 0;
    std::span<const std::string> headers_;
    Rules rules_;
    std::deque<Export> exports_;
    std::vector<Kept> kept_;
    std::deque<named_rows::Picked> picked_;
};

}  // namespace quillnest::kept::file_bases
