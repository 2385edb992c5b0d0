// The base of each row of a file among the kept exports: two exports of one
// store with the store's changes between them, and another store's.
#include "kept/file_bases.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "download/row_fingerprint.hpp"
#include "kept/disk_exports.hpp"
#include "kept/fake_exports.hpp"
#include "support/temp_dir.hpp"
#include "unit/import/kept_base.hpp"
#include "text/number_rewrite.hpp"

namespace quillnest::kept::file_bases {
namespace {

using exports::Kind;
using row_base::Why;
using Table = std::vector<std::vector<std::string>>;

// Runs Bases::find over small tables that stand for a merchant's file and checks which kept export
// each row is traced to, for what reason, and which old cells it is then compared with. Exports go
// into a store first, through keep() or place(); the file's table is then wrapped in TableRows and
// handed to find together with rules(). The Bases it returns is asked row by row through of,
// sources, base_cells and old_values. The HASH cells come from the same row_fingerprint that
// rules() passes on, so a row's hash can be recomputed from its kept cells.
constexpr std::string_view kShop = "shop.myshopify.com";
constexpr std::string_view kOther = "other.myshopify.com";

// The tests address cells by position in this order: 0 is the title, 1 the price, 4 the id and 5
// the HASH. Moving a column means changing row(), without_hash() and those indexes too.
const std::vector<std::string> kHeader{"title", "price", "TYPE", "ORDER", "id", "HASH", "COMMAND"};

std::string gid(int n) { return "gid://shopify/Product/" + std::to_string(n); }

// A PRODUCT row as the export writes it, its HASH over title, price and ORDER.
std::vector<std::string> row(int n, std::string title, std::string price) {
    // Taken before the return below moves title and price away. TYPE, id and COMMAND stay out of
    // the hash.
    const std::string hash = download::row_fingerprint::row_fingerprint({title, price, ""});
    return {std::move(title), std::move(price), "PRODUCT", "", gid(n), hash, "UPDATE"};
}

std::string csv_of(const std::vector<std::string>& header, const Table& rows) {
    // The braces make a table of one row, the header; the data rows follow it.
    Table table{header};
    table.insert(table.end(), rows.begin(), rows.end());
    return test::csv_text(table);
}

// Keeps one export through the store's own begin, append and finish, and returns the id that
// finish gave it. `created` is chosen by the caller, so a test can later recognise the export by
// it.
std::string keep(exports::Store& store, std::string_view domain, const Table& rows, std::string created,
                 const std::vector<std::string>& header = kHeader) {
    auto w = store.begin(domain);
    EXPECT_TRUE(w) << w.error();
    EXPECT_TRUE((*w)->append(csv_of(header, rows)));
    exports::Record r;
    r.kind = Kind::Products;
    r.columns = header;
    r.created = std::move(created);
    // Counts the data rows; the header line is not among them.
    r.rows = rows.size();
    auto done = (*w)->finish(std::move(r));
    EXPECT_TRUE(done) << done.error();
    return done->id;
}

// Shows a Table to find without copying its text. Each call of row() refills the one buffer, so a
// span from an earlier call must not be used after the next, and the table has to outlive this
// object.
class TableRows final : public FileRows {
public:
    explicit TableRows(const Table& t) : t_(t) {}
    std::size_t size() const override { return t_.size(); }
    std::span<const std::string_view> row(std::size_t i) override {
        cells_.assign(t_[i].begin(), t_[i].end());
        return cells_;
    }

private:
    // A reference, so a cell changed after construction is seen by the next row() call.
    const Table& t_;
    std::vector<std::string_view> cells_;
};

// Builds the two callbacks in the order Rules takes them: whether a file's cell is the kept cell
// as a spreadsheet re-saved it ("10.00" as "10"), whatever its column, and the fingerprint of a
// row's cells.
Rules rules() {
    return {[](std::size_t, std::string_view kept, std::string_view file) {
                return text::number_rewrite::is_spreadsheet_rewrite(kept, file);
            },
            [](std::span<const std::string_view> items) { return download::row_fingerprint::row_fingerprint(items); }};
}

// Works on its own copy, so the shared tables keep their HASH. The row must be laid out as
// kHeader, with HASH at 5; what is left lines up with kNoHash.
std::vector<std::string> without_hash(std::vector<std::string> r) {
    r.erase(r.begin() + 5);
    return r;
}
const std::vector<std::string> kNoHash{"title", "price", "TYPE", "ORDER", "id", "COMMAND"};

// A's rows; B made after the store repriced the shirt and renamed and
// repriced the mug; the cap the same in both.
const Table kA{row(1, "Shirt", "10.00"), row(2, "Mug", "5.00"), row(3, "Cap", "7.00")};
// The cap's cells and hash equal those in A, so its row alone cannot tell the two exports apart.
// The shirt's can: its hash is over "10.00" in A and "12.00" here.
const Table kB{row(1, "Shirt", "12.00"), row(2, "Cup", "6.00"), row(3, "Cap", "7.00")};
const Table kC{row(9, "Lamp", "30.00")};

// What one row of a case's file must get; the entries stand in the order of the rows.
struct Expect {
    std::string base;  // "A", "B", "C" or "" for none
    Why why;
};

TEST(FileBases, EachRowFindsItsOwnExportOrNone) {
    fake_exports::FakeStore both, b_only;
    // Each export named by when it was made.
    std::map<std::string, std::string> name{
        {"2026-01-01T00:00:00.000Z", "A"}, {"2026-02-01T00:00:00.000Z", "B"}, {"2026-01-15T00:00:00.000Z", "C"}};
    for (auto* store : {&both, &b_only}) {
        // b_only never gets A, which makes it the store as it is once A is gone; B and the other
        // shop's C are in both.
        if (store == &both) keep(*store, kShop, kA, "2026-01-01T00:00:00.000Z");
        keep(*store, kShop, kB, "2026-02-01T00:00:00.000Z");
        keep(*store, kOther, kC, "2026-01-15T00:00:00.000Z");
    }

    // Changes one cell of a copy and leaves its HASH as it was, as an edit in a spreadsheet would.
    // That old hash still names the exported row, so an edited row can be expected as HashMatched.
    auto edited = [](std::vector<std::string> r, std::size_t col, std::string text) {
        r[col] = std::move(text);
        return r;
    };
    // `store` is a reference to one of the two stores above, and `hash` false drops the HASH
    // column from header and rows alike.
    struct Case {
        const char* what;
        const fake_exports::FakeStore& store;
        bool hash;
        Table rows;
        std::vector<Expect> want;
    };
    // The cap follows the file around it: A beside A's rows, B beside B's, and B when A is not
    // kept. Without HASH the cells decide: "Shirt XL" at "10.00" shares its price with A alone, so
    // A; "Mug" at "6.00" has A's title and B's price, so neither.
    const std::vector<Case> cases = {
        {"A's file as exported", both, true, kA,
         {{"A", Why::HashMatched}, {"A", Why::HashMatched}, {"A", Why::HashMatched}}},
        {"A's file, the shirt's title edited", both, true, {edited(kA[0], 0, "Shirt XL"), kA[1]},
         {{"A", Why::HashMatched}, {"A", Why::HashMatched}}},
        {"B's file", both, true, kB, {{"B", Why::HashMatched}, {"B", Why::HashMatched}, {"B", Why::HashMatched}}},
        {"A's file cut down to the cap and the shirt", both, true, {kA[2], kA[0]},
         {{"A", Why::HashMatched}, {"A", Why::HashMatched}}},
        {"A's file with B's mug pasted in", both, true, {kA[0], kB[1], kA[2]},
         {{"A", Why::HashMatched}, {"B", Why::HashMatched}, {"A", Why::HashMatched}}},
        {"A's file with another store's lamp pasted in", both, true, {kA[0], kC[0]},
         {{"A", Why::HashMatched}, {"C", Why::HashMatched}}},
        {"A's file once A is gone", b_only, true, kA,
         {{"", Why::HashNotKept}, {"", Why::HashNotKept}, {"B", Why::HashMatched}}},
        {"A's file without HASH", both, false, kA,
         {{"A", Why::CellsAgree}, {"A", Why::CellsAgree}, {"A", Why::AllAlike}}},
        {"A's file without HASH, the shirt's title edited", both, false, {edited(kA[0], 0, "Shirt XL")},
         {{"A", Why::CellsAgree}}},
        {"without HASH, the shirt's price a spreadsheet re-saved", both, false, {edited(kA[0], 1, "10")},
         {{"A", Why::CellsAgree}}},
        {"without HASH, the shirt repriced: neither export's", both, false, {edited(kA[0], 1, "15.00")},
         {{"", Why::Undecided}}},
        {"without HASH, the mug's old title beside B's price", both, false, {edited(kA[1], 1, "6.00")},
         {{"", Why::Undecided}}},
        {"without HASH, with another store's lamp", both, false, {kA[2], kC[0]},
         {{"A", Why::AllAlike}, {"C", Why::AllAlike}}},
        {"a new row and a row of no kept export", both, true,
         {{"Hat", "3.00", "PRODUCT", "", "", "", "CREATE"}, row(7, "Sock", "1.00")},
         {{"", Why::NotKept}, {"", Why::NotKept}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, since the cases are const and the HASH cells may have to go.
        Table file = c.rows;
        if (!c.hash)
            for (auto& r : file) r = without_hash(r);
        const std::vector<std::string>& header = c.hash ? kHeader : kNoHash;
        TableRows rows(file);
        // The search is for kShop in each case, yet the lamp kept under kOther must be found as
        // well.
        const Bases b = Bases::find(c.store, kShop, Kind::Products, header, rows, rules());
        // Stops the test on a mismatch, because the loop below asks for each wanted row by index.
        ASSERT_EQ(b.size(), c.want.size());
        std::uint64_t unproven = 0;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const RowBase& got = b.of(i);
            EXPECT_EQ(got.why, c.want[i].why) << "row " << i << ": " << row_base::why_text(got.why);
            // The source's creation time gives the letter, as the ids are the store's own.
            // `source` is read only for a proven row.
            const std::string base = got.proven() ? name[b.sources()[got.source].record.created] : "";
            EXPECT_EQ(base, c.want[i].base) << "row " << i;
            if (got.proven()) {
                // C is the one export kept under kOther, so it alone may be marked as another
                // store's.
                EXPECT_EQ(b.sources()[got.source].other_store, base == "C");
            }
            unproven += !got.proven();
        }
        // store_only() has to equal the number of rows left without a base, counted above one by
        // one.
        EXPECT_EQ(b.store_only(), unproven);
    }
}

// A collections export whose record does not give its header: the header
// is read with its rows, and the rows are based on it.
TEST(FileBases, ARecordWithoutItsHeaderIsReadWithItsRows) {
    const std::vector<std::string> header{"title", "handle", "TYPE", "id", "HASH", "COMMAND"};
    auto collection = [](int n, std::string title) {
        const std::string hash = download::row_fingerprint::row_fingerprint({title, "h" + std::to_string(n)});
        return std::vector<std::string>{title, "h" + std::to_string(n), "COLLECTION",
                                        "gid://shopify/Collection/" + std::to_string(n), hash, "UPDATE"};
    };
    fake_exports::FakeStore kept;
    exports::Record r;
    r.id = "c1";
    r.kind = Kind::Collections;
    r.created = "2026-01-01T00:00:00.000Z";
    r.store = std::string(kShop);
    // place() stores the record as given, with `columns` left unset, where keep() would have
    // filled it in.
    kept.place(kShop, r, csv_of(header, {collection(1, "Summer"), collection(2, "Winter")}));
    // The rows stand in the reverse of the export's order, so matching them by position would give
    // each the other's base.
    Table file{collection(2, "Winter"), collection(1, "Summer")};
    // Edited after its HASH was computed, so the cell still holds the hash of "Summer".
    file[1][0] = "Summer Sale";
    for (const bool hash : {true, false}) {
        SCOPED_TRACE(hash ? "with HASH" : "without HASH");
        Table rows_of = file;
        std::vector<std::string> h = header;
        if (!hash) {
            // HASH is at 4 in this header; it must leave the header and each row together, or the
            // cells would shift against their names.
            h.erase(h.begin() + 4);
            for (auto& row : rows_of) row.erase(row.begin() + 4);
        }
        TableRows rows(rows_of);
        const Bases b = Bases::find(kept, kShop, Kind::Collections, h, rows, rules());
        ASSERT_TRUE(b.of(0).proven()) << row_base::why_text(b.of(0).why);
        ASSERT_TRUE(b.of(1).proven());
        csv_records::Arena arena;
        std::vector<std::optional<std::string_view>> base;
        rows.row(1);
        b.base_cells(1, rows.row(1), base, arena);
        EXPECT_EQ(base[0], "Summer");
    }
}

// What a based row is compared with, and what of an unproven row is old.
TEST(FileBases, BaseCellsAndOldValues) {
    fake_exports::FakeStore kept;
    keep(kept, kShop, kA, "2026-01-01T00:00:00.000Z");
    keep(kept, kShop, kB, "2026-02-01T00:00:00.000Z");
    csv_records::Arena arena;
    std::vector<std::optional<std::string_view>> base;

    // A's shirt with its title edited: compared with A's cells, not the file's.
    Table file{row(1, "Shirt XL", "10.00")};
    // row() hashed the edited title; A's hash is put back, as a merchant's edit would leave it.
    file[0][5] = kA[0][5];
    TableRows rows(file);
    Bases b = Bases::find(kept, kShop, Kind::Products, kHeader, rows, rules());
    ASSERT_TRUE(b.of(0).proven());
    EXPECT_FALSE(b.of(0).as_exported);
    const std::vector<std::string_view> cells(file[0].begin(), file[0].end());
    b.base_cells(0, cells, base, arena);
    EXPECT_EQ(base[0], std::optional<std::string_view>("Shirt"));
    EXPECT_EQ(base[1], std::optional<std::string_view>("10.00"));
    EXPECT_EQ(base[4], std::nullopt) << "the id is no compared cell";

    // The mug without HASH: A's title beside B's price is no export's row.
    // Against the store (Cup, 6.00), its title is an old value.
    Table mug{without_hash(kA[1])};
    mug[0][1] = "6.00";
    TableRows mug_rows(mug);
    b = Bases::find(kept, kShop, Kind::Products, kNoHash, mug_rows, rules());
    ASSERT_FALSE(b.of(0).proven());
    const std::vector<std::string_view> mug_cells(mug[0].begin(), mug[0].end());
    const std::vector<std::string_view> store{"Cup", "6.00"};
    // The store gives values for title and price alone; the size check keeps the later columns
    // from reading past them. "Mug" against "Cup" differs, "6.00" against "6.00" does not.
    const auto differs = [&](std::size_t c) { return c < store.size() && mug_cells[c] != store[c]; };
    // A list of one column, index 0, and not an empty one: the price already equals the store's.
    EXPECT_EQ(b.old_values(0, mug_cells, differs, arena), std::vector<std::size_t>{0});
}

// An added column is compared with a kept export that has it: a vendor
// column pasted from A's older export (B was made without it) is A's value.
TEST(FileBases, AnAddedColumnIsComparedWithAnExportThatHasIt) {
    // With vendor at 1, price moves to 2 and HASH to 6, unlike in kHeader.
    const std::vector<std::string> wide{"title", "vendor", "price", "TYPE", "ORDER", "id", "HASH", "COMMAND"};
    auto with_vendor = [](int n, std::string title, std::string vendor, std::string price) {
        const std::string hash = download::row_fingerprint::row_fingerprint({title, vendor, price, ""});
        return std::vector<std::string>{title, vendor, price, "PRODUCT", "", gid(n), hash, "UPDATE"};
    };
    fake_exports::FakeStore kept;
    keep(kept, kShop, {with_vendor(1, "Shirt", "Acme", "10.00")}, "2026-01-01T00:00:00.000Z", wide);
    keep(kept, kShop, {row(1, "Shirt", "12.00")}, "2026-02-01T00:00:00.000Z");
    // B's row, the vendor column pasted in from A.
    Table file{{"Shirt", "Acme", "12.00", "PRODUCT", "", gid(1), kB[0][5], "UPDATE"}};
    TableRows rows(file);
    const Bases b = Bases::find(kept, kShop, Kind::Products, wide, rows, rules());
    // The HASH is B's, computed without any vendor, and must still prove the row although the file
    // has one column more.
    ASSERT_TRUE(b.of(0).proven());
    csv_records::Arena arena;
    std::vector<std::optional<std::string_view>> base;
    const std::vector<std::string_view> cells(file[0].begin(), file[0].end());
    b.base_cells(0, cells, base, arena);
    EXPECT_EQ(base[1], std::optional<std::string_view>("Acme"));
    // One row draws on two exports: its vendor from A, its price from B. A's "10.00" here would
    // show the merchant a price change that was never made.
    EXPECT_EQ(base[2], std::optional<std::string_view>("12.00"));
    // A vendor no kept export has is the merchant's.
    file[0][1] = "Globex";
    // The views are taken anew because assigning the cell may move its text. find is not run
    // again: base_cells judges the added column by the cells it is given.
    const std::vector<std::string_view> edited(file[0].begin(), file[0].end());
    b.base_cells(0, edited, base, arena);
    EXPECT_EQ(base[1], std::nullopt);
}

// On disk the rows are read from the export's blocks as they stream by,
// records cut between blocks and quoted line breaks included.
TEST(FileBases, ReadsOnlyTheNamedRowsOfKeptExportsOnDisk) {
    testing::TempDir dir;
    disk_exports::DiskStore disk(dir.path(), {}, 64);
    Table many;
    // Each title holds quotes and a line break, so a record cannot be found by splitting at line
    // ends. Numbers start at 1: many[30] is product 31.
    for (int n = 1; n <= 40; ++n) many.push_back(row(n, "Shirt \"" + std::to_string(n) + "\"\nline two", "10.00"));
    keep(disk, kShop, many, "");
    // Row 31 comes before row 3, the reverse of the order in which they stream by, so each result
    // must land at its row in the file.
    Table file{many[30], many[2]};
    file[0][0] = "Edited";
    file[1][1] = "11.00";
    TableRows rows(file);
    const Bases b = Bases::find(disk, kShop, Kind::Products, kHeader, rows, rules());
    csv_records::Arena arena;
    std::vector<std::optional<std::string_view>> base;
    // One row has its title edited and the other its price, yet both must give back the exported
    // title and "10.00".
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(b.of(i).proven()) << i;
        const std::vector<std::string_view> cells(file[i].begin(), file[i].end());
        b.base_cells(i, cells, base, arena);
        EXPECT_EQ(base[0], std::optional<std::string_view>(i == 0 ? many[30][0] : many[2][0]));
        EXPECT_EQ(base[1], std::optional<std::string_view>("10.00"));
    }
}

}  // namespace
}  // namespace quillnest::kept::file_bases
