// Which kept export each row of a translations file is based on. The
// candidates are the store's kept exports of the file's resource type and
// locale and of a market its rows name (or of none), and, for rows none of
// those has, every other kept store's alike; each is read once, as it
// streams, keeping only the rows the file names. A row's base is decided
// alone, by the kept rules of kept/row_base.hpp, among the kept rows of its
// resource, key and market that translate the same source text (its
// "Default content", a spreadsheet's rewrite undone): the translator does
// not edit that cell, and a translation made for another source is another
// translation. Their "Translated content" (where the admin's edits between
// two exports show) then decides; the other columns name the row or say
// nothing of its texts.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/rows.hpp"
#include "kept/exports.hpp"
#include "kept/row_base.hpp"
#include "translations/import_plan_file.hpp"

namespace quillnest::translations::export_base {

// The whole records of a CSV text handed in pieces, each once its end has
// come (LF, CR LF or CR; the last may have none).
class Records {
public:
    using Sink = std::function<void(std::span<const std::string_view> cells)>;
    explicit Records(Sink sink) : sink_(std::move(sink)) {}
    void add(std::string_view piece);
    // The rest; an error text when it ends inside a quoted cell.
    std::expected<void, std::string> finish();

private:
    // Hands the records of `text` out; where the next one starts.
    std::size_t hand_out(std::string_view text, bool last, bool& open);
    Sink sink_;
    std::string carry_;
    std::vector<std::string_view> cells_;
    import::Arena arena_;
};

// Where a file's base is looked for: the kept exports of one store.
struct Kept {
    const kept::exports::Store& store;
    std::string_view domain;
};

class RowBases {
public:
    RowBases() = default;
    // Every candidate export of the store, newest first, then other stores'
    // for the rows left; one that cannot be read whole is logged and counts
    // as not kept.
    static RowBases read(const Kept& kept, std::string_view resource_type, std::string_view locale,
                         const import_plan_file::FileRows& file, const import::Rows& rows,
                         const import_plan_file::Columns& columns);

    // The exports read: the store's newest first, then other stores'. Each
    // record's `store` is the store whose folder kept it.
    const std::vector<kept::exports::Record>& exports() const { return exports_; }
    // Whether exports()[e] is another store's than the file's.
    bool other_store(std::size_t e) const { return e >= own_exports_; }

    struct Base {
        kept::row_base::Choice choice;
        std::size_t exported_by = 0;   // into exports(), when proven
        std::string_view translation;  // what that export wrote, when proven
        std::string_view source;
    };
    // The base of the file's row (at() of the file), given its cells.
    Base base_of(std::size_t file_row, const import_plan_file::Cells& cells) const;
    // For a row with no proven base: whether its translation is a text a
    // kept export wrote while the store's differs (`store_differs`).
    bool old_translation(std::size_t file_row, const import_plan_file::Cells& cells, bool store_differs) const;

private:
    // A kept row's texts: the file's own cell, none (its export lacks the
    // column), or one of texts_.
    static constexpr std::uint32_t kSame = 0, kAbsent = 1;
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct Variant {
        std::uint32_t source, translation;
        std::uint32_t exported_by;  // the newest export that wrote these texts
        std::uint32_t next;         // the row's next variant
    };
    std::string_view text_of(std::uint32_t ref, std::string_view file) const;
    bool same_ref(std::uint32_t a, std::uint32_t b) const;
    // The row's distinct kept texts, newest first, as the rule takes them;
    // `same_source`: only those that translate the file's source text.
    void gather(std::size_t file_row, const import_plan_file::Cells& cells, bool same_source) const;

    std::vector<kept::exports::Record> exports_;
    std::size_t own_exports_ = 0;
    std::vector<std::uint32_t> first_;  // per file row
    std::vector<Variant> variants_;
    std::deque<std::string> texts_;
    // Scratch for the rule, reused row after row.
    mutable std::vector<std::uint32_t> gathered_;
    mutable std::vector<std::array<std::optional<std::string_view>, 2>> cells_;
    mutable std::vector<kept::row_base::KeptCells> kept_;
};

}  // namespace quillnest::translations::export_base
