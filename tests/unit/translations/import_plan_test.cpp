// The translation import planner: header lookup, how rows are classified,
// market warnings and the JSONL it writes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>

#include "json/json.hpp"
#include "kept/fake_exports.hpp"
#include "support/command_fixture.hpp"
#include "text/text.hpp"
#include "translations/import_plan.hpp"
#include "unit/download/csv_reader.hpp"

namespace quillnest::translations {
namespace {

using Rows = std::vector<std::vector<std::string>>;
const std::vector<std::string> kPlanHeader = {"Type", "Identification", "Field", "Locale", "Market", "Status",
                                          "Default content", "Translated content"};

LiveDigestIndex live() {
    LiveDigestIndex index;
    index["42"].resourceId = "gid://shopify/Product/42";
    index["42"].digests = {{"title", "d-title"}, {"body_html", "d-body"}};
    index["7"].resourceId = "gid://shopify/Product/7";
    index["7"].digests = {{"title", "d7"}};
    return index;
}
const std::vector<core::graphql::MarketRow> kMarkets = {{"gid://shopify/Market/1", "Europe"},
                                                 {"gid://shopify/Market/2", "Twins"},
                                                 {"gid://shopify/Market/3", "Twins"},
                                                 {"gid://shopify/Market/4", "Asia"}};

std::vector<std::string> plan_row(std::string id, std::string field, std::string market, std::string value) {
    return {"PRODUCT", std::move(id), std::move(field), "fr", std::move(market), "missing", "", std::move(value)};
}

TEST(TranslationImportPlan, HeaderLookup) {
    // Trimmed names, exact case; a missing required column gives the one warning.
    const struct {
        std::vector<std::string> header;
        bool planned;
    } cases[] = {
        {{" Identification ", "Field", "Translated content", "Default content"}, true},
        {{"identification", "Field", "Translated content", "Default content"}, false},
        {{"Identification", "Translated content", "Default content"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        const auto plan = plan_translation_import(c.header, {{"42", "title", "Titre", ""}}, "PRODUCT", "fr", live(), kMarkets);
        EXPECT_EQ(plan.lineCount, c.planned ? 1u : 0u);
        EXPECT_EQ(plan.mutation, kBulkRegisterMutation);
        if (!c.planned) {
            EXPECT_EQ(plan.guardWarnings, std::vector<std::string>{std::string(kMissingColumnsWarning)});
            EXPECT_EQ(plan.skippedRows + plan.skippedEmpty, 0u);
        }
    }
    // Only the first of two "Field" columns is read; without "Market" no line names one.
    const auto plan = plan_translation_import({"Identification", "Field", "Field", "Translated content", "Default content"},
                                              {{"42", "title", "body_html", "Titre", ""}}, "PRODUCT", "fr", live(), kMarkets);
    EXPECT_EQ(plan.jsonl, R"({"resourceId":"gid://shopify/Product/42","translations":[{"key":"title","locale":"fr",)"
                          R"("translatableContentDigest":"d-title","value":"Titre"}]})");
}

TEST(TranslationImportPlan, RowsAreClassified) {
    const Rows rows = {
        plan_row("'42", "title", "", " Titre \n"),        // planned, sent as the cell holds it
        plan_row("42", "body_html", "(all markets)", "Corps"),  // same line as the row above
        plan_row("''42", "title", "", "x"),              // keeps one apostrophe: unmatched
        plan_row("'", "title", "", "x"),                 // empty identification
        plan_row("7", "", "", "x"),                      // empty field
        {"PRODUCT", "7", "title"},                  // short row: empty translation
        plan_row("7", "title", "", "   "),               // empty translation
        plan_row("gid://shopify/Product/7", "title", "", "x"),  // a full id matches no tail
        plan_row("7", "handle", "", "x"),                // no digest for the key
        plan_row("7", "title", "Europe", "Titre UE"),    // market by name
        plan_row("7", "title", "Nowhere", "x"),          // unknown market: warned, dropped
        plan_row("7", "title", "Nowhere", "y"),          // the same warning once
        plan_row("7", "title", "Twins", "x"),            // ambiguous market
        plan_row("7", "title", "(All markets)", "x"),    // looked up as a name
        plan_row("99", "title", "", "x"),                // unmatched
        plan_row("99", "title", "", "y"),                // listed once
        plan_row("42", "handle", "", "x"),               // far apart: same line, missing digest
    };
    const auto plan = plan_translation_import(kPlanHeader, rows, "PRODUCT", "fr", live(), kMarkets);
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
              R"({"key":"title","locale":"fr","translatableContentDigest":"d-title","value":" Titre \n"},)"
              R"({"key":"body_html","locale":"fr","translatableContentDigest":"d-body","value":"Corps"}]})"
              "\n"
              R"({"resourceId":"gid://shopify/Product/7","translations":[)"
              R"({"key":"title","locale":"fr","marketId":"gid://shopify/Market/1","translatableContentDigest":"d7","value":"Titre UE"}]})");
    // Each line names its resource and, per translation, the key and the spreadsheet row it came from.
    ASSERT_EQ(plan.lineSources.size(), 2u);
    EXPECT_EQ(plan.lineSources[0].target, "gid://shopify/Product/42");
    EXPECT_EQ(plan.lineSources[0].rows, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(plan.lineSources[0].fields, (std::vector<std::string>{"title", "body_html"}));
    EXPECT_EQ(plan.lineSources[1].target, "gid://shopify/Product/7");
    EXPECT_EQ(plan.lineSources[1].rows, (std::vector<std::uint64_t>{11}));
    EXPECT_EQ(plan.lineSources[1].fields, (std::vector<std::string>{"title"}));
}

TEST(TranslationImportPlan, ATranslationIsSentWithItsSpaces) {
    // The comparison with the store trims; what is registered does not.
    const struct {
        const char* live;
        const char* cell;
        const char* sent;  // nullptr: unchanged, nothing sent
    } cases[] = {
        {"espaces", "  espaces v2  ", "  espaces v2  "},
        {"espaces", "  espaces  ", nullptr},
        {"  espaces  ", "espaces", nullptr},
        {"Titre", "Titre\n", nullptr},
        {"Titre", "Nouveau titre\n\n", "Nouveau titre\n\n"},
        {"Titre", "\u00A0Titre modifi\u00E9", "\u00A0Titre modifi\u00E9"},
    };
    for (const auto& c : cases) {
        LiveDigestIndex index = live();
        index["7"].translations = {{"title", c.live}};
        const auto plan = plan_translation_import(kPlanHeader, {plan_row("7", "title", "", c.cell)}, "PRODUCT", "fr", index, kMarkets);
        ASSERT_EQ(plan.lineCount, c.sent ? 1u : 0u) << c.cell;
        if (!c.sent) continue;
        const auto line = json::parse(plan.jsonl);
        ASSERT_TRUE(line);
        EXPECT_EQ((*line)["translations"][0]["value"], c.sent);
    }
}

TEST(TranslationImportPlan, NoMarketsAndNoDigests) {
    // A store without markets: every named market is warned about.
    const Rows named = {plan_row("7", "title", "Europe", "x"), plan_row("7", "title", "", "y")};
    auto plan = plan_translation_import(kPlanHeader, named, "PRODUCT", "fr", live(), {});
    EXPECT_EQ(plan.guardWarnings, std::vector<std::string>{"Market 'Europe' not found in this shop's markets"});
    EXPECT_EQ(plan.lineCount, 1u);
    // Markets that could not be read are not the file's fault: nothing is planned, and the page says to try again.
    plan = plan_translation_import(kPlanHeader, named, "PRODUCT", "fr", live(), {}, {}, /*markets_read=*/false);
    EXPECT_EQ(plan.guardWarnings, std::vector<std::string>{"the store's markets could not be read — try again"});
    EXPECT_EQ(plan.lineCount, 0u);
    EXPECT_TRUE(plan.jsonl.empty());
    // A file that names no market needs none; a market named only beside an empty translation neither.
    plan = plan_translation_import(kPlanHeader, {plan_row("7", "title", "(all markets)", "y"), plan_row("7", "title", "Europe", "")}, "PRODUCT",
                                   "fr", live(), {}, {}, /*markets_read=*/false);
    EXPECT_TRUE(plan.guardWarnings.empty());
    EXPECT_EQ(plan.lineCount, 1u);
    // A matched resource none of whose keys has a digest gets no line and is not unmatched.
    plan = plan_translation_import(kPlanHeader, {plan_row("7", "handle", "", "x"), plan_row("7", "handle", "", "y")}, "PRODUCT", "fr", live(), {});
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
        {{plan_row("7", "title", "", "Titre"), {"PRODUCT", "42", "title", "de", "", "", "", "Titel"}},
         "CSV Locale 'de' does not match the chosen target locale 'fr' — nothing imported"},
        {{{"COLLECTION", "7", "title", "fr", "", "", "", "Titre"}},
         "CSV Type 'COLLECTION' does not match the chosen resource type 'PRODUCT' — nothing imported"},
        {{{"PRODUCT", "7", "title", " FR ", "", "", "", "Titre"}},
         "CSV Locale 'FR' does not match the chosen target locale 'fr' — nothing imported"},
        // Even a row that would be skipped names its locale.
        {{plan_row("7", "title", "", "Titre"), {"PRODUCT", "42", "title", "de"}},
         "CSV Locale 'de' does not match the chosen target locale 'fr' — nothing imported"},
        // Empty cells and a file without the two columns are taken as the chosen ones.
        {{{"", "7", "title", " ", "", "", "", "Titre"}}, ""},
    };
    for (const auto& c : cases) {
        const auto plan = plan_translation_import(kPlanHeader, c.rows, "PRODUCT", "fr", live(), kMarkets);
        if (c.warning.empty()) {
            EXPECT_TRUE(plan.guardWarnings.empty());
            EXPECT_EQ(plan.lineCount, 1u);
        } else {
            EXPECT_EQ(plan.guardWarnings, std::vector<std::string>{c.warning});
            EXPECT_EQ(plan.lineCount, 0u);
            EXPECT_TRUE(plan.jsonl.empty());
        }
    }
    const auto plan = plan_translation_import({"Identification", "Field", "Default content", "Translated content"},
                                              {{"7", "title", "", "Titre"}}, "PRODUCT", "fr", live(), kMarkets);
    EXPECT_EQ(plan.lineCount, 1u);
}

TEST(TranslationImportPlan, RowsEqualToTheLiveTranslationAreLeftAlone) {
    LiveDigestIndex index = live();
    index["42"].translations = {{"title", "Titre"}, {"body_html", " <p>Corps</p>\n"}};
    index["7"].translations = {{"title", "Titre 7"}};
    const Rows rows = {
        plan_row("42", "title", "", "Titre"),                   // untouched: skipped
        plan_row("42", "body_html", "", "<p>Corps</p>"),        // untouched, the live value's spaces aside
        plan_row("7", "title", "", "Titre 7 modifié"),          // edited: registered
        plan_row("7", "title", "Europe", "Titre 7"),            // Europe has no translation of its own: sent
        plan_row("42", "handle", "", "x"),                      // no digest comes first
    };
    auto plan = plan_translation_import(kPlanHeader, rows, "PRODUCT", "fr", index, kMarkets);
    EXPECT_EQ(plan.skippedUnchanged, 2u);
    EXPECT_EQ(plan.missingDigestKeys, std::vector<std::string>{"42/handle"});
    EXPECT_EQ(plan.lineCount, 1u);
    EXPECT_EQ(plan.jsonl,
              R"({"resourceId":"gid://shopify/Product/7","translations":[)"
              R"({"key":"title","locale":"fr","translatableContentDigest":"d7","value":"Titre 7 modifié"},)"
              R"({"key":"title","locale":"fr","marketId":"gid://shopify/Market/1","translatableContentDigest":"d7","value":"Titre 7"}]})");

    // A file of untouched rows plans no line.
    plan = plan_translation_import(kPlanHeader, {rows[0], rows[1]}, "PRODUCT", "fr", index, kMarkets);
    EXPECT_EQ(plan.lineCount, 0u);
    EXPECT_TRUE(plan.jsonl.empty());
    EXPECT_EQ(plan.skippedUnchanged, 2u);
    EXPECT_TRUE(plan.guardWarnings.empty() && plan.unmatchedResources.empty());
}

// A row with its "Default content" cell.
std::vector<std::string> sourced(std::string id, std::string field, std::string market, std::string source, std::string value) {
    return {"PRODUCT", std::move(id), std::move(field), "fr", std::move(market), "up_to_date", std::move(source), std::move(value)};
}

TEST(TranslationImportPlan, MarketRowsCompareWithTheirMarketsTranslations) {
    LiveDigestIndex index = live();
    index["42"].translations = {{"title", "Titre"}};
    index["42"].marketTranslations = {{"gid://shopify/Market/1", {{"title", "Titre UE"}, {"body_html", "Corps UE"}}},
                                      {"gid://shopify/Market/4", {{"title", "Titre Asie"}}}};
    const struct {
        std::vector<std::string> row;
        const char* sent;  // the marketId sent, "" for none; nullptr: left alone
    } cases[] = {
        {plan_row("42", "title", "Europe", "Titre UE"), nullptr},                      // untouched
        {plan_row("42", "body_html", "Europe", "Corps UE modifié"), "gid://shopify/Market/1"},  // edited
        {plan_row("42", "title", "Asia", "Titre Asie"), nullptr},                      // a second market, untouched
        {plan_row("42", "title", "Asia", "Titre UE"), "gid://shopify/Market/4"},       // Europe's text is not Asia's
        {plan_row("42", "title", "", "Titre UE"), ""},                                 // nor the one for all markets
        {plan_row("42", "body_html", "Asia", "Corps UE"), "gid://shopify/Market/4"},   // Asia has none of its own
        {plan_row("42", "title", "(all markets)", "Titre"), nullptr},
    };
    for (const auto& c : cases) {
        const auto plan = plan_translation_import(kPlanHeader, {c.row}, "PRODUCT", "fr", index, kMarkets);
        EXPECT_EQ(plan.lineCount, c.sent ? 1u : 0u) << c.row[4] << " " << c.row[7];
        EXPECT_EQ(plan.skippedUnchanged, c.sent ? 0u : 1u) << c.row[4] << " " << c.row[7];
        if (c.sent) {
            const bool named = *c.sent;
            EXPECT_EQ(plan.jsonl.find(std::string(R"("marketId":")") + c.sent + "\"") != std::string::npos, named) << plan.jsonl;
            EXPECT_EQ(plan.jsonl.find("marketId") != std::string::npos, named) << plan.jsonl;
        }
    }
    // The markets a file names, once each and only where a row has a translation; unknown and shared names read none.
    const Rows rows = {plan_row("42", "title", "Asia", "x"), plan_row("42", "title", "Europe", "x"), plan_row("42", "body_html", "Asia", "y"),
                       plan_row("7", "title", "Twins", "x"), plan_row("7", "title", "Nowhere", "x"), plan_row("7", "title", "Asia", ""),
                       plan_row("7", "title", "(all markets)", "x")};
    EXPECT_EQ(named_market_ids(kPlanHeader, rows, kMarkets), (std::vector<std::string>{"gid://shopify/Market/4", "gid://shopify/Market/1"}));
    EXPECT_EQ(named_market_ids(kPlanHeader, {plan_row("7", "title", "Europe", "")}, kMarkets), std::vector<std::string>{});
    EXPECT_EQ(named_market_ids({"Identification", "Field", "Translated content"}, {{"7", "title", "x"}}, kMarkets),
              std::vector<std::string>{});
}

TEST(TranslationImportPlan, LineBreaksCompareAsLf) {
    // A spreadsheet writes every line break inside a cell as LF.
    const char* breaks[] = {"\r\n", "\r", "\n"};
    for (const char* file : breaks)
        for (const char* store : breaks) {
            const std::string a = std::string("<p>Un</p>") + file + "<p>Deux</p>" + file;
            const std::string b = std::string(" <p>Un</p>") + store + "<p>Deux</p>";
            EXPECT_TRUE(same_text(a, b)) << json::quote(a) << " " << json::quote(b);
            EXPECT_FALSE(same_text(a, std::string("<p>Un</p>") + store + store + "<p>Deux</p>")) << json::quote(a);
        }
    EXPECT_TRUE(same_text("a\r\r\nb", "a\n\nb"));
    EXPECT_TRUE(same_text("a\n\rb", "a\r\n\nb"));
    EXPECT_FALSE(same_text("a\r\nb", "a b"));
    EXPECT_FALSE(same_text("ab", "a\nb"));

    LiveDigestIndex index = live();
    index["42"].translations = {{"body_html", "<p>Corps</p>\r\n<p>Fin</p>"}};
    index["42"].sources = {{"body_html", "<p>Body</p>\r<p>End</p>"}};
    const auto plan = plan_translation_import(
        kPlanHeader, {sourced("42", "body_html", "", "<p>Body</p>\n<p>End</p>", "<p>Corps</p>\n<p>Fin</p>")}, "PRODUCT", "fr", index, kMarkets);
    EXPECT_EQ(plan.lineCount, 0u);
    EXPECT_EQ(plan.skippedUnchanged, 1u);
    EXPECT_TRUE(plan.guardWarnings.empty());
}

TEST(TranslationImportPlan, SpreadsheetErrorValuesAreNotRegistered) {
    const struct {
        const char* value;
        bool refused;
    } cases[] = {
        {"#NAME?", true},  {"#VALUE!", true}, {"#REF!", true},   {"#DIV/0!", true},  {"#N/A", true},
        {"#NUM!", true},   {"#NULL!", true},  {"Err:502", true}, {" #N/A ", true},
        // Newer kinds, and the forms of spreadsheets in other languages.
        {"#SPILL!", true}, {"#CALC!", true}, {"#FIELD!", true}, {"#BLOCKED!", true}, {"#UNKNOWN!", true},
        {"#GETTING_DATA", true}, {"#NOM?", true}, {"#VALEUR!", true}, {"#NOMBRE?", true}, {"#¿NOMBRE?", true},
        {"#¡VALOR!", true}, {"#BEZUG!", true}, {"#WERT!", true}, {"#NV", true}, {"#ÜBERLAUF!", true}, {"#NOME?", true},
        {"#ИМЯ?", true}, {"#NAAM?", true},
        {"#NAME", false},  {"#n/a", false},   {"Err:50", false}, {"Err:5021", false}, {"Err:50x", false},
        {"Voir #REF!", false}, {"#nom?", false}, {"#SPILL", false}, {"#Bezug!", false}, {"#SOLDES!", false},
    };
    for (const auto& c : cases) {
        const auto plan = plan_translation_import(kPlanHeader, {plan_row("7", "title", "", c.value)}, "PRODUCT", "fr", live(), kMarkets);
        EXPECT_EQ(plan.lineCount, c.refused ? 0u : 1u) << c.value;
        if (c.refused)
            EXPECT_EQ(plan.guardWarnings,
                      std::vector<std::string>{"Translated content of 1 row is a spreadsheet error value like " +
                                               std::string(text::trim(c.value)) +
                                               " (row 2) — enter the translation as plain text, not as a formula, and "
                                               "choose the file again; nothing imported"})
                << c.value;
        else
            EXPECT_TRUE(plan.guardWarnings.empty()) << c.value;
    }
    // One warning, after the market warnings, names the rows in file order with the first value; the
    // sound rows around them still plan their line, which the warning keeps from being sent.
    LiveDigestIndex index = live();
    index["7"].translations = {{"title", "#N/A"}};
    const Rows rows = {plan_row("42", "title", "", "Titre"), plan_row("42", "body_html", "", "#REF!"), plan_row("7", "title", "", "#N/A"),
                       plan_row("42", "title", "", "#NAME?"), plan_row("7", "title", "Nowhere", "x")};
    const auto plan = plan_translation_import(kPlanHeader, rows, "PRODUCT", "fr", index, kMarkets);
    EXPECT_EQ(plan.guardWarnings,
              (std::vector<std::string>{"Market 'Nowhere' not found in this shop's markets",
                                        "Translated content of 2 rows is a spreadsheet error value like #REF! (rows 3, 5) — "
                                        "enter the translation as plain text, not as a formula, and choose the file again; "
                                        "nothing imported"}));
    EXPECT_EQ(plan.skippedUnchanged, 1u);  // the store's own text, whatever it looks like
    EXPECT_EQ(plan.jsonl, R"({"resourceId":"gid://shopify/Product/42","translations":[{"key":"title","locale":"fr",)"
                          R"("translatableContentDigest":"d-title","value":"Titre"}]})");
}

TEST(TranslationImportPlan, DefaultContentMustBeTheLiveSource) {
    LiveDigestIndex index = live();
    index["42"].sources = {{"title", "Red shirt"}, {"body_html", "<p>Body</p>\r\n"}};  // 42/handle has no source text
    const struct {
        std::vector<std::string> row;
        bool sent;
    } cases[] = {
        {sourced("42", "title", "", "Red shirt", "Chemise"), true},
        {sourced("42", "title", "", " Red shirt ", "Chemise"), true},
        {sourced("42", "body_html", "", "<p>Body</p>\n", "Corps"), true},
        {sourced("42", "title", "", "Red shirt (edited by hand)", "Chemise"), false},
        {sourced("42", "title", "", "Blue shirt", "Chemise"), false},  // the store's title changed since the export
        {sourced("42", "title", "", "", "Chemise"), false},
        {sourced("42", "title", "Europe", "Blue shirt", "Chemise"), false},
    };
    for (const auto& c : cases) {
        auto plan = plan_translation_import(kPlanHeader, {c.row}, "PRODUCT", "fr", index, kMarkets);
        EXPECT_EQ(plan.lineCount, c.sent ? 1u : 0u) << c.row[6];
        EXPECT_EQ(plan.guardWarnings.empty(), c.sent) << c.row[6];
    }
    // Without the column there is nothing to compare with: the file is refused, whatever its rows.
    for (const Rows& rows : {Rows{{"42", "title", "Chemise"}}, Rows{}}) {
        const auto refused = plan_translation_import({"Identification", "Field", "Translated content"}, rows, "PRODUCT", "fr",
                                                     index, kMarkets);
        EXPECT_EQ(refused.lineCount, 0u);
        EXPECT_EQ(refused.guardWarnings,
                  std::vector<std::string>{"CSV has no 'Default content' column, so its translations cannot be checked "
                                           "against the store's source text — export again and keep every column; "
                                           "nothing imported"});
    }
    // One warning counts the rows and names them; an untouched row stays silent, whatever its source.
    index["42"].translations = {{"title", "Chemise"}};
    const Rows rows = {sourced("42", "title", "", "Blue shirt", "Chemise"), sourced("42", "body_html", "", "<p>Old</p>", "Corps"),
                       sourced("7", "title", "", "Old", "Titre"), sourced("42", "handle", "", "", "x")};
    index["7"].sources = {{"title", "New"}};
    auto plan = plan_translation_import(kPlanHeader, rows, "PRODUCT", "fr", index, kMarkets);
    EXPECT_EQ(plan.lineCount, 0u);
    EXPECT_EQ(plan.skippedUnchanged, 1u);
    EXPECT_EQ(plan.missingDigestKeys, std::vector<std::string>{"42/handle"});
    EXPECT_EQ(plan.guardWarnings, std::vector<std::string>{"Default content of 2 rows differs from the store's source text (rows 3, "
                                                           "4) — export again to translate the current text; nothing imported"});
}

TEST(TranslationImportPlan, WhatASpreadsheetRewroteIsLeftAsTheStoreHasIt) {
    const struct {
        const char* live;  // the store's translation
        const char* cell;
        const char* sent;  // nullptr: left alone
        bool named;        // in the notice
    } cases[] = {
        // Rewrites of a default re-save: numbers reformatted, formulas computed.
        {"08", "8", nullptr, true},
        {"007", "7", nullptr, true},
        {"1234567890123456789", "1.23456789012346E+018", nullptr, true},
        {"1.10", "1.1", nullptr, true},
        {"=1+2", "3", nullptr, true},
        {"=A1*2", "#NAME?", nullptr, true},  // the formula's error is still the store's text
        {"=== Soldes ===", "Err:510", nullptr, true},
        // Real edits beside them.
        {"08", "09", "09", false},
        {"08", "8.5", "8.5", false},
        {"1234567890123456789", "1.23456789012345E+018", "1.23456789012345E+018", false},
        {"Titre", "=x", "=x", false},  // a formula text the translator typed is theirs
        {"=x", "=y", "=y", false},
        {"=== Soldes ===", "Soldes d'été", "Soldes d'été", false},  // no formula leaves a text: an edit
        {"=1+2", "TRUE", nullptr, true},
        {"=1/3", "0.333333333333333", nullptr, true},
        {"=1+2", "3 €", "3 €", false},
        {"Titre", "8", "8", false},
        // The same text is unchanged and not named.
        {"08", " 08 ", nullptr, false},
        {"=1+2", "=1+2", nullptr, false},
    };
    for (const auto& c : cases) {
        LiveDigestIndex index = live();
        index["7"].translations = {{"title", c.live}};
        index["7"].marketTranslations = {{"gid://shopify/Market/1", {{"title", c.live}}}};
        for (const char* market : {"", "Europe"}) {
            const auto plan = plan_translation_import(kPlanHeader, {plan_row("7", "title", market, c.cell)}, "PRODUCT", "fr", index, kMarkets);
            const std::string what = std::string(c.live) + " -> " + c.cell + " " + market;
            EXPECT_TRUE(plan.guardWarnings.empty()) << what;
            EXPECT_EQ(plan.lineCount, c.sent ? 1u : 0u) << what;
            EXPECT_EQ(plan.skippedUnchanged, c.sent ? 0u : 1u) << what;
            if (c.sent) {
                EXPECT_NE(plan.jsonl.find("\"value\":" + json::quote(c.sent)), std::string::npos) << what << plan.jsonl;
            }
            EXPECT_EQ(plan.notices.size(), c.named ? 1u : 0u) << what;
        }
    }
    // A row with no translation in the store has nothing to be rewritten from: its cell is sent as it reads.
    const auto plan = plan_translation_import(kPlanHeader, {plan_row("7", "title", "", "8")}, "PRODUCT", "fr", live(), kMarkets);
    EXPECT_EQ(plan.lineCount, 1u);
    EXPECT_TRUE(plan.notices.empty());
}

// A number put in another local form is the spreadsheet's where another
// rewritten cell of the file is written that way, and the translator's where
// the file's numbers stand as exported.
TEST(TranslationImportPlan, ANumberInAnotherLocalFormIsTheTranslatorsUnlessTheFileShowsIt) {
    const struct {
        const char* what;
        std::vector<std::array<const char*, 4>> cells;  // live translation, cell, live source, source cell
        std::vector<const char*> sent;
    } cases[] = {
        {"a decimal comma alone", {{"7.5", "7,5", "", ""}, {"Titre", "Titre", "", ""}}, {"7,5"}},
        {"a grouping put in alone", {{"1500", "1 500", "", ""}}, {"1 500"}},
        {"a grouping changed alone", {{"1,500", "1.500", "", ""}}, {"1.500"}},
        {"two decimal commas", {{"7.5", "7,5", "", ""}, {"2.25", "2,25", "", ""}}, {}},
        {"a source with the same rewrite", {{"7.5", "7,5", "0.75", "0,75"}}, {}},
        {"another change elsewhere", {{"7.5", "7,5", "", ""}, {"1500", "1 500", "", ""}}, {"7,5", "1 500"}},
        // A French re-save keeps a decimal comma ("12,50" as "12,5"): that shows no dot turned into one.
        {"a French re-save's decimal commas", {{"7.5", "7,5", "", ""}, {"12,50", "12,5", "", ""}}, {"7,5"}},
        {"a dot turned into a comma elsewhere", {{"7.5", "7,5", "", ""}, {"12.50", "12,5", "", ""}}, {}},
        {"a Swiss re-save beside it", {{"7.5", "7,5", "", ""}, {"1'500", "1500", "", ""}}, {"7,5"}},
        // What spreadsheets do on any re-save stays theirs, alone or not.
        {"zeros dropped", {{"1.50", "1.5", "", ""}}, {}},
        {"Swiss grouping dropped", {{"1'500", "1500", "", ""}, {"1’234’567", "1234567", "", ""}}, {}},
        {"an English grouping dropped", {{"1,500", "1500", "", ""}}, {}},
    };
    for (const auto& c : cases) {
        LiveDigestIndex index;
        Rows rows;
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            const std::string id = std::to_string(i + 1);
            index[id].resourceId = "gid://shopify/Product/" + id;
            index[id].digests = {{"title", "d"}};
            index[id].translations = {{"title", c.cells[i][0]}};
            index[id].sources = {{"title", c.cells[i][2]}};
            rows.push_back({"PRODUCT", id, "title", "fr", "", "outdated", c.cells[i][3], c.cells[i][1]});
        }
        const auto plan = plan_translation_import(kPlanHeader, rows, "PRODUCT", "fr", index, kMarkets);
        EXPECT_TRUE(plan.guardWarnings.empty()) << c.what;
        std::vector<std::string> sent;
        std::size_t differing = 0;
        for (const auto& cell : c.cells) differing += std::string_view(cell[0]) != cell[1];
        for (std::size_t at = 0; at < plan.jsonl.size();) {
            const std::size_t end = std::min(plan.jsonl.find('\n', at), plan.jsonl.size());
            sent.push_back(json::parse(plan.jsonl.substr(at, end - at))->at("translations")[0]["value"].get<std::string>());
            at = end + 1;
        }
        EXPECT_EQ(sent, std::vector<std::string>(c.sent.begin(), c.sent.end())) << c.what;
        EXPECT_EQ(plan.keptRows.size(), differing - sent.size()) << c.what;
    }
}

// Kept exports of the French translations of products, oldest first: an
// export's rows as (Identification, Field, Default content, Translated
// content), of all markets.
// One export kept under `store`, its rows as kept_exports' are.
void keep_export(kept::fake_exports::FakeStore& kept, const std::string& store, const std::string& id,
                 const std::string& created, const Rows& rows) {
    std::string csv = "Type,Identification,Field,Locale,Market,Status,Default content,Translated content\n";
    for (const auto& r : rows) csv += "PRODUCT,'" + r[0] + "," + r[1] + ",fr,(all markets),up_to_date," + r[2] + "," + r[3] + "\n";
    kept::exports::Record record;
    record.id = id;
    record.kind = kept::exports::Kind::Translations;
    record.resource_type = "PRODUCT";
    record.locale = "fr";
    record.created = created;
    record.store = store;
    kept.place(store, record, csv);
}

std::shared_ptr<kept::fake_exports::FakeStore> kept_exports(const std::vector<Rows>& exports) {
    auto kept = std::make_shared<kept::fake_exports::FakeStore>();
    for (std::size_t e = 0; e < exports.size(); ++e)
        keep_export(*kept, "test-store", "export-" + std::to_string(e + 1), "2026-01-0" + std::to_string(e + 1) + "T10:00:00Z",
                    exports[e]);
    return kept;
}

// With the row's export as its base, a row is untouched when it is what the
// export wrote, whatever the admin changed since; a row the store already
// holds sends nothing and refuses nothing; an edit over a translation the
// admin changed is refused with the three values; an edit over an unchanged
// one registers.
TEST(TranslationImportPlan, TheExportIsTheBaseOfTheTranslatorsFile) {
    const struct {
        const char* what;
        const char* exported;  // nullptr: a row the export did not write
        const char* store;
        const char* cell;
        const char* sent;  // nullptr: nothing sent
        bool refused;
    } cases[] = {
        {"untouched, changed in the admin", "1.50", "Changé dans l'admin", "1.50", nullptr, false},
        {"untouched as a spreadsheet rewrote it", "1.50", "Changé dans l'admin", "1.5", nullptr, false},
        {"edited over an unchanged translation", "Chemise", "Chemise", "Chemise rouge", "Chemise rouge", false},
        {"edited over the admin's change", "Chemise", "Changé dans l'admin", "Chemise rouge", nullptr, true},
        {"edited where the admin removed it", "Chemise", "", "Chemise rouge", nullptr, true},
        {"a row the export did not write", nullptr, "Chemise", "Chemise rouge", "Chemise rouge", false},
        // The same file imported again: the store holds the edit.
        {"imported twice", "Chemise", "Chemise rouge", "Chemise rouge", nullptr, false},
        {"imported twice, as the store trims it", "Chemise", "Chemise rouge", " Chemise rouge ", nullptr, false},
        {"imported twice after a re-save", "Chemise", "1.50", "1.5", nullptr, false},
        // A translator's local form of the export's number in a file that shows no such rewrite.
        {"a number in the translator's local form", "7.5", "7.5", "7,5", "7,5", false},
    };
    for (const auto& c : cases) {
        LiveDigestIndex index = live();
        if (*c.store) index["42"].translations = {{"title", c.store}};
        const auto kept = kept_exports({c.exported ? Rows{{"42", "title", "", c.exported}} : Rows{{"7", "title", "", "Tasse"}}});
        const export_base::Kept bases{*kept, "test-store"};
        const auto plan = plan_translation_import(kPlanHeader, {plan_row("42", "title", "", c.cell)}, "PRODUCT", "fr", index, kMarkets,
                                                  {}, true, &bases);
        EXPECT_EQ(plan.lineCount, c.sent ? 1u : 0u) << c.what;
        if (c.sent) {
            EXPECT_NE(plan.jsonl.find(json::quote(c.sent)), std::string::npos) << c.what;
            // Based on its export, or compared with the store alone (and then held for the translator's word).
            EXPECT_EQ(plan.basedLineCount, c.exported ? 1u : 0u) << c.what;
            EXPECT_EQ(plan.unbasedRows, c.exported ? 0u : 1u) << c.what;
        }
        EXPECT_EQ(plan.storeOnlyRows, c.exported ? 0u : 1u) << c.what;
        EXPECT_EQ(plan.comparedWith.size(), c.exported ? 1u : 0u) << c.what;
        if (c.refused) {
            ASSERT_EQ(plan.guardWarnings.size(), 1u) << c.what;
            EXPECT_EQ(plan.guardWarnings[0],
                      std::string("Translated content of 1 row (row 2) was edited in the file and changed in the admin since "
                                  "the export: 42 title (exported \"Chemise\", now \"") +
                          c.store + "\" in the admin, \"Chemise rouge\" in the file) \u2014 export again and make the edit "
                                    "there; nothing imported");
        } else {
            EXPECT_TRUE(plan.guardWarnings.empty()) << c.what << ": " << plan.guardWarnings[0];
        }
    }
}

// Rows of one file are compared each with its own export, or with the store
// alone: the lines of the rows edited against their export come first, then
// those of the rows with no proven base, counted apart; a resource with
// both has a line in each. An earlier export's text over the admin's later
// one is held back and named.
TEST(TranslationImportPlan, EachRowIsComparedWithItsOwnExportOrTheStore) {
    // Export 1, then the admin retranslated 42's title and 7's title; export 2.
    const auto kept = kept_exports({{{"42", "title", "", "Chemise"}, {"42", "body_html", "", "Corps"}, {"7", "title", "", "Tasse"}},
                                    {{"42", "title", "", "Chemise rouge"}, {"42", "body_html", "", "Corps"},
                                     {"7", "title", "", "Tasse bleue"}}});
    LiveDigestIndex index = live();
    index["42"].translations = {{"title", "Chemise rouge"}, {"body_html", "Corps"}};
    index["7"].translations = {{"title", "Tasse bleue"}};
    const Rows rows = {
        plan_row("42", "title", "", "Chemise verte"),  // the admin's row edited: agrees with neither export
        plan_row("42", "body_html", "", "Corps neuf"),  // alike in both: edited against them
        // No kept export translated that source, and export 1's text where the admin's is since: old.
        sourced("7", "title", "", "Old mug", "Tasse"),
    };
    const export_base::Kept bases{*kept, "test-store"};
    const auto plan = plan_translation_import(kPlanHeader, rows, "PRODUCT", "fr", index, kMarkets, {}, true, &bases);
    EXPECT_TRUE(plan.guardWarnings.empty()) << plan.guardWarnings[0];
    EXPECT_EQ(plan.jsonl,
              R"({"resourceId":"gid://shopify/Product/42","translations":[)"
              R"({"key":"body_html","locale":"fr","translatableContentDigest":"d-body","value":"Corps neuf"}]})"
              "\n"
              R"({"resourceId":"gid://shopify/Product/42","translations":[)"
              R"({"key":"title","locale":"fr","translatableContentDigest":"d-title","value":"Chemise verte"}]})");
    EXPECT_EQ(plan.lineCount, 2u);
    EXPECT_EQ(plan.resourceCount, 1u);
    EXPECT_EQ(plan.basedLineCount, 1u);
    EXPECT_EQ(plan.unbasedRows, 1u);
    ASSERT_EQ(plan.lineSources.size(), 2u);
    EXPECT_EQ(plan.lineSources[0].rows, std::vector<std::uint64_t>{3});
    EXPECT_EQ(plan.lineSources[1].rows, std::vector<std::uint64_t>{2});
    // The alike row counts with the newer export.
    ASSERT_EQ(plan.comparedWith.size(), 1u);
    EXPECT_EQ(plan.comparedWith[0].id, "export-2");
    EXPECT_EQ(plan.comparedWith[0].created, "2026-01-02T10:00:00Z");
    EXPECT_EQ(plan.comparedWith[0].rows, 1u);
    EXPECT_EQ(plan.storeOnlyRows, 2u);
    EXPECT_EQ(plan.notices,
              std::vector<std::string>{"Translated content of 1 row (row 4) is what an earlier export wrote, and the admin has "
                                       "changed it since: 7 title (now \"Tasse bleue\" in the admin, \"Tasse\" in the file) "
                                       "\u2014 that row keeps the admin's text; to write yours, make the edit in a new export"});
}

// Each export a row was compared with is named with the store it was
// exported from: this store's own, or another store's for the rows this
// store's exports do not hold (a file of another store, or rows pasted
// from one).
TEST(TranslationImportPlan, TheExportsComparedWithNameTheirStore) {
    const auto kept = kept_exports({{{"42", "title", "", "Chemise"}}});
    keep_export(*kept, "other-store", "other-1", "2026-01-05T10:00:00Z", {{"7", "title", "", "Tasse"}});
    LiveDigestIndex index = live();
    index["42"].translations = {{"title", "Chemise"}};
    index["7"].translations = {{"title", "Tasse"}};
    const struct {
        const char* what;
        Rows rows;
        std::vector<std::array<std::string, 2>> compared;  // id, store; another store's when not "test-store"
    } cases[] = {
        {"this store's rows", {plan_row("42", "title", "", "Chemise verte")}, {{"export-1", "test-store"}}},
        {"another store's file", {plan_row("7", "title", "", "Tasse bleue")}, {{"other-1", "other-store"}}},
        {"another store's row pasted in",
         {plan_row("42", "title", "", "Chemise verte"), plan_row("7", "title", "", "Tasse bleue")},
         {{"export-1", "test-store"}, {"other-1", "other-store"}}},
    };
    for (const auto& c : cases) {
        const export_base::Kept bases{*kept, "test-store"};
        const auto plan = plan_translation_import(kPlanHeader, c.rows, "PRODUCT", "fr", index, kMarkets, {}, true, &bases);
        EXPECT_TRUE(plan.guardWarnings.empty()) << c.what;
        EXPECT_EQ(plan.storeOnlyRows, 0u) << c.what;
        EXPECT_EQ(plan.basedLineCount, plan.lineCount) << c.what;
        ASSERT_EQ(plan.comparedWith.size(), c.compared.size()) << c.what;
        for (std::size_t i = 0; i < c.compared.size(); ++i) {
            const auto& e = plan.comparedWith[i];
            EXPECT_EQ(e.id, c.compared[i][0]) << c.what;
            EXPECT_EQ(e.store, c.compared[i][1]) << c.what;
            EXPECT_EQ(e.otherStore, c.compared[i][1] != "test-store") << c.what;
            EXPECT_EQ(e.rows, 1u) << c.what;
        }
    }
}

// The rows kept as the store has them are named with what the spreadsheet
// did to each: a number's form, "true" or "false" put in capitals, a
// formula computed; against the store's text or the row's own export.
TEST(TranslationImportPlan, KeptRowsAreNamedWithWhatTheSpreadsheetDid) {
    const std::string advice = "open the file with the Default content and Translated content columns as Text (in "
                               "LibreOffice's Text Import dialog, or Excel's Data > From Text/CSV, set their column type "
                               "to Text) and choose it again";
    // One row is named as one.
    const std::string keep1 = " \u2014 that row keeps the store's text; to change it, " + advice;
    const std::string keep = " \u2014 those rows keep the store's text; to change them, " + advice;
    const std::string only = " differs from the store's translation only as a spreadsheet ";
    const struct {
        const char* what;
        std::vector<std::array<const char*, 2>> cells;  // the store's translation (and the export's), the file's cell
        bool exported;
        std::string notice;
    } cases[] = {
        {"a number", {{"08", "8"}}, false, "Translated content of 1 row" + only + "rewrites numbers (row 2)" + keep1},
        {"a truth word", {{"true", "TRUE"}}, false,
         "Translated content of 1 row" + only + "writes true and false in capitals (row 2)" + keep1},
        {"a truth word against its export", {{"false", "FALSE"}}, true,
         "Translated content of 1 row" + only + "writes true and false in capitals (row 2)" + keep1},
        {"a formula", {{"=1+2", "3"}}, false, "Translated content of 1 row" + only + "computes formulas (row 2)" + keep1},
        {"a formula that gives a truth value", {{"=1=1", "TRUE"}}, false,
         "Translated content of 1 row" + only + "computes formulas (row 2)" + keep1},
        {"each of them",
         {{"08", "8"}, {"true", "TRUE"}, {"=1+2", "3"}, {"False", "FALSE"}, {"1.50", "1.5"}},
         false,
         "Translated content of 5 rows" + only +
             "rewrites numbers (rows 2, 6), writes true and false in capitals (rows 3, 5) and computes formulas (row 4)" +
             keep},
        {"two of them", {{"True", "TRUE"}, {"007", "7"}}, true,
         "Translated content of 2 rows" + only + "rewrites numbers (row 3) and writes true and false in capitals (row 2)" +
             keep},
    };
    for (const auto& c : cases) {
        LiveDigestIndex index;
        Rows rows, exported;
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            const std::string id = std::to_string(i + 1);
            index[id].resourceId = "gid://shopify/Product/" + id;
            index[id].digests = {{"title", "d"}};
            index[id].translations = {{"title", c.cells[i][0]}};
            rows.push_back(plan_row(id, "title", "", c.cells[i][1]));
            exported.push_back({id, "title", "", c.cells[i][0]});
        }
        const auto kept = kept_exports(c.exported ? std::vector<Rows>{exported} : std::vector<Rows>{});
        const export_base::Kept bases{*kept, "test-store"};
        const auto plan = plan_translation_import(kPlanHeader, rows, "PRODUCT", "fr", index, kMarkets, {}, true, &bases);
        EXPECT_EQ(plan.lineCount, 0u) << c.what;
        EXPECT_EQ(plan.storeOnlyRows, c.exported ? 0u : c.cells.size()) << c.what;
        EXPECT_EQ(plan.keptRows.size(), c.cells.size()) << c.what;
        EXPECT_EQ(plan.notices, std::vector<std::string>{c.notice}) << c.what;
    }
}

TEST(TranslationImportPlan, DefaultContentAsASpreadsheetLeftIt) {
    // A source text rewritten as a number or computed as a formula still reads as the store's; an error value
    // cannot be compared and refuses the file with the Text advice; a real difference asks for a new export.
    const std::string text_advice = "open the file with the Default content and Translated content columns as Text (in "
                                    "LibreOffice's Text Import dialog, or Excel's Data > From Text/CSV, set their column "
                                    "type to Text) and choose it again";
    const struct {
        const char* source;  // the store's source text
        const char* cell;    // the Default content cell
        std::string warning;  // empty: the edited translation is sent
    } cases[] = {
        {"08", "8", ""},
        {"1234567890123456789", "1.23456789012346E+018", ""},
        {"=1+2", "3", ""},
        {"#N/A", "#N/A", ""},  // the store's own text
        {"=SUM(", "Err:508",
         "Default content of 1 row is a spreadsheet error value like Err:508 (row 2), which cannot be checked against the "
         "store's source text — " + text_advice + "; nothing imported"},
        {"=foo()", "#NOM?",
         "Default content of 1 row is a spreadsheet error value like #NOM? (row 2), which cannot be checked against the "
         "store's source text — " + text_advice + "; nothing imported"},
        {"08", "09", "Default content of 1 row differs from the store's source text (row 2) — export again to translate the "
                     "current text; nothing imported"},
        {"=== Sale ===", "Sale", "Default content of 1 row differs from the store's source text (row 2) — export again to "
                                 "translate the current text; nothing imported"},
        {"Mug", "Mug 8", "Default content of 1 row differs from the store's source text (row 2) — export again to "
                         "translate the current text; nothing imported"},
        // A number that cannot be tied to the source: a new export would come back the same, so the Text advice.
        {"Mug", "8", "Default content of 1 row reads as a number a spreadsheet rewrote and cannot be matched to the store's "
                     "source text (row 2) — " + text_advice + "; nothing imported"},
        {"1,500 g", "1,5", "Default content of 1 row reads as a number a spreadsheet rewrote and cannot be matched to the "
                           "store's source text (row 2) — " + text_advice + "; nothing imported"},
        // The locale forms tie to the source.
        {"1,500", "1,5", ""},
        {"1,500", "1500", ""},
        {"12,50", "12,5", ""},
        {"1234567890123456789", "1,23456789012346E+018", ""},
        {"1,75", "1,5", "Default content of 1 row reads as a number a spreadsheet rewrote and cannot be matched to the "
                        "store's source text (row 2) — " + text_advice + "; nothing imported"},
    };
    for (const auto& c : cases) {
        LiveDigestIndex index = live();
        index["7"].sources = {{"title", c.source}};
        index["7"].translations = {{"title", "Ancien"}};
        auto plan = plan_translation_import(kPlanHeader, {sourced("7", "title", "", c.cell, "Nouveau")}, "PRODUCT", "fr", index, kMarkets);
        EXPECT_EQ(plan.lineCount, c.warning.empty() ? 1u : 0u) << c.source << " " << c.cell;
        EXPECT_EQ(plan.guardWarnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << c.source << " " << c.cell;
        // An untouched row is not sent whatever its source cell, so it refuses nothing.
        plan = plan_translation_import(kPlanHeader, {sourced("7", "title", "", c.cell, "Ancien")}, "PRODUCT", "fr", index, kMarkets);
        EXPECT_EQ(plan.lineCount, 0u) << c.cell;
        EXPECT_TRUE(plan.guardWarnings.empty()) << c.cell;
    }
}

// The store of the committed re-save fixtures (the same one the fake Admin API test seeds).
LiveDigestIndex resave_store() {
    LiveDigestIndex index;
    const char* keys[] = {"title", "body_html", "handle", "product_type", "meta_title", "meta_description"};
    for (const char* id : {"201", "202"}) {
        index[id].resourceId = std::string("gid://shopify/Product/") + id;
        for (const char* key : keys) index[id].digests[key] = std::string("d-") + id + "-" + key;
    }
    index["201"].sources = {{"title", "Desk lamp"}, {"body_html", "<p>Bright.</p>"}, {"handle", "desk-lamp"},
                            {"product_type", "Lamps"}, {"meta_title", "Lamp"}, {"meta_description", "A bright lamp"}};
    index["201"].translations = {{"title", "08"}, {"body_html", "<p>Lumineuse.</p>"}, {"product_type", "=1+2"},
                                 {"meta_title", "007"}, {"meta_description", "1234567890123456789"}};
    index["202"].sources = {{"title", "08"}, {"body_html", ""}, {"handle", "mug-08"}, {"product_type", "Mugs"}};
    index["202"].translations = {{"title", "Tasse 08"}, {"product_type", "Tasses"}};
    return index;
}

TEST(TranslationImportPlan, ALibreOfficeResavePlansOnlyWhatWasEdited) {
    // resave_export.csv saved again by LibreOffice 7.4 on its default options (csv -> ods -> csv), untouched and
    // with one cell edited: the 08, 007, =1+2 and long number cells come back as 8, 7, 3 and 1.23456789012346E+018,
    // and the mug's source text 08 as 8.
    auto rows_of = [](const std::string& name) {
        auto rows = test::read_csv(test::read_file(std::string(QUILLNEST_SOURCE_DIR) + "/tests/unit/translations/data/" + name));
        const std::vector<std::string> headers = rows.front();
        rows.erase(rows.begin());
        return std::pair{headers, rows};
    };
    const struct {
        const char* file;
        std::uint64_t lines, unchanged;
    } cases[] = {{"resave_export.csv", 0, 7}, {"resave_export_libreoffice.csv", 0, 7}, {"resave_edited_libreoffice.csv", 1, 6}};
    for (const auto& c : cases) {
        const auto [headers, rows] = rows_of(c.file);
        const auto plan = plan_translation_import(headers, rows, "PRODUCT", "fr", resave_store(), {});
        EXPECT_TRUE(plan.guardWarnings.empty()) << c.file;
        EXPECT_EQ(plan.lineCount, c.lines) << c.file;
        EXPECT_EQ(plan.skippedUnchanged, c.unchanged) << c.file;
        EXPECT_EQ(plan.notices.size(), std::string_view(c.file).find("libreoffice") != std::string_view::npos ? 1u : 0u) << c.file;
        if (c.lines) {
            EXPECT_EQ(plan.jsonl, R"({"resourceId":"gid://shopify/Product/202","translations":[{"key":"title","locale":"fr",)"
                                  R"("translatableContentDigest":"d-202-title","value":"Tasse numéro huit"}]})");
        }
    }
}

TEST(TranslationImportPlan, WarningsNameTheSpreadsheetsRows) {
    // Both kinds in one file, each once and in this order. The page's numbers count the blank lines its
    // reader dropped, as the spreadsheet does; without them the rows count from 2 in file order.
    LiveDigestIndex index = live();
    index["42"].sources = {{"title", "Red shirt"}, {"body_html", "Body"}};
    index["7"].sources = {{"title", "Mug"}};
    const Rows rows = {sourced("42", "title", "", "Old shirt", "Chemise"), sourced("42", "body_html", "", "Body", "#NAME?"),
                       sourced("7", "title", "", "Old mug", "Tasse")};
    const std::uint64_t numbers[] = {2, 4, 7};
    const struct {
        std::span<const std::uint64_t> numbers;
        std::string error_rows, stale_rows;
    } cases[] = {{numbers, "row 4", "rows 2, 7"}, {{}, "row 3", "rows 2, 4"}};
    for (const auto& c : cases) {
        const auto plan = plan_translation_import(kPlanHeader, rows, "PRODUCT", "fr", index, kMarkets, c.numbers);
        EXPECT_EQ(plan.guardWarnings,
                  (std::vector<std::string>{"Translated content of 1 row is a spreadsheet error value like #NAME? (" +
                                                c.error_rows +
                                                ") — enter the translation as plain text, not as a formula, and choose the "
                                                "file again; nothing imported",
                                            "Default content of 2 rows differs from the store's source text (" + c.stale_rows +
                                                ") — export again to translate the current text; nothing imported"}));
        EXPECT_EQ(plan.lineCount, 0u);
    }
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
