// A loopback store for the download: GraphQL replies per operation name,
// result files by path, every request recorded.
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
inline constexpr const char* kGraphqlPath = "/admin/api/2026-04/graphql.json";

inline Reply json_reply(std::string body, int status = 200) {
    return Reply(status, std::move(body)).header("Content-Type", "application/json");
}

class DownloadStore {
public:
    using Script = std::function<Reply(const Request&)>;

    DownloadStore() : server_([this](const Request& r) { return reply(r); }, ServerOptions::for_hosts({kStoreHost})) {}

    // Replies for "query <Name>(" documents, by name.
    void on(std::string operation, Script script) {
        std::lock_guard lock(mutex_);
        graphql_[std::move(operation)] = std::move(script);
    }
    void on_path(std::string path, Script script) {
        std::lock_guard lock(mutex_);
        paths_[std::move(path)] = std::move(script);
    }
    void file(std::string path, std::string body) {
        on_path(std::move(path), [body = std::move(body)](const Request&) { return Reply(200, body); });
    }

    http::Routing routing() const { return {{server_.connect_to(kStoreHost)}, server_.ca_file()}; }
    std::string url(std::string_view path) const { return server_.url(path); }
    std::vector<Request> requests() const { return server_.requests(); }

    // Names of the GraphQL operations sent, in order.
    std::vector<std::string> operations() const {
        std::vector<std::string> out;
        for (const auto& r : requests())
            if (r.target == kGraphqlPath) out.push_back(name_of(r));
        return out;
    }
    std::vector<json::Value> graphql_bodies(std::string_view name) const {
        std::vector<json::Value> out;
        for (const auto& r : requests())
            if (r.target == kGraphqlPath && name_of(r) == name) out.push_back(*json::parse(r.body));
        return out;
    }
    std::size_t file_requests(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : requests())
            if (r.target.substr(0, r.target.find('?')) == path) ++n;
        return n;
    }

private:
    static std::string name_of(const Request& r) {
        auto body = json::parse(r.body);
        if (!body || !body->contains("query")) return {};
        const std::string q = (*body)["query"].get<std::string>();
        if (!q.starts_with("query ")) return {};
        return q.substr(6, q.find_first_of("( {", 6) - 6);
    }

    Reply reply(const Request& r) {
        std::lock_guard lock(mutex_);
        if (r.target == kGraphqlPath) {
            auto it = graphql_.find(name_of(r));
            if (it != graphql_.end()) return it->second(r);
            return json_reply(R"({"errors":[{"message":"unscripted operation"}]})");
        }
        auto it = paths_.find(r.target.substr(0, r.target.find('?')));
        if (it != paths_.end()) return it->second(r);
        return Reply(404, "no such path");
    }

    std::mutex mutex_;
    std::map<std::string, Script> graphql_;
    std::map<std::string, Script> paths_;
    TestServer server_;
};

}  // namespace quillnest::test
