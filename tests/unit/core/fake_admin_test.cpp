#include <gtest/gtest.h>

#include "core/graphql.hpp"
#include "support/fake_admin.hpp"

namespace graphql = quillnest::core::graphql;
using quillnest::test::FakeAdmin;

// The client against the fake store: a valid document succeeds, a document the
// schema refuses comes back as the platform's errors, a wrong token as 401.
TEST(FakeAdminStore, ClientSpeaksTheRealSchema) {
    auto& fake = FakeAdmin::shared();
    QUILLNEST_REQUIRE_FAKE_ADMIN(fake);
    fake.reset();
    auto client = *graphql::ShopifyClient::create("test-store", quillnest::test::kTestToken, fake.routing());
    auto shop = client.execute("{ shop { name myshopifyDomain } }", nullptr);
    ASSERT_TRUE(shop) << shop.error().display();
    EXPECT_EQ((*shop)["shop"]["myshopifyDomain"], "test-store.myshopify.com");

    auto bad = client.execute("{ shop { nameOfNothing } }", nullptr);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().display().starts_with("Shopify GraphQL error: ")) << bad.error().display();

    auto wrong = *graphql::ShopifyClient::create("test-store", "shpat_wrong", fake.routing());
    auto denied = wrong.execute("{ shop { name } }", nullptr);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().display(), "Invalid Admin API access token. Please check your token.");
}
