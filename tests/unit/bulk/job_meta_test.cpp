/*
 * Pins the text forms of a bulk job's description: the `# @meta:` line put above a GraphQL
 * operation, the `# @members:` line below it, the JSON argument, and the debug rendering. The
 * tests build a JobMeta, write it with prepend_meta_header or json::encode, then compare the exact
 * text or read it back. The header uses short keys and drops the filter query; the argument uses
 * full names and keeps it. Bad header text reads as nullopt, whereas a bad argument gives an error
 * whose wording is checked too. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bulk/job_meta.hpp"
#include "json/record.hpp"

namespace json = quillnest::json;
using quillnest::bulk::job_meta::JobMarket;
using quillnest::bulk::job_meta::JobMeta;
using quillnest::bulk::job_meta::parse_meta_header;
using quillnest::bulk::job_meta::prepend_meta_header;

namespace {

// The other members keep their defaults, which the writers leave out, so `kind_only("k")` encodes
// as just `{"kind":"k"}`. Tests then set only the members they are about.
JobMeta kind_only(std::string kind) {
    JobMeta m;
    m.kind = std::move(kind);
    return m;
}

// Comparing through text makes a failed case print both descriptions readably. "none" cannot be
// mistaken for a description, since an encoded one starts with a brace.
std::string shown(const std::optional<JobMeta>& m) { return m ? json::encode(*m) : "none"; }

TEST(JobHeader, WritesTheCompactLineThenTheOperationWithoutLeadingBlanks) {
    JobMeta m = kind_only("products_export");
    m.columns = {"title", "vendor"};
    m.include_variants = true;
    // Unset optionals and a false flag give no key at all: include_row_hash was left alone, so the
    // line has no "h".
    EXPECT_EQ(prepend_meta_header("{ products { edges { node { id } } } }", m),
              "# @meta: {\"k\":\"products_export\",\"c\":[\"title\",\"vendor\"],\"v\":true}\n"
              "{ products { edges { node { id } } } }");
    EXPECT_EQ(json::encode(m), R"({"kind":"products_export","columns":["title","vendor"],"includeVariants":true})");

    // Every key, in header order; the filter query never reaches the line.
    JobMeta all = kind_only("translations_import");
    all.resource_type = "PRODUCT";
    all.target_locale = "de";
    all.market = JobMarket{"gid://shopify/Market/1", "Europe \"EU\""};
    all.filter_query = "tag:x";
    // Set but empty is not the same as unset: this must come out as `"l":""` and survive the
    // reading back below.
    all.label = "";
    all.columns = {"a\\b", "line\nbreak", "\x01"};
    all.include_variants = true;
    all.include_row_hash = true;
    const std::string header =
        "# @meta: {\"k\":\"translations_import\",\"rt\":\"PRODUCT\",\"tl\":\"de\",\"mk\":{\"id\":\"gid://shopify/"
        "Market/1\",\"name\":\"Europe \\\"EU\\\"\"},\"l\":\"\",\"c\":[\"a\\\\b\",\"line\\nbreak\",\"\\u0001\"],\"v\":"
        "true,\"h\":true}\n";
    // Blanks are taken off the front only, across several lines and including the two-byte
    // no-break space; the spaces and newline after the operation stay as they were.
    EXPECT_EQ(prepend_meta_header(" \n\t\xC2\xA0\n  mutation M { x }  \n", all), header + "mutation M { x }  \n");
    // With no operation, or one made of blanks, the header still ends in its newline and nothing
    // follows it.
    EXPECT_EQ(prepend_meta_header("", all), header);
    EXPECT_EQ(prepend_meta_header(" \n \r\n", all), header);
    EXPECT_EQ(json::encode(all),
              "{\"kind\":\"translations_import\",\"resourceType\":\"PRODUCT\",\"targetLocale\":\"de\",\"market\":{"
              "\"id\":\"gid://shopify/Market/1\",\"name\":\"Europe \\\"EU\\\"\"},\"filterQuery\":\"tag:x\",\"label\":"
              "\"\",\"columns\":[\"a\\\\b\",\"line\\nbreak\",\"\\u0001\"],\"includeVariants\":true,\"includeRowHash\":"
              "true}");

    // Reading the line back gives the description less its filter query.
    JobMeta expected = all;
    expected.filter_query.reset();
    EXPECT_EQ(parse_meta_header(prepend_meta_header("mutation M { x }", all)), expected);
    EXPECT_EQ(parse_meta_header(prepend_meta_header("", kind_only("k"))), kind_only("k"));

    // A text that already has a header gets a second one above; the first wins.
    const std::string twice = prepend_meta_header(prepend_meta_header("q", kind_only("old")), kind_only("new"));
    EXPECT_EQ(twice, "# @meta: {\"k\":\"new\"}\n# @meta: {\"k\":\"old\"}\nq");
    EXPECT_EQ(parse_meta_header(twice), kind_only("new"));
}

TEST(JobHeader, ReadsOnlyTheFirstNonBlankLineAndIsSilentOnEverythingElse) {
    // Holds what the eight-element array case below spells out by position: kind, resource type,
    // locale, market, label, columns, then the two flags. The filter query has no place in that
    // order, so it stays unset here.
    JobMeta full = kind_only("x");
    full.resource_type = "COLLECTION";
    full.target_locale = "de";
    full.market = JobMarket{"m1", "Market"};
    full.label = "lbl";
    full.columns = {"a"};
    full.include_variants = true;
    full.include_row_hash = true;
    JobMeta market_only = kind_only("x");
    market_only.market = JobMarket{"m", "n"};
    // Kept apart from kind_only because `"l":""` must read as an empty label, while `"l":null`
    // reads as no label.
    JobMeta empty_label = kind_only("x");
    empty_label.label = "";

    struct Case {
        const char* text;
        std::optional<JobMeta> meta;
    };
    // Blank lines above the header are skipped, but the header's own line must start with exactly
    // `# @meta: `, without indentation and with the space. Null is accepted for "rt", "tl", "mk"
    // and "l" and refused for "c" and "v". Unknown keys are passed over, yet a repeated known key
    // spoils the whole header. An array may stop early, so `["x"]` is enough, but a ninth element
    // is refused.
    const Case cases[] = {
        {"# @meta: {\"k\":\"x\"}", kind_only("x")},
        {"\n  \n\t\r\n\xC2\xA0\n# @meta: {\"k\":\"x\"}\nquery { a }", kind_only("x")},
        {"# @meta: {\"k\":\"x\"}\r\nquery", kind_only("x")},
        {"# @meta: {\"k\":\"x\"}\r", kind_only("x")},
        {"# @meta:    {\"k\":\"x\"} \t\xC2\xA0", kind_only("x")},
        {"# @meta: {\"zz\":[1,{\"k\":2}],\"k\":\"x\",\"f\":null}", kind_only("x")},
        {"# @meta: {\"k\":\"x\",\"rt\":null,\"tl\":null,\"mk\":null,\"l\":null}", kind_only("x")},
        {"# @meta: {\"k\":\"x\",\"l\":\"\"}", empty_label},
        {"# @meta: {\"k\":\"x\",\"mk\":{\"name\":\"n\",\"other\":3,\"id\":\"m\"}}", market_only},
        {"# @meta: {\"k\":\"x\",\"mk\":[\"m\",\"n\"]}", market_only},
        {"# @meta: [\"x\",\"COLLECTION\",\"de\",[\"m1\",\"Market\"],\"lbl\",[\"a\"],true,true]", full},
        {"# @meta: [\"x\"]", kind_only("x")},
        {"# @meta: [\"x\",null,null,null,null,[],false]", kind_only("x")},
        // Nothing in every other case.
        {"", std::nullopt},
        {" \n\t\n", std::nullopt},
        {"  # @meta: {\"k\":\"x\"}", std::nullopt},
        {"#@meta: {\"k\":\"x\"}", std::nullopt},
        {"# @meta:{\"k\":\"x\"}", std::nullopt},
        {"# @META: {\"k\":\"x\"}", std::nullopt},
        {"query {\n# @meta: {\"k\":\"x\"}", std::nullopt},
        {"# @meta: ", std::nullopt},
        {"# @meta: {}", std::nullopt},
        {"# @meta: {\"k\":5}", std::nullopt},
        {"# @meta: {\"k\":\"x\",\"k\":\"y\"}", std::nullopt},
        {"# @meta: {\"k\":\"x\",\"c\":null}", std::nullopt},
        {"# @meta: {\"k\":\"x\",\"c\":[1]}", std::nullopt},
        {"# @meta: {\"k\":\"x\",\"v\":null}", std::nullopt},
        {"# @meta: {\"k\":\"x\",\"h\":\"true\"}", std::nullopt},
        {"# @meta: {\"k\":\"x\",\"mk\":{\"id\":\"m\"}}", std::nullopt},
        {"# @meta: {\"k\":\"x\",\"mk\":{\"id\":\"m\",\"name\":\"n\",\"id\":\"o\"}}", std::nullopt},
        {"# @meta: {\"k\":\"x\",\"mk\":[\"m\",\"n\",\"o\"]}", std::nullopt},
        {"# @meta: {\"k\":\"x\"} trailing", std::nullopt},
        {"# @meta: {\"k\":\"x\"}{\"k\":\"y\"}", std::nullopt},
        {"# @meta: {\"k\":\"x\"", std::nullopt},
        {"# @meta: []", std::nullopt},
        {"# @meta: [\"x\",null,null,null,null,[],false,false,1]", std::nullopt},
        {"# @meta: \"x\"", std::nullopt},
        {"# @meta: null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(parse_meta_header(c.text)), shown(c.meta)) << c.text;
}

// An export in two parts names its second operation on the line after the
// header; the header reads as it did.
TEST(JobHeader, TheMembersLineNamesTheSecondPartBelowTheHeader) {
    JobMeta m = kind_only("collections_export");
    m.resource_type = "COLLECTION";
    // The third argument puts the members line between header and operation; the operation still
    // loses its leading newline and space.
    const std::string text = quillnest::bulk::job_meta::prepend_meta_header(
        "\n { collections { edges { node { id } } } }", m, "gid://shopify/BulkOperation/41");
    EXPECT_EQ(text,
              "# @meta: {\"k\":\"collections_export\",\"rt\":\"COLLECTION\"}\n"
              "# @members: gid://shopify/BulkOperation/41\n"
              "{ collections { edges { node { id } } } }");
    // The members line does not disturb the header's reader, which gives back the same
    // description.
    EXPECT_EQ(parse_meta_header(text), m);

    struct Case {
        const char* text;
        std::optional<std::string> part;
    };
    const Case cases[] = {
        {"# @meta: {\"k\":\"x\"}\n# @members: gid://shopify/BulkOperation/41\n{ a }", "gid://shopify/BulkOperation/41"},
        {"\n# @meta: {\"k\":\"x\"}\r\n \n# @members:  gid://shopify/BulkOperation/7 \r\n{ a }", "gid://shopify/BulkOperation/7"},
        // Only right below a header, and only a bulk operation's id.
        {"# @meta: {\"k\":\"x\"}\n{ a }\n# @members: gid://shopify/BulkOperation/41", std::nullopt},
        {"# @members: gid://shopify/BulkOperation/41\n# @meta: {\"k\":\"x\"}", std::nullopt},
        {"{ a }\n# @members: gid://shopify/BulkOperation/41", std::nullopt},
        {"# @meta: {\"k\":\"x\"}\n# @members: gid://shopify/BulkOperation/", std::nullopt},
        {"# @meta: {\"k\":\"x\"}\n# @members: gid://shopify/BulkOperation/4 1", std::nullopt},
        {"# @meta: {\"k\":\"x\"}\n# @members: gid://shopify/Collection/41", std::nullopt},
        {"# @meta: {\"k\":\"x\"}\n# @members:gid://shopify/BulkOperation/41", std::nullopt},
        {"# @meta: {\"k\":\"x\"}", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quillnest::bulk::job_meta::parse_members_operation(c.text), c.part) << c.text;
}

TEST(JobMetaArgument, ObjectOrPositionalArrayElseTheReadersText) {
    struct Case {
        const char* json;
        const char* outcome;  // the description written back, or the reader's message
    };
    // By position the argument takes the filter query fifth, before the label, unlike the header's
    // array. In `["k",null,"de",null,"f","l"]` the third element becomes the locale, "f" the
    // filter query and "l" the label. The first six must be present, even as null; columns and the
    // flags may be left off. Empty columns vanish when written back, but an empty label stays.
    const Case cases[] = {
        {R"({"kind":"products_import","unknown":[1]})", R"({"kind":"products_import"})"},
        {R"({"kind":"k","resourceType":null,"label":"","market":["m","n"],"columns":[],"includeRowHash":true})",
         R"({"kind":"k","market":{"id":"m","name":"n"},"label":"","includeRowHash":true})"},
        {R"({"kind":"k","market":{"id":"m","name":"n","extra":1}})", R"({"kind":"k","market":{"id":"m","name":"n"}})"},
        {R"(["k",null,"de",null,"f","l"])", R"({"kind":"k","targetLocale":"de","filterQuery":"f","label":"l"})"},
        {R"(["k",null,null,null,null,null,["c"],true,false])", R"({"kind":"k","columns":["c"],"includeVariants":true})"},
        {"{}", "missing field `kind`"},
        {R"({"kind":null})", "invalid type: null, expected a string"},
        {R"({"kind":"k","columns":null})", "invalid type: null, expected a sequence"},
        {R"({"kind":"k","includeVariants":null})", "invalid type: null, expected a boolean"},
        {R"({"kind":"k","market":{"id":"m"}})", "missing field `name`"},
        {R"({"kind":"k","market":"m"})", "invalid type: string \"m\", expected struct JobMarket"},
        {R"(["k",null,null,null,null])", "invalid length 5, expected struct JobMeta with 6 to 9 elements"},
        {R"(["k",null,null,null,null,null,[],false,false,0])",
         "invalid length 10, expected struct JobMeta with 6 to 9 elements"},
        {R"("products_import")", "invalid type: string \"products_import\", expected struct JobMeta"},
        {"7", "invalid type: integer `7`, expected struct JobMeta"},
    };
    for (const auto& c : cases) {
        // Each text must be valid JSON, as the parse result is dereferenced unchecked; the
        // failures listed are therefore about shape, not syntax.
        auto decoded = json::decode_value<JobMeta>(*json::parse(c.json));
        EXPECT_EQ(decoded ? json::encode(*decoded) : decoded.error().display(), c.outcome) << c.json;
        // The text reader agrees with the value reader.
        auto from_text = json::decode<JobMeta>(c.json);
        // Only success or failure is compared here, not the text reader's message.
        EXPECT_EQ(from_text.has_value(), decoded.has_value()) << c.json;
    }
    EXPECT_FALSE(json::decode<JobMeta>(R"({"kind":"a","kind":"b"})"));
    // Null for an optional description is a successful read of nothing, not an error.
    EXPECT_EQ(json::decode_value<std::optional<JobMeta>>(json::Value()).value(), std::nullopt);
}

TEST(JobMetaArgument, DebugRenderingForTheImportSpan) {
    JobMeta m = kind_only("collections_import");
    m.market = JobMarket{"m", "N\"1"};
    m.label = "phase 2\n";
    m.columns = {"a", "b"};
    m.include_row_hash = true;
    // Unlike the JSON forms, this one leaves nothing out: unset members show as None and false
    // flags are printed. Quotes and newlines are escaped, so the label's line break does not split
    // the text.
    EXPECT_EQ(quillnest::bulk::job_meta::debug_text(m),
              "JobMeta { kind: \"collections_import\", resource_type: None, target_locale: None, market: "
              "Some(JobMarket { id: \"m\", name: \"N\\\"1\" }), filter_query: None, label: Some(\"phase 2\\n\"), "
              "columns: [\"a\", \"b\"], include_variants: false, include_row_hash: true }");
    // A missing description prints as None, while a present one is printed bare, without the Some(
    // ) its own optional members get.
    EXPECT_EQ(quillnest::bulk::job_meta::debug_text(std::nullopt), "None");
}

}  // namespace
