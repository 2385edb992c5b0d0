// The store connection against the fake Admin API, which refuses every
// document that the real 2026-04 schema would refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "store/connect.hpp"
#include "store/inspect_shop.hpp"
#include "store/verify.hpp"
#include "support/fake_admin.hpp"
#include "text/text.hpp"

namespace quillnest::test {
namespace {

namespace verify = quillnest::store::verify;
namespace inspect_shop = quillnest::store::inspect_shop;
namespace connect = quillnest::store::connect;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The fake is shared between tests, so it is reset at construction before a test adds its own
// faults or settings. When the fake is not available, the routing stays untouched, which is why
// each test checks for it before its first call.
struct OnFakeAdmin : FakeServices {
    FakeAdmin& fake = FakeAdmin::shared();
    OnFakeAdmin() {
        if (fake.ok()) {
            fake.reset();
            services.routing = fake.routing();
        }
    }
    // Success and failure both become one string, the profile as JSON or the error text after
    // "error ", so that a test can compare either without unpacking the result.
    std::string verified(std::string_view domain, std::string token = kTestToken) {
        auto r = verify::verify_store(services, domain, std::move(token));
        return r ? json::encode(*r) : "error " + r.error().display();
    }
    std::string scopes(std::string token) {
        auto r = inspect_shop::get_access_scopes(services, "test-store", std::move(token));
        return r ? json::encode(*r) : "error " + r.error().display();
    }
    void fault(const json::Value& rule) { fake.control("POST", "faults", rule); }
};

TEST(FakeAdminConnection, VerifyStoreReturnsTheTestStoresProfile) {
    OnFakeAdmin f;
    QUILLNEST_REQUIRE_FAKE_ADMIN(f.fake);
    // The product count is asked of the fake instead of being written into the test, then grouped
    // the way the profile shows it. The expectation thus follows the fake's data when that
    // changes.
    const auto store = f.fake.control("GET", "store?domain=test-store.myshopify.com");
    const std::string products = text::group_digits(store.value("productCount", std::uint64_t{0}));

    const std::string profile = f.verified("Test-Store");
    // The pattern has to match the whole string, so it also fixes the field order and rejects
    // added fields. Only the three counts are left open. The short mixed-case input "Test-Store"
    // must come out as the full lower-case domain.
    EXPECT_THAT(profile, MatchesRegex(R"(\{"id":"test-store\.myshopify\.com","name":"Test Store",)"
                                      R"("domain":"test-store\.myshopify\.com","primaryDomain":"shop\.example-custom\.com",)"
                                      R"("plan":"Basic","products":"[0-9,]+","activeProducts":"[0-9,]+","variants":"[0-9,]+",)"
                                      R"("currency":"USD",)"
                                      R"("token":"shpat_test_token","description":"A store for tests","ownerName":null\})"))
        << profile;
    EXPECT_THAT(profile, HasSubstr("\"products\":\"" + products + "\""));
    // A custom domain is resolved through its admin redirect to the same store.
    EXPECT_EQ(f.verified("https://shop.example-custom.com/"), profile);
}

TEST(FakeAdminConnection, ACustomDomainWithoutAdminRedirectsIsFoundOnItsStorefront) {
    OnFakeAdmin f;
    QUILLNEST_REQUIRE_FAKE_ADMIN(f.fake);
    // Two uses are enough to cover both admin probes, /admin and /admin/auth/login. The path
    // pattern leaves / alone, so the storefront can still answer.
    f.fault({{"match", {{"host", kCustomDomain}, {"path", "/admin*"}}}, {"times", 2},
             {"action", {{"type", "status"}, {"status", 404}, {"body", "Not Found"}}}});
    log::Capture capture;
    EXPECT_THAT(f.verified(kCustomDomain), HasSubstr(R"("id":"test-store.myshopify.com")"));
    // The id alone would look the same had a redirect worked; this event proves that the
    // storefront supplied the name.
    EXPECT_TRUE(event(capture, "resolved via storefront scrape"));
}

TEST(FakeAdminConnection, VerifyStoreFailuresAgainstTheFake) {
    OnFakeAdmin f;
    QUILLNEST_REQUIRE_FAKE_ADMIN(f.fake);
    // This has to run before the fault below is added, because that rule matches GraphQL calls
    // whatever their token.
    EXPECT_EQ(f.verified("test-store", "shpat_wrong"), "error Invalid Admin API access token. Please check your token.");
    f.fault({{"match", {{"kind", "graphql"}}},
             {"action", {{"type", "status"}, {"status", 404}, {"body", {{"errors", "Not Found"}}}}}});
    EXPECT_EQ(f.verified("test-store"),
              "error Admin API not found at 'test-store.myshopify.com'. This usually means the domain is not a Shopify "
              "store. Try the .myshopify.com subdomain instead.");
}

TEST(FakeAdminConnection, AccessScopesFollowTheToken) {
    OnFakeAdmin f;
    QUILLNEST_REQUIRE_FAKE_ADMIN(f.fake);
    EXPECT_EQ(f.scopes("shpat_read_only"),
              R"(["read_locales","read_markets","read_metaobject_definitions","read_metaobjects","read_products",)"
              R"("read_translations"])");
    EXPECT_EQ(f.scopes("shpat_no_scopes"), "[]");
    // This token has a longer list, so only parts of it are pinned: three neighbouring names, and
    // the last two together with the closing bracket.
    const std::string all = f.scopes(kTestToken);
    EXPECT_THAT(all, HasSubstr(R"("read_files","read_inventory","read_locales")"));
    EXPECT_THAT(all, HasSubstr(R"("write_products","write_translations"])"));
}

// Opens addresses like a browser: follows the fake bridge back to the listener.
class Browser final : public platform::Opener {
public:
    explicit Browser(http::Routing routing) : routing_(std::move(routing)) {}
    // Destroying a std::thread that is still joinable ends the process, so the destructor waits
    // for the page load even if a test leaves early.
    ~Browser() override { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Returns while the page is still loading on another thread, so the caller can go on to wait
    // for the callback which that load triggers. Call join() before opening a second address,
    // because assigning over a running thread ends the process.
    std::expected<void, std::string> open_url(const std::string& url) override {
        opened = url;
        thread_ = std::thread([this, url] {
            http::Client client(http::ClientOptions::files(routing_));
            auto page = client.get(url);
            // -1 marks a request that got no response at all, as distinct from an HTTP error
            // status such as 400.
            status = page ? page->status : -1;
        });
        return {};
    }
    std::string opened;
    // Written by the loading thread without a lock, so read it only after join().
    int status = 0;

private:
    http::Routing routing_;
    std::thread thread_;
};

TEST(FakeAdminConnection, TheBrowserInstallThroughTheFakeBridge) {
    OnFakeAdmin f;
    QUILLNEST_REQUIRE_FAKE_ADMIN(f.fake);
    // Each attempt gets its own browser and services, so the recorded address and status belong to
    // that attempt alone. The pair returned holds the application's result and the status the
    // browser saw.
    auto install = [&](std::uint64_t timeout) {
        Browser browser(f.services.routing);
        core::call::Services services{f.credentials, f.folders, f.notifier, browser};
        // A new Services object does not carry the fixture's routing, and without it the bridge
        // and store hosts would not lead to the fake.
        services.routing = f.services.routing;
        json::Value plugins = {{"quillnest-bridge",
                                {{"base", "https://bridge.test"}, {"callbackPath", "/cb"}, {"timeoutSeconds", timeout}}}};
        auto r = connect::connect_shopify(services, plugins, "Test-Store.myshopify.com");
        browser.join();
        // The shop is lower-cased before it is sent, and the slash of "/cb" is escaped as %2F. The
        // port is matched as any digits because it varies between runs.
        EXPECT_THAT(browser.opened, MatchesRegex(R"(https://bridge\.test/install\?shop=test-store\.myshopify\.com&port=[0-9]+&path=%2Fcb)"));
        return std::make_pair(r ? json::encode(*r) : "error " + r.error().display(), browser.status);
    };

    auto ok = install(20);
    EXPECT_THAT(ok.first, HasSubstr(R"({"shop":"test-store.myshopify.com","accessToken":"shpat_test_token","scope":"read_products,write_products,)"));
    EXPECT_EQ(ok.second, 200);

    // The bridge now answers for another store. The mismatch must reach both sides: an error for
    // the application and a 400 page in the browser.
    f.fake.control("POST", "settings", {{"domain", kTestStore}, {"install", {{"shop", kOtherStore}}}});
    auto other = install(20);
    EXPECT_EQ(other.first,
              "error OAuth redirect shop mismatch: expected 'test-store.myshopify.com', got 'other-store.myshopify.com'.");
    EXPECT_EQ(other.second, 400);

    // A redirect without a token is turned away and the wait runs out.
    f.fake.control("POST", "settings", {{"domain", kTestStore}, {"install", {{"omitToken", true}}}});
    // This attempt lasts until its timeout, so one second is used in place of 20 to keep the test
    // short.
    auto no_token = install(1);
    EXPECT_EQ(no_token.first, "error Install cancelled (no response from browser).");
    EXPECT_EQ(no_token.second, 400);
}

}  // namespace
}  // namespace quillnest::test
