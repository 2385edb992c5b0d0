// The translation import planner: header lookup, how rows are classified,
// market warnings and the JSONL it writes.
#include <gtest/gtest.h>

#include "translations/import_plan.hpp"

namespace quillnest::translations {
namespace {

using Rows = std::vector<std::vector<std::string>>;
const std::vector<std::string> kHeader = {"Type", "Identification", "Field", "Locale", "Market", "Status",
                                          "Default content", "Translated content"};

LiveDigestIndex live() {
    LiveDigestIndex index;
    index["42"] = {"gid://shopify/Product/42", {{"title", "d-title"}, {"body_html", "d-body"}}, {}};
    index["7"] = {"gid://shopify/Product/7", {{"title", "d7"}}, {}};
    return index;
}
const std::vector<core::graphql::MarketRow> kMarkets = {{"gid://shopify/Market/1", "Europe"},
                                                 {"gid://shopify/Market/2", "Twins"},
                                                 {"gid://shopify/Market/3", "Twins"}};

std::vector<std::string> row(std::string id, std::string field, std::string market, std::string value) {
    return {"PRODUCT", std::move(id), std::move(field), "fr", std::move(market), "missing", "", std::move(value)};
}

TEST(TranslationImportPlan, HeaderLookup) {
    // Trimmed names, exact case; a missing required column gives the one warning.
    const struct {
        std::vector<std::string> header;
        bool planned;
    } cases[] = {
        {{" Identification ", "Field", "Translated content"}, true},
        {{"identification", "Field", "Translated content"}, false},
        {{"Identification", "Translated content"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        const auto plan = plan_translation_import(c.header, {{"42", "title", "Titre"}}, "PRODUCT", "fr", live(), kMarkets);
        EXPECT_EQ(plan.lineCount, c.planned ? 1u : 0u);
        EXPECT_EQ(plan.mutation, kBulkRegisterMutation);
        if (!c.planned) {
            EXPECT_EQ(plan.guardWarnings, std::vector<std::string>{std::string(kMissingColumnsWarning)});
            EXPECT_EQ(plan.skippedRows + plan.skippedEmpty, 0u);
        }
    }
    // Only the first of two "Field" columns is read; without "Market" no line names one.
    const auto plan = plan_translation_import({"Identification", "Field", "Field", "Translated content"},
                                              {{"42", "title", "body_html", "Titre"}}, "PRODUCT", "fr", live(), kMarkets);
    EXPECT_EQ(plan.jsonl, R"({"resourceId":"gid://shopify/Product/42","translations":[{"key":"title","locale":"fr",)"
                          R"("translatableContentDigest":"d-title","value":"Titre"}]})");
}

TEST(TranslationImportPlan, RowsAreClassified) {
    const Rows rows = {
        row("'42", "title", "", " Titre \n"),        // planned, trimmed
        row("42", "body_html", "(all markets)", "Corps"),  // same line as the row above
        row("''42", "title", "", "x"),              // keeps one apostrophe: unmatched
        row("'", "title", "", "x"),                 // empty identification
        row("7", "", "", "x"),                      // empty field
        {"PRODUCT", "7", "title"},                  // short row: empty translation
        row("7", "title", "", "   "),               // empty translation
        row("gid://shopify/Product/7", "title", "", "x"),  // a full id matches no tail
        row("7", "handle", "", "x"),                // no digest for the key
        row("7", "title", "Europe", "Titre UE"),    // market by name
        row("7", "title", "Nowhere", "x"),          // unknown market: warned, dropped
        row("7", "title", "Nowhere", "y"),          // the same warning once
        row("7", "title", "Twins", "x"),            // ambiguous market
        row("7", "title", "(All markets)", "x"),    // looked up as a name
        row("99", "title", "", "x"),                // unmatched
        row("99", "title", "", "y"),                // listed once
        row("42", "handle", "", "x"),               // far apart: same line, missing digest
    };
    const auto plan = plan_translation_import(kHeader, rows, "PRODUCT", "fr", live(), kMarkets);
    EXPECT_EQ(plan.skippedRows, 2u);
    EXPECT_EQ(plan.skippedEmpty, 2u);
    EXPECT_EQ(plan.unmatchedResources, (std::vector<std::string>{"'42", "gid://shopify/Product/7", "99"}));
    EXPECT_EQ(plan.missingDigestKeys, (std::vector<std::string>{"42/handle", "7/handle"}));
    EXPECT_EQ(plan.guardWarnings,
              (std::vector<std::string>{"Market 'Nowhere' not found in this shop's markets",
                                        "Market 'Twins' is ambiguous (multiple markets share this name)",
                                        "Market '(All markets)' not found in this shop's markets"}));
    EXPECT_EQ(plan.lineCount, 2u);
    EXPECT_EQ(plan.resourceCount, 2u);
    EXPECT_EQ(plan.jsonl,
              R"({"resourceId":"gid://shopify/Product/42","translations":[)"
              R"({"key":"title","locale":"fr","translatableContentDigest":"d-title","value":"Titre"},)"
              R"({"key":"body_html","locale":"fr","translatableContentDigest":"d-body","value":"Corps"}]})"
              "\n"
              R"({"resourceId":"gid://shopify/Product/7","translations":[)"
              R"({"key":"title","locale":"fr","marketId":"gid://shopify/Market/1","translatableContentDigest":"d7","value":"Titre UE"}]})");
}

TEST(TranslationImportPlan, NoMarketsAndNoDigests) {
    // Without markets (their listing failed) every named market is warned about.
    auto plan = plan_translation_import(kHeader, {row("7", "title", "Europe", "x"), row("7", "title", "", "y")}, "PRODUCT", "fr",
                                        live(), {});
    EXPECT_EQ(plan.guardWarnings, std::vector<std::string>{"Market 'Europe' not found in this shop's markets"});
    EXPECT_EQ(plan.lineCount, 1u);
    // A matched resource none of whose keys has a digest gets no line and is not unmatched.
    plan = plan_translation_import(kHeader, {row("7", "handle", "", "x"), row("7", "handle", "", "y")}, "PRODUCT", "fr", live(), {});
    EXPECT_EQ(plan.lineCount, 0u);
    EXPECT_TRUE(plan.jsonl.empty());
    EXPECT_TRUE(plan.unmatchedResources.empty());
    EXPECT_EQ(plan.missingDigestKeys, (std::vector<std::string>{"7/handle", "7/handle"}));
}

TEST(TranslationImportPlan, FileOfAnotherLocaleOrTypeIsRefusedWhole) {
    // The first foreign cell names itself and the chosen value; sound rows around it plan nothing either.
    const struct {
        Rows rows;
        std::string warning;  // empty: the file is planned
    } cases[] = {
        {{row("7", "title", "", "Titre"), {"PRODUCT", "42", "title", "de", "", "", "", "Titel"}},
         "CSV Locale 'de' does not match the chosen target locale 'fr' — nothing imported"},
        {{{"COLLECTION", "7", "title", "fr", "", "", "", "Titre"}},
         "CSV Type 'COLLECTION' does not match the chosen resource type 'PRODUCT' — nothing imported"},
        {{{"PRODUCT", "7", "title", " FR ", "", "", "", "Titre"}},
         "CSV Locale 'FR' does not match the chosen target locale 'fr' — nothing imported"},
        // Even a row that would be skipped names its locale.
        {{row("7", "title", "", "Titre"), {"PRODUCT", "42", "title", "de"}},
         "CSV Locale 'de' does not match the chosen target locale 'fr' — nothing imported"},
        // Empty cells and a file without the two columns are taken as the chosen ones.
        {{{"", "7", "title", " ", "", "", "", "Titre"}}, ""},
    };
    for (const auto& c : cases) {
        const auto plan = plan_translation_import(kHeader, c.rows, "PRODUCT", "fr", live(), kMarkets);
        if (c.warning.empty()) {
            EXPECT_TRUE(plan.guardWarnings.empty());
            EXPECT_EQ(plan.lineCount, 1u);
        } else {
            EXPECT_EQ(plan.guardWarnings, std::vector<std::string>{c.warning});
            EXPECT_EQ(plan.lineCount, 0u);
            EXPECT_TRUE(plan.jsonl.empty());
        }
    }
    const auto plan = plan_translation_import({"Identification", "Field", "Translated content"}, {{"7", "title", "Titre"}},
                                              "PRODUCT", "fr", live(), kMarkets);
    EXPECT_EQ(plan.lineCount, 1u);
}

TEST(TranslationImportPlan, RowsEqualToTheLiveTranslationAreLeftAlone) {
    LiveDigestIndex index = live();
    index["42"].translations = {{"title", "Titre"}, {"body_html", " <p>Corps</p>\n"}};
    index["7"].translations = {{"title", "Titre 7"}};
    const Rows rows = {
        row("42", "title", "", "Titre"),                   // untouched: skipped
        row("42", "body_html", "", "<p>Corps</p>"),        // untouched, the live value's spaces aside
        row("7", "title", "", "Titre 7 modifié"),          // edited: registered
        row("7", "title", "Europe", "Titre 7"),            // a market's translation is not in the live read: sent
        row("42", "handle", "", "x"),                      // no digest comes first
    };
    auto plan = plan_translation_import(kHeader, rows, "PRODUCT", "fr", index, kMarkets);
    EXPECT_EQ(plan.skippedUnchanged, 2u);
    EXPECT_EQ(plan.missingDigestKeys, std::vector<std::string>{"42/handle"});
    EXPECT_EQ(plan.lineCount, 1u);
    EXPECT_EQ(plan.jsonl,
              R"({"resourceId":"gid://shopify/Product/7","translations":[)"
              R"({"key":"title","locale":"fr","translatableContentDigest":"d7","value":"Titre 7 modifié"},)"
              R"({"key":"title","locale":"fr","marketId":"gid://shopify/Market/1","translatableContentDigest":"d7","value":"Titre 7"}]})");

    // A file of untouched rows plans no line.
    plan = plan_translation_import(kHeader, {rows[0], rows[1]}, "PRODUCT", "fr", index, kMarkets);
    EXPECT_EQ(plan.lineCount, 0u);
    EXPECT_TRUE(plan.jsonl.empty());
    EXPECT_EQ(plan.skippedUnchanged, 2u);
    EXPECT_TRUE(plan.guardWarnings.empty() && plan.unmatchedResources.empty());
}

TEST(TranslationImportPlan, GidTail) {
    EXPECT_EQ(gid_tail("gid://shopify/Product/42"), "42");
    EXPECT_EQ(gid_tail("gid://shopify/Product/"), "");
    EXPECT_EQ(gid_tail("42"), "42");
    EXPECT_EQ(gid_tail("gid://Shopify/Product/42"), "42");  // no prefix: still the last segment
    EXPECT_EQ(gid_tail("gid://shopify/OnlineStoreTheme"), "OnlineStoreTheme");
}

}  // namespace
}  // namespace quillnest::translations
