// Taxonomy category resolution and the image-count probe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "catalogue/categories.hpp"
#include "catalogue/image_probe.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "store.hpp"

namespace quillnest::catalogue {
namespace {

using catalogue_test::Dispatcher;
using catalogue_test::kDomain;
using catalogue_test::ScriptedStore;
using catalogue::categories::CategoryCandidate;
using ::testing::EndsWith;
using ::testing::HasSubstr;

TEST(FindCategory, ExactBeforeCaseFoldedAndEarlierBeforeLater) {
    // The first three differ only in case, so the id that comes back tells which rule and which
    // position decided. The empty name is there for a search that trims to nothing: " " becomes ""
    // and matches candidate 8 exactly.
    const std::vector<CategoryCandidate> c = {
        {"1", "apparel > shirts"}, {"2", "Apparel > Shirts"}, {"3", "APPAREL > SHIRTS"}, {"4", "Shirts"},
        {"5", "Straße"},           {"6", "ΟΔΟΣ"},             {"7", "İstanbul"},        {"8", ""},
    };
    struct Case {
        const char* name;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"Apparel > Shirts", "2"},        // exact wins over the earlier case-folded match
        {"  Apparel > Shirts\xE2\x80\x83", "2"},  // Unicode white space trimmed
        {"APPAREL > shirts", "1"},        // case-folded: the first received
        {"Apparel > Shirts > Tees", std::nullopt},
        {"shirts", "4"},
        {"STRASSE", std::nullopt},        // lower-casing, not case folding: ß stays ß
        {"straße", "5"},
        {"οδος", "6"},                    // ΟΔΟΣ lowers with the final sigma
        {"οδοσ", std::nullopt},
        {"i\xCC\x87stanbul", "7"},        // İ lowers to i with a combining dot above
        {"istanbul", std::nullopt},
        {" ", "8"},
    };
    for (const auto& k : cases) EXPECT_EQ(catalogue::categories::find_category_by_name(k.name, c), k.id) << k.name;
    // Equal to candidate 6 as it stands, so no lower-casing is needed, unlike "οδος" in the table.
    EXPECT_EQ(catalogue::categories::find_category_by_name("ΟΔΟΣ", c), "6");
    EXPECT_EQ(catalogue::categories::find_category_by_name("οδος", std::vector<CategoryCandidate>{{"9", "οδος"}}), "9");
}

// Builds the data part of one reply. The page flag and cursor are JSON values, not a bool and a
// string, so that a test can send null as the cursor.
std::string cat_page(std::vector<std::pair<std::string, std::string>> nodes, json::Value has_next, json::Value cursor) {
    json::Value list = json::Value::array();
    for (auto& [id, name] : nodes) list.push_back({{"id", id}, {"fullName", name}});
    return json::write(json::Value{
        {"taxonomy",
         {{"categories", {{"nodes", list}, {"pageInfo", {{"hasNextPage", has_next}, {"endCursor", cursor}}}}}}}});
}

TEST(ResolveTaxonomyCategories, PagesEveryNameAndMatchesTheWholePath) {
    ScriptedStore store;
    // "Apparel > Shirts" searched as "Shirts": the exact path comes on page two.
    store.push_data(cat_page({{"gid://shopify/TaxonomyCategory/x", "Shirts"}, {"gid://shopify/TaxonomyCategory/y", "apparel > shirts"}},
                             true, "p2"));
    // Page one already holds "apparel > shirts", which would match without regard to case.
    // Expecting aa-1 means that matching waits until the pages of a name are collected. The cursor
    // "p3" must not be followed, because hasNextPage is false.
    store.push_data(cat_page({{"gid://shopify/TaxonomyCategory/aa-1", "Apparel > Shirts"}}, false, "p3"));
    // "Nope": no match on its one page.
    store.push_data(cat_page({{"gid://shopify/TaxonomyCategory/z", "Nope > More"}}, false, nullptr));
    // An empty page ends the name without a match.
    store.push_data(cat_page({}, false, nullptr));
    // The search text is the part after the last ">", trimmed: "Shirts", "Nope" and "B". The full
    // name is kept for matching and is echoed in the answer with its spaces unchanged.
    const std::vector<std::string> names = {" Apparel > Shirts ", "Nope", "A >  B  "};
    log::Capture cap;
    auto out = catalogue::categories::resolve_taxonomy_categories(kDomain, "tok", names, store.routing());
    ASSERT_TRUE(out) << out.error().display();
    // The answer has one entry per requested name, in request order. A name without a match keeps
    // its place with a null gid, so a caller can pair answers with names by position.
    EXPECT_EQ(json::encode(*out),
              R"([{"fullName":" Apparel > Shirts ","gid":"gid://shopify/TaxonomyCategory/aa-1"},)"
              R"({"fullName":"Nope","gid":null},{"fullName":"A >  B  ","gid":null}])");
    const auto bodies = store.bodies();
    // Two pages for the first name and one for each of the others. The replies are queued in the
    // order of these requests, so one request too many or too few would shift the answers to the
    // wrong name.
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0]["query"], catalogue::categories::kCatSearchQuery);
    EXPECT_EQ(json::write(bodies[0]["variables"]), R"({"cursor":null,"q":"Shirts"})");
    EXPECT_EQ(json::write(bodies[1]["variables"]), R"({"cursor":"p2","q":"Shirts"})");
    // The cursor starts again at null for the next name; carrying over "p2" would page into the
    // wrong search.
    EXPECT_EQ(json::write(bodies[2]["variables"]), R"({"cursor":null,"q":"Nope"})");
    EXPECT_EQ(json::write(bodies[3]["variables"]), R"({"cursor":null,"q":"B"})");

    std::vector<std::string> debug;
    // Cutting at "full_name=" drops whatever the log puts before the fields. The field has to be
    // present, since substr throws when find returns npos.
    for (const auto& e : cap.events())
        if (e.message == "category resolved") debug.push_back(e.line.substr(e.line.find("full_name=")));
    EXPECT_EQ(debug, (std::vector<std::string>{"full_name=\" Apparel > Shirts \" resolved=true",
                                               "full_name=\"Nope\" resolved=false",
                                               "full_name=\"A >  B  \" resolved=false"}));
    // The summary must be the last event, after the line for each name. It counts names, not
    // pages: one of three was resolved although four requests were sent.
    EXPECT_THAT(cap.events().back().line, EndsWith("resolved taxonomy categories resolved=1 total=3"));
}

