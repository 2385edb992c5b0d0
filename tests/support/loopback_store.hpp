// A loopback store: GraphQL replies scripted per operation name, any other
// path (upload targets, result files) by path, every request recorded.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "json/json.hpp"
#include "support/https_server.hpp"

namespace quillnest::test {

inline constexpr const char* kStoreHost = "test-store.myshopify.com";
inline constexpr const char* kGraphqlPath = "/admin/api/2026-04/graphql.json";

// "BulkRun" for "mutation BulkRun(...", "query" for an anonymous query.
inline std::string operation_name(const Request& r) {
    // An unparsable body, a non-object or one without "query" gives an empty name instead of a
    // failure, so the request ends up as an unscripted operation.
    auto body = json::parse(r.body);
    if (!body || !body->is_object() || !body->contains("query")) return {};
    const std::string q = (*body)["query"].get<std::string>();
    std::size_t start = q.find(' ');
    if (start == std::string::npos) return q;
    ++start;
    // In "mutation BulkRun($q" the space is at 8, so the name runs from 9 up to the parenthesis.
    // With no stop character left, end is npos and substr simply takes the rest.
    const std::size_t end = q.find_first_of("( {", start);
    if (q.compare(0, 6, "query ") == 0 && q[start] == '{') return "query";
    return q.substr(start, end - start);
}

inline Reply json_reply(std::string body, int status = 200) {
    return Reply(status, std::move(body)).header("Content-Type", "application/json");
}

class LoopbackStore {
public:
    using Script = std::function<Reply(const Request&)>;
    static constexpr const char* kGraphqlPath = test::kGraphqlPath;

    // The certificate has to cover kStoreHost, since clients sent here by routing() still ask for
    // that name.
    LoopbackStore() : server_([this](const Request& r) { return reply(r); }, ServerOptions::for_hosts({kStoreHost})) {}

    // Replies for one GraphQL operation, by its name.
    void on(std::string operation, Script script) {
        std::lock_guard lock(mutex_);
        // Assignment replaces an earlier script, so a test can change a reply midway.
        graphql_[std::move(operation)] = std::move(script);
    }
    void on(std::string operation, std::string data_reply) {
        // The text is sent as the whole body, so the caller supplies the GraphQL envelope, "data"
        // member included.
        on(std::move(operation), [body = std::move(data_reply)](const Request&) { return json_reply(body); });
    }
    // Replies for any other path (the query string is ignored).
    void on_path(std::string path, Script script) {
        std::lock_guard lock(mutex_);
        // Keys must carry no query string: reply() cuts the target at '?' before looking it up, so
        // a key with one would never match.
        paths_[std::move(path)] = std::move(script);
    }
    // A file served as it is.
    void file(std::string path, std::string body) {
        on_path(std::move(path), [body = std::move(body)](const Request&) { return Reply(200, body); });
    }

    // Pairs the connect-to entry for the store's host with the test CA, so product code can keep
    // its real https URLs on port 443.
    http::Routing routing() const { return {{server_.connect_to(kStoreHost)}, server_.ca_file()}; }
    std::string url(std::string_view path) const { return server_.url(path); }
    std::vector<Request> requests() const { return server_.requests(); }

    // Names of the GraphQL operations sent, in order.
    std::vector<std::string> operations() const {
        std::vector<std::string> out;
        for (const auto& r : requests())
            if (r.target == kGraphqlPath) out.push_back(operation_name(r));
        return out;
    }
    // The GraphQL requests' bodies, parsed: all of them, or those of one operation.
    std::vector<json::Value> graphql_bodies() const {
        std::vector<json::Value> out;
        for (const auto& r : requests())
            if (r.target == kGraphqlPath) out.push_back(*json::parse(r.body));
        return out;
    }
    std::vector<json::Value> graphql_bodies(std::string_view name) const {
        std::vector<json::Value> out;
        // The name is compared first, so with a non-empty name a body that does not parse is
        // skipped before the dereference.
        for (const auto& r : requests())
            if (r.target == kGraphqlPath && operation_name(r) == name) out.push_back(*json::parse(r.body));
        return out;
    }
    std::size_t file_requests(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : requests())
            if (r.target.substr(0, r.target.find('?')) == path) ++n;
        return n;
    }

private:
    Reply reply(const Request& r) {
        // Held while the script runs, so scripts run one at a time and must not call on(),
        // on_path() or file(), which take the same mutex.
        std::lock_guard lock(mutex_);
        if (r.target == kGraphqlPath) {
            auto it = graphql_.find(operation_name(r));
            if (it != graphql_.end()) return it->second(r);
            // Sent with status 200, so a forgotten script shows up as a GraphQL error and not as
            // an HTTP failure.
            return json_reply(R"({"errors":[{"message":"unscripted operation"}]})");
        }
        auto it = paths_.find(r.target.substr(0, r.target.find('?')));
        if (it != paths_.end()) return it->second(r);
        return Reply(404, "no such path");
    }

    std::mutex mutex_;
    std::map<std::string, Script> graphql_;
    std::map<std::string, Script> paths_;
    // Declared last so that the mutex and the maps exist before the server can call reply(), and
    // are destroyed after it.
    TestServer server_;
};

}  // namespace quillnest::test
