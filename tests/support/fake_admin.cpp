/*
 * Runs the Node fake of the Admin API as a child process and talks to it over its control
 * endpoint. The constructor spawns the server and reads one JSON line from its standard output,
 * which carries the ports and the CA file that routing() and http_url() hand out. A failed start
 * leaves a reason instead of throwing, and pid_ alone decides whether the object counts as
 * running. reset() and still_clock() change the server and this process's pacing state together,
 * because the two must agree on how full a store's bucket is.
 */
#include "support/fake_admin.hpp"

#include "core/pacing.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillnest::test {

namespace {

std::string repo_root() {
#ifdef QUILLNEST_SOURCE_DIR
    return QUILLNEST_SOURCE_DIR;
#else
    return std::filesystem::current_path().string();
#endif
}

// Reads one line from the child's standard output.
std::string read_line(int fd) {
    // Reads byte by byte up to the newline. End of stream also ends the line, so a child that
    // exits early yields an empty or partial line.
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') break;
        line.push_back(c);
    }
    return line;
}

}  // namespace

FakeAdmin::FakeAdmin(std::vector<std::string> extra_args) {
    const std::string dir = repo_root() + "/tests/fake-admin";
    if (!std::filesystem::exists(dir + "/.cache/admin_2026-04.json.gz")) {
        why_ = "schema not fetched (run tests/fake-admin/setup.sh)";
        return;
    }
    int out[2];
    if (::pipe(out) != 0) {
        why_ = "pipe failed";
        return;
    }
    // Port 0 is passed for both listeners and the real numbers are read back from the child, so no
    // port is fixed here. Extra arguments follow the defaults.
    std::vector<std::string> args{"node", dir + "/server.mjs", "--port", "0", "--http-port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // The pointers lead into the strings of args, which must therefore stay unchanged until the
    // spawn. The null entry ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // In the child, standard output becomes the write end of the pipe, and the read end, which
    // belongs to the parent, is closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        why_ = "node could not be started";
        return;
    }
    // The parent has closed its own write end by now. Otherwise this read would never see the end
    // of the stream if the child died without printing a line.
    const std::string line = read_line(out[0]);
    ::close(out[0]);
    auto info = json::parse(line);
    if (!info || !info->is_object() || !info->contains("https")) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        why_ = "fake Admin API did not start: " + line;
        return;
    }
    // Set only once the child has reported its port. On each earlier return pid_ stays -1, so ok()
    // is false and the destructor has no process to stop.
    pid_ = pid;
    https_port_ = (*info)["https"].get<int>();
    http_port_ = (*info)["http"].is_number() ? (*info)["http"].get<int>() : 0;
    ca_file_ = (*info)["ca"].is_string() ? (*info)["ca"].get<std::string>() : "";
}

FakeAdmin::~FakeAdmin() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

FakeAdmin& FakeAdmin::shared() {
    static FakeAdmin instance;
    return instance;
}

http::Routing FakeAdmin::routing() const {
    http::Routing r;
    const std::string to = ":443:127.0.0.1:" + std::to_string(https_port_);
    for (const char* host : {kTestStore, kOtherStore, kCustomDomain, "bridge.test"})
        r.connect_to.push_back(std::string(host) + to);
    r.ca_file = ca_file_;
    return r;
}

std::string FakeAdmin::http_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

// Failures come back as an object with an "error" key, and a reply that is not JSON as a JSON
// string. The HTTP status is not looked at.
json::Value FakeAdmin::control(const std::string& method, const std::string& path, const json::Value& body) const {
    http::Client client(http::ClientOptions::files());
    const std::string url = http_url("/_control/" + path);
    std::expected<http::Response, http::Error> reply;
    if (method == "GET") {
        reply = client.get(url);
    } else if (method == "POST") {
        reply = client.post_json(url, {}, body.is_null() ? std::string("{}") : json::write(body));
    } else {
        return json::Value{{"error", "only GET and POST reach the control endpoint from C++"}};
    }
    if (!reply) return json::Value{{"error", reply.error().message}};
    auto v = json::parse(reply->body);
    return v ? *v : json::Value(reply->body);
}

void FakeAdmin::reset() const {
    control("POST", "reset");
    // The server's buckets are new, so what pacers remember of the old ones has to go as well.
    core::pacing::forget_all();
}

core::pacing::Clock FakeAdmin::still_clock(const std::string& domain) const {
    control("POST", "settings", {{"domain", domain}, {"rateLimit", {{"manualClock", true}}}});
    struct Time {
        std::mutex mutex;
        std::chrono::steady_clock::time_point now{};
    };
    // Both functions of the clock share this time, so it outlives the call and copies of the clock
    // stay in step. The sleep function also uses this object, which must outlive the clock.
    auto time = std::make_shared<Time>();
    core::pacing::Clock clock{[time] {
                                  std::lock_guard lock(time->mutex);
                                  return time->now;
                              },
                              [this, time, domain](core::pacing::Seconds s) {
                                  // Held across the request, so concurrent sleepers move the local
                                  // time and the server's bucket in the same order. A sleep of 2.5
                                  // s adds 2.5 s here, posts 2.5 seconds and returns without
                                  // waiting.
                                  std::lock_guard lock(time->mutex);
                                  time->now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(s);
                                  control("POST", "rate-limit/advance", {{"domain", domain}, {"seconds", s.count()}});
                              }};
    core::pacing::forget_all(clock);
    return clock;
}

}  // namespace quillnest::test
