// Small helpers shared by the import planners: a CSV row as views of its
// cells, the meta columns, trimming and case mapping with an ASCII fast
// path, and the pieces of compact JSON the JSONL lines are written with.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "text/number_rewrite.hpp"

namespace quillnest::import {

// One data row; a position at or beyond its end is a missing cell.
using Row = std::span<const std::string_view>;

inline std::string_view cell(Row row, std::size_t pos) { return pos < row.size() ? row[pos] : std::string_view{}; }

// id, TYPE, HASH, ORDER and COMMAND: never data columns of a plan.
bool is_meta_column(std::string_view header);
// The position of the first header named `name`.
std::optional<std::size_t> find_header(std::span<const std::string> headers, std::string_view name);

std::string_view trimmed(std::string_view s);
std::string upper(std::string_view s);  // full Unicode upper case
std::string lower(std::string_view s);  // full Unicode lower case
std::string ascii_lower(std::string_view s);
// ASCII letters only: enum names are ASCII, so "actıve" must not become ACTIVE.
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// Unsigned decimal: one optional leading "+", then digits; nothing else.
bool read_unsigned(std::string_view s, std::uint64_t& out);

// The trimmed non-empty cell of each field a layout's columns name, indexed
// by the field's enum value (0 to N-1); where two columns name one field,
// the later filled one wins.
template <std::size_t N, class Columns>
std::array<std::optional<std::string_view>, N> field_cells(const Columns& columns, Row row) {
    std::array<std::optional<std::string_view>, N> out;
    for (const auto& c : columns) {
        const std::string_view t = trimmed(cell(row, c.pos));
        if (!t.empty()) out[static_cast<std::size_t>(c.field)] = t;
    }
    return out;
}

// One guard warning for each header name that stands more than once, in
// header order; a file with any is planned into nothing. Blank headers name
// no column and are left alone.
std::vector<std::string> repeated_headers(std::span<const std::string> headers);

// "row 5" or "rows 5, 9, 12, \u2026": data rows by 0-based index, named as the
// merchant's spreadsheet numbers them. `numbers` holds each row's number as
// the page read it (its reader drops blank lines, which a spreadsheet still
// counts); without them the header row is row 1 and no line was dropped.
std::string sheet_rows(std::span<const std::uint64_t> numbers, std::span<const std::size_t> indices);

// The quoted form of messages.
std::string q(std::string_view s);

// Cells a spreadsheet may have rewritten: the rows of each column, by what
// the spreadsheet did to them.
using RewrittenCells = std::map<std::pair<text::number_rewrite::Rewrite, std::size_t>, std::vector<std::size_t>>;
struct RewrittenCell {
    std::size_t column, row;  // header position, data row index
    text::number_rewrite::Rewrite kind;
};

// The one warning for the cells a spreadsheet may have rewritten: for each
// thing it did, each column with its rows; whether they kept the store's
// value (or the export's) or were sent as the file has them (`sent`), and
// how to open the file so that it does not happen.
std::string number_rewrite_warning(std::span<const std::string> headers, const RewrittenCells& cells,
                                   std::span<const std::uint64_t> row_numbers, bool sent = false);

// A cell of a row with no proven base that holds an older export's value
// where the store has another: held back, and named with both values.
struct OldValue {
    std::size_t column, row;  // header position, data row index
    std::string file, store;
};
std::string old_values_warning(std::span<const OldValue> values, std::span<const std::string> headers,
                               std::span<const std::uint64_t> row_numbers);

// How much of a cell a message quotes: a rules cell of 200 KB must not
// become a message of 200 KB.
inline constexpr std::size_t kExcerptChars = 200;
// The first kExcerptChars characters (code points) of s, then "\u2026" when
// more followed.
std::string excerpt(std::string_view s);

// Compact JSON pieces: `"key":`, a string, a separator when not first.
inline void put_key(std::string& out, std::string_view key) {
    json::write_string(out, key);
    out.push_back(':');
}
inline void put_str(std::string& out, std::string_view s) { json::write_string(out, s); }
// ["a","b"]: the texts as a JSON array.
template <class Texts>
void put_strs(std::string& out, const Texts& items) {
    out.push_back('[');
    bool first = true;
    for (const auto& s : items) {
        if (!first) out.push_back(',');
        first = false;
        put_str(out, s);
    }
    out.push_back(']');
}
inline void put_sep(std::string& out, bool& first) {
    if (!first) out.push_back(',');
    first = false;
}
void put_uint(std::string& out, std::uint64_t n);
// `,"key":n` and `,"key":["a",...]`: the members after a plan's first.
void put_count(std::string& out, std::string_view key, std::uint64_t n);
void put_list(std::string& out, std::string_view key, const std::vector<std::string>& items);

}  // namespace quillnest::import

namespace quillnest::import {

// The JSON string escapes of s, without the quotes around it.
void append_escaped(std::string& out, std::string_view s);

// One phase of a plan as it is written: its JSONL lines, escaped as the
// body of the plan's "jsonl" string while they are added, so the lines are
// held once.
class PhaseText {
public:
    explicit PhaseText(std::string& out) : out_(out), start_(out.size()) { out_.append("{\"jsonl\":\""); }
    void add_line(std::string_view line) {
        append_escaped(out_, line);
        out_.append("\\n");
    }
    // Completes the phase with its mutation and count, or writes null in
    // its place when the count is 0.
    void finish(std::string_view mutation, std::uint64_t count);

private:
    std::string& out_;
    std::size_t start_;
};

}  // namespace quillnest::import
