// Which kept row a file row is based on: only where the kept rows prove it.
#include "kept/row_base.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/number_rewrite.hpp"

namespace quillnest::kept::row_base {
namespace {

using Cells = std::vector<std::optional<std::string_view>>;
// A column the export does not have at all, which is not the same as a cell that is there but
// empty.
constexpr std::nullopt_t absent = std::nullopt;

// The column index is ignored, so a price or a title is compared by the same number rule: "10"
// passes as a spreadsheet's form of "10.00".
bool rewrite(std::size_t, std::string_view kept, std::string_view file) {
    return text::number_rewrite::is_spreadsheet_rewrite(kept, file);
}

// Gives one KeptCells for each kept row in the same order, so an index returned by by_cells or
// by_hash also points into the case's own kept list.
std::vector<KeptCells> spans(const std::vector<Cells>& kept) {
    std::vector<KeptCells> out;
    for (const auto& k : kept) out.emplace_back(k);
    return out;
}

TEST(RowBase, WithoutHashTheCellsWhereTheExportsDifferDecide) {
    // Columns: title, price. A is the older export; the store repriced
    // the row before B was made.
    const Cells a{"Shirt", "10.00"}, b{"Shirt", "12.00"}, a_without_price{"Shirt", absent};
    struct Case {
        const char* what;
        std::vector<Cells> kept;
        std::vector<std::string_view> file;
        // The position in kept, not the age of the export: with {b, a} and a price of 10.00 the
        // base is 1. Empty when no row can be named.
        std::optional<std::size_t> base;
        Why why;
    };
    // A and B share the title, so an edited title says nothing about the base and the price alone
    // decides. With a single kept row, or kept rows that do not differ, there is nothing to decide
    // between, and a base is named even when the file's price is in none of them, as with 11.00
    // against b.
    const std::vector<Case> cases = {
        {"A's row as exported", {a, b}, {"Shirt", "10.00"}, 0, Why::CellsAgree},
        {"B's row as exported", {a, b}, {"Shirt", "12.00"}, 1, Why::CellsAgree},
        {"A's row, title edited", {a, b}, {"Shirt (new)", "10.00"}, 0, Why::CellsAgree},
        {"A's row, its price re-saved by a spreadsheet", {a, b}, {"Shirt", "10"}, 0, Why::CellsAgree},
        {"newer export first: still A's", {b, a}, {"Shirt", "10.00"}, 1, Why::CellsAgree},
        {"the price edited: neither export's", {a, b}, {"Shirt", "15.00"}, std::nullopt, Why::Undecided},
        {"title and price of neither", {a, Cells{"Tee", "12.00"}}, {"Polo", "15.00"}, std::nullopt, Why::Undecided},
        {"one kept row", {b}, {"Shirt (new)", "11.00"}, 0, Why::AllAlike},
        {"two alike: the first", {a, a}, {"Shirt", "99.00"}, 0, Why::AllAlike},
        {"alike, the one that holds the price", {a_without_price, a}, {"Shirt", "10.00"}, 1, Why::AllAlike},
        {"an export without the column gives no evidence", {a, a_without_price, b}, {"Shirt", "15.00"},
         std::nullopt, Why::Undecided},
        {"...but stands beside the one that agrees", {a_without_price, a, b}, {"Shirt", "10.00"}, 1,
         Why::CellsAgree},
        {"none kept", {}, {"Shirt", "10.00"}, std::nullopt, Why::NotKept},
    };
    for (const auto& c : cases) {
        const auto kept = spans(c.kept);
        const Choice got = by_cells(c.file, kept, rewrite);
        EXPECT_EQ(got.base, c.base) << c.what;
        EXPECT_EQ(got.why, c.why) << c.what;
        // proven() has to follow the presence of a base: true for CellsAgree and AllAlike, false
        // for Undecided and NotKept.
        EXPECT_EQ(got.proven(), c.base.has_value()) << c.what;
    }
}

TEST(RowBase, ACellThatReadsAsEitherExportsDecidesNothing) {
    // "1.5" is B's text and A's "1.50" as a spreadsheet saves it again.
    const std::vector<Cells> kept{{"1.50"}, {"1.5"}};
    // Row 1 matches as exact text and row 0 through the rewrite rule. An exact match does not
    // outrank a rewritten one, so both stand and no base is named.
    const std::vector<std::string_view> file{"1.5"};
    EXPECT_EQ(by_cells(file, spans(kept), rewrite).why, Why::Undecided);
    // Without the rewrite rule only the exact text counts.
    EXPECT_EQ(by_cells(file, spans(kept)).base, std::optional<std::size_t>(1));
}

TEST(RowBase, WithHashOnlyAKeptRowOfThatHashIsTheBase) {
    // The HASH rule takes no column index, unlike the rule for cells, so by_hash is given the two
    // separately.
    const auto rewritten = [](std::string_view kept, std::string_view file) {
        return text::number_rewrite::is_spreadsheet_rewrite(kept, file);
    };
    const Cells a{"Shirt", "10.00"}, b{"Shirt", "12.00"};
    struct Case {
        const char* what;
        std::string_view hash;
        // Runs parallel to kept: the HASH at position i belongs to the row at position i.
        std::vector<std::string_view> kept_hashes;
        std::vector<Cells> kept;
        std::vector<std::string_view> file;
        std::optional<std::size_t> base;
        Why why;
    };
    // A HASH made of digits and one "e" reads as a number: 902270306352e053 is 902270306352 times
    // 10^53, which a spreadsheet saves as 9.02270306352E+064. Sixteen plain digits are rounded to
    // fifteen, so those ending in 3456 and 3459 both become 1.23456789012346E+015. Then the price
    // picks between the two rows: 12.00 gives row 1, while 15.00 matches neither and stays
    // Undecided.
    const std::vector<Case> cases = {
        {"A's HASH", "0123456789abcdef", {"0123456789abcdef", "fedcba9876543210"}, {a, b}, {"Shirt", "10.00"}, 0,
         Why::HashMatched},
        {"B's HASH, newer first", "0123456789abcdef", {"fedcba9876543210", "0123456789abcdef"}, {b, a},
         {"Shirt", "10.00"}, 1, Why::HashMatched},
        // Its own export is gone: the cells that agree with a kept export
        // do not make that export its base.
        {"a HASH no kept row has", "00000000000000aa", {"0123456789abcdef"}, {a}, {"Shirt", "10.00"},
         std::nullopt, Why::HashNotKept},
        {"rewritten as a number", "9.02270306352E+064", {"902270306352e053", "fedcba9876543210"}, {a, b},
         {"Shirt", "10.00"}, 0, Why::HashRewritten},
        {"a rewrite two kept HASHes round to: the cells decide", "1.23456789012346E+015",
         {"1234567890123456", "1234567890123459"}, {a, b}, {"Shirt", "12.00"}, 1, Why::HashRewritten},
        {"...and when they do not", "1.23456789012346E+015", {"1234567890123456", "1234567890123459"}, {a, b},
         {"Shirt", "15.00"}, std::nullopt, Why::Undecided},
        {"none kept", "0123456789abcdef", {}, {}, {"Shirt", "10.00"}, std::nullopt, Why::NotKept},
    };
    for (const auto& c : cases) {
        const auto kept = spans(c.kept);
        const Choice got = by_hash(c.hash, c.kept_hashes, c.file, kept, rewritten, rewrite);
        EXPECT_EQ(got.base, c.base) << c.what;
        EXPECT_EQ(got.why, c.why) << c.what;
    }
}

TEST(RowBase, AnUnprovenRowsCellsThatHoldAKeptValueWhereTheStoreDiffersAreOld) {
    // Columns: title, price, vendor. The file's title is a new text, its
    // price A's, its vendor the store's.
    const std::vector<Cells> kept{{"Shirt", "10.00", "Acme"}, {"Tee", "12.00", "Acme"}};
    const std::vector<std::string_view> file{"Polo", "10", "Acme"};
    const std::vector<std::string_view> store{"Tee", "12.00", "Acme"};
    // The price alone points to the first kept row, but the title also tells the two apart and
    // "Polo" is in neither, so one agreeing cell proves no base. The check below is about such a
    // row.
    ASSERT_FALSE(by_cells(file, spans(kept), rewrite).proven());
    // Compares exact text, so "10" against "12.00" differs, and so does "Polo" against "Tee", but
    // the vendor does not.
    const auto differs = [&](std::size_t c) { return file[c] != store[c]; };
    // Column 1 alone is old: "10" is the kept "10.00" saved again and the store has moved on to
    // "12.00". "Polo" was never kept, so it counts as a new text, and "Acme" is what the store
    // holds now.
    EXPECT_EQ(old_values(file, spans(kept), differs, rewrite), (std::vector<std::size_t>{1}));
    // With no kept rows there is no earlier value to recognise, so no cell can be called old.
    EXPECT_TRUE(old_values(file, {}, differs, rewrite).empty());
}

}  // namespace
}  // namespace quillnest::kept::row_base
