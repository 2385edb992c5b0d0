// The store's Admin GraphQL client and the shared records of a reply.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/pacing.hpp"
#include "http/client.hpp"
#include "json/record.hpp"

namespace quillnest::core::graphql {

inline constexpr std::string_view ADMIN_API_VERSION = "2026-04";

struct GraphQLError {
    std::string message;
};

struct UserError {
    std::optional<std::vector<std::string>> field;
    std::string message;
};

struct Count {
    std::uint64_t count = 0;
};

// The reply envelope; absent and null mean the same for both fields.
template <class T>
struct GraphQLResponse {
    std::optional<T> data;
    std::optional<std::vector<GraphQLError>> errors;
};

struct MarketRow {
    std::string id;
    std::string name;
};

struct MetaobjectDefinitionRow {
    std::string id;
    std::string type;
    std::string name;
    std::int64_t metaobjectsCount = 0;
};

// The string messages of one userErrors list, in order.
std::vector<std::string_view> collect_user_error_messages(const json::Value& user_errors);

// Appends the messages of every userErrors list anywhere in the value:
// an object's own list first, then its members in key order.
void find_user_error_messages(const json::Value& value, std::vector<std::string>& out);

// The member `key` of a reply's object, which the request asked for. A
// reply without it (or with null there) gave no answer, and reading on would
// take that for "nothing found": it fails as a reply that does not decode,
// "missing field `key`", like the typed records do.
std::expected<const json::Value*, core::error::ShopifyError> asked_field(const json::Value& object, const char* key);

std::optional<MarketRow> market_row_from_edge(const json::Value& edge);
std::optional<MetaobjectDefinitionRow> metaobject_definition_row_from_value(const json::Value& node);

// One request as its caller sized it: the query, its variables and the
// requested cost it expects (as the platform counts it).
struct Request {
    std::string query;
    json::Value variables;
    double cost = 0;
};
// Makes the largest request whose requested cost is at most `limit` points,
// or the smallest one there is; asked again with a smaller limit when the
// store's bucket proves smaller than the request.
using SizedRequest = std::function<Request(double limit)>;

// How one client's requests went.
struct PacingStats {
    std::size_t requests = 0;  // sent, the repeats of throttled ones included
    std::size_t throttled = 0;
    std::size_t waits = 0;
    pacing::Seconds waited{0};
};

// The pacer a client of this store uses: `given`, or else the process's
// pacer of that store; none when the domain names no store.
std::shared_ptr<pacing::Pacer> store_pacer(std::string_view domain, const http::Routing& routing,
                                           std::shared_ptr<pacing::Pacer> given = nullptr);

// One store's client, built per command call. Every request goes through
// the store's pacer (pacing.hpp): it waits while the bucket cannot pay its
// cost, and a THROTTLED answer is waited out and asked again, within the
// bound stated there; the waits of all this client's requests count
// towards one command's bound.
class ShopifyClient {
public:
    // Normalises the domain; "Store domain cannot be empty." when nothing is
    // left. Without a pacer, the process's pacer of that store.
    static std::expected<ShopifyClient, core::error::ShopifyError> create(std::string_view domain, std::string token,
                                                                    const http::Routing& routing = {},
                                                                    std::shared_ptr<pacing::Pacer> pacer = nullptr);
    // A platform domain exactly as the custom-domain resolver found it: not
    // normalised a second time.
    static ShopifyClient for_resolved_domain(std::string domain, std::string token, const http::Routing& routing = {});

    const std::string& domain() const { return domain_; }
    const std::string& token() const { return token_; }
    const http::Routing& routing() const { return routing_; }
    pacing::Pacer& pacer() { return *pacer_; }
    const pacing::Pacer& pacer() const { return *pacer_; }
    const PacingStats& pacing_stats() const { return stats_; }
    // The largest requested cost a request should have now.
    double request_limit() const { return pacer_->request_limit(); }

    // One request; the payload of `data`, or the failure, already logged.
    // `cost`: the requested cost expected; without it, what the store last
    // reported for this query.
    std::expected<json::Value, core::error::ShopifyError> execute(std::string_view query, json::Value variables,
                                                                  std::optional<double> cost = std::nullopt);
    // A request sized to what the bucket holds; `sent` (when given) is the
    // request that was answered.
    std::expected<json::Value, core::error::ShopifyError> execute_sized(const SizedRequest& build,
                                                                        Request* sent = nullptr);

