// Which known columns the export wrote, told from sample rows and their
// HASH: the first of every column, every one but one, every one but two
// that a row (or its store row) ties, whatever runs of equal cells the
// rows have.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "download/row_fingerprint.hpp"
#include "import/export_rows.hpp"

namespace quillnest {
namespace {

using Cols = std::vector<std::size_t>;

std::string hash_of(const std::vector<std::string>& cells, const Cols& cols) {
    std::vector<std::string> items;
    for (std::size_t k : cols) items.push_back(cells[k]);
    items.push_back(cells.back());  // ORDER
    return download::row_fingerprint::row_fingerprint(items);
}

Cols all_but(std::size_t known, const Cols& dropped) {
    Cols out;
    for (std::size_t k = 0; k < known; ++k)
        if (std::find(dropped.begin(), dropped.end(), k) == dropped.end()) out.push_back(k);
    return out;
}

TEST(ExportRows, ColumnsTheHashCovers) {
    // Six known columns then ORDER; "" runs and a repeated "x" make several
    // drops hash alike, and the first of them is the answer.
    const std::vector<std::string> row = {"a", "", "", "x", "x", "b", "2"};
    const std::vector<std::string> other = {"c", "d", "", "", "e", "", "1"};
    const std::size_t known = 6;
    struct Case {
        const char* name;
        Cols exported;                 // the columns the row's HASH covers
        std::optional<Cols> expected;  // the answer
        bool edited = false;           // the file row's cells no longer tie
    };
    const std::vector<Case> cases = {
        {"none dropped", all_but(known, {}), all_but(known, {})},
        {"first dropped", all_but(known, {0}), all_but(known, {0})},
        {"second of a run dropped: the run's first", all_but(known, {2}), all_but(known, {1})},
        {"last dropped", all_but(known, {5}), all_but(known, {5})},
        {"two apart", all_but(known, {0, 5}), all_but(known, {0, 5})},
        {"two in one run", all_but(known, {3, 4}), all_but(known, {3, 4})},
        {"two, each the end of a run", all_but(known, {2, 4}), all_but(known, {1, 3})},
        {"three dropped", all_but(known, {0, 3, 5}), std::nullopt},
        {"edited, store row ties one dropped", all_but(known, {4}), all_but(known, {3}), true},
        {"edited, store row ties two dropped", all_but(known, {0, 2}), all_but(known, {0, 1}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hash = hash_of(row, c.exported);
        std::vector<std::string> file = row;
        if (c.edited) file[0] = "edited";
        import::export_rows::StoreRow store;
        store.cells = row;
        std::vector<std::string_view> file_cells(file.begin(), file.end());
        const std::string other_hash = hash_of(other, {0});  // ties nothing here
        std::vector<std::string_view> other_cells(other.begin(), other.end());
        std::vector<import::export_rows::Sample> samples = {
            {.file = other_cells, .hash = other_hash},
            {.file = file_cells, .hash = hash, .store = c.edited ? &store : nullptr},
        };
        EXPECT_EQ(import::export_rows::export_columns(known, samples), c.expected);
    }
}

TEST(ExportRows, NoColumnsWithoutATie) {
    const std::vector<std::string> row = {"a", "", "", "x", "x", "b", "2"};
    std::vector<std::string_view> cells(row.begin(), row.end());
    // Every row edited (a HASH of other cells), a row without a HASH, and
    // one of another width: none can settle the columns.
    const std::string edited = download::row_fingerprint::row_fingerprint({"a", "b"});
    std::vector<std::string_view> narrow(cells.begin() + 1, cells.end());
    const std::string narrow_hash = hash_of(row, all_but(6, {}));
    const std::vector<import::export_rows::Sample> samples = {
        {.file = cells, .hash = edited},
        {.file = cells, .hash = ""},
        {.file = narrow, .hash = narrow_hash},
    };
    EXPECT_EQ(import::export_rows::export_columns(6, samples), std::nullopt);
    EXPECT_EQ(import::export_rows::export_columns(6, {}), std::nullopt);
}

}  // namespace
}  // namespace quillnest
