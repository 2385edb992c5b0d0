// What the whole-process benchmarks share: a loopback HTTP server for one
// file (sendfile, one thread per connection) and child processes whose
// time and peak resident memory are their own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Serves one file over loopback HTTP and measures child processes. A FileServer is listening once
// its constructor returns, so url() can be handed out at once; its accept thread gives each
// connection a reply thread. Apart from that, run() spawns a program and collects its wall time,
// peak memory and status, and run_self() builds on it by starting the current executable again and
// reading its output back from a temporary file. read_size_options() parses the command line, then
// uses run() through have() to check for the tools.
extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;
inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class FileServer {
public:
    explicit FileServer(std::filesystem::path file) : file_(std::move(file)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays zero here, so the kernel picks a free one; getsockname then reads it back
        // for url().
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) std::abort();
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FileServer() {
        // Set before the shutdown, which wakes the blocked accept4 with an error; the serving loop
        // then sees the flag and ends, so the join can return.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/result.jsonl?X-Goog-Signature=bench";
    }

private:
    void serve() {
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::thread([this, c] { reply(c); }).detach();
        }
    }
    void reply(int c) {
        std::string head;
        char buf[4096];
        // Searching all that has arrived finds a blank line split between two reads. The request
        // itself is not examined: any path gets the same file.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        const int f = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st{};
        ::fstat(f, &st);
        const std::string h = "HTTP/1.1 200 OK\r\nContent-Type: application/jsonl\r\nContent-Length: " +
                              std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
        if (::write(c, h.data(), h.size()) < 0) std::perror("write");
        off_t off = 0;
        // sendfile may send less than asked and moves off forward itself, so the loop carries on
        // from there.
        while (off < st.st_size)
            if (::sendfile(c, f, &off, static_cast<std::size_t>(st.st_size - off)) <= 0) break;
        ::close(f);
        ::shutdown(c, SHUT_WR);
        // Reads until the client closes: closing a socket with unread input can reset the
        // connection and lose the end of the response.
        while (::read(c, buf, sizeof buf) > 0) {
        }
        ::close(c);
    }

    std::filesystem::path file_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct ChildRun {
    double seconds = 0;
    long max_rss_kb = 0;
    // The raw wait status, not the exit code: an exit with 1 reads as 256. It is -1 when the spawn
    // failed.
    int status = 0;
};

// Runs the program (found on PATH), stdout to the file when given.
inline ChildRun run(std::vector<std::string> args, const char* stdout_path = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_path) posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY | O_TRUNC | O_CREAT, 0644);
    pid_t pid = 0;
    const auto t = Clock::now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return {0, 0, -1};
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would give the largest peak
    // among all children waited for so far.
    wait4(pid, &status, 0, &usage);
    return {seconds_since(t), usage.ru_maxrss, status};
}

inline bool have(const char* tool) { return run({"sh", "-c", std::string("command -v ") + tool + " >/dev/null"}).status == 0; }

// This program again with the arguments, its output kept: for a measurement
// whose time and peak memory are a child's own.
struct Measured {
    ChildRun run;
    double peak_mb = 0;
    std::string output;
};
inline Measured run_self(std::vector<std::string> args) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The process id keeps benchmarks running side by side apart; successive runs in one process
    // reuse the name, as the file is removed after reading.
    const std::string out = "/tmp/bench_child." + std::to_string(::getpid()) + ".out";
    args.insert(args.begin(), self);
    Measured m;
    m.run = run(std::move(args), out.c_str());
    m.peak_mb = static_cast<double>(m.run.max_rss_kb) / 1024.0;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) m.output.append(buf, n);
        std::fclose(f);
    }
    std::filesystem::remove(out);
    return m;
}

// The options of a benchmark over sizes: `sizes_flag` with a list of sizes,
// and --requests-up-to N; false (said) on anything else.
inline std::vector<long> parse_sizes(const std::string& text);
inline bool read_size_options(int argc, char** argv, const std::string& sizes_flag, std::vector<long>& sizes,
                              long& requests_up_to) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag in last place has no value to take, so it falls through to the error branch as
        // unknown.
        if (a == sizes_flag && i + 1 < argc) sizes = parse_sizes(argv[++i]);
        else if (a == "--requests-up-to" && i + 1 < argc) requests_up_to = std::stol(argv[++i]);
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return false;
        }
    }
    if (!have("node") || !have("curl")) {
        std::fprintf(stderr, "needs node and curl\n");
        return false;
    }
    return true;
}

// "100,10000": a list of sizes.
inline std::vector<long> parse_sizes(const std::string& text) {
    std::vector<long> out;
    // For "100,10000" the first comma is at 3, giving 100 and a new start of 4; the second search
    // finds none, so end becomes 9 and 10000 is taken. A trailing comma adds nothing, but an empty
    // item between commas makes stol throw.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(std::stol(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

}  // namespace bench
