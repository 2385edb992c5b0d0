/*
 * Runs the GraphQL client against a local HTTPS server and checks what it sends, how it judges
 * each reply and what it logs. A Store holds one canned reply and hands out a client routed to it;
 * the tests execute a query, then compare the result, the recorded requests or the captured log
 * events. Log captures are opened before the call under test, because the expectations read the
 * events that call produced. The last test needs no server and feeds parsed JSON straight to the
 * helpers that read user errors and rows.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/graphql.hpp"
#include "log/log.hpp"
#include "support/https_server.hpp"

namespace graphql = quillnest::core::graphql;
namespace json = quillnest::json;
namespace qlog = quillnest::log;
using quillnest::core::error::ShopifyError;
using quillnest::test::Reply;
using quillnest::test::Request;
using quillnest::test::TestServer;

namespace {

// The server answers for this host and the routing points at it, so it has to equal what the
// client makes of "Test-Store".
constexpr const char* kHost = "test-store.myshopify.com";
constexpr const char* kToken = "shpat_secret_token_value";

// Gives the same reply to every request, so one Store can serve several calls. The server is a
// member, so the Store has to outlive the calls made through its clients.
struct Store {
    explicit Store(Reply reply)
        : server([reply](const Request&) { return reply; }, quillnest::test::ServerOptions::for_hosts({kHost})) {}
    quillnest::http::Routing routing() const { return {{server.connect_to(kHost)}, server.ca_file()}; }
    // The result is dereferenced unchecked, which holds because this name is valid. Its capitals
    // are deliberate: the request reaches kHost only once the domain has been lowercased and
    // completed.
    graphql::ShopifyClient client() const { return *graphql::ShopifyClient::create("Test-Store", kToken, routing()); }
    TestServer server;
};

Reply json_reply(int status, std::string body) {
    return Reply(status, std::move(body)).header("Content-Type", "application/json; charset=utf-8");
}

// Folds both outcomes into one string for a single comparison. The "ok " prefix keeps a successful
// value from passing for an error text.
std::string display(const std::expected<json::Value, ShopifyError>& r) {
    return r ? "ok " + json::write(*r) : r.error().display();
}

TEST(ShopifyClient, DomainIsNormalisedOrRefused) {
    EXPECT_EQ(graphql::ShopifyClient::create("  My-Store  ", "t")->domain(), "my-store.myshopify.com");
    EXPECT_EQ(graphql::ShopifyClient::create("https://shop.example.com/", "t")->domain(), "shop.example.com");
    for (const char* empty : {"", "   ", "///", "https://"}) {
        auto c = graphql::ShopifyClient::create(empty, "t");
        ASSERT_FALSE(c) << empty;
        EXPECT_EQ(c.error().display(), "Store domain cannot be empty.");
    }
    // Two of these end in .myshopify.com and are still refused, so the ending alone does not make
    // a domain valid. A path, user part, port or inner space is enough to reject the name.
    for (const char* bad : {"attacker.example/x.myshopify.com", "a@b.myshopify.com", "host:8443", "my store"}) {
        auto c = graphql::ShopifyClient::create(bad, "t");
        ASSERT_FALSE(c) << bad;
        EXPECT_NE(c.error().display().find("not a valid store domain"), std::string::npos) << bad;
    }
}

TEST(ShopifyClient, SendsTheRequestFormOfTheAdminApi) {
    Store store(json_reply(200, R"({"data":{"shop":{"name":"S"}}})"));
    auto client = store.client();
    // Null variables leave the member out of the body, while an empty object is sent as
    // "variables":{}. The expectations on requests[0] and requests[1] hold the two forms apart.
    ASSERT_EQ(display(client.execute("{ shop { name } }", nullptr)), R"(ok {"shop":{"name":"S"}})");
    ASSERT_EQ(display(client.execute("query Q($a:Int){x}", json::Value::object())), R"(ok {"shop":{"name":"S"}})");
    ASSERT_TRUE(client.execute("q", *json::parse(R"({"b":"é\n","a":1.5})")));

    auto requests = store.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const Request& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/admin/api/2026-04/graphql.json");
    EXPECT_EQ(r.header("x-shopify-access-token"), kToken);
    EXPECT_EQ(r.header("user-agent"), "quillnest");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("host"), kHost);
    EXPECT_EQ(r.body, R"({"query":"{ shop { name } }"})");
    EXPECT_EQ(requests[1].body, R"({"query":"query Q($a:Int){x}","variables":{}})");
    // Keys go out sorted, so b before a in the input becomes a before b. The é is sent as raw
    // UTF-8 and the newline as an escape.
    EXPECT_EQ(requests[2].body, "{\"query\":\"q\",\"variables\":{\"a\":1.5,\"b\":\"é\\n\"}}");
}

// The status is judged first, so a 404 in plain text is not a parse error and a 429 carrying
// errors reports its status. After a success status the body must parse, then a non-empty errors
// list beats any data, and missing or null data comes last. An empty errors list does not fail the
// call, and a 302 is reported, not followed.
TEST(ShopifyClient, DecidesEachReplyInOrder) {
    struct Case {
        Reply reply;
        std::string outcome;
        std::string event;  // message of the event logged at WARN or ERROR, if any
    };
    const std::string e404 = "Shopify API error: HTTP 404 Not Found";
    const Case cases[] = {
        {json_reply(200, R"({"data":{"x":1},"errors":[]})"), R"(ok {"x":1})", ""},
        {json_reply(200, R"({"data":[]})"), "ok []", ""},
        {json_reply(200, R"({"data":{"shop":{}},"errors":[{"message":"a"},{"message":"b"}]})"),
         "Shopify GraphQL error: a, b", "GraphQL errors"},
        {json_reply(200, R"({"data":null,"errors":[{"message":"m"}]})"), "Shopify GraphQL error: m", "GraphQL errors"},
        {json_reply(200, R"({"data":null})"), "No data returned in GraphQL response", "no data in response"},
        {json_reply(200, "{}"), "No data returned in GraphQL response", "no data in response"},
        {json_reply(200, ""), "Failed to parse GraphQL response: EOF while parsing a value at line 1 column 0",
         "JSON parse error"},
        {Reply(200, "<html><body>Bad</body></html>").header("Content-Type", "text/html"),
         "Failed to parse GraphQL response: expected value at line 1 column 1", "JSON parse error"},
        {Reply(204), "Failed to parse GraphQL response: EOF while parsing a value at line 1 column 0",
         "JSON parse error"},
        {Reply(302).header("Location", "https://elsewhere.example/steal"), "Shopify API error: HTTP 302 Found",
         "non-success status"},
        {json_reply(401, R"({"errors":"[API] Invalid API key or access token"})"),
         "Invalid Admin API access token. Please check your token.", "401 Unauthorized"},
        {json_reply(403, "{}"),
         "Forbidden (HTTP 403) — Admin API access token is missing scopes or was revoked. Reconnect the store with a "
         "token that has read_products, write_products, read_metaobjects and read_metaobject_definitions.",
         "non-success status"},
        {Reply(404, "Not here"), e404, "non-success status"},
        {json_reply(429, R"({"errors":"Throttled"})"), "Shopify API error: HTTP 429 Too Many Requests",
         "non-success status"},
        {Reply(500), "Shopify API error: HTTP 500 Internal Server Error", "non-success status"},
        {Reply(599), "Shopify API error: HTTP 599 <unknown status code>", "non-success status"},
    };
    for (const auto& c : cases) {
        // A new server for each case, since a Store can give only one reply.
        Store store(c.reply);
        auto client = store.client();
        // Opened after the client is made, so the events belong to this one execute call.
        qlog::Capture capture;
        EXPECT_EQ(display(client.execute("{ x }", nullptr)), c.outcome) << c.outcome;
        // Levels compare with the most severe lowest, so <= Warn keeps warnings and errors.
        // Quieter events are ignored and may change freely.
        std::vector<std::string> loud;
        for (const auto& e : capture.events())
            if (e.level <= qlog::Level::Warn) loud.push_back(e.message);
        if (c.event.empty()) {
            EXPECT_TRUE(loud.empty()) << c.outcome;
        } else {
            // Compares the whole list, so a failure that logs a second warning or error breaks the
            // test as well.
            EXPECT_EQ(loud, std::vector<std::string>{c.event}) << c.outcome;
        }
        // Checked for every reply, success or failure: the access token must not appear anywhere
        // in the captured log.
        EXPECT_EQ(capture.text().find(kToken), std::string::npos);
    }
}

TEST(ShopifyClient, TransportFailuresAreNetworkErrors) {
    Store store(Reply::hang());
    auto client = store.client();
    qlog::Capture capture;
    auto r = client.execute("{ x }", nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().as<ShopifyError::Network>());
    EXPECT_TRUE(r.error().display().starts_with("Network error: ")) << r.error().display();
    auto events = capture.events();
    ASSERT_FALSE(events.empty());
    // Takes the last event, so quieter ones may come before it.
    EXPECT_EQ(events.back().message, "network error");

    // A body that breaks off after a success status cannot be read.
    Store dropped(json_reply(200, R"({"data":{"x":"0123456789abcdef"}})").drop(5));
    auto c2 = dropped.client();
    qlog::Capture capture2;
    auto r2 = c2.execute("{ x }", nullptr);
    ASSERT_FALSE(r2);
    // The status was already 200 when the body broke off, yet the result is a network error and
    // not a parse error on the partial JSON.
    EXPECT_TRUE(r2.error().as<ShopifyError::Network>());
    bool read_failure = false;
    for (const auto& e : capture2.events()) read_failure |= e.message == "failed to read body";
    EXPECT_TRUE(read_failure);

    // A store that reads the request and goes quiet: the stall limit, not a wait for ever.
    Store quiet(Reply::never());
    // The limit travels in the routing, so it must be set before the client is created;
    // Store::client() would use the default. One second keeps the test short and shows up as "1 s"
    // in the message.
    auto routing = quiet.routing();
    routing.stall_limit = std::chrono::seconds(1);
    auto c3 = *graphql::ShopifyClient::create("Test-Store", kToken, routing);
    auto r3 = c3.execute("{ x }", nullptr);
    ASSERT_FALSE(r3);
    EXPECT_EQ(r3.error().display(), "Network error: stalled: no data received for 1 s");
}

// The reply has two faults, a negative count and an errors list. Decoding comes first, so the
// count is reported; with the order turned round the text would be "Shopify GraphQL error: m".
// Column 19 is the 1 of -1, counted from the opening brace of the whole reply.
TEST(ShopifyClient, TypedRepliesDecodeBeforeTheErrorsTest) {
    Store store(json_reply(200, R"({"data":{"count":-1},"errors":[{"message":"m"}]})"));
    auto client = store.client();
    auto r = client.execute_typed<graphql::Count>("{ x }", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "Failed to parse GraphQL response: invalid value: integer `-1`, expected u64 at line 1 column 19");
}

TEST(ShopifyClient, RawReplyIsLoggedWithoutSecrets) {
    Store store(json_reply(
        200,
        R"({"data":{"stagedUploadsCreate":{"stagedTargets":[{"url":"https://up.example/bucket?X-Goog-Signature=abc","resourceUrl":"https://up.example/r?sig=1","parameters":[{"name":"key","value":"tmp/1/x.jsonl"},{"name":"policy","value":"secretpolicy"}]}]}}})"));
    auto client = store.client();
    qlog::Capture capture;
    ASSERT_TRUE(client.execute("mutation { x }", nullptr));
    const std::string text = capture.text();
    // These two checks show that the reply was logged with its address, without which the searches
    // for absent text below would prove nothing.
    EXPECT_NE(text.find("raw GraphQL response"), std::string::npos);
    EXPECT_NE(text.find("https://up.example/bucket"), std::string::npos);
    // Both URLs lose their query strings and the upload parameters lose their values, the
    // harmless-looking key path included.
    for (const char* secret : {"X-Goog-Signature", "abc", "sig=1", "secretpolicy", "tmp/1/x.jsonl", kToken})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// An object's own userErrors come first, then its children in sorted key order, which puts A
// before B although b is written first. Entries without a message are skipped, but an empty
// message is kept. A null userErrors does not stop the descent, so D is still found below c.
TEST(UserErrors, GatherersAndRowReaders) {
    std::vector<std::string> out;
    graphql::find_user_error_messages(
        *json::parse(R"({"b":{"userErrors":[{"message":"B"}]},"a":{"userErrors":[{"message":"A"}]},
                        "userErrors":[{"message":"own"},{"field":["x"]},5,{"message":""}],
                        "c":{"userErrors":null,"d":{"userErrors":[{"message":"D"}]}}})"),
        out);
    EXPECT_EQ(out, (std::vector<std::string>{"own", "", "A", "B", "D"}));
    out.clear();
    // A top-level array is walked too, in element order.
    graphql::find_user_error_messages(*json::parse(R"([{"userErrors":[{"message":"1"}]},{"userErrors":[{"message":"2"}]}])"), out);
    EXPECT_EQ(out, (std::vector<std::string>{"1", "2"}));

    auto list = *json::parse(R"([{"message":"x"},7,{"field":["f"]},{"message":"y"}])");
    auto msgs = graphql::collect_user_error_messages(list);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], "x");
    EXPECT_EQ(msgs[1], "y");
    EXPECT_TRUE(graphql::collect_user_error_messages(json::Value::array()).empty());

    EXPECT_FALSE(graphql::market_row_from_edge(*json::parse(R"({"cursor":"c"})")));
    // A numeric id is refused like a missing node: the edge gives no row instead of a half-filled
    // one.
    EXPECT_FALSE(graphql::market_row_from_edge(*json::parse(R"({"node":{"id":5,"name":"n"}})")));
    auto m = graphql::market_row_from_edge(*json::parse(R"({"node":{"id":"gid://shopify/Market/1","name":"EU"}})"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "EU");

    // The member text brings its own leading comma, so an empty string leaves the count out and
    // the JSON stays valid.
    auto count_of = [](const char* member) {
        auto v = *json::parse(std::string(R"({"id":"i","type":"t","name":"n")") + member + "}");
        return graphql::metaobject_definition_row_from_value(v)->metaobjectsCount;
    };
    EXPECT_EQ(count_of(""), 0);
    EXPECT_EQ(count_of(R"(,"metaobjectsCount":null)"), 0);
    // Only a JSON integer that fits the signed range is taken: 5.0, "5" and 18446744073709551615
    // all fall back to 0. The row itself is still returned, and a negative count such as -3 passes
    // through unclamped.
    EXPECT_EQ(count_of(R"(,"metaobjectsCount":5.0)"), 0);
    EXPECT_EQ(count_of(R"(,"metaobjectsCount":"5")"), 0);
    EXPECT_EQ(count_of(R"(,"metaobjectsCount":-3)"), -3);
    EXPECT_EQ(count_of(R"(,"metaobjectsCount":18446744073709551615)"), 0);
    EXPECT_EQ(count_of(R"(,"metaobjectsCount":12)"), 12);
}

}  // namespace
