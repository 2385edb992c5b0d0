// The measured choice between requests and a bulk query (whole store or
// filtered to the ranges of the ids asked), and the ranges' search text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/read_choice.hpp"

namespace quillnest::core::read_choice {
namespace {

TEST(ReadChoice, FileSizeStoreSizeAndBucketChooseTheWay) {
    // A product in a file's columns with 3 variants asks about 30 points; a
    // request holds at most 1,000 and takes 0.3 s of its own.
    constexpr double kPointsPerProduct = 30, kPerRequest = 1000, kSecondsPerRequest = 0.3;
    const pacing::Figures standard{2000, 2000, 100}, plus{20000, 20000, 1000};
    struct Case {
        const char* what;
        double file, store;
        std::optional<double> in_ranges;  // the store's products in the ranges of the file's ids
        std::optional<pacing::Figures> bucket;
        Way way;
    };
    const Case cases[] = {
        {"10 products: one request", 10, 100'000, 10, standard, Way::requests},
        {"2,000 of 100,000 in a few ranges", 2000, 100'000, 2000, standard, Way::filtered_bulk},
        {"2,000 whose ranges hold most of the store", 2000, 100'000, 90'000, standard, Way::filtered_bulk},
        {"2,000 whose ranges hold the whole store", 2000, 100'000, 100'000, standard, Way::whole_store_bulk},
        {"2,000 whose ids no search can name", 2000, 100'000, std::nullopt, standard, Way::whole_store_bulk},
        {"the whole store", 100'000, 100'000, 100'000, standard, Way::whole_store_bulk},
        {"200 products, the standard bucket", 200, 100'000, 200, standard, Way::filtered_bulk},
        {"200 products, a bucket ten times larger", 200, 100'000, 200, plus, Way::requests},
        {"2,000 products, a bucket ten times larger", 2000, 100'000, 2000, plus, Way::filtered_bulk},
        {"2,000 products of a store of 2,000", 2000, 2000, 2000, standard, Way::whole_store_bulk},
        {"before the store gave its figures", 2000, 100'000, 2000, std::nullopt, Way::requests},
    };
    for (const Case& c : cases) {
        const double points = c.file * kPointsPerProduct;
        const auto requests = static_cast<std::size_t>(std::ceil(points / kPerRequest));
        std::optional<double> seconds;
        if (c.bucket) seconds = seconds_by_requests(*c.bucket, points, requests, kSecondsPerRequest);
        EXPECT_EQ(choose_way({seconds, c.store, c.in_ranges}), c.way) << c.what;
    }
}

TEST(ReadChoice, IdsAreRangedAtTheirWidestGapsAndWrittenAsTheSearchReadsThem) {
    struct Case {
        std::vector<std::uint64_t> ids;
        std::size_t most;
        std::string search;
    };
    const Case cases[] = {
        {{}, 16, ""},
        {{5}, 16, "id:5"},
        {{3, 1, 2, 2}, 16, "(id:>=1 AND id:<=3)"},
        {{1, 2, 3, 100, 101, 1000}, 1, "(id:>=1 AND id:<=1000)"},
        {{1, 2, 3, 100, 101, 1000}, 2, "(id:>=1 AND id:<=101) OR id:1000"},
        {{1000, 101, 3, 100, 2, 1}, 3, "(id:>=1 AND id:<=3) OR (id:>=100 AND id:<=101) OR id:1000"},
        {{1, 2, 3, 100, 101, 1000}, 16, "(id:>=1 AND id:<=3) OR (id:>=100 AND id:<=101) OR id:1000"},
        {{7, 9, 11}, 16, "id:7 OR id:9 OR id:11"},
        // Gaps of one width: the first ones are cut.
        {{10, 20, 30, 40}, 2, "id:10 OR (id:>=20 AND id:<=40)"},
        {{18446744073709551615u, 1}, 16, "id:1 OR id:18446744073709551615"},
    };
    for (const Case& c : cases) EXPECT_EQ(id_search(id_ranges(c.ids, c.most)), c.search) << c.search;

    // A scattered file: every id in one of at most 16 ascending ranges, each
    // bounded by ids of the file, and no wider gap left inside a range than
    // any cut between them.
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 2000; ++i) ids.push_back(1'000'000 + random() % 100'000);
    const auto ranges = id_ranges(ids);
    ASSERT_EQ(ranges.size(), kMaxIdRanges);
    std::uint64_t widest_inside = 0, narrowest_cut = UINT64_MAX;
    std::vector<std::uint64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        EXPECT_LT(ranges[i].hi, ranges[i + 1].lo);
        narrowest_cut = std::min(narrowest_cut, ranges[i + 1].lo - ranges[i].hi);
    }
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        const bool cut = std::any_of(ranges.begin(), ranges.end(), [&](const IdRange& r) { return r.hi == sorted[i]; });
        if (!cut) widest_inside = std::max(widest_inside, sorted[i + 1] - sorted[i]);
    }
    EXPECT_LE(widest_inside, narrowest_cut);
    for (std::uint64_t id : ids)
        EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(), [&](const IdRange& r) { return r.lo <= id && id <= r.hi; }));
    EXPECT_EQ(ranges.front().lo, sorted.front());
    EXPECT_EQ(ranges.back().hi, sorted.back());
}

}  // namespace
}  // namespace quillnest::core::read_choice
