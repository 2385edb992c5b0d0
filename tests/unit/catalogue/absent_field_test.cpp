// A 200 reply whose data lacks the field the request asked for is no answer:
// every catalogue command fails on it instead of answering "nothing found"
// or an empty list, which a plan would take for the store's real state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "store.hpp"

namespace quillnest::catalogue {
namespace {

using catalogue_test::Dispatcher;
using catalogue_test::ScriptedStore;
using ::testing::HasSubstr;

TEST(AbsentField, EveryCatalogueCommandFailsWhenTheAskedForFieldIsMissing) {
    struct Case {
        const char* command;
        const char* args;      // besides domain and token
        const char* data;      // the reply's data
        const char* expected;  // in the rejection text
    };
    const Case cases[] = {
        {"search_products", R"("query":"","first":5)", "{}", "missing field `products`"},
        {"resolve_product_handles", R"("handles":["red-shirt"])", "{}", "missing field `h0`"},
        {"resolve_variant_products", R"("variantGids":["gid://shopify/ProductVariant/1"])", "{}", "missing field `nodes`"},
        {"get_product_metafield_definitions", "", "{}", "missing field `metafieldDefinitions`"},
        {"get_variant_metafield_definitions", "", "{}", "missing field `metafieldDefinitions`"},
        {"get_collection_metafield_definitions", "", "{}", "missing field `metafieldDefinitions`"},
        {"list_metaobject_definitions", "", "{}", "missing field `metaobjectDefinitions`"},
        {"fetch_metaobjects", R"("typeName":"season")", "{}", "metaobjects field missing from response"},
        {"list_markets", "", "{}", "missing field `markets`"},
        {"resolve_taxonomy_categories", R"("names":["Shirts"])", "{}", "missing field `taxonomy`"},
        {"resolve_taxonomy_categories", R"("names":["Shirts"])", R"({"taxonomy":{}})", "missing field `categories`"},
        {"probe_max_image_count", R"("filter":"")", "{}", "probe: no products in response"},
    };
    for (const Case& c : cases) {
        ScriptedStore store;
        for (int i = 0; i < 8; ++i) store.push_data(c.data);
        Dispatcher d(store.routing());
        const core::call::Answer a = d.call_for_store(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command << " on " << c.data << " answered " << a.json;
        EXPECT_THAT(a.json, HasSubstr(c.expected)) << c.command << " on " << c.data;
    }
}

}  // namespace
}  // namespace quillnest::catalogue
