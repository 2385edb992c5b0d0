/*
 * Checks the text of the GraphQL documents that export collections: which columns are kept, which
 * fragments they select, how the user's filter is combined with the collection kind, and how texts
 * are escaped. Column lists are normalized first, then turned into a query or into an error
 * message. With both kinds the export can also be built as two documents, one without products and
 * one with the custom collections' products alone. Expected documents are pieced together from
 * shared constants, so spaces and fragment order matter. Two vector files from the source tree
 * supply further cases for string literals.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bulk/collections.hpp"
#include "bulk/operations.hpp"
#include "json/json.hpp"

using namespace quillnest::bulk::collections;
using Columns = std::vector<std::string>;

namespace {

// The leading space belongs to the fragment: expected documents are joined from such pieces
// without separators. This one appears even when no column asks for it, because rules are among
// the columns that are appended.
const std::string kRuleSet =
    " ruleSet { appliedDisjunctively rules { column relation condition conditionObject { ... on "
    "CollectionRuleMetafieldCondition { metafieldDefinition { namespace key } } } } }";
const std::string kProducts = " products { edges { node { id handle } } }";

// Puts a query and an error into one string, so a table can hold either outcome. The prefix keeps
// an error from matching a document.
std::string query(const Columns& cols, CollectionType type, std::string_view filter) {
    auto q = build_collections_query(cols, type, filter);
    return q ? *q : "error: " + q.error();
}

// The first place of a repeated column counts. Of handle, type, rules and products, those not yet
// listed go to the end in that order; those the user listed stay where they are. Names are
// compared with case, so "Title" and "title" are two columns.
TEST(CollectionColumns, RepeatsDroppedAndTheFourAppendedInOrder) {
    EXPECT_EQ(normalize_collection_columns({}), (Columns{"handle", "type", "rules", "products"}));
    EXPECT_EQ(normalize_collection_columns({"title", "metafields.custom.season", "title"}),
              (Columns{"title", "metafields.custom.season", "handle", "type", "rules", "products"}));
    EXPECT_EQ(normalize_collection_columns({"products", "rules", "Title", "title", "type", "handle", "products"}),
              (Columns{"products", "rules", "Title", "title", "type", "handle"}));

    EXPECT_EQ(collection_type_from("custom"), CollectionType::Custom);
    EXPECT_EQ(collection_type_from("smart"), CollectionType::Smart);
    // Words other than the two exact ones mean both kinds, near misses in case or spacing
    // included; there is no error for them.
    for (const char* both : {"both", "", "Custom", "SMART", " smart", "smart "})
        EXPECT_EQ(collection_type_from(both), CollectionType::Both) << both;
}

TEST(CollectionQuery, WorkedExamples) {
    // The kind term stays binding when the user's filter holds OR terms.
    const std::string worked =
        "{ collections(query: \"collection_type:custom AND (title:\\\"Summer\\\")\") { edges { node { id handle title" +
        kRuleSet + kProducts +
        " mf_custom_season: metafield(namespace: \"custom\", key: \"season\") { value type } } } } }";
    // The filter is trimmed, put in parentheses after the kind, and then escaped as one string.
    // Without the parentheses, "a OR b" after AND would let collections of the other kind through.
    // The second "title" adds no second selection.
    EXPECT_EQ(query({"title", "metafields.custom.season", "title"}, CollectionType::Custom, "  title:\"Summer\" \n"),
              worked);
    EXPECT_EQ(query({}, CollectionType::Both, ""),
              "{ collections { edges { node { id handle" + kRuleSet + kProducts + " } } } }");
}

TEST(CollectionQuery, FragmentsFollowTheTableNotTheColumnOrder) {
    struct Case {
        Columns columns;
        CollectionType type;
        const char* filter;
        std::string query;
    };
    // Closes node, edges, collections and the document, in that order.
    const std::string tail = " } } } }";
    // The first two cases ask for the same image and seo selections through different columns:
    // either image column, or either seo column, brings in the whole object, and it appears once.
    // Names that are not in the table, such as "Title" or "image", select nothing.
    // "metafields.custom" has no key and is passed over without an error. A filter that is only a
    // no-break space counts as empty, so the kind stands alone without AND.
    const Case cases[] = {
        {{"seoDescription", "imageAlt", "templateSuffix", "sortOrder", "descriptionHtml", "title"},
         CollectionType::Both, "",
         "{ collections { edges { node { id handle title descriptionHtml sortOrder templateSuffix" + kRuleSet +
             kProducts + " image { url altText } seo { title description }" + tail},
        {{"imageSrc", "imageAlt", "seoTitle", "seoDescription"}, CollectionType::Both, "",
         "{ collections { edges { node { id handle" + kRuleSet + kProducts +
             " image { url altText } seo { title description }" + tail},
        // Smart collections have no product list to select.
        {{"products"}, CollectionType::Smart, " \t ",
         "{ collections(query: \"collection_type:smart\") { edges { node { id handle" + kRuleSet + tail},
        {{}, CollectionType::Custom, "\xC2\xA0",
         "{ collections(query: \"collection_type:custom\") { edges { node { id handle" + kRuleSet + kProducts + tail},
        {{"Title", "Handle", "image"}, CollectionType::Both, "updated_at:>2026 OR title:a",
         "{ collections(query: \"updated_at:>2026 OR title:a\") { edges { node { id handle" + kRuleSet + kProducts +
             tail},
        {{"metafields.custom", "metafields.", "metafields.a.b", "metafields.Ns-1.key_2"}, CollectionType::Both, "",
         "{ collections { edges { node { id handle" + kRuleSet + kProducts +
             " mf_a_b: metafield(namespace: \"a\", key: \"b\") { value type }"
             " mf_ns_1_key_2: metafield(namespace: \"Ns-1\", key: \"key_2\") { value type }" +
             tail},
    };
    for (const auto& c : cases) EXPECT_EQ(query(c.columns, c.type, c.filter), c.query) << c.query;
}

// Both kinds in two parts: the collections without members, and the custom
// collections' members alone, under the user's filter bound by the kind.
TEST(CollectionQuery, BothKindsAsTheCollectionsWithoutMembersAndTheCustomOnesMembers) {
    struct Case {
        const char* filter;
        std::string collections, members;
    };
    // Both documents end alike, so this tail also closes the members query.
    const std::string tail = " } } } }";
    const Case cases[] = {
        {"", "{ collections { edges { node { id handle title" + kRuleSet + tail,
         "{ collections(query: \"collection_type:custom\") { edges { node { id" + kProducts + tail},
        {" \t ", "{ collections { edges { node { id handle title" + kRuleSet + tail,
         "{ collections(query: \"collection_type:custom\") { edges { node { id" + kProducts + tail},
        {" title:a OR title:\"b\" ",
         "{ collections(query: \"title:a OR title:\\\"b\\\"\") { edges { node { id handle title" + kRuleSet + tail,
         "{ collections(query: \"collection_type:custom AND (title:a OR title:\\\"b\\\")\") { edges { node { id" +
             kProducts + tail},
    };
    // The final false leaves products out even though the column list names them; the members
    // query has to supply them. That query selects just id and products, the id being what lets
    // the two results be matched again.
    for (const auto& c : cases) {
        EXPECT_EQ(build_collections_query({"title", "products"}, CollectionType::Both, c.filter, false), c.collections)
            << c.filter;
        EXPECT_EQ(build_members_query(c.filter), c.members) << c.filter;
    }
}

// UTF-16 code units written one by one in UTF-8's way: a surrogate takes the
// 3-byte form ED A0..BF xx, as text that went through UTF-16 without being
// checked carries it.
std::string units_as_utf8(const quillnest::json::Value& units) {
    // Surrogate pairs are not joined, so there is no four-byte branch. The unit D800 becomes ED A0
    // 80: E0 with the top bits D, 80 with 20, and 80 with 0.
    std::string out;
    for (const auto& u : units) {
        const auto c = u.get<std::uint32_t>();
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // For E9 the upper bits are 3 and the lower six are 29, which gives C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

TEST(CollectionQuery, TextsPutIntoTheDocumentAreGraphQLStringLiterals) {
    EXPECT_EQ(graphql_string_literal(std::string("a\"b\\c\nd\re\tf\x01g\x7F\xC3\xA9", 16)),
              "\"a\\\"b\\\\c\\nd\\re\\tf\\u0001g\\u007F\xC3\xA9\"");
    // The interface writes the products query's filter from the same vectors.
    std::ifstream in(std::string(QUILLNEST_SOURCE_DIR) + "/ui/src/fixtures/graphql_literals.json", std::ios::binary);
    ASSERT_TRUE(in) << "ui/src/fixtures/graphql_literals.json";
    const auto vectors = quillnest::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(vectors);
    for (const auto& c : vectors->at("cases")) {
        const auto text = c.at(0).get<std::string>();
        EXPECT_EQ(graphql_string_literal(text), c.at(1).get<std::string>()) << text;
    }
    // An empty list would let the next loop pass without testing a single surrogate.
    ASSERT_FALSE(vectors->at("lone_surrogates").empty());
    for (const auto& c : vectors->at("lone_surrogates")) {
        // The vectors give these texts as numbers, because a lone surrogate has no well-formed
        // UTF-8 to be read from the file.
        const auto text = units_as_utf8(c.at(0));
        EXPECT_EQ(graphql_string_literal(text), c.at(1).get<std::string>()) << c.at(0).dump();
    }
    // The newline inside the filter is kept and escaped, since trimming touches just the ends.
    // With no kind to add, the filter also gets no parentheses.
    EXPECT_EQ(query({"handle"}, CollectionType::Both, "title:\"a\\b\"\nOR x"),
              "{ collections(query: \"title:\\\"a\\\\b\\\"\\nOR x\") { edges { node { id handle" + kRuleSet +
                  kProducts + " } } } }");
}

// Bytes that are not UTF-8 never reach the document: each longest start of a
// sequence that could have been well-formed becomes one U+FFFD.
TEST(CollectionQuery, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    // In the first text the literal is split before b, because a hex escape would otherwise take b
    // in as another digit. E2 82 could have begun a valid sequence, so the two bytes give one
    // replacement. C0 can begin none, and 90 cannot follow F4, so there each byte is replaced on
    // its own.
    const std::pair<std::string, std::string> cases[] = {
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82x", r + "x"},                    // cut short
        {"\xC3", r},                                // at the end
        {"\xC0\xAF", r + r},                        // overlong
        {"\xF4\x90\x80\x80", r + r + r + r},          // above U+10FFFF
        {"\xED\xA0", r + r},                        // half of a lone surrogate
        {"\xED\x9F\xBF\xE2\x82\xAC\xF0\x9F\x98\x80", "\xED\x9F\xBF\xE2\x82\xAC\xF0\x9F\x98\x80"},  // kept
    };
    for (const auto& [text, inner] : cases) EXPECT_EQ(graphql_string_literal(text), "\"" + inner + "\"") << inner;
}

// A metafield name with a bad character stops the whole query instead of being dropped, because
// namespace and key are written into the document as they are.
TEST(CollectionQuery, RefusesMetafieldColumnsThatCannotBeSelectedSafely) {
    const std::string bad_name =
        ": a metafield namespace and key may hold only ASCII letters, digits, \"_\" and \"-\".";
    struct Case {
        Columns columns;
        std::string error;
    };
    // In "metafields.a.b.c" the key after the first dot would be "b.c", and a dot is not allowed.
    // In the fourth case the quote and brackets would end the key and add selections of their own.
    // The last two are clashes: a with b_c and a_b with c both give mf_a_b_c, and Care-Guide
    // becomes care_guide once it is lower-cased and its dash replaced.
    const Case cases[] = {
        {{"metafields.a.b.c"}, "error: Cannot export the column \"metafields.a.b.c\"" + bad_name},
        {{"metafields..key"}, "error: Cannot export the column \"metafields..key\"" + bad_name},
        {{"metafields.ns."}, "error: Cannot export the column \"metafields.ns.\"" + bad_name},
        {{"title", "metafields.x.k\") { value } evil: shop { name } y: metafield(namespace: \"x"},
         "error: Cannot export the column \"metafields.x.k\\\") { value } evil: shop { name } y: "
         "metafield(namespace: \\\"x\"" +
             bad_name},
        {{"metafields.a.b_c", "title", "metafields.a_b.c"},
         "error: The columns \"metafields.a.b_c\" and \"metafields.a_b.c\" would both be read from the metafield "
         "alias mf_a_b_c; export only one of them."},
        {{"metafields.custom.Care-Guide", "metafields.custom.care_guide"},
         "error: The columns \"metafields.custom.Care-Guide\" and \"metafields.custom.care_guide\" would both be read "
         "from the metafield alias mf_custom_care_guide; export only one of them."},
    };
    for (const auto& c : cases) EXPECT_EQ(query(c.columns, CollectionType::Both, ""), c.error);
}

TEST(ExportColumns, AliasClashesWithinOneScopeOnly) {
    using quillnest::bulk::operations::metafield_alias_clash;
    // A product column and a variant column may share an alias, as they are selected on different
    // objects, and a plain repeat of one column is no clash. With the flag false, as in the next
    // line, two clashing variant columns are let through.
    EXPECT_EQ(metafield_alias_clash({"metafields.a.b", "variantMetafields.a.b", "metafields.a.b"}, true), std::nullopt);
    EXPECT_EQ(metafield_alias_clash({"variantMetafields.a.b_c", "variantMetafields.a_b.c"}, false), std::nullopt);
    EXPECT_EQ(metafield_alias_clash({"metafields.custom", "metafields.cu.stom", "metafields..x", "metafields._.x"}, true),
              std::nullopt);
    // The same two variant columns clash once the flag is true, and the message names them with
    // their full prefix.
    EXPECT_EQ(metafield_alias_clash({"variantMetafields.a.b_c", "variantMetafields.a_b.c"}, true),
              "The columns \"variantMetafields.a.b_c\" and \"variantMetafields.a_b.c\" would both be read from the "
              "metafield alias mf_a_b_c; export only one of them.");
}

}  // namespace
