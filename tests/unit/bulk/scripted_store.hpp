// A loopback store for the bulk commands: GraphQL replies scripted per
// operation name, anything else (upload targets, result files) by path.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "json/json.hpp"
#include "support/https_server.hpp"

namespace quillnest::test {

inline constexpr const char* kStoreHost = "test-store.myshopify.com";
inline constexpr const char* kToken = "shpat_bulk_secret_token";

// "BulkRun" for "mutation BulkRun(...", "query" for an anonymous query.
inline std::string operation_name(const Request& r) {
    auto body = json::parse(r.body);
    if (!body || !body->is_object() || !body->contains("query")) return {};
    const std::string q = (*body)["query"].get<std::string>();
    std::size_t start = q.find(' ');
    if (start == std::string::npos) return q;
    ++start;
    const std::size_t end = q.find_first_of("( {", start);
    if (q.compare(0, 6, "query ") == 0 && q[start] == '{') return "query";
    return q.substr(start, end - start);
}

inline Reply json_reply(std::string body, int status = 200) {
    return Reply(status, std::move(body)).header("Content-Type", "application/json");
}

class ScriptedStore {
public:
    using Script = std::function<Reply(const Request&)>;

    ScriptedStore()
        : server_([this](const Request& r) { return reply(r); }, ServerOptions::for_hosts({kStoreHost})) {}

    // Replies for one GraphQL operation, by its name.
    void on(std::string operation, Script script) {
        std::lock_guard lock(mutex_);
        graphql_[std::move(operation)] = std::move(script);
    }
    void on(std::string operation, std::string data_reply) {
        on(std::move(operation), [body = std::move(data_reply)](const Request&) { return json_reply(body); });
    }
    // Replies for any other path (the query string is ignored).
    void on_path(std::string path, Script script) {
        std::lock_guard lock(mutex_);
        paths_[std::move(path)] = std::move(script);
    }

    http::Routing routing() const { return {{server_.connect_to(kStoreHost)}, server_.ca_file()}; }
    std::string url(std::string_view path) const { return server_.url(path); }
    std::vector<Request> requests() const { return server_.requests(); }

    // The GraphQL requests' bodies, parsed.
    std::vector<json::Value> graphql_bodies() const {
        std::vector<json::Value> out;
        for (const auto& r : requests())
            if (r.target == kGraphqlPath) out.push_back(*json::parse(r.body));
        return out;
    }

    static constexpr const char* kGraphqlPath = "/admin/api/2026-04/graphql.json";

private:
    Reply reply(const Request& r) {
        std::lock_guard lock(mutex_);
        if (r.target == kGraphqlPath) {
            auto it = graphql_.find(operation_name(r));
            if (it != graphql_.end()) return it->second(r);
            return json_reply(R"({"errors":[{"message":"unscripted operation"}]})");
        }
        const std::string path = r.target.substr(0, r.target.find('?'));
        auto it = paths_.find(path);
        if (it != paths_.end()) return it->second(r);
        return Reply(404, "no such path");
    }

    std::mutex mutex_;
    std::map<std::string, Script> graphql_;
    std::map<std::string, Script> paths_;
    TestServer server_;
};

}  // namespace quillnest::test
