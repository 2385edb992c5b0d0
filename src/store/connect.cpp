/*
 * Obtains a store's access token through the browser: it checks the shop name, binds a loopback
 * port, builds an install URL that carries this port, opens the browser and waits for the
 * redirect. The wait is a single poll loop over the listener and a bounded set of non-blocking
 * connections, where each connection is read, judged and then answered. The port has to be bound
 * before the URL is built and the browser opened, so that a quick redirect finds a listener. The
 * redirect's shop is compared twice: in the loop to choose the reply page, and afterwards to
 * choose the command's result.
 */
#include "store/connect.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "core/store_domain.hpp"
#include "http/charset.hpp"
#include "log/log.hpp"
#include "store/install_bridge.hpp"
#include "text/text.hpp"

namespace quillnest::store::connect {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::connect";
using Clock = std::chrono::steady_clock;

// Takes the code as an argument, so a caller can save errno first when another call might change
// it before the error is built.
core::error::IoError errno_error(int code) { return core::error::IoError(std::error_code(code, std::system_category())); }

}  // namespace

// The Content-Length is written by hand and must equal the byte count of the markup, now 149.
// After a change to the page, too small a number cuts the page short and too large a one promises
// bytes that don't come.
const std::string_view kConnectedReply =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html\r\n"
    "Content-Length: 149\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<html><body style=\"font-family:system-ui;padding:32px\"><h2>Connected.</h2><p>You can close this tab.</p>"
    "<script>window.close()</script></body></html>";

// ---- sockets ---------------------------------------------------------------

Listener& Listener::operator=(Listener&& o) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number, which the
    // system may since have given to another file.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

// A moved-from or never opened listener holds -1 and closes nothing.
Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<Listener, core::error::IoError> bind_loopback() {
    // The descriptor is owned from here on, so each early return below closes it. SOCK_NONBLOCK
    // matters to the receiver, which calls accept until nothing is left and would otherwise block
    // there past its deadline.
    Listener listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.fd() < 0) return std::unexpected(errno_error(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; local_port reads back which it was.
    addr.sin_port = 0;
    if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.fd(), SOMAXCONN) != 0) {
        // The error object is built before the listener's destructor runs, so its close cannot
        // disturb errno here.
        return std::unexpected(errno_error(errno));
    }
    return listener;
}

std::expected<std::uint16_t, core::error::IoError> local_port(const Listener& listener) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return std::unexpected(errno_error(errno));
    // The socket address holds the port in network byte order.
    return ntohs(addr.sin_port);
}

// ---- form encoding and the install URL -----------------------------------------

std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned, because a negative char would give a negative index into
    // kHex below. Text is encoded byte by byte: "/" (0x2F) becomes "%2F", and a two-byte character
    // such as C3 A9 becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit; form_component relies on the negative
// value to leave a broken escape alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_component(std::string_view s) {
    std::string bytes;
    // A "%" without two hex digits after it stays as it is: "%4" and "%zz" come out unchanged,
    // while "%41" gives "A". The bytes are gathered first and checked as UTF-8 only at the end,
    // since one character may be spread over several escapes.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    return http::utf8_lossy(bytes);
}

}  // namespace

// The query is split at "&" and "=" before anything is decoded, so an escaped "%26" or "%3D" ends
// up inside a value and does not split it. For example "a=1&&b&c=x=y" gives (a, 1), (b, empty) and
// (c, x=y).
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pieces, as from "&&" or a trailing "&", yield no pair.
        if (piece.empty()) continue;
        // Only the first "=" separates; later ones belong to the value.
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(form_component(piece), std::string());
        } else {
            pairs.emplace_back(form_component(piece.substr(0, eq)), form_component(piece.substr(eq + 1)));
        }
    }
    return pairs;
}

namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::expected<std::string, std::string> install_url(std::string_view base, std::string_view shop, std::uint16_t port,
                                                    std::string_view callback_path) {
    while (base.ends_with('/')) base.remove_suffix(1);
    const std::string text = std::string(base) + "/install";
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url) return std::unexpected(std::string("out of memory"));
    // With no flags set, libcurl refuses a text without a scheme, so such a base ends here with
    // the parser's message.
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));

    // The pairs are added as text: the parser would rewrite their escapes.
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        // libcurl allocates the string, so it is copied and then released with curl_free. A
        // missing part comes back as nullopt, which is how the code below tells whether there is a
        // fragment or a query.
        char* value = nullptr;
        if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    // The fragment is taken off and put back at the very end, because anything appended after "#"
    // would belong to the fragment and not reach the server.
    const std::optional<std::string> fragment = part(CURLUPART_FRAGMENT);
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    // Decides the joining character, "&" after an existing query and "?" otherwise. With port 4000
    // and path "/cb" the appended text ends in "&port=4000&path=%2Fcb".
    const bool has_query = part(CURLUPART_QUERY).has_value();
    std::optional<std::string> out = part(CURLUPART_URL);
    if (!out) return std::unexpected(std::string("the URL cannot be written back"));
    *out += has_query ? "&" : "?";
    *out += "shop=" + form_encode(shop) + "&port=" + std::to_string(port) + "&path=" + form_encode(callback_path);
    if (fragment) *out += "#" + *fragment;
    return std::move(*out);
}

