// The members a collections export of both kinds reads apart, merged into
// the rows of its collections: the rows come out as the one query with the
// members inline would give them, cell for cell and HASH for HASH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/collection_members.hpp"
#include "download/typed_csv.hpp"
#include "json/json.hpp"

namespace json = quillnest::json;
namespace members = quillnest::download::collection_members;
namespace typed_csv = quillnest::download::typed_csv;

namespace {

const std::vector<std::string> kMemberColumns = {"handle", "type", "products", "title"};

members::CollectionMembers read(const std::vector<std::string>& lines) {
    members::MembersReader reader;
    for (const auto& l : lines) {
        auto taken = reader.line(l);
        EXPECT_TRUE(taken) << l << ": " << (taken ? "" : taken.error());
    }
    return reader.take();
}

// The CSV rows of the records, with the members read apart or (none) inline.
std::string rows(const std::vector<std::string>& records, const members::CollectionMembers* apart) {
    std::string out;
    typed_csv::CsvWriter writer([&](std::string_view bytes) -> std::expected<void, quillnest::core::error::IoError> {
        out.append(bytes);
        return {};
    });
    for (const auto& r : records) {
        auto written = typed_csv::write_collection_row(*json::parse(r), writer, true, kMemberColumns, {}, apart);
        if (!written) return "error: " + written.error().chain_text();
    }
    (void)writer.flush();
    return out;
}

TEST(CollectionMembers, MergedRowsAreTheRowsOfTheOneQuery) {
    const std::string c1 = R"("id":"gid://shopify/Collection/1","handle":"shirts","title":"Shirts","ruleSet":null)";
    const std::string c2 = R"("id":"gid://shopify/Collection/2","handle":"empty","title":"Empty","ruleSet":null)";
    const std::string s3 = R"("id":"gid://shopify/Collection/3","handle":"sale","title":"Sale","ruleSet":{"appliedDisjunctively":false,"rules":[]})";
    // One query with the members inline: children under each collection.
    const std::vector<std::string> inline_records = {
        "{" + c1 + R"(,"_children":{"Product":[{"id":"gid://shopify/Product/5","handle":"red"},{"id":"gid://shopify/Product/6","handle":""},{"id":"gid://shopify/Product/7"},{"id":"gid://shopify/Product/8","handle":"blue"}]}})",
        "{" + c2 + "}",
        "{" + s3 + R"(,"_children":{"Product":[{"id":"gid://shopify/Product/5","handle":"red"}]}})",
    };
    // The same store read in two parts: the collections without members,
    // and the custom ones' members (a collection the first part does not
    // list, made or removed between the two reads, changes nothing).
    const std::vector<std::string> bare = {"{" + c1 + "}", "{" + c2 + "}", "{" + s3 + "}"};
    const auto apart = read({
        R"({"id":"gid://shopify/Collection/1"})",
        R"({"id":"gid://shopify/Product/5","handle":"red","__parentId":"gid://shopify/Collection/1"})",
        R"({"id":"gid://shopify/Product/6","handle":"","__parentId":"gid://shopify/Collection/1"})",
        R"({"id":"gid://shopify/Product/7","__parentId":"gid://shopify/Collection/1"})",
        R"({"id":"gid://shopify/Product/8","handle":"blue","__parentId":"gid://shopify/Collection/1"})",
        R"({"id":"gid://shopify/Collection/2"})",
        R"({"id":"gid://shopify/Collection/9"})",
        R"({"id":"gid://shopify/Product/5","handle":"red","__parentId":"gid://shopify/Collection/9"})",
    });
    const std::string merged = rows(bare, &apart);
    EXPECT_EQ(merged, rows(inline_records, nullptr));
    EXPECT_NE(merged.find("shirts,CUSTOM,\"red,,blue\",Shirts,COLLECTION,,gid://shopify/Collection/1,"), std::string::npos)
        << merged;
    EXPECT_NE(merged.find("empty,CUSTOM,,Empty,"), std::string::npos) << merged;
    EXPECT_NE(merged.find("sale,SMART,,Sale,"), std::string::npos) << merged;

    // A custom collection the members' read did not see has no members to write.
    EXPECT_EQ(rows({R"({"id":"gid://shopify/Collection/4","handle":"new","ruleSet":null})"}, &apart),
              "error: write collection row: collection gid://shopify/Collection/4 is not among the members the export "
              "read (made while it ran?): export again");
}

TEST(CollectionMembers, ALineOutOfPlaceFailsTheRead) {
    struct Case {
        std::vector<std::string> lines;
        std::string error;
    };
    const Case cases[] = {
        {{R"({"id":"gid://shopify/Product/5","handle":"red","__parentId":"gid://shopify/Collection/1"})"},
         "the members of gid://shopify/Collection/1 do not follow their collection"},
        {{R"({"id":"gid://shopify/Collection/1"})", R"({"id":"gid://shopify/Collection/2"})",
          R"({"id":"gid://shopify/Product/5","__parentId":"gid://shopify/Collection/1"})"},
         "the members of gid://shopify/Collection/1 do not follow their collection"},
        {{R"({"id":"gid://shopify/Collection/1"})", R"({"id":"gid://shopify/Collection/1"})"},
         "collection gid://shopify/Collection/1 is listed twice in the members' read"},
        {{R"({"handle":"x"})"}, "a collection of the members' read has no text id"},
        {{R"({"id":1})"}, "a collection of the members' read has no text id"},
        {{R"(["gid://shopify/Collection/1"])"}, "a members line is not an object"},
    };
    for (const auto& c : cases) {
        members::MembersReader reader;
        std::string error;
        for (const auto& l : c.lines)
            if (auto taken = reader.line(l); !taken) {
                error = taken.error();
                break;
            }
        EXPECT_EQ(error, c.error) << c.lines.back();
    }
    members::MembersReader reader;
    auto bad = reader.line("{\"id\":");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("a members line is not JSON: ")) << bad.error();
}

}  // namespace
