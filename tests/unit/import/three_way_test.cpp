// The three-way comparison of a row: the export's (its HASH), the file's
// and the store's, over plain rows of cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/three_way.hpp"
#include "text/number_rewrite.hpp"

namespace quillnest {
namespace {

namespace tw = import::three_way;
using Outcome = tw::Comparison::Outcome;
using Row = std::vector<std::string_view>;

// Rows given here stand for the export, so the result plays the part of its HASH. The comparisons
// receive this text and never the exported row itself.
std::string fingerprint_of(const Row& r) { return tw::fingerprint(r); }

// A rewrite a spreadsheet makes counts as the store's value.
bool spreadsheet_same(std::size_t, std::string_view stored, std::string_view cell) {
    // The column index goes unused because one rule serves all columns. The stored value comes
    // first and the file's cell second, as 9.50 and then 9.5.
    return text::number_rewrite::is_spreadsheet_rewrite(stored, cell);
}

TEST(ThreeWay, TellsTheMerchantsEditsFromTheStoresChanges) {
    // title, sku, price, option value, ORDER
    const Row exported = {"Shirt", "RS-L", "19.99", "M", "2"};
    struct Case {
        const char* name;
        Row file, store;
        Outcome outcome;
        // Column indexes counted from zero. The vectors are compared element by element, so they
        // must be listed in ascending order.
        std::vector<std::size_t> store_changed, edited;
    };
    const std::vector<Case> cases = {
        {"only the merchant edited", {"Shirt", "RS-L", "21.00", "M", "2"}, exported, Outcome::StoreUnchanged, {}, {2}},
        {"the store changed other cells", {"Shirt", "RS-L", "21.00", "M", "2"},
         {"Shirt!", "RS-L2", "19.99", "Medium", "2"}, Outcome::StoreChanged, {0, 1, 3}, {2}},
        {"the store changed every differing cell but one", {"Shirt", "RS-L", "21.00", "M", "2"},
         {"Shirt", "RS-L", "19.99", "M", "1"}, Outcome::StoreChanged, {4}, {2}},
        {"both changed the same cell", {"Shirt", "RS-L", "21.00", "M", "2"}, {"Shirt", "RS-L", "17.77", "M", "2"},
         Outcome::Undecided, {2}, {}},
        {"both made the same edit", {"Shirt", "RS-L", "21.00", "M", "2"}, {"Shirt", "RS-L", "21.00", "M", "2"},
         Outcome::Undecided, {}, {}},
    };
    const std::string hash = fingerprint_of(exported);
    for (const auto& c : cases) {
        // In the second case the file's title, SKU and option value together with the store's
        // price rebuild the exported row. Columns 0, 1 and 3 are therefore the store's changes and
        // column 2 is the edit.
        const auto r = tw::compare(c.file, c.store, hash);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.store_changed, c.store_changed) << c.name;
        // An undecided row reports no edits. With 21.00 in the file and 17.77 in the store,
        // neither price gives back the hash made from 19.99, so column 2 stays in store_changed.
        EXPECT_EQ(r.edited(), c.edited) << c.name;
    }
}

TEST(ThreeWay, PastTheBoundEveryDifferingCellIsNamed) {
    std::vector<std::string> base(16), store(16), file(16);
    for (std::size_t i = 0; i < 16; ++i) {
        base[i] = "v" + std::to_string(i);
        store[i] = "store" + std::to_string(i);
        file[i] = base[i];
    }
    file[0] = "edited";
    // Rows hold views, so the string vectors above must outlive them and stay unmodified from here
    // on.
    const Row b(base.begin(), base.end()), s(store.begin(), store.end()), f(file.begin(), file.end());
    // Thirteen cells changed in the store beside the edit: not tried.
    Row mostly(s.begin(), s.end());
    // Cells 0, 14 and 15 return to the exported values, which leaves 1 to 13 changed by the store.
    // Adding the file's own cell 0 makes the 14 expected below.
    mostly[0] = b[0];
    for (std::size_t i = 14; i < 16; ++i) mostly[i] = b[i];
    auto r = tw::compare(f, mostly, fingerprint_of(b));
    EXPECT_EQ(r.outcome, Outcome::Undecided);
    EXPECT_EQ(r.store_changed.size(), 14u);
    EXPECT_TRUE(r.edited().empty());
    // Eleven store changes and the edit are twelve: found.
    for (std::size_t i = 12; i < 16; ++i) mostly[i] = b[i];
    r = tw::compare(f, mostly, fingerprint_of(b));
    EXPECT_EQ(r.outcome, Outcome::StoreChanged);
    EXPECT_EQ(r.store_changed.size(), 11u);
    EXPECT_EQ(r.edited(), std::vector<std::size_t>{0});
}

TEST(ThreeWay, ASpreadsheetsRewriteOfTheStoresValueIsNoEdit) {
    const Row exported = {"Shirt", "9.50", "00123"};
    const Row store = exported;
    const Row resaved = {"Shirt", "9.5", "123"};
    const std::string hash = fingerprint_of(exported);
    // An empty store row leaves the rule nothing to compare 9.5 with, so the rewritten cells count
    // against the hash.
    EXPECT_FALSE(tw::untouched(resaved, {}, hash, spreadsheet_same));
    EXPECT_FALSE(tw::untouched(resaved, store, hash));
    EXPECT_TRUE(tw::untouched(resaved, store, hash, spreadsheet_same));
    EXPECT_TRUE(tw::untouched(exported, {}, hash));
    // A real edit beside the rewrites is the only differing cell.
    const Row edited = {"Shirt!", "9.5", "123"};
    EXPECT_FALSE(tw::untouched(edited, store, hash, spreadsheet_same));
    const auto r = tw::compare(edited, store, hash, spreadsheet_same);
    EXPECT_EQ(r.outcome, Outcome::StoreUnchanged);
    EXPECT_EQ(r.edited(), std::vector<std::size_t>{0});
    // Without the rule the rewrites read as edits.
    EXPECT_EQ(tw::compare(edited, store, hash).edited(), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(ThreeWay, AShortFileRowReadsAsEmptyCells) {
    const Row exported = {"Shirt", "", ""};
    const Row file = {"Shirts"};
    // The two missing cells equal the store's empty ones, so column 0 is the sole difference.
    const auto r = tw::compare(file, exported, fingerprint_of(exported));
    EXPECT_EQ(r.outcome, Outcome::StoreUnchanged);
    EXPECT_EQ(r.differing, std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace quillnest