bool same_shop(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Folds by hand, independent of the locale: "A" (65) becomes 65 - 65 + 97 = 97, "a", and bytes
    // above 127 must match exactly.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// ---- the receiver -------------------------------------------------------------

std::string_view reply_write_step(std::string_view reply, std::size_t sent) {
    // Each reply has its own header block: the page's and a refusal's differ in length.
    const std::size_t end = reply.find("\r\n\r\n");
    // The end includes the blank line's four bytes. In kConnectedReply the blank line is found at
    // 80, so the head is 84 bytes: 83 sent is still "write response", 84 is "write body". A reply
    // with no blank line counts as all head.
    const std::size_t head = end == std::string_view::npos ? reply.size() : end + 4;
    return sent < head ? "write response" : "write body";
}

namespace {

// Bounds the poll set and, as each connection buffers at most kMaxRequestHead bytes, the request
// data held at once: 16 times 16 KiB is 256 KiB.
constexpr std::size_t kMaxConnections = 16;

// Splits at Unicode White_Space; the text is valid UTF-8.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < line.size()) {
        const auto b = static_cast<unsigned char>(line[i]);
        // The lead byte alone gives the length, which is sound only because judge has checked the
        // line as UTF-8 beforehand. C2 A0, for example, has length 2 and gives (0x02 << 6) | 0x20
        // = 0xA0, the no-break space, so it separates words.
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len && i + k < line.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        if (text::is_white_space(cp)) {
            // A run of several spaces yields no empty words, since start is unset after the first.
            // The line's own CR and LF are white space too and so never stick to the last word.
            if (start != std::string_view::npos) out.push_back(line.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) out.push_back(line.substr(start));
    return out;
}

// The length is taken after the line feed is added: "malformed HTTP request" has 22 bytes and is
// announced as 23.
std::string bad_request(std::string_view reason) {
    const std::string body = std::string(reason) + "\n";
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The first of several pairs with the same name wins. The pointer leads into `pairs` and is good
// only while that vector lives unchanged; null means the name is absent, which differs from a pair
// with an empty value.
const std::string* find_pair(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
    for (const auto& [n, v] : pairs)
        if (n == name) return &v;
    return nullptr;
}

// One accepted socket and its progress. It starts out reading, filling `in` until judge decides;
// then `out` is set, `writing` turns true and no more input is read. The object owns the
// descriptor, and -1 marks it as closed and ready to be removed from the list.
struct Connection {
    int fd = -1;
    std::string peer;
    std::string in;
    bool eof = false;
    // Once decided: the bytes to send, and what the request brought.
    std::string out;
    std::size_t sent = 0;
    bool writing = false;
    // Also set when the shop is the wrong one, so its presence means "this reply ends the wait"
    // and not "the install succeeded".
    std::optional<OAuthRedirect> redirect;

    Connection() = default;
    // Written out because the descriptor must be reset in the source: a plain copy of the number
    // would let the moved-from object close the socket when the vector grows or erases.
    Connection(Connection&& o) noexcept
        : fd(std::exchange(o.fd, -1)), peer(std::move(o.peer)), in(std::move(o.in)), eof(o.eof),
          out(std::move(o.out)), sent(o.sent), writing(o.writing), redirect(std::move(o.redirect)) {}
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(o.fd, -1);
            peer = std::move(o.peer);
            in = std::move(o.in);
            eof = o.eof;
            out = std::move(o.out);
            sent = o.sent;
            writing = o.writing;
            redirect = std::move(o.redirect);
        }
        return *this;
    }
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
};

// What the bytes read so far amount to.
struct Verdict {
    // NeedMore is the default, so judge's empty `return {}` means "keep reading".
    enum Kind { NeedMore, Reject, Redirect } kind = NeedMore;
    std::string reason;  // Reject
    OAuthRedirect redirect;
};

// Reads one line from pos: up to and including the line feed, or to the
// end once the peer has stopped sending. nullopt: not there yet.
std::optional<std::string_view> next_line(const Connection& c, std::size_t pos) {
    // The view points into c.in and is invalid once more bytes are appended; judge therefore uses
    // it within one call only. After end of input the rest may be empty, which gives an empty
    // line, not nullopt.
    const std::size_t lf = c.in.find('\n', pos);
    if (lf != std::string::npos) return std::string_view(c.in).substr(pos, lf + 1 - pos);
    if (c.eof) return std::string_view(c.in).substr(pos);
    return std::nullopt;
}

// Starts again from the first byte at every call and keeps no state between reads, which the limit
// on the head keeps cheap. A peer that closes without sending anything has an empty request line,
// hence fewer than two words, and is refused as malformed.
Verdict judge(const Connection& c) {
    auto request_line = next_line(c, 0);
    if (!request_line) {
        // The receiver stops reading at exactly this size, so a head still incomplete here can
        // never be completed; waiting on would leave the connection idle until the deadline.
        if (c.in.size() >= kMaxRequestHead) return {Verdict::Reject, "request too large", {}};
        return {};
    }
    if (!text::is_valid_utf8(*request_line))
        return {Verdict::Reject, "read request line: stream did not contain valid UTF-8", {}};
    auto w = words(*request_line);
    // The method and the target are enough; a missing HTTP version is accepted.
    if (w.size() < 2) return {Verdict::Reject, "malformed HTTP request", {}};

    // The header block ends at a line of at most two bytes, or at the end.
    std::size_t pos = request_line->size();
    while (true) {
        auto line = next_line(c, pos);
        if (!line) {
            if (c.in.size() >= kMaxRequestHead) return {Verdict::Reject, "request too large", {}};
            return {};
        }
        if (!text::is_valid_utf8(*line))
            return {Verdict::Reject, "drain headers: stream did not contain valid UTF-8", {}};
        pos += line->size();
        // Covers CR LF, a bare LF, and the empty line that next_line gives at end of input. That
        // last case is also what stops this loop when the peer closes in the middle of its
        // headers.
        if (line->size() <= 2) break;
    }

    const std::string_view target = w[1];
    // A target without "?" gives no pairs, so a browser's side request such as one for an icon is
    // refused for the missing `shop` and the wait goes on.
    const std::size_t q = target.find('?');
    const auto pairs = form_decode(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    const std::string* shop = find_pair(pairs, "shop");
    if (!shop) return {Verdict::Reject, "missing `shop` in redirect", {}};
    const std::string* token = find_pair(pairs, "access_token");
    if (!token) return {Verdict::Reject, "missing `access_token` in redirect", {}};
    const std::string* scope = find_pair(pairs, "scope");
    // Only `scope` is optional: absent, it becomes an empty string. The values are copied out, as
    // the pairs die with this call.
    return {Verdict::Redirect, {}, OAuthRedirect{*shop, *token, scope ? *scope : std::string()}};
}

std::string peer_text(const sockaddr_in& addr) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

// Sends what is left; false on a failure (errno set).
bool send_some(Connection& c) {
    while (c.sent < c.out.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it the SIGPIPE
        // signal would by default end the whole application.
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // True here means only that the socket is full for now, so the caller has to compare
        // `sent` with the size of `out` to know whether the reply is finished.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    return true;
}

// Drops the oldest connection that has not brought the redirect.
void evict_one(std::vector<Connection>& conns) {
    // New connections are appended, so the first match is the oldest. If all of them hold a
    // redirect the very first one goes; the list must not be empty, which both callers make sure
    // of.
    auto it = std::find_if(conns.begin(), conns.end(), [](const Connection& c) { return !c.redirect; });
    conns.erase(it != conns.end() ? it : conns.begin());
}

int poll_timeout(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (now >= deadline) return 0;
    // Rounds up, because 0.4 ms rounded down to 0 would make poll return at once and the loop spin
    // until the deadline. The one-minute cap keeps the value within int: with 90 s left, poll
    // waits up to 60 s and the next pass asks for the rest.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

std::expected<OAuthRedirect, ReceiveError> receive_oauth_redirect(Listener listener, Clock::time_point deadline,
                                                                  std::string_view expected_shop) {
    std::vector<Connection> conns;
    std::vector<pollfd> fds;

    while (true) {
        fds.clear();
        // Slot 0 is the listener and slot k + 1 belongs to conns[k]. This pairing holds only while
        // conns keeps its order and size, so the loop below marks dead connections with -1 and
        // they are erased after it.
        fds.push_back({listener.fd(), POLLIN, 0});
        for (const auto& c : conns) fds.push_back({c.fd, static_cast<short>(c.writing ? POLLOUT : POLLIN), 0});
        const int ready = ::poll(fds.data(), fds.size(), poll_timeout(deadline));
        // An interrupted poll leaves `ready` at -1, which skips both event blocks and goes on to
        // the deadline check.
        if (ready < 0 && errno != EINTR)
            return std::unexpected(core::error::chained("accept loopback connection", errno_error(errno)));

        // Existing connections first; new ones are appended after.
        for (std::size_t k = 0; ready > 0 && k < conns.size(); ++k) {
            Connection& c = conns[k];
            const short ev = fds[k + 1].revents;
            // Any event counts, since poll also reports errors and hang-ups that were not asked
            // for; the recv or send that follows then brings out the cause.
            if (ev == 0) continue;
            if (!c.writing) {
                char buf[8192];
                // Keeps `in` from growing past kMaxRequestHead: with 10,000 bytes held, at most
                // 6,384 more are read, although the buffer has room for 8,192.
                const std::size_t room = std::min(sizeof buf, kMaxRequestHead - c.in.size());
                const ssize_t n = room == 0 ? 0 : ::recv(c.fd, buf, room, 0);
                if (n > 0) {
                    c.in.append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 && room > 0) {
                    // The peer has finished sending but may still be reading, so the request is
                    // judged and answered all the same.
                    c.eof = true;
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    ::close(std::exchange(c.fd, -1));
                    continue;
                }
                Verdict v = judge(c);
                if (v.kind == Verdict::NeedMore) continue;
                // Set before the first send, so that a reply which does not fit at once makes the
                // next pass poll for POLLOUT.
                c.writing = true;
                if (v.kind == Verdict::Reject) {
                    log::warn(kTarget, "loopback request refused", {log::field("peer", c.peer), log::field("reason", v.reason)});
                    c.out = bad_request(v.reason);
                } else if (!same_shop(v.redirect.shop, expected_shop)) {
                    // Ends the wait, but the page must not tell the user it worked.
                    c.out = bad_request("The install was made for another store.");
                    // Hands the wrong shop to the caller as well, where connect_shopify compares
                    // again and reports both names.
                    c.redirect = std::move(v.redirect);
                } else {
                    c.out = std::string(kConnectedReply);
                    c.redirect = std::move(v.redirect);
                }
            }
            // Writing: now, or when the socket takes more.
            if (!send_some(c)) {
                // Saved at once, since building the step text below may change errno.
                const int code = errno;
                // A failed reply ends the wait only if this request brought the redirect; for a
                // stray request just its connection is dropped.
                if (c.redirect) {
                    return std::unexpected(
                        core::error::chained(std::string(reply_write_step(c.out, c.sent)), errno_error(code)));
                }
                ::close(std::exchange(c.fd, -1));
                continue;
            }
            if (c.sent < c.out.size()) continue;
            // Signals the end of the reply to the peer. As with send, a failure counts only for
            // the connection that has the redirect, and that redirect is returned only after its
            // whole reply went to the socket.
            if (::shutdown(c.fd, SHUT_WR) != 0 && c.redirect)
                return std::unexpected(core::error::chained("shutdown socket", errno_error(errno)));
            if (c.redirect) return std::move(*c.redirect);
            ::close(std::exchange(c.fd, -1));
        }
        std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });

        if (ready > 0 && (fds[0].revents & POLLIN)) {
            // Takes every connection already queued; EAGAIN is the normal way out.
            while (true) {
                sockaddr_in addr{};
                socklen_t len = sizeof addr;
                const int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&addr), &len,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    const int code = errno;
                    // These concern a single attempt or a passing condition, such as a peer that
                    // gave up before being accepted. The listener stays usable and the next poll
                    // reports whatever is still queued.
                    if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR || code == ECONNABORTED ||
                        code == EPROTO || code == EPERM)
                        break;
                    // Out of descriptors or memory: make room when there is any to make.
                    if ((code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) && !conns.empty()) {
                        // Closing one connection frees a descriptor; the accept is tried again
                        // after the next poll.
                        evict_one(conns);
                        break;
                    }
                    return std::unexpected(core::error::chained("accept loopback connection", errno_error(code)));
                }
                // A connection that sends nothing must not keep the redirect out.
                if (conns.size() >= kMaxConnections) evict_one(conns);
                Connection c;
                c.fd = fd;
                c.peer = peer_text(addr);
                log::info(kTarget, "loopback connection accepted", {log::field("peer", c.peer)});
                conns.push_back(std::move(c));
            }
        }

        // Checked after the events, so a redirect completed in the same pass still wins. Even with
        // a deadline already past, one pass with a zero timeout is made.
        if (Clock::now() >= deadline) return std::unexpected(TimedOut{});
    }
}

