// connect_shopify: the browser install through the bridge service. A
// listener on 127.0.0.1 waits, until a deadline, for the one redirect that
// brings the new access token back; stray or incomplete requests get a
// short 400 reply and the wait goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/call.hpp"
#include "core/error.hpp"
#include "json/record.hpp"

namespace quillnest::store::connect {

struct ConnectResult {
    std::string shop;  // as the redirect gave it
    std::string accessToken;
    std::string scope;  // empty when the redirect had none
};

std::expected<ConnectResult, core::error::AppError> connect_shopify(core::call::Services& services, const json::Value& plugins,
                                                              std::string_view shop);

core::call::Answer connect_shopify_call(core::call::Call& c);

// ---- parts, exposed for tests ----------------------------------------------

// A listening TCP socket, closed when the value goes.
class Listener {
public:
    explicit Listener(int fd = -1) : fd_(fd) {}
    Listener(Listener&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Listener& operator=(Listener&& o) noexcept;
    ~Listener();
    int fd() const { return fd_; }

private:
    int fd_;
};

// 127.0.0.1 on a port the system picks.
std::expected<Listener, core::error::IoError> bind_loopback();
std::expected<std::uint16_t, core::error::IoError> local_port(const Listener& listener);

// application/x-www-form-urlencoded, upper-case hex.
std::string form_encode(std::string_view text);
// Name-value pairs in order; "+" is a space, "%XX" a byte, bad UTF-8 U+FFFD.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

// base less trailing "/", "/install", then shop, port and path; or the URL
// parser's error text.
std::expected<std::string, std::string> install_url(std::string_view base, std::string_view shop, std::uint16_t port,
                                                    std::string_view callback_path);

// Equal once A-Z are folded to a-z; nothing else is folded.
bool same_shop(std::string_view a, std::string_view b);

// The step a failed write of a loopback reply was in: "write response" while
// its header block is not all sent, "write body" after.
std::string_view reply_write_step(std::string_view reply, std::size_t sent);

struct OAuthRedirect {
    std::string shop;
    std::string access_token;
    std::string scope;
};

struct TimedOut {};
using ReceiveError = std::variant<TimedOut, core::error::ChainedError>;

// Serves connections on the listener until one request carries both `shop`
// and `access_token`, or the deadline passes. Request line and header block
// are bounded to 16 KiB. The "Connected." page goes only to a request whose
// shop matches `expected_shop`; a mismatching one still ends the wait.
std::expected<OAuthRedirect, ReceiveError> receive_oauth_redirect(Listener listener,
                                                                  std::chrono::steady_clock::time_point deadline,
                                                                  std::string_view expected_shop);

// The fixed reply to the redirect: 84 bytes of head, 149 of page.
extern const std::string_view kConnectedReply;
inline constexpr std::size_t kMaxRequestHead = 16 * 1024;

}  // namespace quillnest::store::connect

namespace quillnest::json {
template <>
struct Record<store::connect::ConnectResult> {
    using R = store::connect::ConnectResult;
    static constexpr std::string_view name = "ConnectResult";
    static constexpr auto fields =
        std::tuple{field("shop", &R::shop), field("accessToken", &R::accessToken), field("scope", &R::scope)};
};
}  // namespace quillnest::json
