/*
 * Sends GraphQL requests to one store, keeps them within the store's cost bucket, and turns
 * failures into ShopifyErrors. The centre is exchange: it builds a request, reserves its cost with
 * the pacer, waits, sends, reads the cost report from the reply and settles the reservation, then
 * repeats if the store throttled it. A reservation is settled on each way out of a round, so later
 * requests see the right balance. Around it stand helpers that pick rows and user errors from
 * parsed JSON, and the redaction that reply bodies pass through before they are logged.
 */
#include "core/graphql.hpp"

#include <algorithm>
#include <cmath>

#include "http/status.hpp"
#include "http/url.hpp"
#include "core/store_domain.hpp"
#include "json/member.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::core::graphql {

namespace {
constexpr std::string_view kTarget = "quillnest_lib::graphql";
}

// The views point into the strings of user_errors, so that value must outlive the result and stay
// unchanged. Entries that aren't objects or lack a string message are skipped.
std::vector<std::string_view> collect_user_error_messages(const json::Value& user_errors) {
    std::vector<std::string_view> out;
    if (!user_errors.is_array()) return out;
    for (const auto& e : user_errors) {
        if (!e.is_object()) continue;
        auto m = e.find("message");
        if (m != e.end() && m->is_string()) out.emplace_back(m->get_ref<const std::string&>());
    }
    return out;
}

// A null member counts as missing, as does any member of a value that isn't an object. The
// returned pointer refers into object and is valid only as long as it is.
std::expected<const json::Value*, core::error::ShopifyError> asked_field(const json::Value& object, const char* key) {
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end() && !it->is_null()) return &*it;
    }
    const std::string message = std::string("missing field `") + key + "`";
    log::error(kTarget, "JSON parse error", {log::display("error", message)});
    return std::unexpected(core::error::ShopifyError::Parse{message, json::write(object)});
}

// Walks the whole value depth first and appends to out without clearing it. An object's own
// userErrors come before those of its members.
void find_user_error_messages(const json::Value& value, std::vector<std::string>& out) {
    if (value.is_array()) {
        for (const auto& e : value) find_user_error_messages(e, out);
        return;
    }
    if (!value.is_object()) return;
    auto own = value.find("userErrors");
    if (own != value.end() && own->is_array()) {
        for (auto m : collect_user_error_messages(*own)) out.emplace_back(m);
    }
    // The walk enters userErrors as well, yet no message is added twice, since messages are
    // collected only where an object holds that key.
    for (const auto& [key, member] : value.items()) find_user_error_messages(member, out);
}

std::optional<MarketRow> market_row_from_edge(const json::Value& edge) {
    if (!edge.is_object()) return std::nullopt;
    auto node = edge.find("node");
    if (node == edge.end() || !node->is_object()) return std::nullopt;
    auto id = node->find("id");
    auto name = node->find("name");
    if (id == node->end() || !id->is_string() || name == node->end() || !name->is_string()) return std::nullopt;
    return MarketRow{id->get<std::string>(), name->get<std::string>()};
}

