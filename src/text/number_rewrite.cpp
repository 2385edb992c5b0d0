// Numbers compared as exact decimals (a digit string and a power of ten), so
// nothing is lost to binary floating point.
#include "text/number_rewrite.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillnest::text::number_rewrite {
namespace {

// negative, digits without leading or trailing zeros, value = digits * 10^exponent.
struct Decimal {
    bool negative = false;
    std::string digits;  // empty for zero
    std::int64_t exponent = 0;
    bool operator==(const Decimal&) const = default;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How one spreadsheet language writes a number: its decimal separator and
// the separator it groups the integer digits with (empty: none).
struct Convention {
    char decimal;
    std::string_view group;
};

// The separators spreadsheets group digits with: the English comma, the
// German dot, the space the French write (plain, no-break or narrow), and
// the apostrophe of Switzerland (typed, or the typographic U+2019).
constexpr std::string_view kGroups[] = {",", ".", " ", "\u00A0", "\u202F", "'", "\u2019"};

// Every way of reading a number: a dot or a comma for decimals, the digits
// grouped or not, never with the decimal separator itself.
constexpr std::size_t kConventionCount = 2 * std::size(kGroups);
constexpr auto kConventions = [] {
    std::array<Convention, kConventionCount> all{};
    std::size_t n = 0;
    for (char decimal : {'.', ','}) {
        all[n++] = {decimal, {}};
        for (std::string_view g : kGroups)
            if (!(g.size() == 1 && g[0] == decimal)) all[n++] = {decimal, g};
    }
    return all;
}();

// The digits of a run of ASCII digits starting at i; i moves past them.
std::size_t skip_digits(std::string_view s, std::size_t& i) {
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i - start;
}

// The integer digits from i, grouped in threes by `group` after a first
// group of one to three digits, or not grouped at all; i moves past them.
// False when a group separator stands where no group of three follows it,
// or the first group is too long. `grouped` tells which it was.
bool integer_digits(std::string_view s, std::size_t& i, std::string_view group, std::string& digits, bool& grouped) {
    const std::size_t start = i;
    const std::size_t first = skip_digits(s, i);
    digits.append(s.substr(start, first));
    grouped = false;
    if (group.empty() || first == 0 || !s.substr(i).starts_with(group)) return true;
    if (first > 3) return false;
    while (s.substr(i).starts_with(group)) {
        std::size_t at = i + group.size();
        const std::size_t run = skip_digits(s, at);
        if (run != 3) return false;
        digits.append(s.substr(i + group.size(), 3));
        i = at;
    }
    grouped = true;
    return true;
}

Decimal normalized(bool negative, const std::string& mantissa, std::int64_t exponent) {
    std::size_t first = mantissa.find_first_not_of('0');
    if (first == std::string::npos) return Decimal{};  // zero, whatever its sign
    std::size_t last = mantissa.find_last_not_of('0');
    return Decimal{negative, mantissa.substr(first, last - first + 1),
                   exponent + static_cast<std::int64_t>(mantissa.size() - 1 - last)};
}

// Which separators a text read under a convention holds.
struct Form {
    bool grouped = false;
    bool fraction = false;
};

// The store's text as a spreadsheet of that convention reads it: leading
// zeros, a plus sign, trailing zeros and any exponent form are fine.
std::optional<Decimal> read_stored(std::string_view s, const Convention& c, Form* form = nullptr) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string mantissa;
    bool grouped = false;
    if (!integer_digits(s, i, c.group, mantissa, grouped)) return std::nullopt;
    const std::size_t int_digits = mantissa.size();
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == c.decimal) {
        ++i;
        const std::size_t start = i;
        frac_digits = skip_digits(s, i);
        mantissa.append(s.substr(start, frac_digits));
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    std::int64_t exp = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) {
            if (exp < 100000) exp = exp * 10 + (s[i] - '0');
            ++i;
        }
        if (i == start) return std::nullopt;
        if (neg) exp = -exp;
    }
    if (i != s.size()) return std::nullopt;
    if (form) *form = {grouped, frac_digits > 0};
    return normalized(negative, mantissa, exp - static_cast<std::int64_t>(frac_digits));
}

