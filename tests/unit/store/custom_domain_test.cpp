/*
 * Runs the search for the myshopify.com host behind a custom domain against a loopback HTTPS
 * server whose replies each test scripts. The search goes in a fixed order: /admin, then
 * /admin/auth/login, then the storefront page at /, and it ends at the first step that names a
 * store. Tests judge a run by the returned host, the requests the server saw and the messages
 * logged. The request and message lists are matched whole and in order, so an extra probe fails a
 * test just as a missing one does.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/custom_domain.hpp"

namespace quillnest::test {
namespace {

namespace custom_domain = quillnest::store::custom_domain;
using ::testing::ElementsAre;

constexpr std::string_view kUtils = "quillnest_lib::utils";

struct Resolve : StoreHosts {
    using StoreHosts::StoreHosts;
    // Builds a new client for each call from the fixture's routing, which maps the test hosts to
    // the loopback server. The resolver is given that same routing as well as the client.
    std::optional<std::string> run(std::string_view custom = kCustomHost) {
        http::Client general(http::ClientOptions::files(services.routing));
        return custom_domain::resolve_myshopify_domain(general, custom, services.routing);
    }
};

TEST(ResolveMyshopifyDomain, TheFirstProbeThatNamesTheStoreEndsTheSearch) {
    // Every path gets the same redirect, so only an early stop can keep the visit list down to one
    // entry.
    Resolve r([](const Request&) {
        return Reply(301).header("Location", "https://Test-Store.myshopify.com/admin");
    });
    log::Capture capture;
    // The host comes back in the case the Location header used; nothing folds it to lower case.
    EXPECT_EQ(r.run(), "Test-Store.myshopify.com");
    EXPECT_THAT(visits(r.server), ElementsAre("shop.example.com/admin"));
    EXPECT_THAT(messages(capture, kUtils),
                ElementsAre("probing admin redirect", "got redirect location", "resolved via redirect"));
    auto resolved = event(capture, "resolved via redirect");
    EXPECT_EQ(text_field(resolved, "host"), "Test-Store.myshopify.com");
    EXPECT_EQ(text_field(resolved, "url"), "https://shop.example.com/admin");
    EXPECT_THAT(resolved->spans, ElementsAre("resolve_myshopify_domain"));
}

TEST(ResolveMyshopifyDomain, FallsBackToTheStorefrontPageReadAtTheEndOfItsRedirects) {
    Resolve r([](const Request& req) {
        if (req.target == "/admin") return Reply(404);
        // A redirect to a host outside myshopify.com is logged as a location but yields no store,
        // so the search moves on.
        if (req.target == "/admin/auth/login") return Reply(302).header("Location", "https://accounts.example.com/login");
        // The storefront request follows its redirect, so both / and /en show up among the visits.
        if (req.target == "/") return Reply(301).header("Location", "https://shop.example.com/en");
        // The page declares Latin-1; the store name is found in the decoded text.
        return Reply(200, "<html>caf\xE9 <script>Shopify.shop = \"test-store.myshopify.com\";</script></html>")
            .header("Content-Type", "text/html; charset=iso-8859-1");
    });
    log::Capture capture;
    EXPECT_EQ(r.run(), "test-store.myshopify.com");
    EXPECT_THAT(visits(r.server), ElementsAre("shop.example.com/admin", "shop.example.com/admin/auth/login",
                                              "shop.example.com/", "shop.example.com/en"));
    EXPECT_THAT(messages(capture, kUtils),
                ElementsAre("probing admin redirect", "probing admin redirect", "got redirect location",
                            "fallback storefront scrape", "resolved via storefront scrape"));
    EXPECT_EQ(text_field(event(capture, "fallback storefront scrape"), "url"), "https://shop.example.com/");
}

TEST(ResolveMyshopifyDomain, FailedProbesAreWarningsAndTheStorefrontIsStillRead) {
    Resolve r([](const Request& req) {
        // Both probes fail without any status, and each must leave its own warning before the
        // storefront is read.
        if (req.target != "/") return Reply::hang();
        return Reply(200, "<p>nothing to see</p>");
    });
    log::Capture capture;
    EXPECT_EQ(r.run(), std::nullopt);
    EXPECT_THAT(messages(capture, kUtils),
                ElementsAre("probing admin redirect", "redirect probe failed", "probing admin redirect",
                            "redirect probe failed", "fallback storefront scrape"));
    auto warned = event(capture, "redirect probe failed");
    EXPECT_EQ(warned->level, log::Level::Warn);
    EXPECT_NE(text_field(warned, "error"), "<no field>");
}

TEST(ResolveMyshopifyDomain, UnusableLocationsAndAFailedStorefrontEndInNothing) {
    // A Location with a byte outside visible ASCII is not searched.
    Resolve r([](const Request& req) {
        // The host part alone would match; the two bytes after the slash are what rule the header
        // out, so no "got redirect location" is logged.
        if (req.target == "/admin") return Reply(302).header("Location", "https://test-store.myshopify.com/\xC3\xA9");
        if (req.target == "/admin/auth/login") return Reply(200);
        return Reply::hang();
    });
    log::Capture capture;
    EXPECT_EQ(r.run(), std::nullopt);
    EXPECT_THAT(messages(capture, kUtils), ElementsAre("probing admin redirect", "probing admin redirect",
                                                       "fallback storefront scrape", "storefront fetch failed"));
    // A failed probe is only a warning because another step follows; after the storefront there is
    // none left.
    EXPECT_EQ(event(capture, "storefront fetch failed")->level, log::Level::Error);
}

TEST(ResolveMyshopifyDomain, APathAfterTheCustomDomainStaysBeforeTheProbePaths) {
    Resolve r([](const Request&) { return Reply(404); });
    // The result is ignored here. Answering 404 throughout makes all three steps run, which
    // exposes each address built from the prefix.
    r.run("shop.example.com/en");
    EXPECT_THAT(visits(r.server), ElementsAre("shop.example.com/en/admin", "shop.example.com/en/admin/auth/login",
                                              "shop.example.com/en/"));
}

}  // namespace
}  // namespace quillnest::test
