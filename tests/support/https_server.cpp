/*
 * Runs a small HTTP/1.1 server on the loopback address, over TLS or plain, whose replies can be
 * delayed, cut short or withheld. An acceptor thread gives each connection its own thread, which
 * reads a request, records it, asks the handler for a reply and writes it, until one side ends the
 * connection. These threads share one State under a mutex, and a pipe, a condition variable and
 * socket shutdowns wake them when the server is destroyed. Server certificates are signed by one
 * CA made on first use, so a client that trusts its file accepts each TLS server in the process.
 */
#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace quillnest::test {

namespace {

// Adds the oldest entry of OpenSSL's error queue to the message, when there is one.
[[noreturn]] void fail(const std::string& what) {
    unsigned long code = ERR_get_error();
    char buf[256] = {};
    if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
    throw std::runtime_error("test server: " + what + (code != 0 ? std::string(": ") + buf : ""));
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) fail("key generation");
    return key;
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores a
// copy, so the extension made here is freed again.
void add_ext(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (ext == nullptr) fail("extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A CA certificate when issuer is null, else a server certificate for hosts.
Cert make_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const std::string& cn,
               const std::vector<std::string>& hosts, long serial) {
    Cert cert(X509_new());
    if (!cert) fail("X509_new");
    X509* x = cert.get();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Starts an hour in the past, so a small difference between clocks does not make a new
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                               -1, 0);
    // A CA names itself as issuer, which together with signing by its own key makes it
    // self-signed.
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
    const bool ca = issuer == nullptr;
    add_ext(x, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add_ext(x, &ctx, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    // Hashes the public key, which must be set by now. In the CA it is also what "keyid:always"
    // copies into the server certificates it issues.
    add_ext(x, &ctx, NID_subject_key_identifier, "hash");
    if (!ca) {
        add_ext(x, &ctx, NID_authority_key_identifier, "keyid:always");
        add_ext(x, &ctx, NID_ext_key_usage, "serverAuth");
        std::string san = "DNS:localhost,IP:127.0.0.1";
        for (const auto& h : hosts) san += ",DNS:" + h;
        add_ext(x, &ctx, NID_subject_alt_name, san);
    }
    // Comes last because the signature covers all the fields and extensions set above.
    if (X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) fail("X509_sign");
    return cert;
}

struct TestCa {
    Key key;
    Cert cert;
    std::string pem_path;
    // The CA itself has serial 1, so server certificates count from 2. Atomic, since servers may
    // be created on several threads.
    std::atomic<long> serial{2};

    TestCa() {
        key = make_key();
        cert = make_cert(key.get(), nullptr, nullptr, "quillnest test CA", {}, 1);
        std::string dir = std::filesystem::temp_directory_path().string();
        std::string tmpl = dir + "/quillnest-test-ca-XXXXXX";
        // Creates the file and replaces the X characters in tmpl with its real name, which is why
        // pem_path is taken from tmpl afterwards.
        int fd = mkstemp(tmpl.data());
        if (fd < 0) fail("temporary CA file");
        FILE* f = fdopen(fd, "w");
        if (f == nullptr || PEM_write_X509(f, cert.get()) == 0) fail("writing CA file");
        std::fclose(f);
        pem_path = tmpl;
    }
    ~TestCa() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove(pem_path, ec);
    }
};

// Built on the first call, so a program that uses neither TLS nor the CA file makes no key. The
// file is removed at program exit.
TestCa& ca() {
    static TestCa instance;
    return instance;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One accepted connection, over TLS or not.
class Conn {
public:
    // A null ctx means plain TCP. The descriptor is borrowed: freeing the SSL object leaves it
    // open, and serve() closes it.
    Conn(int fd, SSL_CTX* ctx) : fd_(fd) {
        if (ctx != nullptr) {
            ssl_ = SSL_new(ctx);
            SSL_set_fd(ssl_, fd_);
        }
    }
    ~Conn() {
        if (ssl_ != nullptr) SSL_free(ssl_);
    }

    bool handshake() { return ssl_ == nullptr || SSL_accept(ssl_) == 1; }

    // Bytes read into buf_ until it holds at least n more than from.
    bool fill() {
        char tmp[16384];
        // One read per call, of at most 16 KiB, so callers loop until buf_ holds what they need.
        // End of stream and errors both give false.
        int n = ssl_ != nullptr ? SSL_read(ssl_, tmp, sizeof tmp) : static_cast<int>(::read(fd_, tmp, sizeof tmp));
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    }

    bool write(std::string_view data) {
        // One call may take only part of the data, so the rest is offered again. Empty data
        // succeeds without a call.
        while (!data.empty()) {
            int n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                    : static_cast<int>(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL));
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Ends the connection with a TLS close_notify when polite, else with
    // only a FIN, so the peer sees the stream end where it stopped.
    void finish(bool polite) {
        // Called once, this sends our close_notify without waiting for the peer's. Without it a
        // TLS client can tell that the stream was cut.
        if (polite && ssl_ != nullptr) SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
        // Wait for the peer to close too, so no unread input turns our
        // close into a reset that could discard what we sent.
        char tmp[4096];
        for (;;) {
            // Each wait lasts at most two seconds, so a peer that goes quiet without closing
            // cannot hold the thread. The bytes are read below TLS because they are thrown away.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0 || ::read(fd_, tmp, sizeof tmp) <= 0) break;
        }
    }

    // Until the peer closes the connection or the server stops.
    void wait_closed() {
        char tmp[4096];
        for (;;) {
            // Waits without a time limit. The destructor's shutdown of the socket makes the read
            // return 0, which ends the wait.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && ::read(fd_, tmp, sizeof tmp) <= 0) return;
        }
    }

    // Bytes received but not yet consumed. What follows one request stays here as the start of the
    // next.
    std::string buf_;

private:
    int fd_;
    SSL* ssl_ = nullptr;
};

// Takes one request from the connection and removes exactly its bytes from buf_. Yields nothing
// when the peer closes early, the request line is malformed or the head grows too long.
std::optional<Request> read_request(Conn& c) {
    std::size_t end;
    while ((end = c.buf_.find("\r\n\r\n")) == std::string::npos) {
        // Gives up once more than 1 MiB has come in without the blank line that ends the head.
        if (c.buf_.size() > (1u << 20) || !c.fill()) return std::nullopt;
    }
    std::string head = c.buf_.substr(0, end);
    c.buf_.erase(0, end + 4);
    Request req;
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = std::string_view(head).substr(0, line_end);
    std::size_t sp1 = request_line.find(' ');
    // The target lies between the first and the last space: in "GET /x HTTP/1.1" these are at 3
    // and 6, which leaves the two characters "/x". A line with a single space is refused.
    std::size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string_view line = std::string_view(head).substr(pos, e - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            // Names are stored in lower case so that Request::header can compare them exactly.
            // Values keep their case.
            req.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
        }
        pos = e + 2;
    }
    // Such a client holds its body back until it gets this interim reply, so it must go out before
    // the body is read.
    if (auto expect = req.header("expect"); expect && lower(*expect) == "100-continue") {
        if (!c.write("HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
    }
    auto te = req.header("transfer-encoding");
    // Looked at before Content-Length, which is ignored when the body is chunked.
    if (te && lower(*te).find("chunked") != std::string::npos) {
        for (;;) {
            std::size_t le;
            while ((le = c.buf_.find("\r\n")) == std::string::npos) {
                if (!c.fill()) return std::nullopt;
            }
            // Parsing stops at the first character that is not a hex digit, so an extension after
            // the size is ignored: "1a;x" gives 26.
            std::size_t size = std::strtoul(c.buf_.substr(0, le).c_str(), nullptr, 16);
            c.buf_.erase(0, le + 2);
            if (size == 0) {
                // Trailers end with an empty line.
                while ((le = c.buf_.find("\r\n")) != 0) {
                    if (le == std::string::npos) {
                        if (!c.fill()) return std::nullopt;
                    } else {
                        c.buf_.erase(0, le + 2);
                    }
                }
                c.buf_.erase(0, 2);
                break;
            }
            // The two extra bytes are the CRLF after the chunk's data, which is waited for and
            // erased but kept out of the body.
            while (c.buf_.size() < size + 2) {
                if (!c.fill()) return std::nullopt;
            }
            req.body.append(c.buf_, 0, size);
            c.buf_.erase(0, size + 2);
        }
    } else if (auto cl = req.header("content-length")) {
        std::size_t size = std::strtoul(cl->c_str(), nullptr, 10);
        while (c.buf_.size() < size) {
            if (!c.fill()) return std::nullopt;
        }
        req.body = c.buf_.substr(0, size);
        c.buf_.erase(0, size);
    }
    return req;
}

// The name to look for must be given in lower case; the names in the list may have any case.
bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (lower(n) == name) return true;
    }
    return false;
}

// Waits that end early, returning false, when the server stops.
using Pause = std::function<bool(std::chrono::milliseconds)>;

// False when the connection must end.
bool write_reply(Conn& c, const Reply& r, const Pause& pause) {
    // Delay, hang-up and silence are settled before a byte is written, so a reply with both a
    // delay and a hang-up waits first and then ends without an answer.
    if (r.delay.count() > 0 && !pause(r.delay)) return false;
    if (r.hang_up) return false;
    if (r.silent) {
        c.wait_closed();
        return false;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
    for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
    std::string wire;
    if (r.chunks) {
        // Framing headers set by the handler are left as they are, so a test can announce a length
        // that differs from the body.
        if (!has_header(r.headers, "transfer-encoding")) head += "Transfer-Encoding: chunked\r\n";
    } else if (!has_header(r.headers, "content-length")) {
        head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    }
    if (r.close) head += "Connection: close\r\n";
    head += "\r\n";
    if (!c.write(head)) return false;

    // Counts the bytes after the head, chunk framing included; npos means no limit.
    std::size_t budget = r.drop_after.value_or(std::string::npos);
    auto send = [&](std::string_view bytes) {
        // With a budget of 4 and the chunk "abc", the size line "3\r\n" uses three bytes and only
        // "a" follows. A piece that exactly meets the budget is sent whole and still ends the
        // reply.
        if (bytes.size() >= budget) {
            c.write(bytes.substr(0, budget));
            budget = 0;
            return false;
        }
        if (budget != std::string::npos) budget -= bytes.size();
        return c.write(bytes);
    };
    if (r.chunks) {
        bool first = true;
        for (const auto& chunk : *r.chunks) {
            if (chunk.empty()) continue;  // an empty chunk would end the body
            // Pauses fall between chunks, so the first one goes out right after the head.
            if (!first && r.pause.count() > 0 && !pause(r.pause)) return false;
            first = false;
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
            if (!send(size) || !send(chunk) || !send("\r\n")) return false;
        }
        if (!send("0\r\n\r\n")) return false;
    } else if (!send(r.body)) {
        return false;
    }
    // A reply with drop_after ends the connection even when its body was shorter than the limit.
    return !r.close && !r.drop_after;
}

}  // namespace

const std::string& test_ca_file() { return ca().pem_path; }

std::optional<std::string> Request::header(std::string_view name) const {
    // Names were stored in lower case, so the argument must be too. The first of several equal
    // headers wins.
    for (const auto& [n, v] : headers) {
        if (n == name) return v;
    }
    return std::nullopt;
}

// Lives on the heap behind state_, so the references held by the threads stay valid. The fields
// above the mutex are set before the acceptor starts and only read while threads run; those below
// it are guarded by it.
struct TestServer::State {
    ServerOptions options;
    SSL_CTX* ctx = nullptr;
    int listen_fd = -1;
    // A byte written to this pipe gets the acceptor out of its poll, which has no time limit.
    int wake[2] = {-1, -1};
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    Handler handler;
    std::vector<Request> requests;
    // A closed connection's entry becomes -1, because the system may give its number to another
    // file that the destructor must not shut down.
    std::vector<int> conn_fds;
    std::vector<std::thread> conn_threads;
    bool stopping = false;
    std::condition_variable stopped;

    void serve(int fd) {
        {
            // The inner block ends the Conn, and with it the SSL object, before the descriptor is
            // closed below.
            Conn c(fd, ctx);
            if (c.handshake()) {
                for (;;) {
                    auto req = read_request(c);
                    if (!req) break;
                    Handler h;
                    {
                        // The handler is copied out and run without the lock, so a slow one does
                        // not hold up other connections. The request is recorded first, so it
                        // shows in requests() by the time its reply arrives.
                        std::lock_guard lock(mutex);
                        requests.push_back(*req);
                        h = handler;
                    }
                    Reply reply = h ? h(*req) : Reply(404);
                    if (!write_reply(c, reply, [this](std::chrono::milliseconds d) {
                            std::unique_lock lock(mutex);
                            // wait_for returns whether the server is stopping, so true here means
                            // the full pause went by.
                            return !stopped.wait_for(lock, d, [this] { return stopping; });
                        })) {
                        // A silent reply has already waited for the peer to leave. After a drop or
                        // hang-up the close_notify is left out, so a TLS client sees a cut stream.
                        if (!reply.silent) c.finish(!reply.drop_after && !reply.hang_up);
                        break;
                    }
                }
            }
        }
        // Held until after the close, so the destructor finds either an open descriptor or -1,
        // never a number already given back.
        std::lock_guard lock(mutex);
        for (auto& f : conn_fds) {
            if (f == fd) f = -1;
        }
        ::close(fd);
    }

    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // Checked before accepting, so a stop wins over connections still in the queue.
            if (fds[1].revents != 0) return;
            int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            // Covers the check, the entry and the thread start, so the destructor sees a
            // connection completely or not at all. One accepted after stopping was set is closed
            // at once.
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            // A reply goes out in several writes: without this, each after the
            // first waits for the client's delayed acknowledgement (40 ms).
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            conn_fds.push_back(fd);
            conn_threads.emplace_back([this, fd] { serve(fd); });
        }
    }
};

TestServer::TestServer(Handler handler, ServerOptions options) : state_(std::make_unique<State>()) {
    // TLS writes go through write(2): a client that leaves in the middle of
    // a reply must fail that write, not end the test program.
    static std::once_flag no_sigpipe;
    std::call_once(no_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    State& s = *state_;
    s.options = std::move(options);
    s.handler = std::move(handler);
    if (s.options.tls) {
        TestCa& authority = ca();
        Key key = make_key();
        Cert cert = make_cert(key.get(), authority.cert.get(), authority.key.get(), "localhost", s.options.hosts,
                              authority.serial++);
        s.ctx = SSL_CTX_new(TLS_server_method());
        if (s.ctx == nullptr) fail("SSL_CTX_new");
        SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
        // The context takes its own references to both, so the local key and certificate may go at
        // the end of this block.
        if (SSL_CTX_use_certificate(s.ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(s.ctx, key.get()) != 1) {
            fail("server certificate");
        }
    }
    s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below, so servers
    // can run side by side.
    addr.sin_port = 0;
    if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.listen_fd, 64) != 0) {
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    s.port = ntohs(addr.sin_port);
    if (::pipe2(s.wake, O_CLOEXEC) != 0) throw std::runtime_error("test server: pipe");
    // Started last, once the fields it reads are set. The socket already listens, so a client may
    // connect as soon as the constructor returns.
    s.acceptor = std::thread([&s] { s.accept_loop(); });
}

TestServer::~TestServer() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        for (int fd : s.conn_fds) {
            // Shutdown wakes a thread blocked on the socket but leaves the descriptor open, since
            // closing it belongs to serve().
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
    }
    s.stopped.notify_all();
    char b = 1;
    (void)::write(s.wake[1], &b, 1);
    // After this join no new connection thread can appear, so the list taken next is complete.
    s.acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.mutex);
        // Moved out so that the joins happen without the lock: each connection thread takes the
        // mutex before it ends, and would otherwise wait on us forever.
        threads.swap(s.conn_threads);
        for (int fd : s.conn_fds) {
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (auto& t : threads) t.join();
    ::close(s.listen_fd);
    ::close(s.wake[0]);
    ::close(s.wake[1]);
    // Freed only after the joins, because connection threads use the context until they end.
    if (s.ctx != nullptr) SSL_CTX_free(s.ctx);
}

std::uint16_t TestServer::port() const { return state_->port; }

std::string TestServer::url(std::string_view path) const {
    // The path is appended as given and needs its own leading slash.
    return std::string(state_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port) +
           std::string(path);
}

std::string TestServer::connect_to(std::string_view host, int host_port) const {
    return std::string(host) + ":" + std::to_string(host_port) + ":127.0.0.1:" + std::to_string(state_->port);
}

std::vector<Request> TestServer::requests() const {
    // Returns a copy made under the lock, so a test can look through it while connections go on
    // adding requests.
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void TestServer::set_handler(Handler handler) {
    // Takes effect from the next request read, also on open connections. A request that has
    // already fetched its handler finishes with the old one.
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

}  // namespace quillnest::test