// ---- the command ------------------------------------------------------------

namespace {

using Failure = std::unexpected<core::error::AppError>;
Failure fail(std::string text) { return Failure(core::error::AppError::message(std::move(text))); }

// As the user typed it, less white space, case, schemes and trailing "/".
std::string normalize_shop(std::string_view shop) {
    std::string s = text::to_lower(text::trim(shop));
    std::string_view v = s;
    while (v.starts_with("https://")) v.remove_prefix(8);
    while (v.starts_with("http://")) v.remove_prefix(7);
    while (v.ends_with('/')) v.remove_suffix(1);
    // Copies, because the view points into the local string.
    return std::string(v);
}

Clock::time_point deadline_after(std::uint64_t seconds) {
    const auto now = Clock::now();
    // The seconds left before the clock's largest value. A configured timeout at or beyond it
    // would overflow the addition, so it is replaced by 30 years of 365 days, 946,080,000 seconds.
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    if (seconds < static_cast<std::uint64_t>(room)) return now + std::chrono::seconds(seconds);
    return now + std::chrono::seconds(std::int64_t{30} * 365 * 24 * 3600);
}

}  // namespace

std::expected<ConnectResult, core::error::AppError> connect_shopify(core::call::Services& services, const json::Value& plugins,
                                                              std::string_view shop) {
    const std::string requested = normalize_shop(shop);
    // Both tests run on the normalized name and before any socket or browser is touched; the same
    // normalized name goes into the URL and both comparisons.
    if (!requested.ends_with(core::store_domain::kStoreDomainSuffix) || !core::store_domain::is_bare_host(requested)) {
        return fail("Shop must be a `*" + std::string(core::store_domain::kStoreDomainSuffix) + "` domain (got '" + requested +
                    "').");
    }

    const store::install_bridge::BridgeConfig config = store::install_bridge::load_bridge_config(plugins);

    auto bound = core::error::log_err(bind_loopback(), "failed to bind loopback");
    if (!bound) return fail("Could not bind loopback port: " + bound.error().text);
    Listener listener = std::move(*bound);
    auto port = local_port(listener);
    if (!port) return Failure(core::error::AppError(std::move(port.error())));
    log::info(kTarget, "loopback listener bound", {log::field("port", static_cast<unsigned>(*port))});

    auto url = install_url(config.base, requested, *port, config.callbackPath);
    if (!url) return fail("invalid BRIDGE base URL: " + url.error());

    log::info(kTarget, "opening browser for OAuth install", {log::field("bridge", config.base)});
    auto opened = core::error::log_err(services.opener.open_url(*url), "failed to open browser");
    if (!opened) return fail("Could not open browser: " + opened.error());

    // The time starts once the opener has returned, so a slow browser start does not use up the
    // user's share.
    const Clock::time_point deadline = deadline_after(config.timeoutSeconds);
    // The listener and every connection are closed when the receiver returns.
    auto received = receive_oauth_redirect(std::move(listener), deadline, requested);

    if (!received) {
        if (std::holds_alternative<TimedOut>(received.error())) {
            log::warn(kTarget, "user did not complete OAuth in time", {log::field("timeout", config.timeoutSeconds)});
            return fail("Install cancelled (no response from browser).");
        }
        return fail(std::get<core::error::ChainedError>(received.error()).chain_text());
    }
    OAuthRedirect& redirect = *received;
    // The receiver returns a mismatching redirect as a success, so this test is what keeps another
    // store's token from being returned.
    if (!same_shop(redirect.shop, requested)) {
        log::error(kTarget, "shop mismatch in OAuth redirect",
                   {log::field("requested", requested), log::field("received", redirect.shop)});
        return fail("OAuth redirect shop mismatch: expected '" + requested + "', got '" + redirect.shop + "'.");
    }
    // Logs only the lengths of token and scope, never their text. It must stay ahead of the
    // return, which moves the strings out.
    log::info(kTarget, "OAuth install complete",
              {log::field("shop", redirect.shop), log::field("token_len", redirect.access_token.size()),
               log::field("scope_len", redirect.scope.size())});
    return ConnectResult{std::move(redirect.shop), std::move(redirect.access_token), std::move(redirect.scope)};
}

namespace {

// The application's plugin sections, once the shell hands them over in
// the services; until then the defaults apply.
template <class S>
const json::Value& app_plugins(const S& services) {
    // Static because a reference to it is returned and must outlive the call.
    static const json::Value none;
    // This works only inside a template: there a services type without the member drops the
    // branch, while in a plain function it would fail to compile. A member that is present but
    // null also falls back to `none`.
    if constexpr (requires { services.app_plugins; }) {
        if (services.app_plugins) return *services.app_plugins;
    }
    return none;
}

}  // namespace

core::call::Answer connect_shopify_call(core::call::Call& c) {
    auto shop = c.arg<std::string>("shop");
    // Has to come before *shop is read, as a rejected call has no argument to use.
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("shop", *shop)});
    return core::call::answer(connect_shopify(c.services(), app_plugins(c.services()), *shop));
}

}  // namespace quillnest::store::connect
