/*
 * Checks how the access scopes of a shop are fetched and reduced to a sorted list of handles. Each
 * test starts a local server with a canned reply, runs the query through one helper that flattens
 * success or failure into a string, and then looks at the requests the server saw and the log
 * events captured. The capture has to exist before the call whose events it should hold.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/inspect_shop.hpp"

namespace quillnest::test {
namespace {

namespace inspect_shop = quillnest::store::inspect_shop;
using ::testing::ElementsAre;

// Compared byte for byte with the request body, so even a change of indentation inside the query
// fails the test.
constexpr const char* kScopesBody =
    "{\"query\":\"query {\\n    currentAppInstallation {\\n        accessScopes {\\n            handle\\n        "
    "}\\n    }\\n}\"}";

std::string scopes(StoreHosts& s, std::string_view domain = "test-store") {
    auto r = inspect_shop::get_access_scopes(s.services, domain, kSecretToken);
    return r ? json::encode(*r) : "error " + r.error().display();
}

TEST(GetAccessScopes, ReturnsTheTextHandlesSortedWithDuplicatesKept) {
    // Nine entries, of which five have a text handle. The number, the object without a handle, the
    // bare string and the null are passed over without failing the whole reply.
    StoreHosts s([](const Request&) {
        return json_reply(200, R"({"data":{"currentAppInstallation":{"accessScopes":[)"
                               R"({"handle":"write_products"},{"handle":"read_products"},{"handle":"read"},)"
                               R"({"handle":"read_products"},{"handle":5},{"nohandle":"x"},"read_orders",null,)"
                               R"({"handle":"Write_files"}]}}})");
    });
    log::Capture capture;
    // The order is by byte value, so the capital W comes before every lowercase handle, and "read"
    // comes before the longer "read_products".
    EXPECT_EQ(scopes(s), R"(["Write_files","read","read_products","read_products","write_products"])");
    auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, kScopesBody);
    EXPECT_EQ(requests[0].header("x-shopify-access-token"), kSecretToken);
    EXPECT_EQ(text_field(event(capture, "fetched access scopes"), "count"), "5");
}

TEST(GetAccessScopes, ARepliesWithoutAScopeListIsUnexpected) {
    // The list can be null, of the wrong type or absent, and its parent can be null or absent. All
    // five shapes end in the same error.
    for (const char* data : {R"({"currentAppInstallation":{"accessScopes":null}})",
                             R"({"currentAppInstallation":{"accessScopes":{}}})", R"({"currentAppInstallation":{}})",
                             R"({"currentAppInstallation":null})", R"({"other":1})"}) {
        StoreHosts s([data](const Request&) { return json_reply(200, std::string(R"({"data":)") + data + "}"); });
        log::Capture capture;
        EXPECT_EQ(scopes(s), "error Unexpected response from currentAppInstallation") << data;
        EXPECT_THAT(messages(capture, "quillnest_lib::commands::inspect_shop"),
                    ElementsAre("missing currentAppInstallation.accessScopes in response"));
    }
    StoreHosts empty([](const Request&) {
        return json_reply(200, R"({"data":{"currentAppInstallation":{"accessScopes":[]}}})");
    });
    log::Capture capture;
    // An empty list is a valid answer, unlike a missing one.
    EXPECT_EQ(scopes(empty), "[]");
    EXPECT_EQ(text_field(event(capture, "fetched access scopes"), "count"), "0");
}

TEST(GetAccessScopes, RequestFailuresCarryTheClientsText) {
    StoreHosts s([](const Request&) { return json_reply(401, "{}"); });
    EXPECT_EQ(scopes(s), "error Invalid Admin API access token. Please check your token.");
    EXPECT_EQ(scopes(s, "  "), "error Store domain cannot be empty.");
    // Two calls but one request: the blank domain is refused before anything is sent.
    EXPECT_EQ(s.server.requests().size(), 1u);
}

}  // namespace
}  // namespace quillnest::test
