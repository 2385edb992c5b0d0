// A kept translations export read back as rows: the writer's dialect and a
// spreadsheet's line ends, and a damaged text that is no base at all.
#include <gtest/gtest.h>

#include "translations/export_base.hpp"

namespace quillnest::translations {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(TranslationExportBase, AKeptExportsTextReadsAsItsRows) {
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
        SCOPED_TRACE(c.what);
        const auto rows = export_base::csv_rows(c.text);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(*rows, c.rows);
    }
    // Cut inside a quoted cell: unreadable, not a base with a cell that runs to the end.
    const auto cut = export_base::csv_rows("Type,Translated content\nPRODUCT,\"Rouge, ");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "the kept export ends inside a quoted cell");
}

}  // namespace
}  // namespace quillnest::translations
