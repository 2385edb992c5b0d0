/*
 * Fetches and sends over HTTP with libcurl, either as whole replies or as a stream read piece by
 * piece. Client requests share one easy handle under a mutex: run() configures it, lets a setup
 * function add the method and body, performs the transfer and turns the outcome into a Response or
 * an Error. A Stream has its own handles and thread, which fills a bounded queue that next()
 * empties. Both feed libcurl's callbacks into an Exchange, whose HeadParser decides when the final
 * response head is complete, and both give up when no bytes have moved for the stall limit.
 */
#include "http/client.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "http/charset.hpp"
#include "http/url.hpp"

namespace quillnest::http {

namespace {

// Bytes a stream may hold ahead of its reader before the transfer waits.
constexpr std::size_t kStreamAhead = 1 << 20;
// Receives are joined into pieces of this size before the reader takes
// them, so the reader wakes once per piece rather than once per receive.
constexpr std::size_t kStreamPiece = 256 << 10;

// Called before a handle is made; call_once keeps two clients starting at the same time from
// initializing libcurl twice.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The owners here free libcurl objects on each early return.
struct EasyClose {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeFree {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Easy = std::unique_ptr<CURL, EasyClose>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;
using Mime = std::unique_ptr<curl_mime, MimeFree>;

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Line ends are cut from the back too, as header lines and libcurl's error text may carry them.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    // The search goes on after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

// One line of text, without the query string of the request URL.
std::string describe(CURLcode rc, const char* errbuf, std::string_view url) {
    std::string what = curl_easy_strerror(rc);
    std::string detail(trim_ows(errbuf ? std::string_view(errbuf) : std::string_view()));
    std::string text;
    // libcurl's buffer often repeats or extends the general message, so the two are joined only
    // when neither the same nor contained.
    if (detail.empty() || detail == what) {
        text = what;
    } else if (detail.find(what) != std::string::npos) {
        text = detail;
    } else {
        text = what + ": " + detail;
    }
    const std::size_t q = url.find_first_of("?#");
    if (q != std::string_view::npos) {
        // The whole address goes first: with its query removed beforehand it would no longer
        // match. The second pass catches the query where it stands by itself.
        replace_all(text, url, redact_url(url));
        replace_all(text, url.substr(q), "");
    }
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

// Follows the header lines libcurl hands over, one block per response
// (interim, redirect, final), and tells when the final head is complete.
class HeadParser {
public:
    // `following` must equal the follow setting given to libcurl, or a redirect's head would be
    // taken for the final one, or the final one for a redirect.
    explicit HeadParser(bool following) : following_(following) {}

    // True when this line completed the final head.
    bool line(std::string_view raw) {
        if (complete_) return false;  // trailers
        std::string_view l = raw;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
        // A status line starts a new response, so headers of an interim reply or a redirect do not
        // leak into the next head.
        if (l.starts_with("HTTP/")) {
            head_.headers.clear();
            head_.status = 0;
            std::size_t sp = l.find(' ');
            if (sp != std::string_view::npos) {
                int code = 0;
                // Reads up to three digits after the first space: "HTTP/1.1 200 OK" has it at 8,
                // so positions 9 to 11 give 200. Without digits the status stays 0.
                for (std::size_t i = sp + 1; i < l.size() && i < sp + 4 && l[i] >= '0' && l[i] <= '9'; ++i) {
                    code = code * 10 + (l[i] - '0');
                }
                head_.status = code;
            }
            return false;
        }
        if (l.empty()) {
            // A 1xx reply is followed by the real one, so its blank line ends nothing.
            if (head_.status == 0 || (head_.status >= 100 && head_.status < 200)) return false;
            // A 3xx without Location has nowhere to go and counts as final.
            if (following_ && head_.status >= 300 && head_.status < 400 && head_.header("location")) {
                return false;  // libcurl goes on to the next response
            }
            complete_ = true;
            return true;
        }
        // A line that begins with a blank continues the value of the header before it.
        if ((l.front() == ' ' || l.front() == '\t') && !head_.headers.empty()) {
            auto& value = head_.headers.back().second;
            if (!value.empty()) value += ' ';
            value += trim_ows(l);
            return false;
        }
        std::size_t colon = l.find(':');
        if (colon == std::string_view::npos) return false;
        // Names are stored in lower case, which Head::header() relies on. Repeated headers stay
        // separate entries in the order they came.
        head_.headers.emplace_back(ascii_lower(trim_ows(l.substr(0, colon))),
                                   std::string(trim_ows(l.substr(colon + 1))));
        return false;
    }

    // A finished transfer or the first body byte ends the head whatever came before.
    bool force_complete() {
        if (complete_) return false;
        complete_ = true;
        return true;
    }

    bool complete() const { return complete_; }
    Head& head() { return head_; }

private:
    bool following_;
    bool complete_ = false;
    Head head_;
};

// What one transfer reports to its owner. Callbacks return false to abort.
struct Exchange {
    explicit Exchange(bool following) : parser(following) {}
    HeadParser parser;
    std::function<bool()> on_head;
    std::function<bool(std::string_view)> on_body;
    // Tells a stop asked for by on_head from a real write failure, as libcurl reports both with
    // the same code.
    bool stopped_after_head = false;
    char errbuf[CURL_ERROR_SIZE] = {};
    // When bytes last came, once the callbacks are done with them.
    std::chrono::steady_clock::time_point last_bytes = std::chrono::steady_clock::now();
    // Requests (streams keep their own watch): bytes seen either way so far,
    // and whether the transfer was given up for going quiet.
    curl_off_t down = 0;
    curl_off_t up = 0;
    std::chrono::milliseconds stall_limit{0};
    bool stalled = false;
};

std::string stall_text(std::chrono::seconds limit) {
    return "stalled: no data received for " + std::to_string(limit.count()) + " s";
}

// Any return other than `n` makes libcurl abort the transfer. Exceptions are caught because they
// must not pass through libcurl's C code.
extern "C" size_t header_cb(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    try {
        if (x->parser.line(std::string_view(data, n)) && x->on_head && !x->on_head()) {
            x->stopped_after_head = true;
            return 0;
        }
    } catch (...) {
        return 0;
    }
    // Taken after on_head has returned, so time spent in the callback is not counted as silence.
    x->last_bytes = std::chrono::steady_clock::now();
    return n;
}

extern "C" size_t write_cb(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    try {
        // Body bytes may come though no final head was recognized; the head is then closed with
        // what was gathered, so on_head runs before on_body.
        if (x->parser.force_complete() && x->on_head && !x->on_head()) {
            x->stopped_after_head = true;
            return 0;
        }
        if (x->on_body && !x->on_body(std::string_view(data, n))) return 0;
    } catch (...) {
        return 0;
    }
    // In a stream on_body can block for long while the reader is busy, so the clock starts again
    // only here.
    x->last_bytes = std::chrono::steady_clock::now();
    return n;
}

// Called about once a second even while nothing moves. A byte either way,
// an upload's included, keeps the transfer alive.
extern "C" int progress_cb(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* x = static_cast<Exchange*>(user);
    const auto now = std::chrono::steady_clock::now();
    // `down` and `up` are the highest counts seen; progress is a rise above either of them.
    if (dlnow > x->down || ulnow > x->up) {
        x->down = std::max(x->down, dlnow);
        x->up = std::max(x->up, ulnow);
        x->last_bytes = now;
        return 0;
    }
    if (now - x->last_bytes < x->stall_limit) return 0;
    // Returning nonzero aborts with a general code, so the flag is what lets run() report a stall.
    x->stalled = true;
    return 1;
}

// A cursor over bytes owned by the caller, so a file held in memory is uploaded without a second
// copy.
struct BytesReader {
    std::string_view data;
    std::size_t pos = 0;
};

extern "C" size_t bytes_read_cb(char* buffer, size_t size, size_t count, void* user) {
    auto* r = static_cast<BytesReader*>(user);
    // At the end this is 0, which libcurl reads as the end of the data.
    const size_t n = std::min(size * count, r->data.size() - r->pos);
    std::memcpy(buffer, r->data.data() + r->pos, n);
    r->pos += n;
    return n;
}

// libcurl rewinds through this when it has to send the body again. A target equal to the size is
// allowed; one outside the data is refused and leaves the position alone.
extern "C" int bytes_seek_cb(void* user, curl_off_t offset, int origin) {
    auto* r = static_cast<BytesReader*>(user);
    curl_off_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<curl_off_t>(r->pos)
                                                                  : static_cast<curl_off_t>(r->data.size());
    curl_off_t to = base + offset;
    if (to < 0 || to > static_cast<curl_off_t>(r->data.size())) return CURL_SEEKFUNC_FAIL;
    r->pos = static_cast<std::size_t>(to);
    return CURL_SEEKFUNC_OK;
}

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool has_line_break(std::string_view s) {
    // The length 3 is given because the set itself contains a NUL, where a plain C string would
    // end.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Request headers as libcurl takes them. "Expect:" keeps libcurl from
// waiting for a 100 Continue before large bodies.
std::expected<Slist, Error> header_list(const std::vector<Header>& headers, bool add_json_type) {
    Slist list;
    auto append = [&](const std::string& line) {
        // On failure libcurl returns null and leaves the list as it was, still owned by `list`. On
        // success `next` is the head of the whole list, often the same pointer as before, so it is
        // released before the reset; resetting alone would free the list just extended.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) return false;
        (void)list.release();
        list.reset(next);
        return true;
    };
    bool has_type = false;
    for (const auto& h : headers) {
        if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), is_token_char)) {
            return std::unexpected(Error{"Invalid request header name"});
        }
        if (has_line_break(h.value)) {
            return std::unexpected(Error{"Invalid value for request header '" + h.name + "'"});
        }
        // A content type given by the caller wins over the JSON default, whatever its letter case.
        if (ascii_lower(h.name) == "content-type") has_type = true;
        // libcurl drops "Name:" but sends "Name;" as the header with an empty value.
        if (!append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
            return std::unexpected(Error{"Out of memory"});
        }
    }
    if (add_json_type && !has_type && !append("Content-Type: application/json")) {
        return std::unexpected(Error{"Out of memory"});
    }
    if (!append("Expect:")) return std::unexpected(Error{"Out of memory"});
    return list;
}

// Settings every transfer of a client shares. Returns the connect-to list,
// which must outlive the transfer.
Slist configure(CURL* h, const ClientOptions& o, Exchange& x, const std::string& url, bool follow) {
    // The same schemes apply to redirects, so an https-only client cannot be led on to plain http.
    const char* schemes = o.schemes == Schemes::Https ? "https" : "http,https";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals, which do not go well with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, x.errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, schemes);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, o.max_redirects);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // A proxy's reply to CONNECT would otherwise reach header_cb and look like the response head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    Slist connect_to;
    for (const auto& entry : o.routing.connect_to) {
        curl_slist* next = curl_slist_append(connect_to.get(), entry.c_str());
        if (next != nullptr) {
            (void)connect_to.release();
            connect_to.reset(next);
        }
    }
    if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    if (!o.routing.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o.routing.ca_file.c_str());
    return connect_to;
}

// Whether the request line, its headers and its whole body were written
// to the connection (a reply may still have been lost after that).
bool whole_request_sent(CURL* h) {
    curl_off_t body_length = -1, body_sent = 0;
    long head_bytes = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &head_bytes);
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &body_length);
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &body_sent);
    // The length is -1 when there is no body, which counts as 0: a GET with its head written is
    // complete. A POST of 2000 bytes with 500 sent is not.
    return head_bytes > 0 && body_sent >= std::max<curl_off_t>(body_length, 0);
}

