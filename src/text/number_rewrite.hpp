// What a spreadsheet does to a cell that reads as a number when it opens a
// CSV with its default options and saves it again, in the language it runs
// in: leading zeros and trailing fractional zeros go ("00123" -> 123,
// "1.10" -> 1.1, "8.0" -> 8), exponent forms are written out or reshaped
// ("1E5" -> 100000 or 1.00E+05), more than 15 significant digits are
// rounded to 15 ("1234567890123456789" -> 1.23456789012346E+018), a
// decimal comma takes the place of the dot or the other way round ("12,50"
// -> 12,5, "1,500" -> 1,5 where the comma is the decimal separator) and
// digit grouping goes or changes ("1,500" -> 1500, "1 500" -> 1500,
// "1'500" -> 1500); in English "true" and "false" become TRUE and FALSE.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillnest::text::number_rewrite {

// True when `cell` is not `stored` byte for byte, `stored` reads as a
// decimal number in some spreadsheet language (optional sign, digits with
// an optional decimal dot or comma, optional exponent; the integer digits
// may be grouped in threes with ",", ".", a space, U+00A0, U+202F, "'" or
// U+2019), `cell`
// is written as a spreadsheet writes numbers back (see reads_as_number),
// and `cell` is that number: exactly, rounded to the 15 significant digits
// a spreadsheet keeps, or rounded to the digits its scientific display
// shows ("1.23457E+12"), or the largest number it holds where `stored` is
// past it ("34586844e5372219" -> 1.79769313486232E+308); or `cell` is TRUE
// or FALSE and `stored` that word in any case. A real edit ("8" for "8.5", "124" for "00123",
// "09" for "08", a typed "08" for "8", "1,5" for "1,75") is false.
bool is_spreadsheet_rewrite(std::string_view stored, std::string_view cell);

// Which of those rewrites it is: a number put in another form, or a truth
// word put in capitals; `none` where is_spreadsheet_rewrite is false.
enum class Rewrite { none, number, word_case };
Rewrite rewrite_of(std::string_view stored, std::string_view cell);

// How a rewrite puts the number into another local form, as a translator
// types one: for each way of reading it, the decimal separator it swaps in
// ("decimal ,") or the grouping it puts in or changes ("grouping  " for a
// space). Empty when `cell` is no rewrite of `stored`, and when one reading
// keeps every separator or only drops the grouping ("1.50" -> "1.5", "007"
// -> "7", "1'500" -> "1500"), as spreadsheets write numbers back.
std::vector<std::string> local_form_changes(std::string_view stored, std::string_view cell);

// True when `cell` is a number as a spreadsheet writes one back: an
// optional minus, digits without leading zeros (grouped in threes or not),
// a decimal dot or comma with digits that do not end in 0, or the
// scientific display ("1.00E+05", "1,23456789012346E+018").
bool reads_as_number(std::string_view cell);

}  // namespace quillnest::text::number_rewrite
