// A loopback store for the translations commands: replies chosen by the
// GraphQL document's root field, result files by path, every request kept.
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

// Serves GraphQL replies and result files from tables that a test fills through on(), data() and
// file(). A client reaches it through routing(), and reply() picks the answer by request target.
// Afterwards bodies() and file_requests() split the server's recorded requests by that same
// target. One mutex guards both tables.
class TranslationsStore {
public:
    using Script = std::function<Reply(const json::Value& body)>;
    static constexpr const char* kHost = "test-store.myshopify.com";
    static constexpr const char* kGraphql = "/admin/api/2026-04/graphql.json";

    TranslationsStore() : server_([this](const Request& r) { return reply(r); }, ServerOptions::for_hosts({kHost})) {}

    // The reply to documents whose text holds `root` ("translatableResources(", ...); a later
    // script for the same root replaces the earlier.
    void on(std::string root, Script script) {
        std::lock_guard lock(mutex_);
        for (auto& [r, s] : graphql_)
            if (r == root) {
                // Replacing in place keeps the root's position in the search order that reply()
                // follows.
                s = std::move(script);
                return;
            }
        graphql_.emplace_back(std::move(root), std::move(script));
    }
    void data(std::string root, std::string data_json) {
        // The text is spliced in unescaped, so it must be a complete JSON value: {"a":1} becomes
        // {"data":{"a":1}}.
        on(std::move(root), [d = std::move(data_json)](const json::Value&) { return json(R"({"data":)" + d + "}"); });
    }
    void file(std::string path, std::function<Reply()> make) {
        std::lock_guard lock(mutex_);
        files_[std::move(path)] = std::move(make);
    }

    http::Routing routing() const { return {{server_.connect_to(kHost)}, server_.ca_file()}; }
    std::string url(std::string_view path) const { return server_.url(path); }

    // GraphQL request bodies, in order.
    std::vector<json::Value> bodies() const {
        std::vector<json::Value> out;
        for (const auto& r : server_.requests())
            if (r.target == kGraphql) out.push_back(*json::parse(r.body));
        return out;
    }
    std::size_t file_requests() const {
        std::size_t n = 0;
        // The comparison adds 1 for each request whose target is not the GraphQL one, including
        // those answered 404.
        for (const auto& r : server_.requests()) n += r.target != kGraphql;
        return n;
    }

    static Reply json(std::string body, int status = 200) {
        return Reply(status, std::move(body)).header("Content-Type", "application/json");
    }

private:
    Reply reply(const Request& r) {
        // Held while the script or file maker runs, so neither may call on(), data() or file() on
        // this store: the mutex is not recursive.
        std::lock_guard lock(mutex_);
        if (r.target == kGraphql) {
            const json::Value body = *json::parse(r.body);
            const std::string q = body.value("query", "");
            // The first registered root found in the query wins. A root of "translatableResource"
            // would also match "translatableResources(", which the trailing parenthesis prevents.
            for (auto& [root, script] : graphql_)
                if (q.find(root) != std::string::npos) return script(body);
            return json(R"({"errors":[{"message":"unscripted operation"}]})");
        }
        // Drops the query string: "/r.jsonl?x=1" looks up "/r.jsonl". Without a '?', find gives
        // npos and the whole target is kept.
        auto it = files_.find(r.target.substr(0, r.target.find('?')));
        if (it != files_.end()) return it->second();
        return Reply(404, "no such path");
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, Script>> graphql_;
    std::map<std::string, std::function<Reply()>> files_;
    // Declared last, so it is built after the mutex and tables its callback uses, and destroyed
    // before them.
    TestServer server_;
};

}  // namespace quillnest::test