// A number as a spreadsheet writes it back, with the significant digits a
// scientific display shows (0 for the plain form).
struct Written {
    Decimal value;
    std::size_t shown = 0;
};

// How a spreadsheet of that convention writes a number back: "-0.5", "123",
// "1,1", "1 500" (no leading zeros, no plus sign, no trailing fractional
// zeros or separator), or its scientific display, "1.00E+05",
// "1.23457E+12", "1,23456789012346E+018". None when the text is neither: a
// typed "08" or "8.0" is an edit.
std::optional<Written> read_written(std::string_view s, const Convention& c, Form* form = nullptr) {
    std::size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    const std::size_t int_start = i;
    std::string mantissa;
    bool grouped = false;
    if (!integer_digits(s, i, c.group, mantissa, grouped)) return std::nullopt;
    const std::size_t int_digits = mantissa.size();
    if (int_digits == 0) return std::nullopt;
    if (int_digits > 1 && s[int_start] == '0') return std::nullopt;
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == c.decimal) {
        ++i;
        const std::size_t start = i;
        frac_digits = skip_digits(s, i);
        if (frac_digits == 0) return std::nullopt;
        mantissa.append(s.substr(start, frac_digits));
    }
    if (i < s.size() && s[i] == 'E') {
        if (grouped || int_digits != 1 || s[int_start] == '0') return std::nullopt;
        ++i;
        if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return std::nullopt;
        const bool neg = s[i++] == '-';
        const std::size_t start = i;
        const std::size_t exp_digits = skip_digits(s, i);
        if (exp_digits < 2 || exp_digits > 3 || i != s.size()) return std::nullopt;
        std::int64_t exp = 0;
        for (char d : s.substr(start, exp_digits)) exp = exp * 10 + (d - '0');
        if (neg) exp = -exp;
        if (form) *form = {grouped, frac_digits > 0};
        return Written{normalized(negative, mantissa, exp - static_cast<std::int64_t>(frac_digits)), 1 + frac_digits};
    }
    if (i != s.size()) return std::nullopt;
    if (frac_digits > 0 && s.back() == '0') return std::nullopt;
    if (form) *form = {grouped, frac_digits > 0};
    return Written{normalized(negative, mantissa, -static_cast<std::int64_t>(frac_digits)), 0};
}

// Rounded half away from zero to `keep` significant digits, as spreadsheets do.
Decimal rounded(Decimal d, std::size_t keep) {
    if (d.digits.size() <= keep) return d;
    const bool up = d.digits[keep] >= '5';
    std::int64_t dropped = static_cast<std::int64_t>(d.digits.size() - keep);
    std::string kept = d.digits.substr(0, keep);
    if (up) {
        std::size_t j = kept.size();
        while (j > 0 && kept[j - 1] == '9') kept[--j] = '0';
        if (j == 0) kept.insert(kept.begin(), '1');
        else ++kept[j - 1];
    }
    std::size_t last = kept.find_last_not_of('0');
    dropped += static_cast<std::int64_t>(kept.size() - 1 - last);
    kept.resize(last + 1);
    return Decimal{d.negative, kept, d.exponent + dropped};
}

constexpr std::size_t kSpreadsheetDigits = 15;

bool same_number(const Decimal& stored, const Written& cell) {
    if (stored == cell.value || rounded(stored, kSpreadsheetDigits) == cell.value) return true;
    // A scientific display rounds to the digits that fit the column.
    return cell.shown > 0 && rounded(stored, cell.shown) == cell.value;
}

}  // namespace

namespace {

// A spreadsheet in English reads "true" and "false" in any case as truth
// values and writes them back in capitals.
bool is_truth_word(std::string_view stored, std::string_view cell) {
    if (stored.size() != cell.size()) return false;
    for (std::size_t i = 0; i < cell.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(stored[i])) != std::tolower(static_cast<unsigned char>(cell[i])))
            return false;
    return true;
}

