// Which stores' kept exports hold a file's rows, by their ids: what the
// page says before a plan is made.
#include "kept/kept_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kept/fake_exports.hpp"

namespace quillnest::kept::kept_rows {
namespace {

using exports::Kind;

constexpr std::string_view kHere = "here.myshopify.com";
constexpr std::string_view kOther = "other.myshopify.com";

// Stores one finished export of the given kind under the domain. Repeated calls with the same
// domain leave separate exports, which the lookup has to combine. The ids are Product ids whatever
// the kind. A failed ASSERT here returns from this helper, not from the test that called it.
void keep(fake_exports::FakeStore& store, std::string_view domain, std::vector<int> products,
          Kind kind = Kind::Products) {
    std::string csv = "title,TYPE,ORDER,id,COMMAND\n";
    for (int n : products) csv += "t,PRODUCT,,gid://shopify/Product/" + std::to_string(n) + ",UPDATE\n";
    auto w = store.begin(domain);
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->append(csv));
    exports::Record r;
    r.kind = kind;
    ASSERT_TRUE((*w)->finish(std::move(r)));
}

std::vector<std::string> ids(std::vector<int> products) {
    std::vector<std::string> out;
    // A 0 becomes an empty id, the cell of a row that has no id yet.
    for (int n : products) out.push_back(n ? "gid://shopify/Product/" + std::to_string(n) : "");
    return out;
}

TEST(KeptRows, CountsTheFilesRowsByTheStoreThatKeptThem) {
    fake_exports::FakeStore store;
    keep(store, kHere, {1, 2});
    keep(store, kHere, {3});
    // Product 7 is stored under Collections alone, so a lookup by Products must find nothing for
    // it.
    keep(store, kHere, {7}, Kind::Collections);
    // Product 2 is kept by both stores. The lookup counts it for the asking store, here 1, and
    // leaves it out of others.
    keep(store, kOther, {2, 8, 9});
    struct Case {
        const char* what;
        std::vector<int> file;  // 0: a new row without id
        // rows counts the file rows that carry an id, so {1, 9, 0} gives 2, and repeats count
        // again, so {9, 9} gives 2.
        std::uint64_t rows, here;
        std::vector<std::pair<std::string_view, std::uint64_t>> others;
    };
    const std::vector<Case> cases = {
        {"this store's file, from two exports", {1, 2, 3}, 3, 3, {}},
        {"another store's file", {8, 9}, 2, 0, {{kOther, 2}}},
        {"another store's row pasted in", {1, 9, 0}, 2, 1, {{kOther, 1}}},
        {"an id both keep is this store's", {2}, 1, 1, {}},
        {"a collections id is no products row", {7}, 1, 0, {}},
        {"no kept export has the ids", {5, 6}, 2, 0, {}},
        {"an id twice counts its rows", {9, 9}, 2, 0, {{kOther, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const KeptRows got = kept_rows(store, kHere, Kind::Products, ids(c.file));
        EXPECT_EQ(got.rows, c.rows);
        EXPECT_EQ(got.here, c.here);
        // An ASSERT, because the loop below indexes got.others by the expected length.
        ASSERT_EQ(got.others.size(), c.others.size());
        for (std::size_t k = 0; k < c.others.size(); ++k) {
            EXPECT_EQ(got.others[k].store, c.others[k].first);
            EXPECT_EQ(got.others[k].rows, c.others[k].second);
        }
    }
}

}  // namespace
}  // namespace quillnest::kept::kept_rows
