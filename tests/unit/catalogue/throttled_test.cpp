// Every catalogue read, through the dispatcher as the page calls it, waits
// out a THROTTLED answer and asks again instead of failing the command: the
// store did not run the refused request, and its bucket refills.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "store.hpp"

namespace quillnest::catalogue {
namespace {

using catalogue_test::Dispatcher;
using catalogue_test::ScriptedStore;

TEST(Throttled, EveryCatalogueReadWaitsOutARefusedRequest) {
    struct Case {
        const char* command;
        const char* args;  // besides domain and token
        const char* data;  // the reply's data once the store has points again
    };
    const char* empty_page = R"({"products":{"edges":[],"pageInfo":{"hasNextPage":false}}})";
    const Case cases[] = {
        {"search_products", R"("query":"","first":5)", empty_page},
        {"probe_max_image_count", R"("filter":"")", empty_page},
        {"resolve_product_handles", R"("handles":["red-shirt"])", R"({"h0":null})"},
        {"resolve_variant_products", R"("variantGids":["gid://shopify/ProductVariant/1"])", R"({"nodes":[null]})"},
        {"read_live_products", R"("products":[{"id":"gid://shopify/Product/1","variants":false}])", R"({"p0":null})"},
        {"get_product_metafield_definitions", "", R"({"metafieldDefinitions":{"edges":[]}})"},
        {"list_metaobject_definitions", "", R"({"metaobjectDefinitions":{"nodes":[]}})"},
        {"fetch_metaobjects", R"("typeName":"season")", R"({"metaobjects":{"nodes":[],"pageInfo":{"hasNextPage":false}}})"},
        {"list_markets", "", R"({"markets":{"edges":[]}})"},
        {"resolve_taxonomy_categories", R"("names":["Shirts"])",
         R"({"taxonomy":{"categories":{"nodes":[],"pageInfo":{"hasNextPage":false}}}})"},
    };
    // Without the bucket's figures: the first back-off (half a second) pays it.
    const std::string throttled = R"({"errors":[{"message":"Throttled","extensions":{"code":"THROTTLED"}}]})";
    for (const Case& c : cases) {
        ScriptedStore store;
        store.push(catalogue_test::json_reply(throttled));
        for (int i = 0; i < 8; ++i) store.push_data(c.data);
        Dispatcher d(store.routing());
        const core::call::Answer a = d.call_for_store(c.command, c.args);
        EXPECT_TRUE(a.ok) << c.command << " answered " << a.json;
        const auto bodies = store.bodies();
        ASSERT_GE(bodies.size(), 2u) << c.command;
        EXPECT_EQ(bodies[1], bodies[0]) << c.command << ": the refused request asked again";
    }
}

}  // namespace
}  // namespace quillnest::catalogue
