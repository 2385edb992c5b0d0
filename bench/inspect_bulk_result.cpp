// inspect_bulk_result over a large import result served on loopback.
//
// Each size runs three readers of the same bytes: the inspection itself (in
// a fresh child process, so its peak resident memory is its own), curl
// writing to /dev/null over the same URL (the transfer floor), and
// `jq -c .` over the same file (a parse-and-write reference). Reported:
// MB/s of each, inspect/jq, inspect/curl, and the inspection's peak RSS,
// which must stay flat as the file grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bulk/inspect.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "loopback.hpp"

namespace fs = std::filesystem;

namespace {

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

void BM_InspectBulkResult(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    const fs::path file = result_file(lines);
    const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
    const bench::FileServer server(file);
    const std::string url = server.url();
    // The inspection in a fresh process of this program, for a clean peak RSS.
    bench::ChildRun inspect;
    for (auto _ : state) {
        inspect = bench::run({"/proc/self/exe", "--inspect-child", url});
        if (inspect.status != 0) {
            state.SkipWithError("inspection failed");
            return;
        }
        state.SetIterationTime(inspect.seconds);
    }
    const auto curl = bench::run({"curl", "-s", "-o", "/dev/null", url});
    const auto jq = bench::run({"jq", "-c", ".", file.string()}, "/dev/null");
    const double curl_s = curl.status == 0 ? curl.seconds : -1;
    const double jq_s = jq.status == 0 ? jq.seconds : -1;
    state.counters["file_MB"] = mb;
    state.counters["inspect_MB/s"] = mb / inspect.seconds;
    state.counters["curl_MB/s"] = curl_s > 0 ? mb / curl_s : 0;
    state.counters["jq_MB/s"] = jq_s > 0 ? mb / jq_s : 0;
    state.counters["inspect/jq"] = jq_s > 0 ? jq_s / inspect.seconds : 0;
    state.counters["inspect/curl"] = curl_s > 0 ? curl_s / inspect.seconds : 0;
    state.counters["peak_RSS_MB"] = static_cast<double>(inspect.max_rss_kb) / 1024.0;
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
    // The transfer and the cutting into batches run on threads of their own,
    // the lines are counted on one worker a core but one.
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("cores used: all %u (workers: %u)\n", cores, cores > 2 ? cores - 1 : 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