    template <class T>
    std::expected<T, core::error::ShopifyError> execute_typed(std::string_view query, json::Value variables,
                                                              std::optional<double> cost = std::nullopt) {
        return execute_sized_typed<T>(fixed(query, std::move(variables), cost));
    }

    template <class T>
    std::expected<T, core::error::ShopifyError> execute_sized_typed(const SizedRequest& build, Request* sent = nullptr) {
        auto body = exchange(build, sent);
        if (!body) return std::unexpected(std::move(body.error()));
        auto reply = json::decode<GraphQLResponse<T>>(*body);
        if (!reply) return std::unexpected(parse_failure(reply.error(), std::move(*body)));
        if (auto e = check_errors(reply->errors)) return std::unexpected(std::move(*e));
        if (!reply->data) return std::unexpected(no_data());
        return std::move(*reply->data);
    }

private:
    ShopifyClient(std::string domain, std::string token, const http::Routing& routing,
                  std::shared_ptr<pacing::Pacer> pacer);

    SizedRequest fixed(std::string_view query, json::Value variables, std::optional<double> cost) const;
    // Paced steps up to the body text of a 2xx reply that is not THROTTLED.
    std::expected<std::string, core::error::ShopifyError> exchange(const SizedRequest& build, Request* sent);
    // One request, up to the body text of a 2xx reply.
    std::expected<std::string, core::error::ShopifyError> send(std::string_view query, const json::Value& variables);
    // Waits unless the wait would take this command past its bound.
    bool wait_within_bound(pacing::Seconds wait);
    static core::error::ShopifyError parse_failure(const json::Error& e, std::string body);
    static std::optional<core::error::ShopifyError> check_errors(const std::optional<std::vector<GraphQLError>>& errors);
    static core::error::ShopifyError no_data();

    std::string domain_;
    std::string token_;
    http::Routing routing_;
    http::Client http_;
    std::shared_ptr<pacing::Pacer> pacer_;
    PacingStats stats_;
};

// The raw reply as the DEBUG event records it: URL query strings and
// staged-upload parameter values blanked.
std::string redact_reply(std::string_view body);

}  // namespace quillnest::core::graphql

namespace quillnest::json {
template <>
struct Record<core::graphql::GraphQLError> {
    static constexpr std::string_view name = "GraphQLError";
    static constexpr auto fields = std::tuple{field("message", &core::graphql::GraphQLError::message)};
};
template <>
struct Record<core::graphql::UserError> {
    static constexpr std::string_view name = "UserError";
    static constexpr auto fields =
        std::tuple{field("field", &core::graphql::UserError::field), field("message", &core::graphql::UserError::message)};
};
template <>
struct Record<core::graphql::Count> {
    static constexpr std::string_view name = "Count";
    static constexpr auto fields = std::tuple{field("count", &core::graphql::Count::count)};
};
template <>
struct Record<core::graphql::MarketRow> {
    static constexpr std::string_view name = "MarketRow";
    static constexpr auto fields =
        std::tuple{field("id", &core::graphql::MarketRow::id), field("name", &core::graphql::MarketRow::name)};
};
template <>
struct Record<core::graphql::MetaobjectDefinitionRow> {
    static constexpr std::string_view name = "MetaobjectDefinitionRow";
    static constexpr auto fields = std::tuple{field("id", &core::graphql::MetaobjectDefinitionRow::id),
                                              field("type", &core::graphql::MetaobjectDefinitionRow::type),
                                              field("name", &core::graphql::MetaobjectDefinitionRow::name),
                                              field("metaobjectsCount", &core::graphql::MetaobjectDefinitionRow::metaobjectsCount)};
};
template <class T>
struct Record<core::graphql::GraphQLResponse<T>> {
    static constexpr std::string_view name = "GraphQLResponse";
    static constexpr auto fields = std::tuple{field("data", &core::graphql::GraphQLResponse<T>::data),
                                              field("errors", &core::graphql::GraphQLResponse<T>::errors)};
};
}  // namespace quillnest::json
