// The records of a CSV as the export's writer writes it, read straight from
// its text: one record's cells at a time (views into the text, those with
// doubled quotes kept in an arena), or the records of a text that comes a
// piece at a time, each handed whole once its end has come.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillnest::kept::csv_records {

using Arena = std::deque<std::string>;

// The record that starts at `at`: its cells appended to `cells`, and where
// the next record starts; none when a quote is left open. LF, CR LF or CR
// ends a record.
std::optional<std::size_t> read_record(std::string_view text, std::size_t at, std::vector<std::string_view>& cells,
                                       Arena& arena);

// Cuts a text fed in pieces into records (without their line ends; a line
// break inside quotes stays in its record). Only a record cut between two
// pieces is copied.
class Splitter {
public:
    using Take = std::function<void(std::string_view record)>;
    void feed(std::string_view piece, const Take& take);
    // The last record, when the text does not end with a line break.
    void finish(const Take& take);

private:
    std::string carry_;
    bool open_ = false;    // a record has begun and not ended
    bool quoted_ = false;  // inside quotes at the end of what was fed
};

}  // namespace quillnest::kept::csv_records
