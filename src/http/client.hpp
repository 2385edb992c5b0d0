// A small libcurl client for what the backend sends: JSON and multipart
// POSTs, GETs, the no-redirect probe and a pull-style streamed GET.
// HTTP/2 where offered, the system CA bundle, the standard proxy variables,
// no overall time-out and no retry. Any transfer, request or stream, that
// moves no byte either way for the stall limit fails with "stalled: no data
// received for N s". Clients that take http too refuse an address without
// "http://" or "https://".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/error.hpp"

namespace quillnest::http {

// Reply headers in arrival order: names lower-cased, values without
// surrounding blanks; a name may repeat.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A request header, sent as given (an empty value is sent empty).
struct Header {
    std::string name;
    std::string value;
};

struct Head {
    int status = 0;
    Headers headers;
    // The first value of a header; the name in lower case.
    std::optional<std::string> header(std::string_view name) const;
};

struct Response : Head {
    std::string body;                 // bytes as received
    std::optional<Error> body_error;  // set when the body broke off after the head
    // The body decoded with the charset of its Content-Type (UTF-8 when
    // none), or body_error.
    std::expected<std::string, Error> text() const;
};

enum class Schemes { Https, HttpAndHttps };

// Where requests go in tests: libcurl connect-to mappings
// ("host:port:address:port") and the CA file of a test server, used in
// place of the system bundle. Empty in the product, where the stall limit
// keeps its 120 s.
struct Routing {
    std::vector<std::string> connect_to;
    std::string ca_file;
    // A transfer that moves no byte for this long fails.
    std::chrono::seconds stall_limit{120};
};

struct ClientOptions {
    bool follow_redirects = true;
    long max_redirects = 10;
    Schemes schemes = Schemes::Https;
    Routing routing;

    static ClientOptions graphql(Routing r = {});  // https only, no redirect followed
    static ClientOptions files(Routing r = {});    // http or https, redirects followed
    static ClientOptions probe(Routing r = {});    // http or https, no redirect followed
};

struct TextPart {
    std::string name;
    std::string value;
};

struct FilePart {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::variant<std::string, std::filesystem::path> content;  // bytes, or a file read while sending
};

// A GET whose body is pulled piece by piece; at most about a megabyte is
// held ahead of the reader. Time the reader holds the transfer back does
// not count towards the stall limit.
class Stream {
public:
    ~Stream();
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;

    const Head& head() const;
    int status() const { return head().status; }

    // The next bytes of the body (never empty), nullopt at its end, or the
    // error that broke it off. After the end or an error: nullopt.
    std::expected<std::optional<std::string>, Error> next();

    struct State;

private:
    friend class Client;
    explicit Stream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Requests of one client run one after another and share its connections.
class Client {
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;

    // Each fails with Error only when no response head arrived; a body that
    // breaks off or stalls later is told by Response::body_error.
    std::expected<Response, Error> get(const std::string& url);
    // Headers in order, then Content-Type application/json unless given.
    std::expected<Response, Error> post_json(const std::string& url, const std::vector<Header>& headers,
                                             std::string body);
    // multipart/form-data: the text parts in order, then the file part.
    std::expected<Response, Error> post_multipart(const std::string& url, std::vector<TextPart> parts,
                                                  FilePart file);

    // GET that never follows a redirect and does not read the body.
    std::expected<Head, Error> probe(const std::string& url);

    // Fails when no response head arrived.
    std::expected<Stream, Error> open_stream(const std::string& url);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillnest::http
