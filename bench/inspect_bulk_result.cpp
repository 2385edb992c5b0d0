// inspect_bulk_result over a large import result served on loopback.
//
// Each size runs three readers of the same bytes: the inspection itself (in
// a fresh child process, so its peak resident memory is its own), curl
// writing to /dev/null over the same URL (the transfer floor), and
// `jq -c .` over the same file (a parse-and-write reference). Reported:
// MB/s of each, inspect/jq, and the inspection's peak RSS, which must stay
// flat as the file grows.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bulk/inspect.hpp"
#include "json/record.hpp"
#include "log/log.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

fs::path work_dir() {
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/quillnest-bench-XXXXXX";
        const char* made = mkdtemp(tmpl);
        return fs::path(made ? made : "/tmp");
    }();
    return dir;
}

// Lines as a product import leaves them: mostly successes, one in fifty refused.
fs::path result_file(std::size_t lines) {
    const fs::path path = work_dir() / (std::to_string(lines) + ".jsonl");
    if (fs::exists(path)) return path;
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string n = std::to_string(1000000 + i);
        if (i % 50 == 49) {
            line = "{\"data\":{\"productSet\":{\"product\":null,\"userErrors\":[{\"field\":[\"input\",\"handle\"],"
                   "\"message\":\"Handle 'product-" + n + "' has already been taken\",\"code\":\"TAKEN\"}]}},"
                   "\"__lineNumber\":" + std::to_string(i) + "}\n";
        } else {
            line = "{\"data\":{\"productSet\":{\"product\":{\"id\":\"gid://shopify/Product/" + n +
                   "\",\"handle\":\"product-" + n + "\",\"title\":\"Product n\\u00b0 " + n +
                   "\"},\"userErrors\":[]}},\"__lineNumber\":" + std::to_string(i) + "}\n";
        }
        out << line;
    }
    return path;
}

// A plain HTTP server handing out the files of the work folder.
class FileServer {
public:
    FileServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FileServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const fs::path& file) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + file.filename().string() + "?sig=x";
    }

private:
    void serve() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::thread([c] { answer(c); }).detach();
        }
    }
    static void answer(int c) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        const std::size_t start = head.find(' ') + 2;
        const std::string name = head.substr(start, head.find_first_of("? ", start) - start);
        const int f = ::open((work_dir() / name).c_str(), O_RDONLY);
        struct stat st{};
        if (f < 0 || ::fstat(f, &st) != 0) {
            const char* missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!::send(c, missing, std::strlen(missing), MSG_NOSIGNAL);
        } else {
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/jsonl\r\nContent-Length: " +
                                      std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
            (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            off_t offset = 0;
            while (offset < st.st_size)
                if (::sendfile(c, f, &offset, static_cast<std::size_t>(st.st_size - offset)) <= 0) break;
        }
        if (f >= 0) ::close(f);
        ::close(c);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

FileServer& server() {
    static FileServer s;
    return s;
}

double seconds_of(const std::string& command) {
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct ChildRun {
    double seconds = -1;
    double peak_mb = 0;
};

// The inspection in a fresh process of this program, for a clean peak RSS.
ChildRun inspect_in_child(const std::string& url) {
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/proc/self/exe", "inspect_bulk_result", "--inspect-child", url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildRun run;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
    return run;
}

void BM_InspectBulkResult(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    const fs::path file = result_file(lines);
    const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
    const std::string url = server().url(file);
    ChildRun inspect;
    for (auto _ : state) {
        inspect = inspect_in_child(url);
        if (inspect.seconds < 0) {
            state.SkipWithError("inspection failed");
            return;
        }
        state.SetIterationTime(inspect.seconds);
    }
    const double curl = seconds_of("curl -s -o /dev/null '" + url + "'");
    const double jq = seconds_of("jq -c . '" + file.string() + "' >/dev/null");
    state.counters["file_MB"] = mb;
    state.counters["inspect_MB/s"] = mb / inspect.seconds;
    state.counters["curl_MB/s"] = curl > 0 ? mb / curl : 0;
    state.counters["jq_MB/s"] = jq > 0 ? mb / jq : 0;
    state.counters["inspect/jq"] = jq > 0 ? jq / inspect.seconds : 0;
    state.counters["peak_RSS_MB"] = inspect.peak_mb;
}
BENCHMARK(BM_InspectBulkResult)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int child_main(const char* url) {
    quillnest::log::Options options;
    options.filter = *quillnest::log::Filter::parse("off");
    auto guard = quillnest::log::install(options);
    auto summary = quillnest::bulk::inspect::inspect_bulk_result({}, url);
    if (!summary) {
        std::fprintf(stderr, "%s\n", summary.error().display().c_str());
        return 1;
    }
    return summary->total_lines > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--inspect-child") return child_main(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