// libcurl guesses a scheme for an address without one; where plain http
// is allowed that guess would fetch it.
std::optional<Error> refused_scheme(const ClientOptions& o, std::string_view url) {
    // An https-only client needs no check here, as the protocol list set in configure() already
    // refuses the guessed http.
    if (o.schemes == Schemes::HttpAndHttps && !has_web_scheme(url)) return Error{std::string(kWebSchemesOnly)};
    return std::nullopt;
}

}  // namespace

// Compares exactly with the lower-cased names HeadParser stored, so `name` must be lower case. The
// first of several equal headers is returned.
std::optional<std::string> Head::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (n == name) return v;
    }
    return std::nullopt;
}

std::expected<std::string, Error> Response::text() const {
    // A body cut short is reported as its error, not decoded as if it were whole.
    if (body_error) return std::unexpected(*body_error);
    return decode_text(body, header("content-type").value_or(""));
}

namespace {
// With redirects off, a 3xx reply is the answer itself, Location header included.
ClientOptions make_options(bool follow, Schemes schemes, Routing r) {
    ClientOptions o;
    o.follow_redirects = follow;
    o.schemes = schemes;
    o.routing = std::move(r);
    return o;
}
}  // namespace

ClientOptions ClientOptions::graphql(Routing r) { return make_options(false, Schemes::Https, std::move(r)); }
ClientOptions ClientOptions::files(Routing r) { return make_options(true, Schemes::HttpAndHttps, std::move(r)); }
ClientOptions ClientOptions::probe(Routing r) { return make_options(false, Schemes::HttpAndHttps, std::move(r)); }

