/*
 * Checks the store connection flow from the loopback listener up to the whole command. `Receiving`
 * runs the receiver on a second thread while `RawClient` sends it exact bytes, so replies and
 * results can be compared as plain strings. For the command, `Install` joins a bridge server,
 * which answers with a redirect, to a `BrowserOpener`, which follows that redirect back to the
 * listener on its own thread. Text written by that thread is read after `join()`, and a port
 * counts as closed when a new connection to it fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "fixture.hpp"
#include "http/client.hpp"
#include "store/connect.hpp"

namespace quillnest::test {
namespace {

namespace connect = quillnest::store::connect;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kShop = "my-store.myshopify.com";
constexpr std::string_view kConnect = "quillnest_lib::commands::connect";

// A plain TCP client on the loopback interface.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // The limit applies to each `recv`, so a server that never answers makes `read_all` return
        // after 10 s instead of hanging the test.
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // `::send` may take only part of the data, hence the loop. `MSG_NOSIGNAL` turns a write to a
    // closed connection into an error return instead of a SIGPIPE that would end the test process.
    // A failed write is dropped silently, and the caller judges by the reply.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Closes the sending half only: the server sees the end of the stream, while its reply can
    // still be read.
    void finish_sending() { ::shutdown(fd_, SHUT_WR); }
    // Everything until the server closes its side (or 10 s pass).
    std::string read_all() {
        std::string out;
        char buf[4096];
        // Zero means that the server closed and a negative value means an error or the timeout.
        // Both end the loop, and what arrived before is still returned, so a cut reply shows up as
        // a mismatch in the caller.
        ssize_t n;
        while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

private:
    int fd_;
    bool connected_ = false;
};

// The temporary client lives until the end of the expression, so a probe that does connect is
// closed again at once.
bool refused(std::uint16_t port) { return !RawClient(port).connected(); }

// Flattens the three possible results into one string. `TimedOut` has to be tested before
// `std::get`, which throws when the variant holds another type.
std::string outcome(const std::expected<connect::OAuthRedirect, connect::ReceiveError>& r) {
    if (r) return "redirect " + r->shop + "|" + r->access_token + "|" + r->scope;
    if (std::holds_alternative<connect::TimedOut>(r.error())) return "timed out";
    return "error " + std::get<core::error::ChainedError>(r.error()).chain_text();
}

// The receiver running on its own thread, as inside the command's task.
struct Receiving {
    // The listener is bound on the calling thread, so `port` is known when the constructor returns
    // and a client may connect before the receiver thread has got going. The port must be read
    // before the listener is moved into the lambda, which is `mutable` so that it can move it on.
    // The deadline counts from the moment the thread starts.
    explicit Receiving(std::chrono::milliseconds wait, std::string expected_shop = kShop) {
        auto listener = connect::bind_loopback();
        EXPECT_TRUE(listener);
        port = *connect::local_port(*listener);
        result = std::async(std::launch::async, [l = std::move(*listener), wait, expected_shop]() mutable {
            return outcome(connect::receive_oauth_redirect(std::move(l), Clock::now() + wait, expected_shop));
        });
    }
    // Blocks until the receiver returns. It can be called once per object, since
    // `std::future::get` gives up the stored value.
    std::string get() { return result.get(); }
    std::uint16_t port = 0;
    // A future from `std::async` waits in its destructor, so leaving the scope without `get()`
    // still blocks until the receiver ends, at worst at its deadline.
    std::future<std::string> result;
};

// Builds the full expected reply. The length includes the added line feed: "malformed HTTP
// request" has 22 bytes, so the header says 23.
std::string bad_request(std::string_view reason) {
    const std::string body = std::string(reason) + "\n";
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(OAuthReceiver, TheRedirectGetsTheFixedPageAndGivesItsThreeValues) {
    // Pins the page's layout: 84 bytes of header block and 149 of body make 233. Further tests use
    // 84 as a literal, to cut off the header block and as a boundary that must not be applied to
    // other replies.
    ASSERT_EQ(connect::kConnectedReply.size(), 233u);
    ASSERT_EQ(connect::kConnectedReply.find("\r\n\r\n") + 4, 84u);
    struct Case {
        std::string request;
        bool end_stream;
        std::string expected;
    };
    const std::string t = "&access_token=shpat_x";
    // In the form decoding case the token `a+b%20c%2Bd%zz%4` becomes `a b c+d%zz%4`: plus and
    // `%20` give spaces, `%2B` gives a plus, and the two broken escapes stay as typed. The scope
    // `%FF` is not valid UTF-8 and becomes the replacement character U+FFFD.
    const Case cases[] = {
        {"GET /cb?shop=my-store.myshopify.com" + t + "&scope=read_products%2Cwrite_products HTTP/1.1\r\nHost: "
         "127.0.0.1\r\n\r\n",
         false, "redirect my-store.myshopify.com|shpat_x|read_products,write_products"},
        // The path is not looked at; a query without scope gives an empty scope.
        {"GET /elsewhere?shop=my-store.myshopify.com" + t + " HTTP/1.1\r\n\r\n", false,
         "redirect my-store.myshopify.com|shpat_x|"},
        // Form decoding; the first of two pairs wins; tabs and runs of spaces split words.
        {"GET\t\t/cb?shop=my-store.myshopify.com&shop=evil.myshopify.com&access_token=a+b%20c%2Bd%zz%4&scope=%FF  "
         "HTTP/1.1\n\n",
         false, "redirect my-store.myshopify.com|a b c+d%zz%4|\xEF\xBF\xBD"},
        // A line of two bytes ends the header block; what follows is never read.
        {"GET /cb?shop=my-store.myshopify.com" + t + " HTTP/1.1\r\nHost: x\r\na\nNever-read: y\r\n", false,
         "redirect my-store.myshopify.com|shpat_x|"},
        // A request line without a line feed, then the end of the stream.
        {"GET /cb?shop=my-store.myshopify.com" + t, true, "redirect my-store.myshopify.com|shpat_x|"},
        // The shop's letter case may differ; it comes back as sent.
        {"GET /cb?shop=My-Store.MyShopify.com" + t + " HTTP/1.1\r\n\r\n", false,
         "redirect My-Store.MyShopify.com|shpat_x|"},
    };
    for (const auto& c : cases) {
        // A receiver returns after its first complete redirect, so each case needs a new one.
        Receiving r(std::chrono::seconds(20));
        RawClient browser(r.port);
        browser.send(c.request);
        // Without this half-close the connection stays open, so the receiver has to find the end
        // of the request from the bytes alone. The case that lacks a line feed can only be ended
        // this way.
        if (c.end_stream) browser.finish_sending();
        EXPECT_EQ(browser.read_all(), connect::kConnectedReply) << c.request;
        EXPECT_EQ(r.get(), c.expected) << c.request;
    }
}

TEST(OAuthReceiver, AnyOtherRequestGets400AndTheWaitGoesOn) {
    struct Case {
        std::string request;
        bool end_stream;
        std::string reason;
    };
    // The reason also shows the order of the checks. The request with a broken `X-Bad` header has
    // no `shop` either, yet the header is what gets reported, so the headers are drained before
    // the query is judged. The two oversized requests put their bulk in different places: 17000
    // bytes in the request line, and a header line of 1000 + 2 + 16000 = 17002 bytes.
    const Case cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, "missing `shop` in redirect"},
        {"GET /cb? HTTP/1.1\r\n\r\n", false, "missing `shop` in redirect"},
        {"GET /cb?Shop=my-store.myshopify.com&access_token=t HTTP/1.1\r\n\r\n", false, "missing `shop` in redirect"},
        {"GET /cb?shop=my-store.myshopify.com&scope=x HTTP/1.1\r\n\r\n", false, "missing `access_token` in redirect"},
        {"GET\r\n\r\n", false, "malformed HTTP request"},
        {"GET /cb?shop=\xFF HTTP/1.1\r\n\r\n", false, "read request line: stream did not contain valid UTF-8"},
        {"GET /cb HTTP/1.1\r\nX-Bad: \xC3\x28\r\n\r\n", false, "drain headers: stream did not contain valid UTF-8"},
        {"GET /cb?" + std::string(17000, 'a') + " HTTP/1.1\r\n\r\n", false, "request too large"},
        {"GET /cb HTTP/1.1\r\n" + std::string(1000, 'X') + ": " + std::string(16000, 'y') + "\r\n\r\n", false,
         "request too large"},
    };
    for (const auto& c : cases) {
        Receiving r(std::chrono::seconds(20));
        {
            // The inner scope closes the refused connection before the real redirect is sent to
            // the same receiver, which must still be listening.
            RawClient stray(r.port);
            stray.send(c.request);
            if (c.end_stream) stray.finish_sending();
            EXPECT_EQ(stray.read_all(), bad_request(c.reason)) << c.request.substr(0, 60);
        }
        RawClient browser(r.port);
        browser.send("GET /cb?shop=my-store.myshopify.com&access_token=t HTTP/1.1\r\n\r\n");
        EXPECT_EQ(browser.read_all(), connect::kConnectedReply);
        EXPECT_EQ(r.get(), "redirect my-store.myshopify.com|t|") << c.request.substr(0, 60);
    }
}

TEST(OAuthReceiver, SilentAndClosedConnectionsDoNotKeepTheRedirectOut) {
    // Set up before the receiver thread starts, so that the log events of its first connections
    // are captured too.
    log::Capture capture;
    Receiving r(std::chrono::seconds(20));
    RawClient silent(r.port);  // connects and says nothing, for as long as the test runs
    {
        RawClient closes(r.port);
        closes.finish_sending();
        // Returns once the server has dropped the empty connection, so that one is dealt with
        // before the crowd arrives.
        closes.read_all();
    }
    // The vector keeps all 40 connections open. Together with `silent`, 41 clients that send
    // nothing are connected when the browser comes, and a receiver that read one client at a time
    // would be stuck on the first.
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 40; ++i) crowd.push_back(std::make_unique<RawClient>(r.port));
    RawClient browser(r.port);
    browser.send("GET /cb?shop=my-store.myshopify.com&access_token=t HTTP/1.1\r\n\r\n");
    EXPECT_EQ(browser.read_all(), connect::kConnectedReply);
    EXPECT_EQ(r.get(), "redirect my-store.myshopify.com|t|");

    auto accepted = event(capture, "loopback connection accepted");
    ASSERT_TRUE(accepted);
    EXPECT_THAT(text_field(accepted, "peer"), StartsWith("127.0.0.1:"));
    EXPECT_EQ(accepted->target, kConnect);
}

TEST(OAuthReceiver, ARedirectForAnotherStoreEndsTheWaitWithoutTheConnectedPage) {
    Receiving r(std::chrono::seconds(20));
    RawClient browser(r.port);
    browser.send("GET /cb?shop=other-store.myshopify.com&access_token=t HTTP/1.1\r\n\r\n");
    const std::string page = browser.read_all();
    EXPECT_THAT(page, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_THAT(page, Not(HasSubstr("Connected.")));
    // The receiver hands the foreign redirect back as a value, not as an error. It changes only
    // the page; turning the mismatch into a failure is left to `connect_shopify`.
    EXPECT_EQ(r.get(), "redirect other-store.myshopify.com|t|");
}

TEST(OAuthReceiver, AFailedWriteNamesThePartOfItsOwnReply) {
    // The refusal's header block is longer than the page's: the step follows each reply's own block.
    const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string refusal =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 40\r\n"
        "Connection: close\r\n\r\nThe install was made for another store.\n";
    const std::size_t page_head = page.find("\r\n\r\n") + 4, refusal_head = refusal.find("\r\n\r\n") + 4;
    // Keeps the case with 84 sent bytes meaningful: it must fall inside the refusal's header
    // block, where a boundary fixed at the connected page's 84 would wrongly give "write body".
    ASSERT_GT(refusal_head, 84u);
    struct Case {
        const std::string* reply;
        std::size_t sent;
        const char* step;
    };
    // The second number is how many bytes went out before the failure. The page's header block is
    // 38 bytes long, so 37 still fails in the header and 38, with the whole block sent, fails in
    // the body.
    const Case cases[] = {
        {&page, 0, "write response"},          {&page, page_head - 1, "write response"},
        {&page, page_head, "write body"},      {&refusal, 84, "write response"},
        {&refusal, refusal_head - 1, "write response"}, {&refusal, refusal_head, "write body"},
    };
    for (const Case& c : cases) EXPECT_EQ(connect::reply_write_step(*c.reply, c.sent), c.step) << c.sent;
}

TEST(OAuthReceiver, TheDeadlineEndsTheWaitAndClosesTheListener) {
    // With a wait of zero the deadline has passed by the time the receiver looks at it, and the
    // result must still be an ordinary timeout.
    for (auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(200)}) {
        Receiving r(wait);
        const std::uint16_t port = r.port;
        // The receiver owns the listener, so the port can be probed only after `get()` has shown
        // that the receiver is done.
        EXPECT_EQ(r.get(), "timed out");
        EXPECT_TRUE(refused(port));
    }
    // A request that lacks a value never ends the wait early.
    Receiving r(std::chrono::milliseconds(300));
    RawClient stray(r.port);
    stray.send("GET /cb?shop=my-store.myshopify.com HTTP/1.1\r\n\r\n");
    stray.read_all();
    EXPECT_EQ(r.get(), "timed out");
}

TEST(FormEncoding, EncodesAndDecodesAsBrowsersDo) {
    // Letters, digits and `*-._` stay as they are and a space becomes a plus. Everything else is
    // escaped byte by byte, the tilde included, so the two UTF-8 bytes of the last character give
    // `%C3%BC`.
    EXPECT_EQ(connect::form_encode("AZaz09*-._ ~/:?&=+%\xC3\xBC"), "AZaz09*-._+%7E%2F%3A%3F%26%3D%2B%25%C3%BC");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The empty piece between `&&` is skipped, but a piece without a name or without `=` is kept
    // with an empty half. Only the first `=` splits, so `a=b=c` gives `b=c`. A lone `%` stays, and
    // hex digits may be in either case.
    EXPECT_EQ(connect::form_decode("shop&&=v&a=b=c&x=%2b%2B+%20&%E2%82%AC=%"),
              (Pairs{{"shop", ""}, {"", "v"}, {"a", "b=c"}, {"x", "++  "}, {"\xE2\x82\xAC", "%"}}));
    EXPECT_EQ(connect::form_decode(""), Pairs{});
    // `%C3` starts a two-byte character that never continues, so it becomes U+FFFD. The `#` has no
    // special meaning to the decoder.
    EXPECT_EQ(connect::form_decode("a=%C3#frag"), (Pairs{{"a", "\xEF\xBF\xBD#frag"}}));
}

TEST(InstallUrl, BaseLessTrailingSlashesThenInstallAndThreeEncodedPairs) {
    auto url = [](std::string_view base, std::string_view shop, std::uint16_t port, std::string_view path) {
        auto u = connect::install_url(base, shop, port, path);
        return u ? *u : "error " + u.error();
    };
    EXPECT_EQ(url("https://bridge.example", kShop, 4567, "/cb"),
              "https://bridge.example/install?shop=my-store.myshopify.com&port=4567&path=%2Fcb");
    EXPECT_EQ(url("https://bridge.example/app///", kShop, 80, "/c b"),
              "https://bridge.example/app/install?shop=my-store.myshopify.com&port=80&path=%2Fc+b");
    // The values are encoded as given: the shop keeps its scheme here, and the percent sign in
    // `/%2F` is escaped itself, giving `%2F%252F`, which decodes back to the same path.
    EXPECT_EQ(url("https://bridge.example", "https://x.myshopify.com", 1, "/%2F"),
              "https://bridge.example/install?shop=https%3A%2F%2Fx.myshopify.com&port=1&path=%2F%252F");
    // None of these has a scheme, and each must give an error with some text in it.
    for (const char* bad : {"not a url", "", "//bridge.example"}) {
        auto u = connect::install_url(bad, kShop, 1, "/cb");
        ASSERT_FALSE(u) << bad;
        EXPECT_FALSE(u.error().empty());
    }
}

// ---- the command ---------------------------------------------------------------

// Opens addresses like a browser would, on a thread of its own.
class BrowserOpener final : public platform::Opener {
public:
    explicit BrowserOpener(std::function<void(const std::string&)> visit) : visit_(std::move(visit)) {}
    // Destroying a `std::thread` that is still joinable ends the process, so the visits are joined
    // first.
    ~BrowserOpener() override { join(); }
    // Waits for every visit to finish.
    void join() {
        // The threads are swapped out under the lock and joined outside it, so a long visit does
        // not block `open_url`. The list is empty afterwards, so the destructor can call this
        // again after a test has already done so.
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex_);
            done.swap(threads_);
        }
        for (auto& t : done) t.join();
    }
    // Starts the visit and returns at once, because the caller still has to receive the redirect
    // which that visit leads to. The address is recorded even when the call is set to fail, and in
    // that case no thread is started.
    std::expected<void, std::string> open_url(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened.push_back(url);
        if (failure) return std::unexpected(*failure);
        threads_.emplace_back(visit_, url);
        return {};
    }
    std::vector<std::string> opened;
    // When set, `open_url` fails with this text.
    std::optional<std::string> failure;

private:
    std::function<void(const std::string&)> visit_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// The bridge service: sends the browser back to the listener with a token
// for `returned_shop` (the requested shop when empty).
struct Install {
    explicit Install(std::string returned_shop = "", bool stray_first = false)
        : bridge(
              [this, returned_shop](const Request& r) {
                  const auto q = r.target.find('?');
                  const auto pairs = connect::form_decode(q == std::string::npos ? "" : r.target.substr(q + 1));
                  std::string shop, port, path;
                  for (const auto& [k, v] : pairs) {
                      if (k == "shop") shop = v;
                      if (k == "port") port = v;
                      if (k == "path") path = v;
                  }
                  return Reply(302).header("Location", "http://127.0.0.1:" + port + path + "?shop=" +
                                                           connect::form_encode(returned_shop.empty() ? shop
                                                                                                      : returned_shop) +
                                                           "&access_token=shpat_from_bridge&scope=read_products%2C"
                                                           "write_products");
              },
              ServerOptions::plain()),
          browser([this, stray_first](const std::string& url) {
              if (stray_first) {
                  // Cuts out the digits between `port=` and `&path`. For `port=4567&path` the two
                  // positions are 9 apart, and taking off the 5 characters of `port=` leaves a
                  // length of 4.
                  const std::string port = url.substr(url.find("port=") + 5, url.find("&path") - url.find("port=") - 5);
                  RawClient icon(static_cast<std::uint16_t>(std::stoi(port)));
                  icon.send("GET /favicon.ico HTTP/1.1\r\n\r\n");
                  // Reading the whole reply before the page is fetched ensures that the stray
                  // request is answered ahead of the redirect.
                  stray_reply = icon.read_all();
              }
              http::Client client(http::ClientOptions::files());
              // The client follows the 302, so the status and body stored here are the listener's
              // and not the bridge's.
              auto page = client.get(url);
              page_text = page ? std::to_string(page->status) + " " + page->body : "failed " + page.error().message;
          }),
          services{f.credentials, f.folders, f.notifier, browser} {}

    // The base ends in a slash, which the command has to drop before it adds `/install`. Success
    // gives the JSON text and failure gives "error " plus the shown message, so one comparison
    // covers both.
    std::string run(std::string_view shop, std::uint64_t timeout = 20) {
        plugins = json::Value::object();
        plugins["quillnest-bridge"] = {{"base", bridge.url("/")}, {"callbackPath", "/cb"}, {"timeoutSeconds", timeout}};
        auto r = connect::connect_shopify(services, plugins, shop);
        return r ? json::encode(*r) : "error " + r.error().display();
    }

    FakeServices f;
    TestServer bridge;
    // Written by the browser thread. They are declared before `browser` so that its destructor,
    // which joins that thread, runs while these strings still exist.
    std::string page_text, stray_reply;
    BrowserOpener browser;
    core::call::Services services;
    json::Value plugins;
};

TEST(ConnectShopify, TheBrowserFollowsTheBridgeBackToTheListener) {
    // The bridge answers with other letter case than was asked for. That still counts as the same
    // store, and the result carries the spelling from the redirect.
    Install install("My-Store.myshopify.com");
    log::Capture capture;
    EXPECT_EQ(install.run(kShop),
              R"({"shop":"My-Store.myshopify.com","accessToken":"shpat_from_bridge","scope":"read_products,write_products"})");
    install.browser.join();
    // `substr(84)` drops the header block, leaving the body that the client reports after the
    // status.
    EXPECT_EQ(install.page_text, "200 " + std::string(connect::kConnectedReply.substr(84)));

    auto requests = install.bridge.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(requests[0].target, m,
                                 std::regex(R"(/install\?shop=my-store\.myshopify\.com&port=(\d+)&path=%2Fcb)")))
        << requests[0].target;
    // The port in the address given to the browser has to be the one that was really bound.
    EXPECT_EQ(text_field(event(capture, "loopback listener bound"), "port"), m[1].str());
    EXPECT_EQ(text_field(event(capture, "opening browser for OAuth install"), "bridge"), install.bridge.url("/"));
    auto done = event(capture, "OAuth install complete");
    // The log carries lengths in place of the values: `shpat_from_bridge` has 17 characters and
    // the scope has 13 + 1 + 14 = 28.
    EXPECT_EQ(text_field(done, "token_len"), "17");
    EXPECT_EQ(text_field(done, "scope_len"), "28");
    EXPECT_THAT(capture.text(), Not(HasSubstr("shpat_from_bridge")));
    // The listener is gone once the command has returned.
    EXPECT_TRUE(refused(static_cast<std::uint16_t>(std::stoi(m[1].str()))));
}

TEST(ConnectShopify, AStrayConnectionBeforeTheRedirectDoesNotEndTheInstall) {
    Install install("", true);
    // Blanks, scheme, capitals and the trailing slash are all removed from the typed shop before
    // it is used. The bridge echoes the shop it was asked for, so the result shows the cleaned
    // form.
    EXPECT_EQ(install.run(" HTTPS://My-Store.MyShopify.com/ "),
              R"({"shop":"my-store.myshopify.com","accessToken":"shpat_from_bridge","scope":"read_products,write_products"})");
    install.browser.join();
    EXPECT_EQ(install.stray_reply, bad_request("missing `shop` in redirect"));
    EXPECT_THAT(install.page_text, StartsWith("200 <html>"));
    // The scheme typed in front is not sent to the bridge.
    EXPECT_THAT(install.bridge.requests()[0].target, StartsWith("/install?shop=my-store.myshopify.com&port="));
}

TEST(ConnectShopify, ATokenForAnotherStoreIsRefused) {
    Install install("other-store.myshopify.com");
    log::Capture capture;
    EXPECT_EQ(install.run(kShop),
              "error OAuth redirect shop mismatch: expected 'my-store.myshopify.com', got 'other-store.myshopify.com'.");
    install.browser.join();
    // The browser is told as well: the listener answers this redirect with 400 instead of the
    // connected page.
    EXPECT_THAT(install.page_text, StartsWith("400 "));
    auto mismatch = event(capture, "shop mismatch in OAuth redirect");
    EXPECT_EQ(text_field(mismatch, "requested"), kShop);
    EXPECT_EQ(text_field(mismatch, "received"), "other-store.myshopify.com");
}

TEST(ConnectShopify, NoBrowserBeforeTheDeadlineCancelsTheInstall) {
    FakeServices f;
    log::Capture capture;
    // This opener only records the address, so no redirect ever arrives. A timeout of 0 must still
    // open the browser once and then end like the 1 s run.
    for (std::uint64_t timeout : {0u, 1u}) {
        json::Value plugins = {{"quillnest-bridge",
                                {{"base", "https://bridge.example//"}, {"callbackPath", "/cb"}, {"timeoutSeconds", timeout}}}};
        auto r = connect::connect_shopify(f.services, plugins, kShop);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "Install cancelled (no response from browser).");
    }
    ASSERT_EQ(f.opener.opened.size(), 2u);
    std::smatch m;
    // Index 1 is the second run, with the 1 s timeout. Both slashes at the end of the configured
    // base are gone.
    ASSERT_TRUE(std::regex_match(f.opener.opened[1], m,
                                 std::regex(R"(https://bridge\.example/install\?shop=my-store\.myshopify\.com&port=(\d+)&path=%2Fcb)")))
        << f.opener.opened[1];
    EXPECT_TRUE(refused(static_cast<std::uint16_t>(std::stoi(m[1].str()))));
    // Both runs log this event, and the expected "0" belongs to the first.
    EXPECT_EQ(text_field(event(capture, "user did not complete OAuth in time"), "timeout"), "0");
}

TEST(ConnectShopify, RefusesWhatIsNotAStoreDomainBeforeAnythingElse) {
    FakeServices f;
    struct Case {
        const char* shop;
        const char* shown;
    };
    // The message shows the shop after trimming and lower-casing. Several entries contain or even
    // end in `.myshopify.com`, so a check of the suffix alone would let through the ones with a
    // slash or a space.
    const Case cases[] = {
        {"my-store", "my-store"},
        {" Shop.Example.COM ", "shop.example.com"},
        {"attacker.example/x.myshopify.com", "attacker.example/x.myshopify.com"},
        {"my-store.myshopify.com:8443", "my-store.myshopify.com:8443"},
        {"a b.myshopify.com", "a b.myshopify.com"},
        {"", ""},
    };
    log::Capture capture;
    for (const auto& c : cases) {
        auto r = connect::connect_shopify(f.services, json::Value(), c.shop);
        ASSERT_FALSE(r) << c.shop;
        EXPECT_EQ(r.error().display(), std::string("Shop must be a `*.myshopify.com` domain (got '") + c.shown + "').");
    }
    EXPECT_THAT(f.opener.opened, IsEmpty());
    // Binding the listener and opening the browser both write log events, so an empty log shows
    // that the refusal came before either.
    EXPECT_THAT(capture.events(), IsEmpty());

    // Through the dispatcher, the same text.
    std::promise<core::call::Answer> done;
    auto answer = done.get_future();
    app::invoke_handler(f.services, "connect_shopify", *json::parse(R"({"shop":"my-store"})"),
                        [&](core::call::Answer a) { done.set_value(std::move(a)); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The dispatcher's answer is JSON, so the error text arrives as a quoted string.
    EXPECT_EQ(answer.get().json, "\"Shop must be a `*.myshopify.com` domain (got 'my-store').\"");
}

TEST(ConnectShopify, ABadBaseOrAFailedOpenerEndsTheCommandAndClosesTheListener) {
    FakeServices f;
    {
        // With `timeoutSeconds` left out, the command still gets as far as judging the base, and
        // it stops there before any browser is opened.
        json::Value plugins = {{"quillnest-bridge", {{"base", "not a url"}, {"callbackPath", "/cb"}}}};
        auto r = connect::connect_shopify(f.services, plugins, kShop);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().display(), StartsWith("invalid BRIDGE base URL: "));
        EXPECT_THAT(f.opener.opened, IsEmpty());
    }
    f.opener.failure = "no default browser";
    log::Capture capture;
    // An empty configuration is no error: the command falls back to its defaults and reaches the
    // opener, which then fails with the text set above.
    auto r = connect::connect_shopify(f.services, json::Value(), kShop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Could not open browser: no default browser");
    auto logged = event(capture, "failed to open browser");
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->target, "quillnest_lib::error");
    EXPECT_EQ(text_field(logged, "error"), "no default browser");
    EXPECT_TRUE(event(capture, "no bridge config in the application configuration, using defaults"));
    // The command has failed, so the port is taken from the log. Nothing may be listening on it
    // any more.
    EXPECT_TRUE(refused(static_cast<std::uint16_t>(std::stoi(text_field(event(capture, "loopback listener bound"), "port")))));
}

}  // namespace
}  // namespace quillnest::test