TEST(ResolveTaxonomyCategories, AFailedPageFailsTheCommand) {
    ScriptedStore store;
    store.push_data(cat_page({{"g1", "A"}}, false, nullptr));
    store.push_data(cat_page({{"g2", "B"}}, true, "c"));
    // This answers the second page of "B". "A" has been matched by then, yet the whole command
    // fails and no partial list comes back. The count of three requests below also shows that the
    // 500 is not retried.
    store.push(catalogue_test::json_reply("{}", 500));
    auto out = catalogue::categories::resolve_taxonomy_categories(kDomain, "tok", {"A", "B"}, store.routing());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Shopify API error: HTTP 500 Internal Server Error");
    EXPECT_EQ(store.requests().size(), 3u);

    // A next page that nothing would ask for, or the same page again, fails it too, at once.
    const std::pair<const char*, const char*> paging[] = {
        {nullptr, "Failed to parse GraphQL response: pageInfo says hasNextPage but gives no endCursor"},
        {"c", "Failed to parse GraphQL response: pageInfo says hasNextPage but gives the endCursor it was asked with"}};
    // With a null cursor the first page is already unusable, so one request is made. With "c" the
    // first page is fine, and the second, asked for with "c", names "c" again, so the failure
    // comes after two.
    for (const auto& [cursor, error] : paging) {
        ScriptedStore stuck;
        // A null char pointer has to be turned into JSON null by hand here, so that the reply
        // carries endCursor as null.
        stuck.push_data(cat_page({{"g1", "Z"}}, true, cursor ? json::Value("c") : json::Value(nullptr)));
        stuck.push_data(cat_page({{"g2", "Z"}}, true, "c"));
        auto failed = catalogue::categories::resolve_taxonomy_categories(kDomain, "tok", {"A"}, stuck.routing());
        ASSERT_FALSE(failed) << error;
        EXPECT_EQ(failed.error().display(), error);
        EXPECT_EQ(stuck.requests().size(), cursor ? 2u : 1u);
    }
}

