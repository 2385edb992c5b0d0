// The lenient readers of the translation records: object and positional
// forms, and which entries are dropped.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "translations/records.hpp"

namespace quillnest::translations {
namespace {

// Feeds JSON literals to the single-entry readers and checks whether each yields a record, then
// runs the list readers and compares the encoded result as exact text. Rows in the tables mostly
// differ from a readable entry in one respect, so a failure points at one rule. The list cases
// show that a bad entry is dropped without losing its neighbours. The helper dereferences the
// parse result unchecked, so each literal must be valid JSON even when its shape is meant to be
// refused.
json::Value parse(const char* text) { return *json::parse(text); }

TEST(TranslationRecords, EntriesReadOrDrop) {
    struct Case {
        const char* what;
        const char* entry;
        bool reads;
    };
    // The positional form needs exactly four values: three or five are refused, while the object
    // form ignores an unknown key. Flags must be real booleans, so neither null nor the text
    // "false" counts as false.
    const Case locales[] = {
        {"object", R"({"locale":"fr","name":"French","primary":false,"published":true,"extra":1})", true},
        {"positional", R"(["fr","French",false,true])", true},
        {"three values", R"(["fr","French",false])", false},
        {"five values", R"(["fr","French",false,true,1])", false},
        {"published null", R"({"locale":"fr","name":"French","primary":false,"published":null})", false},
        {"primary as text", R"({"locale":"fr","name":"French","primary":"false","published":true})", false},
        {"a text", R"("fr")", false},
        {"null", "null", false},
    };
    for (const auto& c : locales) EXPECT_EQ(shop_locale_from_value(parse(c.entry)).has_value(), c.reads) << c.what;

    // Here value may be null but not a number, and digest and type may be absent. Positional order
    // is key, value, digest, locale, type.
    const Case contents[] = {
        {"value null, no digest", R"({"key":"title","value":null,"locale":"en"})", true},
        {"positional", R"(["title","Red",null,"en","SINGLE_LINE_TEXT_FIELD"])", true},
        {"no locale", R"({"key":"title","value":"Red"})", false},
        {"value a number", R"({"key":"title","value":5,"locale":"en"})", false},
    };
    for (const auto& c : contents) EXPECT_EQ(translatable_content_from_value(parse(c.entry)).has_value(), c.reads) << c.what;

    // Unlike content, a translation needs a non-null value. A 0 in outdated is not converted to
    // false.
    const Case translations[] = {
        {"no updatedAt, extra market", R"({"key":"title","value":"Rouge","locale":"fr","outdated":false,"market":{"id":"m"}})", true},
        {"value null", R"({"key":"title","value":null,"locale":"fr","outdated":false})", false},
        {"outdated missing", R"({"key":"title","value":"Rouge","locale":"fr"})", false},
        {"outdated a number", R"({"key":"title","value":"Rouge","locale":"fr","outdated":0})", false},
    };
    for (const auto& c : translations) EXPECT_EQ(translation_from_value(parse(c.entry)).has_value(), c.reads) << c.what;
}

TEST(TranslationRecords, ListsKeepOrderAndWriteEveryKey) {
    // Three entries go in and the one with a null published is dropped, leaving en then de. The
    // positional de entry is written back as an object.
    const auto locales = shop_locales_from_values(parse(R"([
        {"locale":"en","name":"English","primary":true,"published":true},
        {"locale":"fr","name":"French","primary":false,"published":null},
        ["de","German",false,false]])"));
    ASSERT_EQ(locales.size(), 2u);
    EXPECT_EQ(json::encode(locales), R"([{"locale":"en","name":"English","primary":true,"published":true},)"
                                     R"({"locale":"de","name":"German","primary":false,"published":false}])");

    // Keys absent from the input, digest and type, are still written, as null.
    const auto content = translatable_contents_from_values(parse(R"([{"key":"title","value":null,"locale":"en"}])"));
    EXPECT_EQ(json::encode(content), R"([{"key":"title","value":null,"digest":null,"locale":"en","type":null}])");
    const auto t = translations_from_values(parse(R"([{"key":"title","value":"Rouge","locale":"fr","outdated":true}])"));
    EXPECT_EQ(json::encode(t), R"([{"key":"title","value":"Rouge","locale":"fr","outdated":true,"updatedAt":null}])");

    // Edges: an empty one, a null node, a numeric id are dropped; a node
    // without translations keeps an empty list.
    const auto resources = resources_from_edges(parse(R"([
        {},
        {"node":null},
        {"node":{"resourceId":5,"translatableContent":[{"key":"title","value":"x","locale":"en"}]}},
        {"node":{"resourceId":"gid://shopify/Product/1","translatableContent":[{"key":"title","value":"Red","locale":"en"},{"key":"handle"}]}},
        "edge"])"));
    // Fatal on mismatch, because the next lines index resources[0].
    ASSERT_EQ(resources.size(), 1u);
    // The handle entry lacks value and locale, so it alone is dropped and its resource stays.
    EXPECT_EQ(resources[0].translatableContent.size(), 1u);
    TranslatableResourcePage page{resources, std::nullopt, false};
    EXPECT_EQ(json::encode(page),
              R"({"nodes":[{"resourceId":"gid://shopify/Product/1","translatableContent":[{"key":"title","value":"Red",)"
              R"("digest":null,"locale":"en","type":null}],"translations":[]}],"endCursor":null,"hasNextPage":false})");
}

}  // namespace
}  // namespace quillnest::translations
