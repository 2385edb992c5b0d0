// Which kept export each row of a translations file is based on, row by
// row, and a kept export's text read back as it streams in pieces.
#include <gtest/gtest.h>

#include "kept/fake_exports.hpp"
#include "translations/export_base.hpp"

namespace quillnest::translations {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows records_of(std::span<const std::string_view> pieces, std::string* error = nullptr) {
    Rows rows;
    export_base::Records records([&](std::span<const std::string_view> cells) { rows.emplace_back(cells.begin(), cells.end()); });
    for (auto p : pieces) records.add(p);
    auto ended = records.finish();
    if (!ended && error) *error = ended.error();
    return rows;
}

TEST(TranslationExportBase, AKeptExportsTextReadsAsItsRowsHoweverItIsCut) {
    const struct {
        const char* what;
        std::string_view text;
        Rows rows;
    } cases[] = {
        {"as the writer writes it", "Type,Field\nPRODUCT,title\n", {{"Type", "Field"}, {"PRODUCT", "title"}}},
        {"CR LF, every cell quoted", "\"Type\",\"Field\"\r\n\"PRODUCT\",\"title\"\r\n",
         {{"Type", "Field"}, {"PRODUCT", "title"}}},
        {"a lone CR", "a\rb", {{"a"}, {"b"}}},
        {"the last line without its end", "a,b\nc,", {{"a", "b"}, {"c", ""}}},
        {"quotes, commas and line ends inside a cell", "\"say \"\"hi\"\", then\r\nleave\",x\n",
         {{"say \"hi\", then\r\nleave", "x"}}},
        {"empty cells and an empty line", ",\n\n", {{"", ""}, {""}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        // Whole, and cut in two at every byte: a record waits for its end.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(cut));
            const std::string_view pieces[] = {c.text.substr(0, cut), c.text.substr(cut)};
            std::string error;
            EXPECT_EQ(records_of(pieces, &error), c.rows);
            EXPECT_EQ(error, "");
        }
    }
    // Cut inside a quoted cell: unreadable, not a base with a cell that runs to the end.
    const std::string_view cut[] = {"Type,Translated content\nPRODUCT,\"Rouge, "};
    std::string error;
    EXPECT_EQ(records_of(cut, &error), (Rows{{"Type", "Translated content"}}));
    EXPECT_EQ(error, "the kept export ends inside a quoted cell");
}

const std::vector<std::string> kHeader = {"Type", "Identification", "Field", "Locale", "Market", "Status",
                                          "Default content", "Translated content"};

// An export's CSV as the download writes it.
std::string csv(const Rows& rows) {
    std::string out = "Type,Identification,Field,Locale,Market,Status,Default content,Translated content\n";
    for (const auto& r : rows) {
        for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + r[i];
        out += '\n';
    }
    return out;
}

std::vector<std::string> row(std::string id, std::string field, std::string source, std::string translation,
                             std::string market = "(all markets)") {
    return {"PRODUCT", std::move(id), std::move(field), "fr", std::move(market), "up_to_date", std::move(source),
            std::move(translation)};
}

// Two exports of the French translations of products, the admin's changes
// between them: a title retranslated, a body's source rewritten (its
// translation outdated), a number retranslated; the mug alike in both.
// And one export of the Europe market.
std::shared_ptr<kept::fake_exports::FakeStore> two_exports(bool older_kept) {
    auto kept = std::make_shared<kept::fake_exports::FakeStore>();
    auto place = [&](std::string id, std::string market, const Rows& rows) {
        kept::exports::Record r;
        r.id = r.operation_id = id;
        r.kind = kept::exports::Kind::Translations;
        r.resource_type = "PRODUCT";
        r.locale = "fr";
        r.market = std::move(market);
        r.created = "2026-01-0" + std::to_string(id == "A" ? 1 : id == "B" ? 2 : 3) + "T10:00:00Z";
        r.store = "test-store";
        kept->place("test-store", std::move(r), csv(rows));
    };
    if (older_kept)
        place("A", "", {row("'42", "title", "Shirt", "Chemise"), row("'42", "body_html", "Body", "Corps"),
                        row("'7", "title", "Mug", "Tasse"), row("'8", "title", "Scale", "1.50")});
    place("B", "", {row("'42", "title", "Shirt", "Chemise rouge"), row("'42", "body_html", "New body", "Corps"),
                    row("'7", "title", "Mug", "Tasse"), row("'8", "title", "Scale", "2.00")});
    place("E", "Europe", {row("'42", "title", "Shirt", "Chemise UE", "Europe")});
    // Another locale's export is no candidate.
    kept::exports::Record de;
    de.id = "D";
    de.kind = kept::exports::Kind::Translations;
    de.resource_type = "PRODUCT";
    de.locale = "de";
    kept->place("test-store", de, csv({row("'42", "title", "Shirt", "Hemd")}));
    return kept;
}

// Each row's base: the export it is based on ("" for none), and why.
TEST(TranslationExportBase, EachRowFindsItsOwnExport) {
    using Why = kept::row_base::Why;
    struct Expect {
        std::vector<std::string> row;
        std::string base;
        Why why;
    };
    const struct {
        const char* what;
        bool older_kept;
        std::vector<Expect> rows;
    } cases[] = {
        {"the file from the older export, untouched",
         true,
         {{row("'42", "title", "Shirt", "Chemise"), "A", Why::CellsAgree},
          {row("'42", "body_html", "Body", "Corps"), "A", Why::AllAlike},  // only A translates that source
          {row("'7", "title", "Mug", "Tasse"), "B", Why::AllAlike},        // alike: the newer holds it too
          {row("'8", "title", "Scale", "1.5"), "A", Why::CellsAgree}}},    // 1.50 as a spreadsheet wrote it
        {"the file from the older export, the admin's row edited",
         true,
         {{row("'42", "title", "Shirt", "Chemise bleue"), "", Why::Undecided},
          {row("'42", "body_html", "Body", "Corps modifié"), "A", Why::AllAlike},
          {row("'7", "title", "Mug", "Tasse bleue"), "B", Why::AllAlike}}},
        {"the file from the newer export",
         true,
         {{row("'42", "title", "Shirt", "Chemise rouge"), "B", Why::CellsAgree},
          {row("'42", "body_html", "New body", "Corps"), "B", Why::AllAlike},
          {row("'8", "title", "Scale", "2"), "B", Why::CellsAgree}}},
        {"rows of both",
         true,
         {{row("'42", "title", "Shirt", "Chemise"), "A", Why::CellsAgree},
          {row("'42", "body_html", "New body", "Corps"), "B", Why::AllAlike},
          {row("'8", "title", "Scale", "2.00"), "B", Why::CellsAgree}}},
        {"the older export evicted",
         false,
         {// One kept row is the base: the rule cannot tell an old text from a typed one.
          {row("'42", "title", "Shirt", "Chemise"), "B", Why::AllAlike},
          // Its source is not the one the kept export translated.
          {row("'42", "body_html", "Body", "Corps"), "", Why::NotKept},
          {row("'7", "title", "Mug", "Tasse"), "B", Why::AllAlike}}},
        {"rows no kept export has, and a market's",
         true,
         {{row("'99", "title", "Lamp", "Lampe"), "", Why::NotKept},
          {row("'42", "handle", "shirt", "chemise"), "", Why::NotKept},
          {row("'42", "title", "Shirt", "Chemise UE", "Europe"), "E", Why::AllAlike},
          {row("'7", "title", "Mug", "Tasse", "Europe"), "", Why::NotKept}}},
    };
    const std::vector<core::graphql::MarketRow> markets = {{"gid://shopify/Market/1", "Europe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rows file;
        for (const auto& e : c.rows) file.push_back(e.row);
        const import::VectorRows rows(file);
        const auto columns = import_plan_file::find_columns(kHeader);
        const import_plan_file::FileRows indexed(columns, rows, markets);
        ASSERT_EQ(indexed.size(), file.size());
        const auto kept = two_exports(c.older_kept);
        const auto bases = export_base::RowBases::read({*kept, "test-store"}, "PRODUCT", "fr", indexed, rows, columns);
        import_plan_file::CellReader reader(rows, columns);
        for (std::size_t i = 0; i < file.size(); ++i) {
            const auto base = bases.base_of(i, reader.read(indexed.at(i).row));
            const std::string got = base.choice.proven() ? bases.exports()[base.exported_by].id : "";
            EXPECT_EQ(got, c.rows[i].base) << file[i][1] << " " << file[i][2] << " " << file[i][7];
            EXPECT_EQ(base.choice.why, c.rows[i].why) << file[i][1] << " " << file[i][2] << ": "
                                                      << kept::row_base::why_text(base.choice.why);
        }
    }
}

// Rows none of the store's exports has are looked up among other kept
// stores' exports (a file of another store); rows the store's own exports
// have are not, and a record naming another store than its folder's is none.
TEST(TranslationExportBase, RowsTheStoreHasNoneOfAreLookedUpInOtherStores) {
    using Why = kept::row_base::Why;
    const auto kept = two_exports(false);
    const auto place = [&](std::string folder, std::string store, std::string id, const Rows& rows) {
        kept::exports::Record r;
        r.id = r.operation_id = std::move(id);
        r.kind = kept::exports::Kind::Translations;
        r.resource_type = "PRODUCT";
        r.locale = "fr";
        r.created = "2026-01-05T10:00:00Z";
        r.store = std::move(store);
        kept->place(folder, std::move(r), csv(rows));
    };
    place("other-store", "other-store", "O", {row("'99", "title", "Lamp", "Lampe"), row("'42", "title", "Shirt", "Chemise verte")});
    place("third-store", "test-store", "T", {row("'77", "title", "Vase", "Vase")});
    const Rows file = {row("'99", "title", "Lamp", "Lampe"), row("'42", "title", "Shirt", "Chemise rouge"),
                       row("'77", "title", "Vase", "Vase")};
    const struct {
        std::string base;
        Why why;
    } expect[] = {{"O", Why::AllAlike}, {"B", Why::AllAlike}, {"", Why::NotKept}};
    const import::VectorRows rows(file);
    const auto columns = import_plan_file::find_columns(kHeader);
    const import_plan_file::FileRows indexed(columns, rows, {});
    import_plan_file::CellReader reader(rows, columns);
    const auto bases = export_base::RowBases::read({*kept, "test-store"}, "PRODUCT", "fr", indexed, rows, columns);
    for (std::size_t i = 0; i < file.size(); ++i) {
        const auto base = bases.base_of(i, reader.read(indexed.at(i).row));
        EXPECT_EQ(base.choice.proven() ? bases.exports()[base.exported_by].id : "", expect[i].base) << file[i][1];
        EXPECT_EQ(base.choice.why, expect[i].why) << file[i][1] << ": " << kept::row_base::why_text(base.choice.why);
    }
    ASSERT_EQ(bases.exports().size(), 2u);
    EXPECT_EQ(bases.exports()[1].store, "other-store");
}

// A row with no proven base that holds a text some kept export wrote, where
// the store's differs, is an old text; a damaged export counts as not kept.
TEST(TranslationExportBase, OldTextsAndDamagedExports) {
    const auto kept = two_exports(true);
    const Rows file = {row("'42", "title", "Shirt", "Chemise"), row("'42", "title", "Shirt", "Chemise bleue")};
    const import::VectorRows rows(file);
    const auto columns = import_plan_file::find_columns(kHeader);
    const import_plan_file::FileRows indexed(columns, rows, {});
    import_plan_file::CellReader reader(rows, columns);
    auto bases = export_base::RowBases::read({*kept, "test-store"}, "PRODUCT", "fr", indexed, rows, columns);
    EXPECT_TRUE(bases.old_translation(0, reader.read(0), true));
    EXPECT_FALSE(bases.old_translation(0, reader.read(0), false));  // the store holds it
    EXPECT_FALSE(bases.old_translation(1, reader.read(1), true));   // no export wrote it
    // Of this locale and of no market, newest first.
    ASSERT_EQ(bases.exports().size(), 2u);
    EXPECT_EQ(bases.exports()[0].id, "B");
    EXPECT_EQ(bases.exports()[1].id, "A");

    kept->spoil("test-store", "A");
    bases = export_base::RowBases::read({*kept, "test-store"}, "PRODUCT", "fr", indexed, rows, columns);
    ASSERT_EQ(bases.exports().size(), 1u);
    const auto base = bases.base_of(0, reader.read(0));
    ASSERT_TRUE(base.choice.proven());
    EXPECT_EQ(bases.exports()[base.exported_by].id, "B");
    EXPECT_EQ(base.translation, "Chemise rouge");
}

}  // namespace
}  // namespace quillnest::translations
