// The ids and HASH cells of a products or collections CSV, read as the CSV
// streams by: the header's `id` and `HASH` columns (those after TYPE, and
// ORDER in a products export) name them; every later record gives one RowKey.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kept/exports.hpp"

namespace quillnest::kept::row_keys {

using exports::Kind;
using exports::Record;
using exports::RowKey;
using exports::Store;
using exports::Writer;

class Scanner {
public:
    void feed(std::string_view bytes);
    // Ends the last record when the text does not end in a line break.
    std::vector<RowKey> finish();

private:
    bool kept() const { return in_header_ || column_ == id_column_ || column_ == hash_column_; }
    void end_field();
    void end_record();
    std::vector<std::string> header_;
    std::vector<RowKey> keys_;
    std::string field_;
    RowKey current_;
    std::size_t column_ = 0;
    std::size_t id_column_ = static_cast<std::size_t>(-1);
    std::size_t hash_column_ = static_cast<std::size_t>(-1);
    bool in_header_ = true;
    bool quoted_ = false;
    bool quote_seen_ = false;  // a quote inside a quoted field: closes it or escapes the next one
    bool record_open_ = false;
};

// The whole text at once.
std::vector<RowKey> scan(std::string_view csv);

// Keys as lines "<id>\t<HASH>\n" (exports::Writer::append_keys), and back;
// none when a line is not of that form.
void append_lines(std::string& out, const std::vector<RowKey>& keys);
std::optional<std::vector<RowKey>> parse_lines(std::string_view lines);

}  // namespace quillnest::kept::row_keys