// ---- Client ----

struct Client::Impl {
    ClientOptions options;
    // Held for the whole request, so calls from several threads on one client run one after
    // another.
    std::mutex mutex;
    Easy handle;  // kept between requests for its connections

    // setup adds the method, body and headers; it may fail before anything is sent.
    using Setup = std::function<std::optional<Error>(CURL*)>;

    // Gives an Error when no final head came. Once there is one, a later failure goes into
    // body_error beside whatever part of the body arrived.
    std::expected<Response, Error> run(const std::string& url, const Setup& setup, bool head_only) {
        if (auto refused = refused_scheme(options, url)) return std::unexpected(std::move(*refused));
        std::lock_guard lock(mutex);
        if (!handle) {
            global_init();
            handle.reset(curl_easy_init());
            if (!handle) return std::unexpected(Error{"Failed to initialize the HTTP client"});
        }
        CURL* h = handle.get();
        // Clears the options of the last request but keeps the open connections, the reason for
        // holding on to the handle.
        curl_easy_reset(h);
        const bool follow = options.follow_redirects && !head_only;
        Exchange x(follow);
        Response response;
        if (head_only) {
            // Refusing the head ends the transfer before any body is taken.
            x.on_head = [] { return false; };
        } else {
            x.on_body = [&](std::string_view bytes) {
                response.body.append(bytes);
                return true;
            };
        }
        // Held in a local because libcurl keeps only the pointer while the transfer runs.
        Slist connect_to = configure(h, options, x, url, follow);
        x.stall_limit = options.routing.stall_limit;
        // libcurl does not call the progress function unless this is switched off.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
        if (setup) {
            if (auto err = setup(h)) {
                // The handle outlives this call, so it must not keep pointers to `x` and `url`.
                curl_easy_reset(h);
                return std::unexpected(std::move(*err));
            }
        }
        const CURLcode rc = curl_easy_perform(h);
        std::optional<Error> error;
        // Tested first, since a stall also leaves an error code whose text would hide the cause.
        if (x.stalled) error = Error{stall_text(options.routing.stall_limit)};
        else if (rc != CURLE_OK && !x.stopped_after_head) error = Error{describe(rc, x.errbuf, url)};
        // A complete head proves the server answered; otherwise the byte counts decide. They are
        // read before the reset below.
        if (error) error->request_sent = x.parser.complete() || whole_request_sent(h);
        curl_easy_reset(h);  // drops its pointers to this call's buffers

        if (!error) x.parser.force_complete();
        // Only a failed transfer can get here with the head incomplete, as the line above closes
        // it otherwise, so `error` is set.
        if (!x.parser.complete()) return std::unexpected(std::move(*error));
        static_cast<Head&>(response) = std::move(x.parser.head());
        response.body_error = std::move(error);
        return response;
    }
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

std::expected<Response, Error> Client::get(const std::string& url) {
    return impl_->run(url, [](CURL* h) -> std::optional<Error> {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        return std::nullopt;
    }, false);
}

std::expected<Response, Error> Client::post_json(const std::string& url, const std::vector<Header>& headers,
                                                 std::string body) {
    // libcurl copies neither the header list nor the body, so both stay in this frame until run()
    // returns.
    Slist list;
    return impl_->run(url, [&](CURL* h) -> std::optional<Error> {
        auto built = header_list(headers, true);
        if (!built) return std::move(built.error());
        list = std::move(*built);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        // The explicit size lets the body contain NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        return std::nullopt;
    }, false);
}

std::expected<Response, Error> Client::post_multipart(const std::string& url, std::vector<TextPart> parts,
                                                      FilePart file) {
    // These outlive run(), which uses them after the setup function has returned.
    Slist list;
    Mime mime;
    BytesReader reader;
    return impl_->run(url, [&](CURL* h) -> std::optional<Error> {
        if (has_line_break(file.content_type)) return Error{"Invalid content type for the file part"};
        auto built = header_list({}, false);
        // Holds just the "Expect:" entry; libcurl makes the multipart content type itself, with
        // its boundary.
        if (!built) return std::move(built.error());
        list = std::move(*built);
        mime.reset(curl_mime_init(h));
        if (!mime) return Error{"Out of memory"};
        for (const auto& part : parts) {
            curl_mimepart* p = curl_mime_addpart(mime.get());
            if (p == nullptr || curl_mime_name(p, part.name.c_str()) != CURLE_OK ||
                curl_mime_data(p, part.value.data(), part.value.size()) != CURLE_OK) {
                return Error{"Out of memory"};
            }
        }
        curl_mimepart* p = curl_mime_addpart(mime.get());
        if (p == nullptr || curl_mime_name(p, file.name.c_str()) != CURLE_OK) return Error{"Out of memory"};
        // Bytes in memory are pulled through `reader` during the transfer; a path is left to
        // libcurl, which reads the file as it sends.
        if (const auto* bytes = std::get_if<std::string>(&file.content)) {
            reader.data = *bytes;
            curl_mime_data_cb(p, static_cast<curl_off_t>(bytes->size()), bytes_read_cb, bytes_seek_cb, nullptr,
                              &reader);
        } else {
            const auto& path = std::get<std::filesystem::path>(file.content);
            if (curl_mime_filedata(p, path.c_str()) != CURLE_OK) {
                return Error{"Could not read the file to upload: " + path.string()};
            }
        }
        // Comes after curl_mime_filedata, which sets the part's file name from the path; set
        // earlier, `file_name` would be overwritten.
        if (curl_mime_filename(p, file.file_name.c_str()) != CURLE_OK ||
            curl_mime_type(p, file.content_type.c_str()) != CURLE_OK) {
            return Error{"Out of memory"};
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        return std::nullopt;
    }, false);
}

// Sends a GET and stops at the first final head, so the answer has the status and headers a real
// download would get, redirects included.
std::expected<Head, Error> Client::probe(const std::string& url) {
    auto r = impl_->run(url, [](CURL* h) -> std::optional<Error> {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        return std::nullopt;
    }, true);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(static_cast<Head&>(*r));
}

// ---- Stream ----

struct MultiClose {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Shared by the reader and the transfer thread. The mutex guards the fields from head_ready to
// cancelled; `cv` serves both directions, bytes arriving and room appearing.
struct Stream::State {
    ClientOptions options;
    std::string url;
    std::unique_ptr<CURLM, MultiClose> multi;
    std::thread worker;

    std::mutex mutex;
    std::condition_variable cv;
    bool head_ready = false;
    Head head;
    std::deque<std::string> chunks;
    // Bytes in `chunks`, the figure push() holds against kStreamAhead.
    std::size_t queued = 0;
    bool finished = false;
    std::optional<Error> error;
    bool cancelled = false;
    bool stalled = false;  // the transfer's own thread only

    ~State() {
        {
            // The thread may be waiting for room in push() or for the network in curl_multi_poll,
            // so both are woken before the join. Without the flag set first it would go back to
            // waiting.
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        cv.notify_all();
        if (multi) curl_multi_wakeup(multi.get());
        if (worker.joinable()) worker.join();
    }

    // Runs once per stream, which is why Stream::head() may read the head without the lock.
    void publish_head(Head h) {
        std::lock_guard lock(mutex);
        head = std::move(h);
        head_ready = true;
        cv.notify_all();
    }

    bool push(std::string_view bytes) {
        std::unique_lock lock(mutex);
        // Blocking here stops the reading from the connection, which slows the sender. The check
        // comes before the append, so the queue may exceed 1 MiB by one receive. A full queue has
        // a piece ready, so reader and transfer do not wait for each other.
        cv.wait(lock, [&] { return cancelled || queued < kStreamAhead; });
        if (cancelled) return false;
        // Receives of 16 KiB fill a 256 KiB piece after 16 of them; the next starts another.
        if (!chunks.empty() && chunks.back().size() < kStreamPiece) {
            chunks.back().append(bytes);
        } else {
            chunks.emplace_back();
            chunks.back().reserve(std::max(kStreamPiece, bytes.size()));
            chunks.back().append(bytes);
        }
        queued += bytes.size();
        if (piece_ready()) cv.notify_all();
        return true;
    }

    // A piece is handed over once it is full, once another has begun, or at
    // the end of the transfer.
    bool piece_ready() const {
        return chunks.size() > 1 || (!chunks.empty() && chunks.front().size() >= kStreamPiece);
    }

    // The transfer thread's whole life. However it ends, `finished` is set last, together with any
    // error and under the same lock, so a reader that sees the end sees its cause too.
    void run() {
        Easy easy(curl_easy_init());
        // Stands when no easy handle could be made, so that case is reported as a failure.
        CURLcode rc = CURLE_FAILED_INIT;
        Exchange x(options.follow_redirects);
        Slist connect_to;
        if (easy) {
            x.on_head = [&] {
                publish_head(x.parser.head());
                return true;
            };
            x.on_body = [&](std::string_view bytes) { return push(bytes); };
            connect_to = configure(easy.get(), options, x, url, options.follow_redirects);
            curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
            rc = drive(easy.get(), x);
        }
        // A reply can end well without a recognized head or a body; open_stream() still has to be
        // given one.
        if (rc == CURLE_OK && x.parser.force_complete()) publish_head(x.parser.head());
        std::lock_guard lock(mutex);
        if (stalled)
            error = Error{stall_text(options.routing.stall_limit)};
        else if (rc != CURLE_OK)
            error = Error{describe(rc, x.errbuf, url)};
        finished = true;
        cv.notify_all();
    }

    // Time the reader holds the transfer back does not count: the limit is
    // measured from when the callbacks last returned.
    CURLcode drive(CURL* easy, const Exchange& x) {
        using std::chrono::steady_clock;
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(options.routing.stall_limit);
        CURLM* m = multi.get();
        // The multi interface is used because its poll can be woken from another thread, which the
        // destructor needs.
        if (curl_multi_add_handle(m, easy) != CURLM_OK) return CURLE_FAILED_INIT;
        CURLcode rc = CURLE_OK;
        bool done = false;
        int running = 1;
        while (!done) {
            if (curl_multi_perform(m, &running) != CURLM_OK) {
                rc = CURLE_RECV_ERROR;
                break;
            }
            int left = 0;
            // There is one transfer, so its DONE message carries the result of the whole run.
            while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    rc = msg->data.result;
                    done = true;
                }
            }
            if (done || running == 0) break;
            {
                std::lock_guard lock(mutex);
                // push() notices a cancel only when bytes arrive, so a quiet connection needs this
                // check.
                if (cancelled) {
                    rc = CURLE_ABORTED_BY_CALLBACK;
                    break;
                }
            }
            // The callbacks that set last_bytes run inside curl_multi_perform on this same thread,
            // so no lock is needed.
            const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - x.last_bytes);
            if (quiet >= limit) {
                stalled = true;
                rc = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            // Sleeps just past the moment the limit would be reached: with a limit of 30000 ms and
            // 12000 ms quiet, 18001 ms. A minute is the longest single wait.
            const auto wait = std::min<long long>(60000, (limit - quiet).count() + 1);
            if (curl_multi_poll(m, nullptr, 0, static_cast<int>(wait), nullptr) != CURLM_OK) {
                rc = CURLE_RECV_ERROR;
                break;
            }
        }
        // Each way out of the loop passes here, so the easy handle has left the multi handle
        // before run() frees it.
        curl_multi_remove_handle(m, easy);
        return rc;
    }
};

Stream::Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Stream::~Stream() = default;
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;

const Head& Stream::head() const { return state_->head; }

// Pieces already queued are handed out before an error, so the reader gets what arrived ahead of a
// failure. The error is given once; after that, as after a clean end, the answer is nullopt.
std::expected<std::optional<std::string>, Error> Stream::next() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.cv.wait(lock, [&] { return s.piece_ready() || s.finished; });
    if (!s.chunks.empty()) {
        std::string chunk = std::move(s.chunks.front());
        s.chunks.pop_front();
        s.queued -= chunk.size();
        // Wakes push(), which may be waiting for the room just made.
        s.cv.notify_all();
        return chunk;
    }
    if (s.error) {
        Error e = std::move(*s.error);
        s.error.reset();
        return std::unexpected(std::move(e));
    }
    return std::nullopt;
}

// Waits for the final head or the end of the transfer, so a failure before the head is returned
// here and a later one by next(). The client's handle and mutex are not used, so requests and
// other streams can run meanwhile.
std::expected<Stream, Error> Client::open_stream(const std::string& url) {
    if (auto refused = refused_scheme(impl_->options, url)) return std::unexpected(std::move(*refused));
    global_init();
    auto state = std::make_unique<Stream::State>();
    state->options = impl_->options;
    state->url = url;
    state->multi.reset(curl_multi_init());
    if (!state->multi) return std::unexpected(Error{"Failed to initialize the HTTP client"});
    // The thread keeps this plain pointer; the State stays at its address when the owning pointer
    // moves into the Stream, and its destructor joins the thread.
    Stream::State* s = state.get();
    state->worker = std::thread([s] { s->run(); });
    std::unique_lock lock(s->mutex);
    s->cv.wait(lock, [&] { return s->head_ready || s->finished; });
    if (!s->head_ready) {
        Error e = s->error.value_or(Error{"No response"});
        lock.unlock();
        return std::unexpected(std::move(e));
    }
    lock.unlock();
    return Stream(std::move(state));
}

}  // namespace quillnest::http