// id, type and name are required as strings, otherwise there is no row. The count is optional and
// falls back to 0.
std::optional<MetaobjectDefinitionRow> metaobject_definition_row_from_value(const json::Value& node) {
    if (!node.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = node.find(key);
        if (it == node.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto id = text("id"), type = text("type"), name = text("name");
    if (!id || !type || !name) return std::nullopt;
    std::int64_t count = 0;
    if (auto c = node.find("metaobjectsCount"); c != node.end()) {
        // The unsigned test comes first because the integer test is true for unsigned numbers too.
        // A value above INT64_MAX would not fit and leaves the count at 0, as does a fractional
        // number.
        if (c->is_number_unsigned()) {
            const auto u = c->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) count = static_cast<std::int64_t>(u);
        } else if (c->is_number_integer()) {
            count = c->get<std::int64_t>();
        }
    }
    return MetaobjectDefinitionRow{std::move(*id), std::move(*type), std::move(*name), count};
}

// ---- client --------------------------------------------------------------

namespace {

// Where requests go: the store's domain, and in tests the server a routing
// sends it to (each test server keeps a bucket of its own).
std::string pacer_key(const std::string& domain, const http::Routing& routing) {
    // Clients with the same domain and routing get the same key. With no routing it is the domain
    // alone; a domain "d" with one entry "t" gives "d|t".
    std::string key = domain;
    for (const auto& c : routing.connect_to) key += "|" + c;
    return key;
}

// The host a store's requests go to, as the merchant named the store.
std::expected<std::string, core::error::ShopifyError> host_of(std::string_view domain) {
    // A custom domain is accepted as it stands: no lookup of the platform subdomain happens here,
    // so a caller that needs one must do it first.
    auto normalized = core::store_domain::normalize_domain(domain);
    std::string host;
    if (auto* p = std::get_if<core::store_domain::Platform>(&normalized)) {
        host = std::move(p->domain);
    } else if (auto* c = std::get_if<core::store_domain::Custom>(&normalized)) {
        host = std::move(c->domain);
    } else {
        return std::unexpected(core::error::ShopifyError::Message{"Store domain cannot be empty."});
    }
    // The token goes only to a host that the user named as such.
    if (!core::store_domain::is_bare_host(host))
        return std::unexpected(core::error::ShopifyError::Message{core::store_domain::invalid_domain_text(host)});
    return host;
}

}  // namespace

// The pacer's key is built from domain_, not from domain, which has been moved from by then. This
// needs domain_ to be declared before pacer_, as members are initialized in declaration order.
ShopifyClient::ShopifyClient(std::string domain, std::string token, const http::Routing& routing,
                             std::shared_ptr<pacing::Pacer> pacer)
    : domain_(std::move(domain)),
      token_(std::move(token)),
      routing_(routing),
      http_(http::ClientOptions::graphql(routing)),
      pacer_(pacer ? std::move(pacer) : pacing::pacer_for(pacer_key(domain_, routing))) {}

// Skips the normalization and host check that create performs, so the caller must pass a host that
// has already been through them.
ShopifyClient ShopifyClient::for_resolved_domain(std::string domain, std::string token, const http::Routing& routing) {
    return ShopifyClient(std::move(domain), std::move(token), routing, nullptr);
}

std::expected<ShopifyClient, core::error::ShopifyError> ShopifyClient::create(std::string_view domain, std::string token,
                                                                        const http::Routing& routing,
                                                                        std::shared_ptr<pacing::Pacer> pacer) {
    auto host = host_of(domain);
    if (!host) return std::unexpected(std::move(host.error()));
    return ShopifyClient(std::move(*host), std::move(token), routing, std::move(pacer));
}

// A given pacer wins. For a domain that host_of refuses the result is null, which the caller must
// be ready for; otherwise the key matches the one a client of the same store uses.
std::shared_ptr<pacing::Pacer> store_pacer(std::string_view domain, const http::Routing& routing,
                                           std::shared_ptr<pacing::Pacer> given) {
    if (given) return given;
    auto host = host_of(domain);
    return host ? pacing::pacer_for(pacer_key(*host, routing)) : nullptr;
}

std::expected<std::string, core::error::ShopifyError> ShopifyClient::send(std::string_view query,
                                                                         const json::Value& variables) {
    const std::string url =
        "https://" + domain_ + "/admin/api/" + std::string(ADMIN_API_VERSION) + "/graphql.json";

    // The body is put together by hand, with write_string quoting and escaping the query. Null
    // variables are left out altogether, so the body is then just the query member.
    std::string body = "{\"query\":";
    json::write_string(body, query);
    if (!variables.is_null()) {
        body += ",\"variables\":";
        json::write_to(body, variables);
    }
    body.push_back('}');

    auto reply = http_.post_json(url,
                                 {{"X-Shopify-Access-Token", token_},
                                  {"User-Agent", "quillnest"},
                                  {"Content-Type", "application/json"}},
                                 std::move(body));
    if (!reply) {
        log::error(kTarget, "network error",
                   {log::display("error", reply.error().message), log::display("url", url)});
        return std::unexpected(core::error::ShopifyError::Network{std::move(reply.error())});
    }

    const int status = reply->status;
    // One comparison covers 200 to 299: 200 gives 0 and 299 gives 99, while 199 gives -1, which
    // becomes 65535 in the unsigned type and fails.
    if (static_cast<std::uint16_t>(status - 200) < 100) {
        auto text = reply->text();
        if (!text) {
            log::error(kTarget, "failed to read body", {log::display("error", text.error().message)});
            return std::unexpected(core::error::ShopifyError::Network{std::move(text.error())});
        }
        // Redaction may parse and rewrite the whole body, so it is done only when the debug line
        // will be written.
        if (log::enabled(log::Level::Debug, kTarget))
            log::debug(kTarget, "raw GraphQL response", {log::display("body", redact_reply(*text))});
        return std::move(*text);
    }

    std::optional<std::string> text;
    // A body that can't be read doesn't replace the status as the failure; the error then just
    // carries no body.
    if (auto t = reply->text()) text = std::move(*t);
    if (status == 401) {
        log::warn(kTarget, "401 Unauthorized", {log::display("url", url)});
    } else {
        log::error(kTarget, "non-success status",
                   {log::display("status", http::status_text(status)), log::display("url", url)});
    }
    return std::unexpected(core::error::ShopifyError::HttpStatus{status, std::move(text)});
}

// The log gets the redacted body, while the error keeps the full one, which its display never
// shows. The body is moved last, after the log has used it.
core::error::ShopifyError ShopifyClient::parse_failure(const json::Error& e, std::string body) {
    const std::string message = e.display();
    log::error(kTarget, "JSON parse error", {log::display("error", message), log::display("body", redact_reply(body))});
    return core::error::ShopifyError::Parse{message, std::move(body)};
}

// An absent list and an empty one both mean no error. Otherwise all messages are kept in order,
// and logged in one line such as ["a", "b"].
std::optional<core::error::ShopifyError> ShopifyClient::check_errors(const std::optional<std::vector<GraphQLError>>& errors) {
    if (!errors || errors->empty()) return std::nullopt;
    std::vector<std::string> messages;
    std::string listed = "[";
    for (const auto& e : *errors) {
        // Tests whether an earlier message was stored, so it must run before this one is pushed.
        if (messages.size()) listed += ", ";
        text::append_quoted(listed, e.message);
        messages.push_back(e.message);
    }
    listed += "]";
    log::error(kTarget, "GraphQL errors", {log::display("errors", listed)});
    return core::error::ShopifyError::GraphQl{std::move(messages)};
}

core::error::ShopifyError ShopifyClient::no_data() {
    log::error(kTarget, "no data in response");
    return core::error::ShopifyError::NoData{};
}

namespace {

// What pacing reads of a reply: each error's code and the cost report.
struct CodedError {
    std::optional<json::Value> extensions;
};
struct CostEnvelope {
    std::optional<std::vector<CodedError>> errors;
    std::optional<json::Value> extensions;
};

}  // namespace

}  // namespace quillnest::core::graphql

