/*
 * Checks the command that verifies a store: it normalises the domain, resolves a custom one to its
 * platform domain, posts a single GraphQL query and turns the reply into a profile or one sentence
 * of error text. One local server plays both the platform and the custom domain's web server,
 * choosing its reply by path, so the tests read the order of visits and the host header to see
 * where each request went. Log captures confirm the steps taken and that tokens stay out of the
 * log. Mapping errors to sentences is also tested alone, without a server.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "fixture.hpp"
#include "core/store_domain.hpp"
#include "store/verify.hpp"

namespace quillnest::test {
namespace {

namespace verify = quillnest::store::verify;
using core::error::ShopifyError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kVerify = "quillnest_lib::commands::verify";
// The exact request body. The limit: null arguments and the alias activeProductsCount are part of
// the comparison, so any edit to the query must be repeated here.
constexpr const char* kShopQueryBody =
    "{\"query\":\"query { shop { name myshopifyDomain plan { publicDisplayName } currencyCode description "
    "primaryDomain { host } } productsCount(limit: null) { count } activeProductsCount: productsCount(query: "
    "\\\"status:active\\\", limit: null) { count } productVariantsCount(limit: null) { count } }\"}";
// Also decides the routing in the server below, so a request to any other path is taken for the
// custom domain's web server.
constexpr const char* kGraphqlPath = "/admin/api/2026-04/graphql.json";

// Counts stand beside shop and not inside it, so a non-empty `counts` must begin with a comma:
// fields X and counts ",Y" give {"data":{"shop":{X},Y}}.
std::string shop_reply(std::string_view shop_fields, std::string_view counts = "") {
    return std::string(R"({"data":{"shop":{)") + std::string(shop_fields) + "}" + std::string(counts) + "}}";
}
// The error columns 245 and 253 further down depend on the length of this text, so changing it
// moves them.
constexpr const char* kShopFields =
    R"("name":"Test Store","myshopifyDomain":"test-store.myshopify.com","plan":{"publicDisplayName":"Development"},)"
    R"("currencyCode":"EUR","description":"Tea & more","primaryDomain":{"host":"shop.example.com"})";
// Two counts need two separators and 999 needs none, which covers both sides of the digit
// grouping.
constexpr const char* kCounts =
    R"(,"productsCount":{"count":1234567},"activeProductsCount":{"count":1200000},"productVariantsCount":{"count":999})";

// A store at test-store.myshopify.com whose GraphQL endpoint answers `graphql`;
// other paths answer `other` (the custom domain's web server).
struct Verify : StoreHosts {
    // The path alone picks the reply, whichever host was addressed. Both arguments are copied into
    // the handler because it outlives the constructor call and can be asked more than once.
    explicit Verify(Reply graphql, Handler other = [](const Request&) { return Reply(404); })
        : StoreHosts([graphql, other](const Request& r) { return r.target == kGraphqlPath ? graphql : other(r); }) {}

    // Flattens the result to the profile's JSON or "error " plus the text, so each case can be
    // compared as one string.
    std::string run(std::string_view domain, std::string token = kSecretToken) {
        auto r = verify::verify_store(services, domain, std::move(token));
        return r ? json::encode(*r) : "error " + r.error().display();
    }
};

TEST(VerifyStore, ReturnsTheProfileWithItsKeysInOrder) {
    Verify v(json_reply(200, shop_reply(kShopFields, kCounts)));
    log::Capture capture;
    // The token comes back in the profile with its surrounding spaces, exactly as given.
    EXPECT_EQ(v.run("test-store.myshopify.com", " shpat_spaced "),
              R"({"id":"test-store.myshopify.com","name":"Test Store","domain":"test-store.myshopify.com",)"
              R"("primaryDomain":"shop.example.com","plan":"Development","products":"1,234,567","activeProducts":"1,200,000",)"
              R"("variants":"999",)"
              R"("currency":"EUR","token":" shpat_spaced ","description":"Tea & more","ownerName":null})");

    auto requests = v.server.requests();
    // A platform domain needs no lookup, so the query is the only request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("host"), kStoreHost);
    EXPECT_EQ(requests[0].target, kGraphqlPath);
    EXPECT_EQ(requests[0].body, kShopQueryBody);

    EXPECT_THAT(messages(capture, kVerify), ElementsAre("POST verify_store query", "verify_store success"));
    auto success = event(capture, "verify_store success");
    EXPECT_EQ(text_field(success, "primary"), "shop.example.com");
    // The log keeps the plain number, while the profile shows it grouped as "1,234,567".
    EXPECT_EQ(text_field(success, "products"), "1234567");
    EXPECT_EQ(text_field(event(capture, "POST verify_store query"), "shop_domain"), kStoreHost);
    // Searched for without the spaces, so a trimmed copy in the log would be found as well.
    EXPECT_THAT(capture.text(), Not(HasSubstr("shpat_spaced")));
}

TEST(VerifyStore, ReadsOptionalPartsOfTheReplyAsTheProfileShowsThem) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    const std::string profile_head = R"({"id":"test-store.myshopify.com","name":"Test Store",)"
                                     R"("domain":"test-store.myshopify.com",)";
    const std::string tail = R"("currency":"EUR","token":"t",)";
    // A count that is missing or null shows as "0", and 1000 is the smallest number that gets a
    // separator. The unknown member "extra" is ignored.
    const Case cases[] = {
        // No primary domain, no counts, no description.
        {R"({"data":{"shop":{"name":"Test Store","myshopifyDomain":"test-store.myshopify.com",)"
         R"("plan":{"publicDisplayName":"Basic"},"currencyCode":"EUR"}}})",
         profile_head + R"("primaryDomain":null,"plan":"Basic","products":"0","activeProducts":"0","variants":"0",)" + tail +
             R"("description":null,"ownerName":null})"},
        // An empty host is no primary domain; an empty description stays empty; nulls are none.
        {R"({"data":{"shop":{"name":"Test Store","myshopifyDomain":"test-store.myshopify.com",)"
         R"("plan":{"publicDisplayName":"Basic"},"currencyCode":"EUR","description":"","primaryDomain":{"host":""}},)"
         R"("productsCount":null,"productVariantsCount":{"count":1000},"extra":[1]}})",
         profile_head + R"("primaryDomain":null,"plan":"Basic","products":"0","activeProducts":"0","variants":"1,000",)" + tail +
             R"("description":"","ownerName":null})"},
        // The reply's permanent domain wins over the one asked for.
        {R"({"data":{"shop":{"name":"Renamed","myshopifyDomain":"other-store.myshopify.com",)"
         R"("plan":{"publicDisplayName":"Plus"},"currencyCode":"USD","primaryDomain":null}}})",
         R"({"id":"other-store.myshopify.com","name":"Renamed","domain":"other-store.myshopify.com",)"
         R"("primaryDomain":null,"plan":"Plus","products":"0","activeProducts":"0","variants":"0","currency":"USD",)"
         R"("token":"t",)"
         R"("description":null,"ownerName":null})"},
    };
    for (const auto& c : cases) {
        Verify v(json_reply(200, c.reply));
        log::Capture capture;
        // The same domain is asked for each time, so the third case shows that id and domain come
        // from the reply and not from the input.
        EXPECT_EQ(v.run("test-store", "t"), c.expected) << c.reply;
        // An absent primary domain is null in the profile but "(none)" in the log. All the cases
        // above have none, so the check runs for each.
        if (c.expected.find(R"("primaryDomain":null)") != std::string::npos) {
            EXPECT_EQ(text_field(event(capture, "verify_store success"), "primary"), "(none)");
        }
    }
}

TEST(VerifyStore, ABareNameGoesStraightToItsPlatformDomain) {
    Verify v(json_reply(200, shop_reply(kShopFields)));
    log::Capture capture;
    // Spaces are trimmed, letters lowered and the platform suffix added: "  Test-Store " becomes
    // test-store.myshopify.com.
    EXPECT_THAT(v.run("  Test-Store "), StartsWith(R"({"id":"test-store.myshopify.com")"));
    // One visit only: the bare name is completed by rule and no lookup request is made.
    EXPECT_THAT(visits(v.server), ElementsAre("test-store.myshopify.com/admin/api/2026-04/graphql.json"));
    EXPECT_THAT(messages(capture, "quillnest_lib::utils"), IsEmpty());
}

TEST(VerifyStore, ACustomDomainIsResolvedThroughTheAdminRedirect) {
    // Every path except the GraphQL one redirects to the store's admin page, so the first lookup
    // request already gives the answer.
    Verify v(json_reply(200, shop_reply(kShopFields)), [](const Request&) {
        return Reply(302).header("Location", "https://test-store.myshopify.com/admin");
    });
    log::Capture capture;
    EXPECT_THAT(v.run("HTTPS://Shop.Example.com/"), StartsWith(R"({"id":"test-store.myshopify.com")"));
    // The Location header is only read for its host. The redirect isn't followed, or there would
    // be a visit to the store's /admin in between.
    EXPECT_THAT(visits(v.server),
                ElementsAre("shop.example.com/admin", "test-store.myshopify.com/admin/api/2026-04/graphql.json"));
    // The token goes only to the platform domain.
    EXPECT_EQ(v.server.requests()[0].header("x-shopify-access-token"), std::nullopt);
    EXPECT_THAT(messages(capture, kVerify),
                ElementsAre("custom domain detected, resolving to .myshopify.com", "resolved custom domain",
                            "POST verify_store query", "verify_store success"));
    auto resolved = event(capture, "resolved custom domain");
    EXPECT_EQ(text_field(resolved, "custom"), "shop.example.com");
    EXPECT_EQ(text_field(resolved, "resolved"), "test-store.myshopify.com");
}

TEST(VerifyStore, TheResolvedDomainIsUsedExactlyAsTheResolverFoundIt) {
    // A 404 from the store names the domain the request went to.
    Verify v(json_reply(404, "{}"), [](const Request&) {
        // The capitals are the point of this test: a typed domain is lowercased, but a resolved
        // one keeps the spelling of the redirect in the request, the log and the error.
        return Reply(302).header("Location", "https://Test-Store.myshopify.com/admin");
    });
    log::Capture capture;
    EXPECT_EQ(v.run("shop.example.com"),
              "error Admin API not found at 'Test-Store.myshopify.com'. This usually means the domain is not a "
              "Shopify store. Try the .myshopify.com subdomain instead.");
    const auto requests = v.server.requests();
    // One lookup and one query. The size is asserted because the next check indexes the second
    // request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("host"), "Test-Store.myshopify.com");
    EXPECT_EQ(text_field(event(capture, "POST verify_store query"), "shop_domain"), "Test-Store.myshopify.com");
}

TEST(VerifyStore, ACustomDomainIsResolvedThroughTheStorefrontPage) {
    Verify v(json_reply(200, shop_reply(kShopFields)), [](const Request& r) {
        // Both admin paths get a 404, so the lookup falls through to the front page, where the
        // store's domain appears only inside a stylesheet link.
        if (r.target == "/") return Reply(200, "<link href=\"//test-store.myshopify.com/cdn/x.css\">");
        return Reply(404);
    });
    EXPECT_THAT(v.run("shop.example.com"), StartsWith(R"({"id":"test-store.myshopify.com")"));
    // The order is fixed: the admin page, then the login page, then the front page, and the query
    // only after a domain was found.
    EXPECT_THAT(visits(v.server), ElementsAre("shop.example.com/admin", "shop.example.com/admin/auth/login",
                                              "shop.example.com/",
                                              "test-store.myshopify.com/admin/api/2026-04/graphql.json"));
}

TEST(VerifyStore, EachFailureIsOneSentence) {
    // The name labels a failing case in the test output, since several cases share a domain and
    // differ only in the reply.
    struct Case {
        const char* name;
        const char* domain;
        Reply graphql;
        std::string expected;
    };
    const std::string not_found =
        "error Admin API not found at 'test-store.myshopify.com'. This usually means the domain is not a Shopify "
        "store. Try the .myshopify.com subdomain instead.";
    // The null plan ends at column 61. An errors list of 30 characters in front of data moves it
    // to 91, and the parse error still wins over "boom". Where data fits or is null, the errors
    // list decides, with its messages joined by commas. The substr(1) drops the opening brace of
    // the reply so that it can follow the errors member.
    const Case cases[] = {
        {"401", "test-store", json_reply(401, "{}"), "error Invalid Admin API access token. Please check your token."},
        {"403", "test-store", json_reply(403, "{}"),
         "error Forbidden (HTTP 403) \xE2\x80\x94 Admin API access token is missing scopes or was revoked. Reconnect "
         "the store with a token that has read_products, write_products, read_metaobjects and "
         "read_metaobject_definitions."},
        {"404", "test-store", Reply(404, "Not Found"), not_found},
        // For a custom domain the sentence names the domain the request went to.
        {"404 after resolving", "shop.example.com", Reply(404, "Not Found"), not_found},
        {"500", "test-store", Reply(500), "error Shopify API error: HTTP 500 Internal Server Error"},
        {"no reply", "test-store", Reply::hang(), "error Network error connecting to shop: Server returned nothing (no headers, no data): Empty reply from server"},
        {"null plan", "test-store",
         json_reply(200, R"({"data":{"shop":{"name":"S","myshopifyDomain":"x","plan":null,"currencyCode":"EUR"}}})"),
         "error Failed to parse GraphQL response: invalid type: null, expected struct ShopifyPlan at line 1 column 61"},
        // A data that does not fit is decided before the errors list.
        {"null plan with errors", "test-store",
         json_reply(200, R"({"errors":[{"message":"boom"}],"data":{"shop":{"name":"S","myshopifyDomain":"x",)"
                         R"("plan":null,"currencyCode":"EUR"}}})"),
         "error Failed to parse GraphQL response: invalid type: null, expected struct ShopifyPlan at line 1 column 91"},
        {"negative count", "test-store", json_reply(200, shop_reply(kShopFields, R"(,"productsCount":{"count":-1})")),
         "error Failed to parse GraphQL response: invalid value: integer `-1`, expected u64 at line 1 column 245"},
        {"fractional count", "test-store",
         json_reply(200, shop_reply(kShopFields, R"(,"productVariantsCount":{"count":2.5})")),
         "error Failed to parse GraphQL response: invalid type: floating point `2.5`, expected u64 at line 1 "
         "column 253"},
        {"errors with fitting data", "test-store",
         json_reply(200, R"({"errors":[{"message":"boom"},{"message":"bang"}],)" + shop_reply(kShopFields).substr(1)),
         "error Shopify GraphQL error: boom, bang"},
        {"errors without data", "test-store", json_reply(200, R"({"errors":[{"message":"boom"}],"data":null})"),
         "error Shopify GraphQL error: boom"},
        {"no data", "test-store", json_reply(200, R"({"errors":[]})"), "error No data returned in GraphQL response"},
    };
    for (const auto& c : cases) {
        // Only the custom domain case reaches this redirect; the others go straight to the GraphQL
        // path.
        Verify v(c.graphql, [](const Request&) {
            return Reply(301).header("Location", "https://test-store.myshopify.com/");
        });
        log::Capture capture;
        EXPECT_EQ(v.run(c.domain), c.expected) << c.name;
        EXPECT_THAT(capture.text(), Not(HasSubstr(kSecretToken))) << c.name;
    }
}

TEST(VerifyStore, AnUnreachableStoreGetsTheHostnameSentence) {
    int closed = 0;
    {
        // The server lives just long enough to learn a port number. Once the scope ends nothing is
        // listening there, so a connection to it is refused.
        TestServer gone([](const Request&) { return Reply{}; });
        closed = gone.port();
    }
    FakeServices f;
    // In curl's form HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT. Connections meant for the store's
    // port 443 go to the closed local port, so no real name lookup is involved.
    f.services.routing.connect_to.push_back("dead-store.myshopify.com:443:127.0.0.1:" + std::to_string(closed));
    auto r = verify::verify_store(f.services, "dead-store", kSecretToken);
    ASSERT_FALSE(r);
    // A refused connection gets the same sentence as a name that can't be resolved.
    EXPECT_EQ(r.error().display(),
              "Invalid store domain (hostname not found): 'dead-store.myshopify.com'. Please check the domain name.");
}

TEST(VerifyStore, NothingIsSentForAnEmptyDomainOrOneThatIsNotAHostName) {
    // The server would offer a usable store domain on any other path, so an input that wrongly led
    // to a lookup would be resolved and leave a request behind.
    Verify v(json_reply(200, shop_reply(kShopFields)), [](const Request&) { return Reply(200, "test-store.myshopify.com"); });
    {
        log::Capture capture;
        EXPECT_EQ(v.run(" \t "), "error Store domain cannot be empty.");
        EXPECT_THAT(messages(capture, kVerify), ElementsAre("empty domain input"));
    }
    struct Case {
        const char* input;
        const char* refused;  // the normalised domain the sentence names
    };
    const Case cases[] = {
        {"attacker.example/x.myshopify.com", "attacker.example/x.myshopify.com"},
        {"a@b", "a@b.myshopify.com"},
        {"host:8443", "host:8443.myshopify.com"},
        {"shop.example.com:8443", "shop.example.com:8443"},
        {"my store", "my store.myshopify.com"},
        {"shop.example.com/?x=1", "shop.example.com/?x=1"},
    };
    // The expected sentence comes from the same function the code can use, so these cases pin down
    // which domain is named and not the wording.
    for (const auto& c : cases)
        EXPECT_EQ(v.run(c.input), "error " + core::store_domain::invalid_domain_text(c.refused)) << c.input;
    // The one server serves every input in this test, the blank one included, so an empty list
    // covers them all.
    EXPECT_THAT(v.server.requests(), IsEmpty());
}

TEST(VerifyStore, ACustomDomainWithoutAStoreBehindItNamesTheNormalisedDomain) {
    // Every path answers 200 with a page that names no store, so each lookup step succeeds as a
    // request and still finds nothing.
    Verify v(json_reply(200, shop_reply(kShopFields)), [](const Request&) { return Reply(200, "<p>a blog</p>"); });
    log::Capture capture;
    // The scheme, the capitals, the outer spaces and both trailing slashes are gone from the name
    // in the sentence.
    EXPECT_EQ(v.run(" HTTPS://Shop.Example.COM// "),
              "error 'shop.example.com' is not a Shopify Admin domain. Please enter your store's .myshopify.com "
              "subdomain (e.g. my-store.myshopify.com).");
    EXPECT_THAT(messages(capture, kVerify), ElementsAre("custom domain detected, resolving to .myshopify.com",
                                                        "could not resolve custom domain"));
    // Lookup requests may go out, but without a resolved domain the query must never follow.
    for (const auto& r : v.server.requests()) EXPECT_NE(r.target, kGraphqlPath);
}

TEST(DescribeVerifyError, NetworkFailuresFirstThen404ThenTheClientsText) {
    struct Case {
        ShopifyError error;
        std::string expected;
    };
    const std::string host = "Invalid store domain (hostname not found): 'x.myshopify.com'. Please check the domain name.";
    // Wraps a bare text as a network error, the one kind whose sentence depends on what the text
    // says.
    auto net = [](std::string text) { return ShopifyError(ShopifyError::Network{http::Error{std::move(text)}}); };
    // The host named in the sentence is the function's second argument, so "Could not resolve
    // host: x" still yields x.myshopify.com. Lowercase "dns" is recognised and "DNS" is not. A
    // network text that matches nothing is passed on behind a general prefix.
    const Case cases[] = {
        {net("Could not resolve host: x.myshopify.com"), host},
        {net("Couldn't resolve host name: Could not resolve host: x"), host},
        {net("lookup failed (dns)"), host},
        {net("tcp connect error: connection refused"), host},
        // libcurl's failure to establish the connection, whatever its detail says.
        {net("Couldn't connect to server: Failed to connect to x port 443 after 0 ms: Connection refused"), host},
        {net("Couldn't resolve proxy name: Could not resolve proxy: p"), host},
        // The substring tests are case-sensitive.
        {net("DNS failure"), "Network error connecting to shop: DNS failure"},
        {net("SSL peer certificate or SSH remote key was not OK"),
         "Network error connecting to shop: SSL peer certificate or SSH remote key was not OK"},
        {ShopifyError::HttpStatus{404, "body"},
         "Admin API not found at 'x.myshopify.com'. This usually means the domain is not a Shopify store. Try the "
         ".myshopify.com subdomain instead."},
        {ShopifyError::HttpStatus{401, std::nullopt}, "Invalid Admin API access token. Please check your token."},
        {ShopifyError::HttpStatus{502, std::nullopt}, "Shopify API error: HTTP 502 Bad Gateway"},
        {ShopifyError::Parse{"expected value at line 1 column 1", "x"},
         "Failed to parse GraphQL response: expected value at line 1 column 1"},
        {ShopifyError::GraphQl{{"a", "b"}}, "Shopify GraphQL error: a, b"},
        {ShopifyError::NoData{}, "No data returned in GraphQL response"},
        {ShopifyError::Message{"Store domain cannot be empty."}, "Store domain cannot be empty."},
    };
    for (const auto& c : cases) EXPECT_EQ(verify::describe_verify_error(c.error, "x.myshopify.com"), c.expected);
}

TEST(VerifyStore, TheCommandReadsDomainThenTokenAndLogsOnlyTheTokensLength) {
    Verify v(json_reply(200, shop_reply(kShopFields)));
    log::Capture capture;
    // The answer may arrive on another thread after invoke_handler has returned, so it is handed
    // over through a promise instead of plain locals.
    std::promise<core::call::Answer> done;
    auto answered = done.get_future();
    ASSERT_TRUE(app::invoke_handler(v.services, "verify_store",
                                    *json::parse(R"({"domain":"Test-Store","token":"shpat_via_call"})"),
                                    [&](core::call::Answer a) { done.set_value(std::move(a)); }));
    // Bounds the wait, so a command that never answers fails the test after 30 seconds instead of
    // hanging it.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    core::call::Answer a = answered.get();
    EXPECT_TRUE(a.ok) << a.json;
    // The caller does get the token back in the profile; only the log must be without it.
    EXPECT_THAT(a.json, HasSubstr(R"("token":"shpat_via_call")"));
    auto success = event(capture, "verify_store success");
    ASSERT_TRUE(success);
    EXPECT_THAT(success->spans, ElementsAre("verify_store"));
    // The span keeps the domain as typed, before it is lowercased, and gives the 14 characters of
    // "shpat_via_call" only as a length.
    EXPECT_THAT(success->line, HasSubstr("verify_store{domain=\"Test-Store\" token_len=14}"));
    EXPECT_THAT(capture.text(), Not(HasSubstr("shpat_via_call")));
}

}  // namespace
}  // namespace quillnest::test
