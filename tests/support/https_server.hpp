// A small threaded HTTP/1.1 server on 127.0.0.1 for tests: TLS with a
// certificate from a test CA made in memory, or plain HTTP. Every request
// is recorded; a handler scripts each reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillnest::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;  // path with query, as sent
    HeaderList headers;  // names lower-cased, in order
    std::string body;    // bytes, chunked coding removed
    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    Reply() = default;
    explicit Reply(int status_code, std::string body_bytes = {})
        : status(status_code), body(std::move(body_bytes)) {}

    int status = 200;
    std::string reason;  // empty: none
    HeaderList headers;  // written as given, after the status line
    std::string body;
    // Chunked transfer coding, one chunk per element; body is then unused.
    std::optional<std::vector<std::string>> chunks;
    std::chrono::milliseconds pause{0};  // between chunks
    // Close the connection abruptly after this many body bytes (as sent on
    // the wire, chunk framing included).
    std::optional<std::size_t> drop_after;
    std::chrono::milliseconds delay{0};  // before the reply starts
    bool close = false;                  // close the connection after the reply
    bool hang_up = false;                // close the connection without any reply
    bool silent = false;                 // no reply ever: wait until the client leaves

    Reply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    Reply& chunked(std::vector<std::string> pieces, std::chrono::milliseconds between = {}) {
        chunks = std::move(pieces);
        pause = between;
        return *this;
    }
    Reply& drop(std::size_t after_body_bytes) {
        drop_after = after_body_bytes;
        return *this;
    }
    Reply& delayed(std::chrono::milliseconds d) {
        delay = d;
        return *this;
    }
    Reply& closing() {
        close = true;
        return *this;
    }
    static Reply hang() {
        Reply r;
        r.hang_up = true;
        return r;
    }
    // Reads the request and never answers, as a server that has gone quiet.
    static Reply never() {
        Reply r;
        r.silent = true;
        return r;
    }
};

using Handler = std::function<Reply(const Request&)>;

// The PEM file of the CA that signs every test server's certificate; made
// once per process and removed at exit.
const std::string& test_ca_file();

struct ServerOptions {
    bool tls = true;
    // Names the certificate covers besides "localhost" and 127.0.0.1.
    std::vector<std::string> hosts;

    static ServerOptions plain() {
        ServerOptions o;
        o.tls = false;
        return o;
    }
    static ServerOptions for_hosts(std::vector<std::string> names) {
        ServerOptions o;
        o.hosts = std::move(names);
        return o;
    }
};

class TestServer {
public:
    explicit TestServer(Handler handler, ServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:PORT" (or http) followed by path.
    std::string url(std::string_view path = "/") const;
    // A libcurl connect-to entry sending host:host_port to this server.
    std::string connect_to(std::string_view host, int host_port = 443) const;
    const std::string& ca_file() const { return test_ca_file(); }

    std::vector<Request> requests() const;
    void set_handler(Handler handler);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quillnest::test
