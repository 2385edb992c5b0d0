// The fake Admin API as the whole-process benchmarks run it: a server of its
// own on loopback (a generated catalogue, the platform's cost model), its
// bucket turned on, its control endpoint asked with curl.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "loopback.hpp"

namespace bench {

inline constexpr const char* kStore = "test-store.myshopify.com";

struct FakeAdmin {
    pid_t pid = -1;
    int https = 0, http = 0;
    std::string ca;
};

// The repository above this program, where the server lives.
inline std::string source_dir() {
    namespace fs = std::filesystem;
    fs::path p = fs::read_symlink("/proc/self/exe").parent_path();
    for (; !p.empty() && p != p.root_path(); p = p.parent_path())
        if (fs::exists(p / "tests/fake-admin/server.mjs")) return p.string();
    return ".";
}

// Starts the server with these options after its own (--generate N ...).
inline std::optional<FakeAdmin> start_fake_admin(const std::vector<std::string>& options) {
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
    FakeAdmin s;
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

inline void stop(FakeAdmin& s) {
    ::kill(s.pid, SIGTERM);
    ::waitpid(s.pid, nullptr, 0);
}

// The platform's bucket: 2,000 points refilled at 100 a second.
inline bool rate_limit_on(const FakeAdmin& s) {
    const std::string body = std::string("{\"domain\":\"") + kStore + "\",\"rateLimit\":{\"enabled\":true," +
                             "\"maximumAvailable\":2000,\"restoreRate\":100,\"available\":2000}}";
    return run({"curl", "-sf", "-o", "/dev/null", "-X", "POST", "-H", "Content-Type: application/json", "--data", body,
                "http://127.0.0.1:" + std::to_string(s.http) + "/_control/settings"})
               .status == 0;
}

}  // namespace bench
