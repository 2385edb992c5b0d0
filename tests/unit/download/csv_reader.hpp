// Reads the typed-row CSV dialect back for checks: fields split at ",",
// quoted fields with doubled quotes, records ending in LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillnest::test {

// One pass with a quoted flag: inside quotes, commas and LF are field text. The record a,"b""c"
// gives the fields a and b"c. Empty text gives no rows, and a lone LF gives one row with one empty
// field.
inline std::vector<std::vector<std::string>> read_csv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Must come before the closing-quote test, or a doubled quote would end the field and
            // be lost.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field.push_back(c);
            }
            continue;
        }
        any = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            any = false;
        } else {
            field.push_back(c);
        }
    }
    // Keeps a last record that has no LF; after an LF the flag is false, so no empty row is added.
    if (any) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace quillnest::test
