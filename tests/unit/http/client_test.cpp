/*
 * Runs the HTTP client against scripted local servers and checks both ends: what the client
 * returns and which requests the server recorded. A handler turns each request into a reply that
 * may be delayed, chunked, cut short or never sent, and routing_to() gives the client that
 * server's certificate authority and, for invented host names, its address. The client's option
 * set (graphql, files or probe) decides which schemes it accepts and whether it follows redirects.
 * Whole replies carry a broken body as body_error beside the bytes that came, while streams give
 * the head on opening and then pieces until an end or an error, which drain() gathers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "http/client.hpp"
#include "http/status.hpp"
#include "support/form_data.hpp"
#include "support/https_server.hpp"

namespace quillnest::http {
namespace {

using test::Reply;
using test::Request;
using test::ServerOptions;
using test::TestServer;
using ::testing::HasSubstr;
using ::testing::Not;

// Makes a client accept the server's certificate. With a host given, connections for that name go
// to the test server while the URL and Host header keep the name; tests doing so also create the
// server for that host. Without one they use server.url().
Routing routing_to(const TestServer& server, const std::string& host = "") {
    Routing r;
    r.ca_file = server.ca_file();
    if (!host.empty()) r.connect_to.push_back(server.connect_to(host));
    return r;
}

// A port nobody listens on: a server's, after it has gone.
int closed_port() {
    // The port is read while the server lives, and the server is destroyed on return. Nothing
    // holds the port from then on, so callers use it right away.
    TestServer gone([](const Request&) { return Reply{}; });
    return gone.port();
}

// Reads a stream to its end or first error and returns the bytes up to there. *error is written
// only on failure: a variable used before has to be reset by the caller, and a caller that passes
// none sees a failure only as missing bytes.
std::string drain(Stream& stream, std::vector<std::string>* pieces = nullptr,
                  std::optional<Error>* error = nullptr) {
    std::string all;
    for (;;) {
        // Three outcomes: an error, an empty optional for the regular end, or a piece.
        auto next = stream.next();
        if (!next) {
            if (error) *error = next.error();
            break;
        }
        if (!next->has_value()) break;
        // The end has its own mark, so a piece without bytes must not occur.
        EXPECT_FALSE((*next)->empty());
        all += **next;
        if (pieces) pieces->push_back(**next);
    }
    return all;
}

TEST(HttpClient, PostJsonSendsHeadersAndBodyAndReadsTheReplyAsItCame) {
    // The length is given because the body holds a zero byte, at which a plain literal would end:
    // 10 bytes of JSON, the zero, 0xFF and 5 more make 17.
    const std::string reply_body("{\"data\":1}\0\xFF tail", 17);
    TestServer server([&](const Request&) {
        // The two cookies are set apart by another header, to show that repeated headers are
        // neither merged nor reordered.
        return Reply(200, reply_body)
            .header("Content-Type", "application/json")
            .header("Set-Cookie", "a=1")
            .header("X-Mixed-Case", "  spaced value  ")
            .header("Set-Cookie", "b=2");
    }, ServerOptions::for_hosts({"shop.test"}));
    Client client(ClientOptions::graphql(routing_to(server, "shop.test")));
    const std::string body = "{\"query\":\"{ shop { name } }\",\"variables\":{\"t\":\"\xC3\xA9\"}}";
    auto r = client.post_json("https://shop.test/admin/api/2026-04/graphql.json?x=1",
                              {{"X-Shopify-Access-Token", "shpat_secret"}, {"User-Agent", "quillnest"},
                               {"X-Empty", ""}},
                              body);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, reply_body);
    EXPECT_FALSE(r->body_error);
    // Names are found in lower case, and the spaces around a value are gone.
    EXPECT_EQ(r->header("x-mixed-case"), "spaced value");
    std::vector<std::string> cookies;
    // header() yields a single value, so repeated headers have to be collected from the list.
    // Names are stored in lower case, which the exact comparison relies on.
    for (const auto& [n, v] : r->headers) {
        if (n == "set-cookie") cookies.push_back(v);
    }
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const Request& q = reqs[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/admin/api/2026-04/graphql.json?x=1");
    // The name from the URL, not the address actually connected to.
    EXPECT_EQ(q.header("host"), "shop.test");
    EXPECT_EQ(q.header("x-shopify-access-token"), "shpat_secret");
    EXPECT_EQ(q.header("user-agent"), "quillnest");
    // Not among the headers passed in: post_json adds it.
    EXPECT_EQ(q.header("content-type"), "application/json");
    // A header with an empty value is still sent, not dropped.
    EXPECT_EQ(q.header("x-empty"), "");
    // With an Expect header the client would hold the body back until the server answered 100.
    EXPECT_FALSE(q.header("expect"));
    EXPECT_EQ(q.body, body);
}

TEST(HttpClient, HeaderValueWithLineBreakIsRefusedBeforeSending) {
    TestServer server([](const Request&) { return Reply{}; });
    Client client(ClientOptions::graphql(routing_to(server)));
    // Sent as it stands, the value would end its header line and begin a second header,
    // X-Injected.
    auto r = client.post_json(server.url("/g"), {{"X-Shopify-Access-Token", "tok\r\nX-Injected: 1"}}, "{}");
    ASSERT_FALSE(r.has_value());
    // The value is a credential, so the error must not quote it.
    EXPECT_THAT(r.error().message, Not(HasSubstr("tok")));
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, StatusCodesAndTheirTexts) {
    // An error status is still a reply: the call succeeds and the caller judges the code. 599 has
    // no registered reason phrase and shows the fallback text.
    for (int code : {404, 599, 500, 201}) {
        TestServer server([&](const Request&) { return Reply(code, "page"); });
        Client client(ClientOptions::files(routing_to(server)));
        auto r = client.get(server.url("/x"));
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->status, code);
        EXPECT_EQ(r->body, "page");
    }
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(HttpClient, RedirectsFollowedOrReported) {
    TestServer target([](const Request& q) { return Reply(200, "landed " + q.target); });
    TestServer server([&](const Request& q) {
        if (q.target == "/loop") return Reply(302).header("Location", "/loop");
        if (q.target == "/to-file") return Reply(302).header("Location", "file:///etc/passwd");
        // Two Location headers: the first one counts, both for following and for header().
        return Reply(302, "moved")
            .header("Location", target.url("/end"))
            .header("Location", "https://second.example/");
    });

    // The redirect leads to the second server under the same routing, so the first server's
    // certificate authority has to vouch for both.
    Client follows(ClientOptions::files(routing_to(server)));
    auto r = follows.get(server.url("/start"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "landed /end");

    // The same redirect is handed back as the reply, so neither the query nor its headers go on to
    // another address.
    Client graphql(ClientOptions::graphql(routing_to(server)));
    auto g = graphql.post_json(server.url("/start"), {}, "{}");
    ASSERT_TRUE(g.has_value()) << g.error().message;
    EXPECT_EQ(g->status, 302);
    EXPECT_EQ(g->body, "moved");
    EXPECT_EQ(g->header("location"), target.url("/end"));

    Client prober(ClientOptions::probe(routing_to(server)));
    auto p = prober.probe(server.url("/start"));
    ASSERT_TRUE(p.has_value()) << p.error().message;
    EXPECT_EQ(p->status, 302);
    EXPECT_EQ(p->header("location"), target.url("/end"));
    EXPECT_EQ(target.requests().size(), 1u);  // only the followed GET reached it

    // A redirect chain without end stops after ten hops.
    const auto before = server.requests().size();
    auto loop = follows.get(server.url("/loop"));
    ASSERT_FALSE(loop.has_value());
    // The first request and ten hops.
    EXPECT_EQ(server.requests().size() - before, 11u);

    // A redirect never leads to a local file.
    auto file = follows.get(server.url("/to-file"));
    EXPECT_FALSE(file.has_value());
}

TEST(HttpClient, ProbeDoesNotNeedTheBody) {
    TestServer server([](const Request&) {
        // The head announces 100000 bytes, but the connection closes after ten of the body.
        return Reply(301, std::string(100000, 'x')).header("Location", "https://shop.example/admin").drop(10);
    });
    // Succeeds although the body breaks off: the head is all a probe reports.
    Client prober(ClientOptions::probe(routing_to(server)));
    auto p = prober.probe(server.url("/admin"));
    ASSERT_TRUE(p.has_value()) << p.error().message;
    EXPECT_EQ(p->status, 301);
    EXPECT_EQ(p->header("location"), "https://shop.example/admin");

    // A full GET of the same reply sees the body break off after its head.
    Client plain(ClientOptions::probe(routing_to(server)));
    auto r = plain.get(server.url("/admin"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 301);
    ASSERT_TRUE(r->body_error.has_value());
    EXPECT_EQ(r->body, std::string(10, 'x'));
    // text() refuses a body that is incomplete, though its bytes can still be read from body.
    EXPECT_FALSE(r->text().has_value());
}

TEST(HttpClient, MultipartPartsArriveInOrderWithNamesAndTypes) {
    TestServer server([](const Request&) { return Reply(201); });
    const std::string jsonl = "{\"input\":{\"title\":\"caf\xC3\xA9\"}}\n{\"input\":{}}\n";
    const auto path = std::filesystem::temp_directory_path() / "quillnest-upload-test.jsonl";
    {
        // The stream is a temporary, destroyed at the end of the statement, so the file is written
        // out and closed before the upload reads it.
        std::ofstream(path, std::ios::binary) << jsonl;
    }
    // The first pass sends the content from memory, the second from the file; the server must see
    // the same parts either way.
    for (int from_file = 0; from_file < 2; ++from_file) {
        Client client(ClientOptions::files(routing_to(server)));
        // Built anew in each pass because the call moves it away.
        FilePart file{"file", "import.jsonl", "text/jsonl", jsonl};
        if (from_file) file.content = path;
        auto r = client.post_multipart(server.url("/upload?sig=1"),
                                       {{"a", "1"}, {"key", "tmp/42/import.jsonl"}, {"b", ""}, {"key", "dup"}},
                                       std::move(file));
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->status, 201);
        // The list grows over both passes, so the latest request is the last one.
        auto reqs = server.requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs.back().method, "POST");
        auto fields = test::parse_form_data(reqs.back());
        // Four text fields and the file. The second "key" and the empty "b" both arrive.
        ASSERT_EQ(fields.size(), 5u) << reqs.back().body;
        const std::pair<std::string, std::string> texts[] = {
            {"a", "1"}, {"key", "tmp/42/import.jsonl"}, {"b", ""}, {"key", "dup"}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(fields[i].name, texts[i].first);
            EXPECT_EQ(fields[i].data, texts[i].second);
            // A text field has neither a file name nor a type; only the file part does.
            EXPECT_FALSE(fields[i].file_name);
            EXPECT_FALSE(fields[i].content_type);
        }
        EXPECT_EQ(fields[4].name, "file");
        EXPECT_EQ(fields[4].file_name, "import.jsonl");
        EXPECT_EQ(fields[4].content_type, "text/jsonl");
        EXPECT_EQ(fields[4].data, jsonl);
    }
    std::filesystem::remove(path);

    Client client(ClientOptions::files(routing_to(server)));
    // A file that cannot be opened comes back as an error of the call.
    auto missing = client.post_multipart(
        server.url("/upload"), {},
        FilePart{"file", "import.jsonl", "text/jsonl", std::filesystem::path("/nonexistent/quillnest.jsonl")});
    EXPECT_FALSE(missing.has_value());
}

TEST(HttpStream, BytesArriveInOrderAndSmallReceivesAreJoined) {
    // Splits inside a line, inside a CRLF and inside a UTF-8 sequence.
    const std::vector<std::string> chunks = {"{\"a\":1}\n{\"b\":\"caf", "\xC3", "\xA9\"}\r", "\n{\"c\":2}"};
    std::string whole;
    for (const auto& c : chunks) whole += c;
    TestServer server([&](const Request&) {
        // The pauses make the chunks arrive separately, so joining them is the stream's work and
        // not the network's.
        return Reply(200).chunked(chunks, std::chrono::milliseconds(30));
    });
    Client client(ClientOptions::files(routing_to(server)));
    auto stream = client.open_stream(server.url("/result.jsonl?X-Goog-Signature=s"));
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->head().header("transfer-encoding"), "chunked");
    std::vector<std::string> pieces;
    std::optional<Error> error;
    EXPECT_EQ(drain(*stream, &pieces, &error), whole);
    EXPECT_FALSE(error);
    // Receives far below a piece's size reach the reader as one piece.
    EXPECT_EQ(pieces.size(), 1u);
    // Asking again after the end gives the end again, not an error.
    auto after = stream->next();
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->has_value());
}

TEST(HttpStream, LargeBodyComesThroughAHeldBackReader) {
    std::string big;
    // Six MiB of numbered lines, more than the stream holds ahead, so the transfer has to wait for
    // the reader. The numbers make a lost, doubled or swapped piece show in the comparison.
    for (int i = 0; big.size() < (6u << 20); ++i) big += "{\"line\":" + std::to_string(i) + "}\n";
    TestServer server([&](const Request&) { return Reply(200, big); });
    Client client(ClientOptions::files(routing_to(server)));
    auto stream = client.open_stream(server.url("/big"));
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the transfer run ahead
    std::optional<Error> error;
    EXPECT_EQ(drain(*stream, nullptr, &error), big);
    EXPECT_FALSE(error);
}

TEST(HttpStream, DroppedBodyIsAnErrorAfterTheBytesThatCame) {
    const std::string body(200000, 'y');
    // Without chunks the announced length shows that bytes are missing; with them, the missing
    // final chunk does.
    for (bool chunked : {false, true}) {
        TestServer server([&](const Request&) {
            // The cut comes after the first chunk of 50000 bytes, inside the second.
            if (chunked) return Reply(200).chunked({body.substr(0, 50000), body.substr(50000)}).drop(70000);
            return Reply(200, body).drop(70000);
        });
        Client client(ClientOptions::files(routing_to(server)));
        auto stream = client.open_stream(server.url("/r"));
        ASSERT_TRUE(stream.has_value()) << stream.error().message;
        EXPECT_EQ(stream->status(), 200);
        std::optional<Error> error;
        std::string got = drain(*stream, nullptr, &error);
        ASSERT_TRUE(error.has_value()) << "chunked=" << chunked;
        EXPECT_FALSE(error->message.empty());
        // Bounds instead of exactly 70000, as the last bytes before the break need not all have
        // come through.
        EXPECT_GT(got.size(), 40000u);
        EXPECT_LT(got.size(), body.size());
        // What did arrive is an unbroken beginning of the body.
        EXPECT_EQ(got, body.substr(0, got.size()));
    }
}

TEST(HttpStream, NoResponseHeadIsAnOpenError) {
    const int port = closed_port();
    // The query carries a signature that grants access to the file, so error messages must leave
    // it out.
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/file?X-Goog-Signature=topsecret";
    Client client(ClientOptions::files());
    auto stream = client.open_stream(url);
    ASSERT_FALSE(stream.has_value());
    auto get = client.get(url);
    ASSERT_FALSE(get.has_value());
    for (const auto& message : {stream.error().message, get.error().message}) {
        // Matches the word with a capital or a small first letter.
        EXPECT_THAT(message, HasSubstr("onnect"));
        EXPECT_THAT(message, Not(HasSubstr("topsecret")));
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }

    // A server that closes without answering gives no head either.
    TestServer hangs([](const Request&) { return Reply::hang(); });
    // The client is a temporary, gone after this statement. In the next case the stream is drained
    // after that, so a stream must be able to outlive its client.
    auto none = Client(ClientOptions::files(routing_to(hangs))).open_stream(hangs.url("/"));
    EXPECT_FALSE(none.has_value());
    // The request was made once and not repeated after the connection closed.
    EXPECT_EQ(hangs.requests().size(), 1u);

    // A head followed by nothing is a body that broke off.
    TestServer headless([](const Request&) { return Reply(200, "x").drop(0); });
    auto empty = Client(ClientOptions::files(routing_to(headless))).open_stream(headless.url("/"));
    ASSERT_TRUE(empty.has_value()) << empty.error().message;
    std::optional<Error> error;
    EXPECT_EQ(drain(*empty, nullptr, &error), "");
    EXPECT_TRUE(error.has_value());
}

TEST(HttpStream, TransferThatReceivesNothingForTheStallLimitFails) {
    using std::chrono::milliseconds;
    const std::string big((3u << 20) + 1, 'x');  // more than the stream holds ahead
    TestServer server([&](const Request& r) {
        // Against a limit of one second, the 1500 ms before the head of /late and between the
        // chunks of /slow are stalls. The 300 ms pauses of any other path are not.
        if (r.target == "/late") return Reply(200, "x").delayed(milliseconds(1500));
        if (r.target == "/slow") return Reply(200).chunked({"{\"a\":1}\n", "{\"b\":2}\n"}, milliseconds(1500));
        return Reply(200).chunked({"{\"a\":1}\n", big, "{\"b\":2}\n"}, milliseconds(300));
    });
    Routing routing = routing_to(server);
    routing.stall_limit = std::chrono::seconds(1);
    Client client(ClientOptions::files(routing));

    // Stops after the first piece: the bytes that came, then the stall.
    auto slow = client.open_stream(server.url("/slow"));
    ASSERT_TRUE(slow.has_value()) << slow.error().message;
    std::optional<Error> error;
    EXPECT_EQ(drain(*slow, nullptr, &error), "{\"a\":1}\n");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "stalled: no data received for 1 s");

    // No head within the limit.
    auto late = client.open_stream(server.url("/late"));
    ASSERT_FALSE(late.has_value());
    // Without a head there is no stream to read from, so opening itself fails, with the same text
    // as a stall in the body.
    EXPECT_EQ(late.error().message, "stalled: no data received for 1 s");

    // Pauses shorter than the limit, and a reader that holds the transfer
    // back for longer than it, are no stall. A wider limit here, so that a
    // busy machine's late head or piece is not taken for a stall.
    routing.stall_limit = std::chrono::seconds(3);
    Client patient(ClientOptions::files(routing));
    auto steady = patient.open_stream(server.url("/steady"));
    ASSERT_TRUE(steady.has_value()) << steady.error().message;
    auto first = steady->next();
    ASSERT_TRUE(first.has_value() && first->has_value());
    // Longer than the 3 s limit. The large chunk exceeds what the stream holds ahead, so for part
    // of this time nothing is received because the reader holds it back, and that must not count
    // as a stall.
    std::this_thread::sleep_for(milliseconds(3500));
    // Still holds the stall of /slow, and drain() would not clear it.
    error.reset();
    const std::string all = **first + drain(*steady, nullptr, &error);
    EXPECT_FALSE(error.has_value()) << error->message;
    EXPECT_EQ(all, "{\"a\":1}\n" + big + "{\"b\":2}\n");
}

// Every request, not only streams: one that goes quiet for the stall limit
// fails with the same text, whether nothing came back at all or the body
// stopped halfway.
TEST(HttpClient, RequestThatGoesQuietForTheStallLimitFails) {
    using std::chrono::milliseconds;
    TestServer server([](const Request& r) {
        // The second chunk is due after a minute, far beyond the limit. Every other path takes the
        // request and gives no answer.
        if (r.target == "/half") return Reply(200).chunked({"{\"a\":", "1}"}, milliseconds(60000));
        return Reply::never();
    }, ServerOptions::for_hosts({"shop.test"}));
    Routing routing = routing_to(server, "shop.test");
    routing.stall_limit = std::chrono::seconds(1);
    const auto upload = std::filesystem::temp_directory_path() / "quillnest-stall-upload.jsonl";
    std::ofstream(upload, std::ios::binary) << std::string(100000, 'u');
    const std::string stalled = "stalled: no data received for 1 s";
    // One way of sending a request. what labels failures and also picks the client's options
    // below; send brings every kind of call to the same result type.
    struct Case {
        const char* what;
        std::function<std::expected<Response, Error>(Client&)> send;
    };
    const Case cases[] = {
        {"GraphQL request", [](Client& c) { return c.post_json("https://shop.test/admin/api/2026-04/graphql.json", {}, "{}"); }},
        {"upload", [&](Client& c) {
             return c.post_multipart(server.url("/upload"), {{"key", "k"}},
                                     FilePart{"file", "import.jsonl", "text/jsonl", std::string(100000, 'u')});
         }},
        {"upload from a file", [&](Client& c) {
             // The body comes from disk here, so both sources of an upload are covered.
             return c.post_multipart(server.url("/upload"), {}, FilePart{"file", "import.jsonl", "text/jsonl", upload});
         }},
        {"page", [&](Client& c) { return c.get(server.url("/page")); }},
        {"probe", [&](Client& c) -> std::expected<Response, Error> {
             // A probe yields only a head; it is wrapped in a reply without body so that it fits
             // the common type.
             auto head = c.probe(server.url("/admin"));
             if (!head) return std::unexpected(head.error());
             return Response{*head, {}, {}};
         }},
    };
    for (const Case& c : cases) {
        // Compared as a string_view because == on two char pointers would compare addresses. Only
        // the GraphQL case uses the graphql options; the probe runs with the files options too.
        Client client(c.what == std::string_view("GraphQL request") ? ClientOptions::graphql(routing)
                                                                   : ClientOptions::files(routing));
        auto r = c.send(client);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().message, stalled) << c.what;
        // The server had the whole request: it may have acted on it.
        EXPECT_TRUE(r.error().request_sent) << c.what;
    }
    std::filesystem::remove(upload);

    // The head came, then the body stopped: the bytes so far and the stall.
    Client client(ClientOptions::files(routing));
    auto half = client.get(server.url("/half"));
    // Once the head is in, the call succeeds, and the stall is reported beside the partial body.
    ASSERT_TRUE(half.has_value()) << half.error().message;
    EXPECT_EQ(half->body, "{\"a\":");
    ASSERT_TRUE(half->body_error.has_value());
    EXPECT_EQ(half->body_error->message, stalled);
    EXPECT_TRUE(half->body_error->request_sent);

    // Nobody took the request: nothing can have been done with it.
    Routing nowhere = routing;
    // Connections for shop.test on port 443 now go to a port without a listener, and the
    // connection is refused.
    nowhere.connect_to = {"shop.test:443:127.0.0.1:" + std::to_string(closed_port())};
    Client unreachable(ClientOptions::graphql(nowhere));
    auto none = unreachable.post_json("https://shop.test/admin/api/2026-04/graphql.json", {}, "{}");
    ASSERT_FALSE(none.has_value());
    // This flag lets a caller tell a request that may be repeated freely from one the server could
    // already have carried out.
    EXPECT_FALSE(none.error().request_sent) << none.error().message;
}

// A byte a second, for longer than the limit all told, is slow but never
// quiet for the limit: the whole reply arrives.
TEST(HttpClient, ASlowTrickleIsNoStall) {
    // Seven bytes with six pauses of 1 s take about 6 s, twice the limit, but no single pause
    // comes near 3 s. A limit on the whole transfer would fail here.
    const std::vector<std::string> bytes = {"{", "\"", "a", "\"", ":", "1", "}"};
    TestServer server([&](const Request&) { return Reply(200).chunked(bytes, std::chrono::milliseconds(1000)); },
                      ServerOptions::for_hosts({"shop.test"}));
    Routing routing = routing_to(server, "shop.test");
    routing.stall_limit = std::chrono::seconds(3);
    Client client(ClientOptions::graphql(routing));
    auto r = client.post_json("https://shop.test/admin/api/2026-04/graphql.json", {}, "{}");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_FALSE(r->body_error.has_value()) << r->body_error->message;
    EXPECT_EQ(r->body, "{\"a\":1}");
}

TEST(HttpStream, StatusIsKnownBeforeTheBodyIsRead) {
    TestServer server([](const Request&) {
        // 0xE9 is é in the declared charset and not valid UTF-8 by itself.
        return Reply(403, "denied \xE9").header("Content-Type", "text/plain; charset=iso-8859-1");
    });
    Client client(ClientOptions::files(routing_to(server)));
    auto stream = client.open_stream(server.url("/r"));
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    EXPECT_EQ(stream->status(), 403);
    // A stream hands on the bytes as they came, whatever the charset. The 403 did not keep it from
    // opening, and its body can be read like any other.
    EXPECT_EQ(drain(*stream), "denied \xE9");

    auto r = client.get(server.url("/r"));
    ASSERT_TRUE(r.has_value());
    // text() converts by the charset in Content-Type, so the one byte becomes the two of UTF-8.
    EXPECT_EQ(r->text(), "denied \xC3\xA9");
}

TEST(HttpClient, OnlyAllowedSchemesAreUsed) {
    TestServer plain([](const Request&) { return Reply(200, "plain"); }, ServerOptions::plain());
    // With these options even a GET has to use https.
    Client https_only(ClientOptions::graphql());
    EXPECT_FALSE(https_only.post_json(plain.url("/graphql.json"), {}, "{}").has_value());
    EXPECT_FALSE(https_only.get(plain.url("/")).has_value());
    // Both calls were refused before anything was sent.
    EXPECT_TRUE(plain.requests().empty());

    Client files(ClientOptions::files());
    auto ok = files.get(plain.url("/"));
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    EXPECT_EQ(ok->body, "plain");
    // The files options accept http as well as https, but neither local files nor ftp.
    EXPECT_FALSE(files.get("file:///etc/hostname").has_value());
    EXPECT_FALSE(files.open_stream("file:///etc/hostname").has_value());
    EXPECT_FALSE(files.get("ftp://127.0.0.1/").has_value());

    // Without a scheme the library would guess http and fetch the address.
    const std::string bare = plain.url("/").substr(std::string_view("http://").size());
    auto guessed = files.get(bare);
    auto streamed = files.open_stream(bare);
    ASSERT_FALSE(guessed.has_value());
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(guessed.error().message, "only http and https addresses are fetched");
    EXPECT_EQ(streamed.error().message, "only http and https addresses are fetched");
    // Only the first plain GET arrived; the addresses without a scheme were refused unsent.
    EXPECT_EQ(plain.requests().size(), 1u);
    // The scheme is compared without regard to case.
    auto upper = files.get("HTTP://" + bare);
    ASSERT_TRUE(upper.has_value()) << upper.error().message;
    EXPECT_EQ(upper->body, "plain");
}

TEST(HttpClient, UntrustedCertificateIsRefused) {
    TestServer server([](const Request&) { return Reply{}; });
    // No routing is passed, so the client does not know the authority behind the test server's
    // certificate.
    Client client(ClientOptions::files());  // system bundle only
    auto r = client.get(server.url("/"));
    ASSERT_FALSE(r.has_value());
    // The connection fails while it is being set up, before a request, and any credentials in it,
    // could go out.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quillnest::http
