// The fake Admin API (tests/fake-admin) as a child process for the benchmarks
// that talk to a store: started with a generated catalogue and the
// platform's default cost bucket, reached through the product's own HTTP
// client, its control endpoint over plain HTTP.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "json/json.hpp"

extern char** environ;

namespace bench {

inline constexpr const char* kFakeStore = "test-store.myshopify.com";
inline constexpr const char* kFakeToken = "shpat_test_token";
// The generator numbers its products from here.
inline constexpr long kGeneratedBase = 1000000;

struct FakeStore {
    pid_t pid = -1;
    int https = 0, http = 0;
    std::string ca;

    quillnest::http::Routing routing() const {
        quillnest::http::Routing r;
        r.connect_to.push_back(std::string(kFakeStore) + ":443:127.0.0.1:" + std::to_string(https));
        r.ca_file = ca;
        return r;
    }
    // A control call (GET, or POST with a body); null when it fails.
    quillnest::json::Value control(const std::string& path, const quillnest::json::Value& body = nullptr) const {
        quillnest::http::Client client(quillnest::http::ClientOptions::files());
        const std::string url = "http://127.0.0.1:" + std::to_string(http) + "/_control/" + path;
        auto reply = body.is_null() ? client.get(url) : client.post_json(url, {}, quillnest::json::write(body));
        if (!reply || reply->status != 200) return nullptr;
        return quillnest::json::parse(reply->body).value_or(quillnest::json::Value());
    }
    // The store's bucket with what it answered, refused and charged so far.
    quillnest::json::Value bucket() const {
        auto dump = control(std::string("store?domain=") + kFakeStore + "&limit=1");
        return dump.is_object() && dump.contains("rateLimit") ? dump["rateLimit"] : quillnest::json::Value();
    }
};

inline std::string source_dir() {
    namespace fs = std::filesystem;
    fs::path p = fs::read_symlink("/proc/self/exe").parent_path();
    for (; !p.empty() && p != p.root_path(); p = p.parent_path())
        if (fs::exists(p / "tests/fake-admin/server.mjs")) return p.string();
    return ".";
}

// The server with these options after its own (--generate N ...).
inline std::optional<FakeStore> start_fake_store(const std::vector<std::string>& options) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    std::vector<std::string> args{"node", source_dir() + "/tests/fake-admin/server.mjs", "--port", "0", "--http-port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    FakeStore s;
    const int rc = posix_spawnp(&s.pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) return std::nullopt;
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    auto info = quillnest::json::parse(line);
    if (!info || !info->contains("https")) return std::nullopt;
    s.https = (*info)["https"].get<int>();
    s.http = (*info)["http"].get<int>();
    s.ca = (*info)["ca"].get<std::string>();
    return s;
}

// `products` generated products of `variants` variants beside the default stores.
inline std::optional<FakeStore> start_fake_store(long products, int variants) {
    return start_fake_store({"--generate", std::to_string(products), "--variants", std::to_string(variants)});
}

inline void stop(FakeStore& s) {
    ::kill(s.pid, SIGTERM);
    ::waitpid(s.pid, nullptr, 0);
}

}  // namespace bench
