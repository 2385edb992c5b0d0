// A kept export read back as the base of an import: its CSV text held once,
// its header, and each of its rows found by its id (a product's, a
// variant's or a collection's gid), read from the text when asked for. The
// cell helpers beside it tell an edit from the store's own spelling of the
// same value, and word a conflict with its three values.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/cells.hpp"
#include "import/rows.hpp"
#include "kept/csv_records.hpp"

namespace quillnest::import::base_export {

class BaseExport {
public:
    // The typed-row CSV an export wrote; an error text when it is not one
    // (no header with TYPE and id, a quote left open).
    static std::expected<BaseExport, std::string> read(std::string text);

    std::span<const std::string> headers() const { return headers_; }
    std::optional<std::size_t> column(std::string_view name) const;
    std::size_t size() const { return index_.size(); }
    bool knows(std::string_view id) const { return find(id) != nullptr; }
    // The cells of the row of that id (escaped ones in the arena); false
    // when the export has no such row.
    bool row(std::string_view id, std::vector<std::string_view>& cells, Arena& arena) const;

private:
    struct Entry {
        std::uint64_t id_at;
        std::uint32_t id_size;
        std::uint64_t row_at;
    };
    const Entry* find(std::string_view id) const;
    std::string_view id_of(const Entry& e) const { return std::string_view(*text_).substr(e.id_at, e.id_size); }

    std::unique_ptr<const std::string> text_;
    std::vector<std::string> headers_;
    std::vector<Entry> index_;  // sorted by id
};

// One record of a CSV text as the export's writer writes it.
using kept::csv_records::read_record;

// Whether the file's cell holds the store's value as the platform stores
// what the merchant wrote: trimmed, a number a spreadsheet rewrote, tags as
// a set, an enum (status, sort order, kind) in any case, a rule set however
// it is spaced.
bool same_as_stored(std::string_view column, std::string_view file, std::string_view stored);

// A column whose change in the store never holds an edit back: places,
// counts, stock and dates, which the store moves on its own.
bool never_refuses(std::string_view column);

// "price: exported 19.99, now 17.77 in the store, 18.50 in your file".
std::string conflict(std::string_view column, std::string_view exported, std::string_view stored,
                     std::string_view file);

// The one line a plan shows before Apply: which export the file was
// compared with, or that none was, with how many products (noun) have
// cells that will be written.
std::string notice(std::string_view base_name, bool based, std::uint64_t written, std::string_view noun);

}  // namespace quillnest::import::base_export
