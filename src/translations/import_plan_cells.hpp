// What a spreadsheet does to a translations file's cells, as the import
// plan tells it from an edit: texts equal but for line ends and spaces,
// the error values spreadsheets write for a formula they could not compute,
// a number rewritten or a text beginning with "=" computed, and whether a
// number put in another local form is the spreadsheet's (another cell of
// the file shows the same change) or the translator's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillnest::translations::import_plan_cells {

// Equal once trimmed, with CR LF and a lone CR read as LF: a spreadsheet's
// re-save writes line breaks inside a cell as LF.
bool same_text(std::string_view a, std::string_view b);

// A spreadsheet's error value, in the languages and versions merchants use
// (#NAME?, #WERT!, Err:508, ...).
bool is_error_value(std::string_view cell);

// The stored text as a spreadsheet leaves it after opening the file with
// its default options: a number reformatted (any local form), or a text
// that begins with "=" computed as a formula.
bool spreadsheet_made(std::string_view stored, std::string_view cell);

// Which of those it did, as the plan names a row it keeps: a number put in
// another form, "true" or "false" put in capitals, or a formula computed.
enum class Made { nothing, number, word_case, formula };
Made made_of(std::string_view stored, std::string_view cell);

// Whether that rewrite puts the number into another local form (a decimal
// separator swapped, a grouping put in or changed): a translator's edit
// unless another cell of the file shows the same change.
bool changes_local_form(std::string_view stored, std::string_view cell);

// The local form changes a file's cells show, each by the cells it was
// seen in. Cells are numbered by the caller (a row's translation and its
// source apart).
class LocalForms {
public:
    void note(std::string_view stored, std::string_view cell, std::uint64_t at);
    // Whether the rewrite from `stored` to the cell `at` holds is the
    // spreadsheet's: it changes no local form, or each change it makes is
    // shown by another cell too.
    bool spreadsheet_wrote(std::string_view stored, std::string_view cell, std::uint64_t at) const;

private:
    // The first two cells each change was seen in: enough to tell another.
    std::unordered_map<std::string, std::array<std::optional<std::uint64_t>, 2>> seen_;
};

}  // namespace quillnest::translations::import_plan_cells