TEST(ResolveTaxonomyCategories, ThroughTheDispatcher) {
    ScriptedStore store;
    store.push_data(cat_page({{"g1", "a"}}, false, nullptr));
    store.push_data(cat_page({{"g1", "a"}}, false, nullptr));
    Dispatcher d(store.routing());
    log::Capture cap;
    // The same name twice is looked up twice: two requests and two equal entries, with no merging
    // of duplicates. "A" finds "a" through the match that ignores case.
    auto a = d.call("resolve_taxonomy_categories", json::Value{{"domain", kDomain}, {"token", "tk"}, {"names", {"A", "A"}}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"([{"fullName":"A","gid":"g1"},{"fullName":"A","gid":"g1"}])");
    EXPECT_EQ(store.requests().size(), 2u);
    EXPECT_THAT(cap.text(), HasSubstr("resolve_taxonomy_categories{domain=\"test-store.myshopify.com\" "
                                      "names=[\"A\", \"A\"] token_len=2 count=2}"));
    // An empty list of names is answered with an empty array and no request, so the count stays at
    // two.
    auto none = d.call("resolve_taxonomy_categories", json::Value{{"domain", kDomain}, {"token", "tk"}, {"names", json::Value::array()}});
    EXPECT_EQ(none.json, "[]");
    EXPECT_EQ(store.requests().size(), 2u);
}

// ---- image probe ----

std::string probe_page(std::vector<json::Value> counts, json::Value has_next, json::Value cursor) {
    // Each count goes in as given, which lets a test put null, a negative number, a fraction or a
    // string where a count belongs.
    json::Value edges = json::Value::array();
    for (auto& c : counts) edges.push_back({{"node", {{"id", "p"}, {"mediaCount", {{"count", c}}}}}});
    return json::write(json::Value{
        {"products", {{"edges", edges}, {"pageInfo", {{"hasNextPage", has_next}, {"endCursor", cursor}}}}}});
}

TEST(ProbeMaxImageCount, LargestCountOverEveryPage) {
    ScriptedStore store;
    // The string "20" must not be read as a number: it is larger than the expected 12 and would
    // show in the result. The null and the negative count must be passed over without failing the
    // probe.
    store.push_data(probe_page({3, nullptr, -4, 2.0, "20"}, true, "c1"));
    // A full page between two short ones: a store whose pages run short twice in a row pages for ever.
    json::Value full = {{{"node", {{"id", "p"}}}}, {{"node", {{"mediaCount", {{"count", 12}}}}}}, 1};
    // Fills the page up to the page size with nodes that have no mediaCount. They add nothing to
    // the maximum, so 12 remains the largest count on this page.
    for (int i = 0; full.size() < catalogue::image_probe::kProbeImagesPage; ++i)
        full.push_back({{"node", {{"id", "q" + std::to_string(i)}}}});
    store.push_data(json::write(json::Value{{"products", {{"edges", full}, {"pageInfo", {{"hasNextPage", true}, {"endCursor", "c2"}}}}}}));
    // The last page holds a smaller count, so the result has to be the maximum over the pages and
    // not that of the final one. Its cursor "c3" is not used, because hasNextPage is false.
    store.push_data(probe_page({7}, false, "c3"));
    Dispatcher d(store.routing());
    log::Capture cap;
    auto a = d.call("probe_max_image_count",
                    json::Value{{"domain", kDomain}, {"token", "tok"}, {"filter", "  vendor:Acme  tag:x \n"}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "12");
    const auto bodies = store.bodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["query"], catalogue::image_probe::kProbeImagesQuery);
    // The filter loses its outer white space, but the two spaces inside stay. The log line checked
    // further down shows the filter as it was passed in, with the line feed escaped.
    EXPECT_EQ(json::write(bodies[0]["variables"]), R"({"cursor":null,"q":"vendor:Acme  tag:x"})");
    EXPECT_EQ(json::write(bodies[1]["variables"]), R"({"cursor":"c1","q":"vendor:Acme  tag:x"})");
    EXPECT_EQ(json::write(bodies[2]["variables"]), R"({"cursor":"c2","q":"vendor:Acme  tag:x"})");
    EXPECT_THAT(cap.text(), HasSubstr("probe_max_image_count{filter=\"  vendor:Acme  tag:x \\n\" token_len=3 "
                                      "domain=\"test-store.myshopify.com\"}: quillnest_lib::commands::image_probe: "
                                      "probe_max_image_count complete max=12"));
}

TEST(ProbeMaxImageCount, EdgesOfTheLoop) {
    struct Case {
        const char* name;
        std::vector<std::string> pages;  // "!500": a failed request
        std::string filter;
        // This is JSON text, so null here means a JSON null and a filter shows its quotes.
        std::string first_q;
        // Without a value the probe must fail, and the error text is compared instead.
        std::optional<std::uint32_t> max;
        std::string error;
        std::size_t requests;
    };
    // A null products field counts as an empty result and gives 0, while a missing one is an
    // error. In the 32-bit case, 4294967297 is 2^32 + 1, so the low 32 bits leave 1. A filter of
    // white space alone is sent as null, not as an empty string.
    const std::vector<Case> cases = {
        {"no match", {probe_page({}, false, nullptr)}, "tag:none", "\"tag:none\"", 0, "", 1},
        {"blank filter", {probe_page({5}, false, nullptr)}, " \t ", "null", 5, "", 1},
        // A next page that nothing would ask for, or only the same page again, fails the probe.
        {"next page without cursor", {probe_page({5}, true, nullptr)}, "", "null", std::nullopt,
         "Failed to parse GraphQL response: pageInfo says hasNextPage but gives no endCursor", 1},
        {"a cursor that does not move", {probe_page({5}, true, "c"), probe_page({6}, true, "c")}, "", "null", std::nullopt,
         "Failed to parse GraphQL response: pageInfo says hasNextPage but gives the endCursor it was asked with", 2},
        {"low 32 bits", {probe_page({json::parse("4294967297").value()}, false, nullptr)}, "", "null", 1, "", 1},
        {"products null", {R"({"products":null})"}, "", "null", 0, "", 1},
        {"no products", {"{}"}, "", "null", std::nullopt, "probe: no products in response", 1},
        {"second page fails", {probe_page({9}, true, "c"), "!500"}, "", "null", std::nullopt,
         "Shopify API error: HTTP 500 Internal Server Error", 2},
    };
    for (const auto& c : cases) {
        ScriptedStore store;
        for (const auto& p : c.pages) {
            // The marker cannot be mistaken for a page, since the pages are JSON text. Replies are
            // queued in page order, so a failure can be placed after a good page.
            if (p == "!500") store.push(catalogue_test::json_reply("{}", 500));
            else store.push_data(p);
        }
        auto max = catalogue::image_probe::probe_max_image_count(kDomain, "tok", c.filter, store.routing());
        if (c.max) {
            ASSERT_TRUE(max) << c.name << ": " << max.error().display();
            EXPECT_EQ(*max, *c.max) << c.name;
        } else {
            ASSERT_FALSE(max) << c.name;
            EXPECT_EQ(max.error().display(), c.error) << c.name;
        }
        // ASSERT, because the next line reads the first body and would index an empty list if no
        // request had been made.
        ASSERT_EQ(store.requests().size(), c.requests) << c.name;
        EXPECT_EQ(json::write(store.bodies()[0]["variables"]["q"]), c.first_q) << c.name;
    }
    // No scripted store is passed here: the empty domain has to be refused with its own message,
    // before a request is needed.
    EXPECT_EQ(catalogue::image_probe::probe_max_image_count("", "tok", "").error().display(), "Store domain cannot be empty.");
}

}  // namespace
}  // namespace quillnest::catalogue
