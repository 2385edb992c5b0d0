// The row model and the coverage summary: status and market fallbacks,
// sorted lists and combos.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "translations/coverage.hpp"

namespace quillnest::translations {
namespace {

// Checks how translatable content and its translations become rows with a field, status and
// market, and how those rows are summed up. Small in-memory resources feed both tests, so no file
// or service is involved. The first test flattens rows to text through a helper and compares them
// in content order. The second encodes the summary as JSON, which pins the sorted lists together
// with the combos that index into them.
BufferedResource resource(std::string id, std::vector<BufferedContent> content, std::vector<BufferedTranslation> t = {}) {
    return {std::move(id), std::move(content), std::move(t)};
}

// Joins field, status and market with single spaces, so one string comparison covers all three; an
// empty market shows up as a trailing space.
std::vector<std::string> statuses(const BufferedResource& r, const std::optional<std::string>& market = std::nullopt) {
    std::vector<TranslationRow> rows;
    translation_rows(r, market, rows);
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(std::string(row.field) + " " + std::string(row.status) + " " + std::string(row.market));
    return out;
}

TEST(TranslationCoverage, StatusAndMarketFallbacks) {
    const auto r = resource("gid://shopify/Product/1",
                            {{"title", "Red"}, {"handle", ""}, {"meta", std::nullopt}, {"space", " "}, {"body", "x"},
                             {"type", "Shirts"}, {"title", "Red"}},
                            {{"title", "Rouge", true, std::nullopt},
                             {"title", "Rouge 2", false, "Europe"},
                             {"body", "", false, std::nullopt},
                             {"type", "Chemises", false, "Europe"},
                             {"orphan", "x", false, std::nullopt}});
    // The first translation of a key counts; a repeated content key matches it again.
    EXPECT_EQ(statuses(r), (std::vector<std::string>{"title outdated (all markets)", "handle n/a (all markets)",
                                                     "meta n/a (all markets)", "space missing (all markets)",
                                                     "body up_to_date (all markets)", "type up_to_date Europe",
                                                     "title outdated (all markets)"}));
    // The export's market stands in where the translation names none, the empty text too.
    EXPECT_EQ(statuses(r, "US")[0], "title outdated US");
    // An empty market is still a given market: the row ends in nothing, where std::nullopt would
    // yield "(all markets)".
    EXPECT_EQ(statuses(r, "")[1], "handle n/a ");
    EXPECT_EQ(statuses(r, "US")[5], "type up_to_date Europe");
}

TEST(TranslationCoverage, SummaryListsAndCombos) {
    // Rows come from content, not from translations: the third resource has a translation but no
    // content and adds no row, so rowCount is 3.
    const std::vector<BufferedResource> buffer = {
        resource("gid://shopify/Product/1", {{"title", "Red"}, {"handle", ""}}, {{"title", "Rouge", false, std::nullopt}}),
        resource("gid://shopify/Product/2", {{"title", "Blue"}}),
        resource("gid://shopify/Product/3", {}, {{"title", "x", false, std::nullopt}}),
    };
    // Combo numbers are positions in the sorted lists. Field 1, status 2, market 0 reads as title,
    // up_to_date, "(all markets)", which is the first product's translated title.
    auto s = summarize_translations(buffer, std::nullopt);
    EXPECT_EQ(json::encode(s),
              R"J({"fields":["handle","title"],"statuses":["missing","n/a","up_to_date"],"markets":["(all markets)"],)J"
              R"("rowCount":3,"combos":[{"field":0,"status":1,"market":0,"n":1},{"field":1,"status":0,"market":0,"n":1},)"
              R"({"field":1,"status":2,"market":0,"n":1}]})");
    s = summarize_translations(buffer, "Europe");
    EXPECT_EQ(s.markets, std::vector<std::string>{"Europe"});
    EXPECT_EQ(s.combos.size(), 3u);

    // Markets sort by bytes: "(all markets)" before names; counts add up.
    const std::vector<BufferedResource> mixed = {
        resource("a", {{"t", "x"}, {"u", "y"}}, {{"t", "X", false, "Zone"}}),
        resource("b", {{"t", "x"}, {"u", "y"}}, {{"t", "X", false, "Alpha"}}),
        resource("c", {{"t", "x"}}),
    };
    // The two untranslated "u" rows share field, status and market, so they fold into one combo
    // with n 2; the five rows give four combos.
    s = summarize_translations(mixed, std::nullopt);
    EXPECT_EQ(s.markets, (std::vector<std::string>{"(all markets)", "Alpha", "Zone"}));
    EXPECT_EQ(s.rowCount, 5u);
    // Each row must land in exactly one combo, so the counts have to add up to rowCount.
    std::uint64_t total = 0;
    for (const auto& c : s.combos) total += c.n;
    EXPECT_EQ(total, s.rowCount);
    EXPECT_EQ(json::encode(s.combos),
              R"([{"field":0,"status":0,"market":0,"n":1},{"field":0,"status":1,"market":1,"n":1},)"
              R"({"field":0,"status":1,"market":2,"n":1},{"field":1,"status":0,"market":0,"n":2}])");
}

}  // namespace
}  // namespace quillnest::translations
