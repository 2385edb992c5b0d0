#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/paging.hpp"
#include "json/json.hpp"

namespace quillnest::core::paging {
namespace {

// One page as a store answers it: the ids of its items and its pageInfo.
struct Page {
    std::vector<std::string> ids;
    const char* info;
};

struct Walked {
    std::vector<std::optional<std::string>> asked;  // the cursor each page was asked with
    std::optional<std::string> error;               // none when the read ended
};

// Reads the pages in order, as a paged read does, until the walk ends or fails.
Walked walk(const std::vector<Page>& pages, std::uint64_t bound = 100, std::uint64_t page_size = 0) {
    PageWalk w({bound, "things", page_size});
    Walked out;
    for (const auto& page : pages) {
        out.asked.push_back(w.cursor());
        for (const auto& id : page.ids) w.item(id);
        const auto info = *json::parse(page.info);
        auto more = w.next(&info);
        if (!more) {
            out.error = more.error().display();
            return out;
        }
        if (!*more) return out;
    }
    ADD_FAILURE() << "the walk went on past the scripted pages";
    return out;
}

const char* more(const char* cursor) {
    static std::vector<std::string> texts;
    texts.push_back(std::string(R"({"hasNextPage":true,"endCursor":")") + cursor + "\"}");
    return texts.back().c_str();
}
constexpr const char* kLast = R"({"hasNextPage":false,"endCursor":"z"})";
const std::string kParse = "Failed to parse GraphQL response: pageInfo says hasNextPage ";

TEST(PageWalk, EndsOnTheLastPageAndFailsOnPagingThatWouldNeverEnd) {
    struct Case {
        const char* what;
        std::vector<Page> pages;
        std::size_t read;                  // pages asked for
        std::optional<std::string> error;  // none: the read ends
        std::uint64_t bound = 100;
        std::uint64_t page_size = 0;  // 0: not known
    };
    const Case cases[] = {
        {"one page", {{{"1"}, kLast}}, 1, std::nullopt},
        {"two pages", {{{"1"}, more("A")}, {{"2"}, kLast}}, 2, std::nullopt},
        // Only the JSON value true says there is a next page.
        {"no pageInfo", {{{"1"}, "null"}}, 1, std::nullopt},
        {"hasNextPage as text", {{{"1"}, R"({"hasNextPage":"true","endCursor":"A"})"}}, 1, std::nullopt},
        {"pageInfo as a list", {{{"1"}, R"([true,"A"])"}}, 1, std::nullopt},
        {"no cursor", {{{"1"}, R"({"hasNextPage":true,"endCursor":null})"}}, 1, kParse + "but gives no endCursor"},
        {"a number for a cursor", {{{"1"}, R"({"hasNextPage":true,"endCursor":5})"}}, 1,
         kParse + "but gives no endCursor"},
        {"the cursor it was asked with", {{{"1"}, more("A")}, {{"2"}, more("A")}}, 2,
         kParse + "but gives the endCursor it was asked with"},
        {"A, B, A", {{{"1"}, more("A")}, {{"2"}, more("B")}, {{"3"}, more("A")}}, 3,
         kParse + "but gives the endCursor of an earlier page again"},
        {"A, B, C, A", {{{"1"}, more("A")}, {{"2"}, more("B")}, {{"3"}, more("C")}, {{"4"}, more("A")}}, 4,
         kParse + "but gives the endCursor of an earlier page again"},
        {"a fresh cursor, the same items", {{{"1", "2"}, more("A")}, {{"1", "2"}, more("B")}}, 2,
         kParse + "but page 2 gives the same items as page 1"},
        {"the same items as two pages back",
         {{{"1"}, more("A")}, {{"2"}, more("B")}, {{"1"}, more("C")}}, 3,
         kParse + "but page 3 gives the same items as page 1"},
        // Ids are told apart whole: "1","23" is not "12","3".
        {"ids split otherwise", {{{"1", "23"}, more("A")}, {{"12", "3"}, kLast}}, 2, std::nullopt},
        {"an empty page that says there is more", {{{}, more("A")}}, 1,
         kParse + "after page 1, which gives nothing"},
        {"an empty last page", {{{"1"}, more("A")}, {{}, kLast}}, 2, std::nullopt},
        {"exactly the bound", {{{"1", "2"}, more("A")}, {{"3"}, kLast}}, 2, std::nullopt, 3},
        {"more at the bound", {{{"1", "2"}, more("A")}, {{"3"}, more("B")}}, 2,
         "The store gives more than 3 things; the read was stopped after 2 pages.", 3},
        {"past the bound on the last page", {{{"1", "2"}, more("A")}, {{"3", "4"}, kLast}}, 2,
         "The store gives more than 3 things; the read was stopped after 2 pages.", 3},
        // Pages asked for 2 items each: one short page that says there is more is the store's own way, two
        // in a row (the same items under fresh ids, as a store paging for ever gives them) end the read.
        {"a short page, then full ones", {{{"1"}, more("A")}, {{"2", "3"}, more("B")}, {{"4"}, kLast}}, 3, std::nullopt,
         100, 2},
        {"short pages apart", {{{"1"}, more("A")}, {{"2", "3"}, more("B")}, {{"4"}, more("C")}, {{"5"}, kLast}}, 4,
         std::nullopt, 100, 2},
        {"two short pages in a row", {{{"1"}, more("A")}, {{"1-2"}, more("B")}}, 2,
         kParse + "but pages 1 and 2 each give fewer items than asked (1 of 2)", 100, 2},
        {"two short pages after full ones", {{{"1", "2"}, more("A")}, {{"3"}, more("B")}, {{"4"}, more("C")}}, 3,
         kParse + "but pages 2 and 3 each give fewer items than asked (1 of 2)", 100, 2},
        {"short pages where the size is not known", {{{"1"}, more("A")}, {{"2"}, more("B")}, {{"3"}, kLast}}, 3,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const Walked w = walk(c.pages, c.bound, c.page_size);
        EXPECT_EQ(w.asked.size(), c.read) << c.what;
        EXPECT_EQ(w.error, c.error) << c.what;
    }
    // Each page is asked with the cursor of the page before it.
    const Walked w = walk({{{"1"}, more("A")}, {{"2"}, more("B")}, {{"3"}, kLast}});
    EXPECT_EQ(w.asked, (std::vector<std::optional<std::string>>{std::nullopt, "A", "B"}));

    // The bound reads with its digits grouped.
    std::vector<std::string> ids;
    for (int i = 0; i < 2049; ++i) ids.push_back(std::to_string(i));
    EXPECT_EQ(walk({{ids, kLast}}, 2048).error,
              "The store gives more than 2,048 things; the read was stopped after 1 page.");
}

}  // namespace
}  // namespace quillnest::core::paging