// A spreadsheet holds no number past the largest double and shows one
// read past it as that largest ("1.79769313486232E+308"): a HASH of digits
// and one "e" often reads so. Its sign when `cell` is that display.
std::optional<bool> largest_shown(std::string_view cell) {
    const bool negative = cell.starts_with('-');
    if (negative) cell.remove_prefix(1);
    if (cell == "1.79769313486232E+308" || cell == "1,79769313486232E+308") return negative;
    return std::nullopt;
}

bool past_largest(const Decimal& value) {
    // Its first digit stands at 10^(exponent + digits - 1); the largest double is 1.797...E+308.
    return !value.digits.empty() &&
           value.exponent + static_cast<std::int64_t>(value.digits.size()) - 1 > 308;
}

}  // namespace

bool is_spreadsheet_rewrite(std::string_view stored, std::string_view cell) {
    return rewrite_of(stored, cell) != Rewrite::none;
}

Rewrite rewrite_of(std::string_view stored, std::string_view cell) {
    if (stored == cell) return Rewrite::none;
    if (cell == "TRUE" || cell == "FALSE") return is_truth_word(stored, cell) ? Rewrite::word_case : Rewrite::none;
    if (const auto sign = largest_shown(cell)) {
        for (const Convention& c : kConventions)
            if (auto value = read_stored(stored, c); value && value->negative == *sign && past_largest(*value))
                return Rewrite::number;
        return Rewrite::none;
    }
    // A file read in one language may be written in another: any reading of
    // the store's text against any written form of the cell.
    std::array<Written, kConventionCount> written;
    std::size_t n = 0;
    for (const Convention& c : kConventions)
        if (auto w = read_written(cell, c)) written[n++] = std::move(*w);
    if (n == 0) return Rewrite::none;
    for (const Convention& c : kConventions) {
        auto value = read_stored(stored, c);
        if (!value) continue;
        for (std::size_t k = 0; k < n; ++k)
            if (same_number(*value, written[k])) return Rewrite::number;
    }
    return Rewrite::none;
}

namespace {

// Each reading of `stored` that `cell` rewrites, with the conventions and
// separators of both sides.
template <class Visit>
void for_each_rewrite(std::string_view stored, std::string_view cell, Visit&& visit) {
    if (stored == cell) return;
    std::array<std::pair<Written, Form>, kConventionCount> written;
    std::array<const Convention*, kConventionCount> written_by{};
    std::size_t n = 0;
    for (const Convention& c : kConventions) {
        Form form;
        if (auto w = read_written(cell, c, &form)) {
            written_by[n] = &c;
            written[n++] = {std::move(*w), form};
        }
    }
    for (const Convention& c : kConventions) {
        Form from;
        auto value = read_stored(stored, c, &from);
        if (!value) continue;
        for (std::size_t k = 0; k < n; ++k)
            if (same_number(*value, written[k].first))
                if (!visit(c, from, *written_by[k], written[k].second)) return;
    }
}

std::string decimal_form(char decimal) { return std::string("decimal ") + decimal; }
std::string grouping_form(std::string_view group) { return "grouping " + std::string(group); }

void add_once(std::vector<std::string>& list, std::string item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

}  // namespace

std::vector<std::string> local_form_changes(std::string_view stored, std::string_view cell) {
    std::vector<std::string> changes;
    bool kept_every_separator = false;
    for_each_rewrite(stored, cell, [&](const Convention& c, const Form& from, const Convention& to, const Form& into) {
        std::vector<std::string> these;
        if (from.fraction && into.fraction && c.decimal != to.decimal) these.push_back(decimal_form(to.decimal));
        const std::string_view group_from = from.grouped ? c.group : std::string_view();
        // Spreadsheets write numbers ungrouped; only a grouping put in or changed is a local form.
        if (into.grouped && group_from != to.group) these.push_back(grouping_form(to.group));
        if (these.empty()) kept_every_separator = true;
        for (auto& t : these) add_once(changes, std::move(t));
        return !kept_every_separator;
    });
    if (kept_every_separator) changes.clear();
    return changes;
}

bool reads_as_number(std::string_view cell) {
    for (const Convention& c : kConventions)
        if (read_written(cell, c)) return true;
    return false;
}

}  // namespace quillnest::text::number_rewrite
