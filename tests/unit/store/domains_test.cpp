/*
 * Covers the path from what a user types to a store host: sorting the input into platform, custom
 * or empty, finding a store host inside free text, checking that a name is a bare host, and
 * resolving a custom domain over HTTPS. The first three are plain text functions tested by tables
 * or short lists, while the resolver runs against a scripted loopback server. Sorting does not
 * validate, so a name it labels as a platform domain can still fail the bare-host check. The
 * resolver tests compare the returned host with the requests and log messages in their exact
 * order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/domains.hpp"

namespace quillnest::test {
namespace {

namespace domains = quillnest::store::domains;
using ::testing::ElementsAre;

// Folds the kind and the domain into one string, so a table row can check both with a single
// comparison. A value that is neither Platform nor Custom reads as "Empty".
std::string shown(const domains::NormalizedDomain& d) {
    if (auto* p = std::get_if<domains::Platform>(&d)) return "Platform " + p->domain;
    if (auto* c = std::get_if<domains::Custom>(&d)) return "Custom " + c->domain;
    return "Empty";
}

TEST(NormalizeDomain, ClassifiesWhatIsLeftAfterTrimmingCaseSchemesAndSlashes) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // After trimming, a name without a dot gets ".myshopify.com" appended, a name that already
    // ends with that suffix is kept, and other dotted names are Custom. So "host:8443" becomes
    // "host:8443.myshopify.com", and a space inside "my store" survives. In the Greek row the last
    // capital sigma, U+03A3, becomes the word-final form U+03C2 and not U+03C3, so lower-casing
    // has to look at the neighbouring letters.
    const Case cases[] = {
        {"  HTTPS://My-Store.MyShopify.COM//  ", "Platform my-store.myshopify.com"},
        {"my-store", "Platform my-store.myshopify.com"},
        {"https://https://my-store", "Platform my-store.myshopify.com"},
        {"https://http://my-store", "Platform my-store.myshopify.com"},
        // The "http://" pass runs after the "https://" pass: what it exposes stays.
        {"http://https://my-store", "Platform https://my-store.myshopify.com"},
        {"", "Empty"},
        {" \t\n ", "Empty"},
        {"/", "Empty"},
        {"///", "Empty"},
        {"https://", "Empty"},
        {"shop.example.com/", "Custom shop.example.com"},
        {"shop.example.com/en/path", "Custom shop.example.com/en/path"},
        {"http://http://Shop.Example.com", "Custom shop.example.com"},
        {"my store", "Platform my store.myshopify.com"},
        {".myshopify.com", "Platform .myshopify.com"},
        {"host:8443", "Platform host:8443.myshopify.com"},
        // Unicode white space at the ends, full lower-case mapping inside.
        {"\u00A0\u3000\u2028my-store\u205F", "Platform my-store.myshopify.com"},
        {"\u00C4PFEL", "Platform \u00E4pfel.myshopify.com"},
        {"\u039F\u0394\u039F\u03A3", "Platform \u03BF\u03B4\u03BF\u03C2.myshopify.com"},
        // A zero-width space is not white space.
        {"\u200Bshop", "Platform \u200Bshop.myshopify.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(domains::normalize_domain(c.input)), c.expected) << c.input;
}

// A run is an unbroken stretch of ASCII letters, digits, dots and hyphens. It counts only if it is
// exactly one label followed by the suffix in lower case; the label itself may hold capitals,
// which are kept.
TEST(FindStoreHost, TakesTheFirstWholeHostRunThatEndsWithTheSuffix) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // What follows the suffix decides the outcome. In "my-store.myshopify.com:443" the colon ends
    // the run, so the host is found, but a trailing "-" or "x" belongs to the run, which then no
    // longer ends with the suffix. An underscore also ends a run, so "my_store.myshopify.com"
    // yields "store.myshopify.com". The backslashes of JSON-escaped slashes do the same, which
    // lets a host be found inside script text.
    const Case cases[] = {
        {"https://my-store.myshopify.com/admin", "my-store.myshopify.com"},
        {"https://My-Store.myshopify.com", "My-Store.myshopify.com"},
        {"https://my-store.MYSHOPIFY.COM/admin", std::nullopt},
        // A sub-domain of a store domain is skipped whole; scanning goes on.
        {"a.b.myshopify.com then x.myshopify.com", "x.myshopify.com"},
        {"my-store.myshopify.comx", std::nullopt},
        {"my-store.myshopify.com-", std::nullopt},
        {"my-store.myshopify.com.evil.example", std::nullopt},
        {"my-store.myshopify.com:443", "my-store.myshopify.com"},
        {"my_store.myshopify.com", "store.myshopify.com"},
        {".myshopify.com", std::nullopt},
        {"Shopify.shop = \"test-store.myshopify.com\";", "test-store.myshopify.com"},
        {"\"https:\\/\\/test-store.myshopify.com\\/cart\"", "test-store.myshopify.com"},
        // A non-ASCII character ends a run.
        {"\u00E9shop.myshopify.com", "shop.myshopify.com"},
        {"", std::nullopt},
        {"no store here", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(domains::find_store_host(c.text), c.expected) << c.text;
}

// Guards what normalization lets through: "my store" and "host:8443" turn into two of the names
// refused here. The suffix proves nothing by itself, because in a URL the host ends at the first
// "/" and text before "@" is user information. Capitals are refused too, so a name has to be
// lower-cased before this check.
TEST(BareHost, OnlyLowerCaseLettersDigitsDotsAndHyphens) {
    for (const char* ok : {"my-store.myshopify.com", "shop.example.com", "a1"}) EXPECT_TRUE(domains::is_bare_host(ok)) << ok;
    for (const char* bad : {"", "attacker.example/x.myshopify.com", "a@b.myshopify.com", "host:8443.myshopify.com",
                            "my store.myshopify.com", "My-Store.myshopify.com", "x.com?y", "x.com#y", "x\t.com"})
        EXPECT_FALSE(domains::is_bare_host(bad)) << bad;
    // The refused text is quoted back unchanged, so the user can see which character to remove.
    EXPECT_EQ(domains::invalid_domain_text("a@b.myshopify.com"),
              "'a@b.myshopify.com' is not a valid store domain: enter only the host name, such as "
              "my-store.myshopify.com (letters, digits, dots and hyphens).");
}

// ---- resolver -----------------------------------------------------------------

constexpr std::string_view kUtils = "quillnest_lib::utils";

struct Resolve : StoreHosts {
    using StoreHosts::StoreHosts;
    // An empty optional means that no step named a store; a failed request gives the same result
    // and shows only in the log.
    std::optional<std::string> run(std::string_view custom = kCustomHost) {
        http::Client general(http::ClientOptions::files(services.routing));
        return domains::resolve_myshopify_domain(general, custom, services.routing);
    }
};

TEST(ResolveMyshopifyDomain, TheFirstProbeThatNamesTheStoreEndsTheSearch) {
    Resolve r([](const Request&) {
        return Reply(301).header("Location", "https://Test-Store.myshopify.com/admin");
    });
    log::Capture capture;
    EXPECT_EQ(r.run(), "Test-Store.myshopify.com");
    // The redirect target is also routed to this server, so its absence here shows that the probe
    // reads the Location header without following it.
    EXPECT_THAT(visits(r.server), ElementsAre("shop.example.com/admin"));
    EXPECT_THAT(messages(capture, kUtils),
                ElementsAre("probing admin redirect", "got redirect location", "resolved via redirect"));
    auto resolved = event(capture, "resolved via redirect");
    EXPECT_EQ(text_field(resolved, "host"), "Test-Store.myshopify.com");
    // The logged url is the address that was probed, not the one it redirected to.
    EXPECT_EQ(text_field(resolved, "url"), "https://shop.example.com/admin");
    EXPECT_THAT(resolved->spans, ElementsAre("resolve_myshopify_domain"));
}

TEST(ResolveMyshopifyDomain, FallsBackToTheStorefrontPageReadAtTheEndOfItsRedirects) {
    Resolve r([](const Request& req) {
        if (req.target == "/admin") return Reply(404);
        if (req.target == "/admin/auth/login") return Reply(302).header("Location", "https://accounts.example.com/login");
        if (req.target == "/") return Reply(301).header("Location", "https://shop.example.com/en");
        // The page declares Latin-1; the store name is found in the decoded text.
        return Reply(200, "<html>caf\xE9 <script>Shopify.shop = \"test-store.myshopify.com\";</script></html>")
            .header("Content-Type", "text/html; charset=iso-8859-1");
    });
    log::Capture capture;
    EXPECT_EQ(r.run(), "test-store.myshopify.com");
    EXPECT_THAT(visits(r.server), ElementsAre("shop.example.com/admin", "shop.example.com/admin/auth/login",
                                              "shop.example.com/", "shop.example.com/en"));
    // Two probes give three messages: the 404 carries no Location and adds nothing, while the 302
    // adds "got redirect location".
    EXPECT_THAT(messages(capture, kUtils),
                ElementsAre("probing admin redirect", "probing admin redirect", "got redirect location",
                            "fallback storefront scrape", "resolved via storefront scrape"));
    // The logged address is where the storefront read starts, even though the name was found one
    // redirect later, at /en.
    EXPECT_EQ(text_field(event(capture, "fallback storefront scrape"), "url"), "https://shop.example.com/");
}

TEST(ResolveMyshopifyDomain, FailedProbesAreWarningsAndTheStorefrontIsStillRead) {
    Resolve r([](const Request& req) {
        if (req.target != "/") return Reply::hang();
        return Reply(200, "<p>nothing to see</p>");
    });
    log::Capture capture;
    EXPECT_EQ(r.run(), std::nullopt);
    EXPECT_THAT(messages(capture, kUtils),
                ElementsAre("probing admin redirect", "redirect probe failed", "probing admin redirect",
                            "redirect probe failed", "fallback storefront scrape"));
    // event() returns the first match, so the level and the error field are checked for the /admin
    // probe only.
    auto warned = event(capture, "redirect probe failed");
    EXPECT_EQ(warned->level, log::Level::Warn);
    // Only the presence of an error text is required, since its wording depends on how the request
    // failed.
    EXPECT_NE(text_field(warned, "error"), "<no field>");
}

TEST(ResolveMyshopifyDomain, UnusableLocationsAndAFailedStorefrontEndInNothing) {
    // A Location with a byte outside visible ASCII is not searched.
    Resolve r([](const Request& req) {
        if (req.target == "/admin") return Reply(302).header("Location", "https://test-store.myshopify.com/\xC3\xA9");
        if (req.target == "/admin/auth/login") return Reply(200);
        return Reply::hang();
    });
    log::Capture capture;
    EXPECT_EQ(r.run(), std::nullopt);
    // Neither an unusable Location nor a 200 without one counts as a failed probe, so no warning
    // stands between the two probe messages.
    EXPECT_THAT(messages(capture, kUtils), ElementsAre("probing admin redirect", "probing admin redirect",
                                                       "fallback storefront scrape", "storefront fetch failed"));
    EXPECT_EQ(event(capture, "storefront fetch failed")->level, log::Level::Error);
}

TEST(ResolveMyshopifyDomain, APathAfterTheCustomDomainStaysBeforeTheProbePaths) {
    Resolve r([](const Request&) { return Reply(404); });
    r.run("shop.example.com/en");
    // The path is kept and "/" is appended for the storefront, so "shop.example.com/en" is read as
    // "shop.example.com/en/".
    EXPECT_THAT(visits(r.server), ElementsAre("shop.example.com/en/admin", "shop.example.com/en/admin/auth/login",
                                              "shop.example.com/en/"));
}

}  // namespace
}  // namespace quillnest::test