namespace quillnest::json {
// These specializations must be declared before read_cost decodes a CostEnvelope, so core::graphql
// is closed here and opened again below.
template <>
struct Record<core::graphql::CodedError> {
    static constexpr std::string_view name = "GraphQLError";
    static constexpr auto fields = std::tuple{field("extensions", &core::graphql::CodedError::extensions)};
};
template <>
struct Record<core::graphql::CostEnvelope> {
    static constexpr std::string_view name = "GraphQLResponse";
    static constexpr auto fields = std::tuple{field("errors", &core::graphql::CostEnvelope::errors),
                                              field("extensions", &core::graphql::CostEnvelope::extensions)};
};
}  // namespace quillnest::json

namespace quillnest::core::graphql {

namespace {

// Accepts a null pointer, so the result of a member lookup that found nothing can be passed
// straight in.
std::optional<double> number_at(const json::Value* v, const char* key) {
    if (!v || !v->is_object()) return std::nullopt;
    auto it = v->find(key);
    if (it == v->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// What one reply says of its cost; a body that does not read says nothing
// (its own decoding reports it).
struct CostReading {
    bool throttled = false;
    std::optional<double> requested;
    std::optional<pacing::Figures> figures;
};

CostReading read_cost(std::string_view body) {
    CostReading out;
    auto reply = json::decode<CostEnvelope>(body);
    // An unreadable body gives the default reading, not throttled and without figures, so exchange
    // hands the body back for the typed decoding to report.
    if (!reply) return out;
    if (reply->errors)
        for (const auto& e : *reply->errors) {
            // One error with this code is enough to mark the whole reply as throttled, whatever
            // the other errors say.
            const json::Value* code = e.extensions ? json::member(*e.extensions, "code") : nullptr;
            if (code && code->is_string() && code->get_ref<const std::string&>() == "THROTTLED") out.throttled = true;
        }
    const json::Value* cost = reply->extensions ? json::member(*reply->extensions, "cost") : nullptr;
    if (!cost) return out;
    // An infinite or negative cost is dropped, since it would upset the reservations and the costs
    // remembered for later requests.
    if (auto r = number_at(cost, "requestedQueryCost"); r && std::isfinite(*r) && *r >= 0) out.requested = r;
    const json::Value* status = json::member(*cost, "throttleStatus");
    out.figures = pacing::usable(number_at(status, "maximumAvailable"), number_at(status, "currentlyAvailable"),
                                 number_at(status, "restoreRate"));
    return out;
}

long long millis(pacing::Seconds s) { return static_cast<long long>(s.count() * 1000); }
// A cost as a log field: stores can report any number.
long long points(double x) { return static_cast<long long>(std::clamp(x, 0.0, 1e18)); }

}  // namespace

SizedRequest ShopifyClient::fixed(std::string_view query, json::Value variables, std::optional<double> cost) const {
    // The caller's cost comes first, then what the pacer has learned for this same query text,
    // then the general guess.
    const double expected = cost ? *cost : pacer_->cost_of(query).value_or(pacing::kUnknownCost);
    // The limit is ignored and each call gives a copy of the same request. exchange can therefore
    // get nothing smaller from it, and a query above the bucket's maximum ends in the clear
    // failure.
    return [request = Request{std::string(query), std::move(variables), expected}](double) { return request; };
}

std::expected<json::Value, core::error::ShopifyError> ShopifyClient::execute(std::string_view query, json::Value variables,
                                                                       std::optional<double> cost) {
    return execute_typed<json::Value>(query, std::move(variables), cost);
}

std::expected<json::Value, core::error::ShopifyError> ShopifyClient::execute_sized(const SizedRequest& build,
                                                                             Request* sent) {
    return execute_sized_typed<json::Value>(build, sent);
}

// Sleeps for the wait, unless the waits so far plus this one pass the bound. On false nothing has
// been counted or slept, and the caller still has its reservation to settle.
bool ShopifyClient::wait_within_bound(pacing::Seconds wait) {
    if (wait <= pacing::Seconds(0)) return true;
    if (stats_.waited + wait > pacing::kLongestCommandWait) {
        log::warn(kTarget, "the store's cost bucket did not clear within the bound",
                  {log::field("waited_ms", millis(stats_.waited)), log::field("wait_ms", millis(wait))});
        return false;
    }
    ++stats_.waits;
    stats_.waited += wait;
    pacer_->count_wait(wait);
    pacer_->clock().sleep(wait);
    return true;
}

std::expected<std::string, core::error::ShopifyError> ShopifyClient::exchange(const SizedRequest& build, Request* sent) {
    const auto busy = [] { return core::error::ShopifyError::Message{std::string(pacing::kBusyText)}; };
    // build receives the pacer's present limit so that it can choose how much to ask for in one
    // request.
    Request request = build(pacer_->request_limit());
    // What the request takes from the bucket: the caller's estimate until
    // the store says what it asks.
    double cost = request.cost;
    // After a THROTTLED answer: the least wait before asking again.
    pacing::Seconds backoff{0};
    for (int throttles = 0;;) {
        // Takes the longer of the bucket's wait and the backoff, capped at kLongestWait. reserve
        // has already booked the cost at this point, so each path below must settle it once.
        const pacing::Seconds wait = std::min(pacing::kLongestWait, std::max(pacer_->reserve(cost), backoff));
        if (wait > pacing::Seconds(0))
            log::debug(kTarget, "waiting for the store's cost bucket",
                       {log::field("wait_ms", millis(wait)), log::field("cost", points(cost))});
        if (!wait_within_bound(wait)) {
            // Nothing was sent, so the last argument is false, as it is for a throttled reply.
            pacer_->settle(cost, std::nullopt, false);
            return std::unexpected(busy());
        }
        ++stats_.requests;
        auto body = send(request.query, request.variables);
        if (!body) {
            // Without a reply there are no figures, and the store may still have run the request,
            // so the last argument is true.
            pacer_->settle(cost, std::nullopt, true);
            return std::unexpected(std::move(body.error()));
        }
        const CostReading reading = read_cost(*body);
        pacer_->settle(cost, reading.figures, !reading.throttled);
        // Throttled replies teach the cost too. It is stored under the query text, where fixed
        // looks it up for later requests.
        if (reading.requested) pacer_->remember_cost(request.query, *reading.requested);
        if (!reading.throttled) {
            // The caller learns which request was answered, which may be smaller than the first
            // one built. On a failure sent is left untouched.
            if (sent) *sent = std::move(request);
            return body;
        }
        ++stats_.throttled;
        // The cost only rises here: an estimate of 50 and a reported 120 make the next reservation
        // 120, and a reply without a figure leaves 50.
        cost = std::max(cost, reading.requested.value_or(0));
        // With a cost of 120 and a bucket maximum of 100 the bucket can never hold enough, so
        // waiting is pointless.
        if (reading.figures && cost > reading.figures->maximum) {
            // No wait pays this one: a smaller request, else a clear failure.
            Request smaller = build(pacer_->request_limit());
            // The two estimates are compared, and the new one must be strictly lower. Otherwise
            // the same oversized request would go round again.
            if (smaller.cost >= request.cost) {
                log::error(kTarget, "request larger than the store's cost bucket",
                           {log::field("cost", points(cost)), log::field("bucket", points(reading.figures->maximum))});
                return std::unexpected(
                    core::error::ShopifyError::Message{pacing::bucket_too_small_text(reading.figures->maximum, cost)});
            }
            request = std::move(smaller);
            cost = request.cost;
        }
        // The count covers the whole call, smaller requests included. If kThrottleRetries were 3,
        // the fourth throttled reply would end it.
        if (++throttles > pacing::kThrottleRetries) {
            log::error(kTarget, "throttled past the retries", {log::field("attempts", static_cast<long long>(throttles))});
            return std::unexpected(busy());
        }
        // The store's figures tell the wait (reserve gives it); without them,
        // a wait that doubles.
        backoff = reading.figures ? pacing::Seconds(0.25) : pacing::Seconds(0.5 * (1 << (throttles - 1)));
        // With figures the backoff is just a floor of 0.25 seconds under the wait from reserve.
        // Without them it is 0.5, 1 and 2 seconds after the first three throttled replies.
        log::info(kTarget, "throttled; waiting before asking again",
                  {log::field("attempt", static_cast<long long>(throttles))});
    }
}

// ---- redaction -----------------------------------------------------------

namespace {

bool is_url_key(std::string_view key) {
    // Guards the subtraction below, which would wrap round for a shorter key and make substr
    // throw.
    if (key.size() < 3) return false;
    std::string_view tail = key.substr(key.size() - 3);
    return tail == "url" || tail == "Url" || tail == "URL";
}

// Changes the value in place and descends through arrays and objects, so nested addresses are
// reached at any depth.
void redact(json::Value& v) {
    if (v.is_array()) {
        for (auto& e : v) redact(e);
        return;
    }
    if (!v.is_object()) return;
    for (auto& [key, member] : v.items()) {
        if (member.is_string() && is_url_key(key)) {
            member = http::redact_url(member.get_ref<const std::string&>());
        } else if (key == "parameters" && member.is_array()) {
            // Entries keep their names and lose only their values. An entry without a value isn't
            // given one.
            for (auto& p : member) {
                if (p.is_object() && p.contains("value")) p["value"] = "";
            }
        } else {
            redact(member);
        }
    }
}

}  // namespace

// The quick search runs on the raw text: a key ending in url, Url or URL leaves one of the two
// short patterns before its closing quote. A chance match elsewhere costs only a parse.
std::string redact_reply(std::string_view body) {
    // Only replies that can hold a signed address or upload policy are rewritten.
    if (body.find("rl\"") == std::string_view::npos && body.find("RL\"") == std::string_view::npos &&
        body.find("\"parameters\"") == std::string_view::npos)
        return std::string(body);
    auto v = json::parse(body);
    if (!v) {
        // Not JSON: cut any query string that follows an address.
        std::string out(body);
        for (std::size_t q = out.find("://"); q != std::string::npos; q = out.find("://", q + 3)) {
            const std::size_t end = out.find_first_of("\" \t\r\n<>'", q);
            const std::size_t mark = out.find('?', q);
            if (mark != std::string::npos && (end == std::string::npos || mark < end))
                out.erase(mark, (end == std::string::npos ? out.size() : end) - mark);
        }
        return out;
    }
    redact(*v);
    // The value is written out afresh, so spacing may differ from the body that came in.
    return json::write(*v);
}

}  // namespace quillnest::core::graphql
