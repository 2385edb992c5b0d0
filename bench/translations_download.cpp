// Throughput and peak memory of a translations download: a generated
// export result (products with six translatable fields, HTML bodies and
// translations in three markets) is served over loopback HTTP, fetched into
// its buffer and summarised as prepare_translations_download does it, then
// written to CSV as write_translations_csv_filtered does it, once with a
// filter that passes every row and once with a narrow one. In the same run,
// as the reference: `jq -c . >/dev/null` over the same file.
//
//   translations_download [--products N] [--body BYTES] [--no-jq] [--keep DIR]
//
// Each step runs in a child process of its own, so its peak resident memory
// is its own; the buffer lives in the private folder under the run's
// temporary directory.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "platform/fakes.hpp"
#include "translations/csv_export.hpp"
#include "translations/prepare_download.hpp"

namespace fs = std::filesystem;
namespace tr = quillnest::translations;
using bench::Clock;
using bench::seconds_since;

namespace {

const char* kMarkets[] = {"United States", "Europe", "Asia Pacific"};

// HTML with quotes, entities and a line break in every paragraph, escaped as JSON.
std::string body_html(int bytes, long i) {
    std::string out = "<h2>Classic Shirt " + std::to_string(i) + "</h2>";
    static const std::string kPara =
        "<p class=\\\"lead\\\">Soft organic cotton, woven in small batches &amp; finished by hand; "
        "\\\"pre-washed\\\" for a relaxed fit.</p>\\n";
    while (static_cast<int>(out.size()) < bytes) out += kPara;
    return out;
}

std::string digest(long i, int k) {
    char buf[65];
    std::snprintf(buf, sizeof buf, "%016lx%016lx%016lx%016lx", i * 2654435761L, static_cast<long>(k) * 40503L + i,
                  i ^ 0x5bd1e995L, i * 31L + k);
    return buf;
}

void generate(const fs::path& file, long products, int body) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    std::string line;
    for (long i = 0; i < products; ++i) {
        const std::string n = std::to_string(i + 1);
        const char* market = kMarkets[i % 3];
        const std::string fields[6][3] = {
            {"title", "\"Classic Shirt " + n + "\"", "SINGLE_LINE_TEXT_FIELD"},
            {"body_html", "\"" + body_html(body, i) + "\"", "HTML"},
            {"handle", "\"classic-shirt-" + n + "\"", "URI"},
            {"product_type", "\"Apparel\"", "SINGLE_LINE_TEXT_FIELD"},
            {"meta_title", i % 4 == 0 ? "null" : "\"Classic Shirt " + n + " | Acme\"", "SINGLE_LINE_TEXT_FIELD"},
            {"meta_description", i % 5 == 0 ? "\"\"" : "\"Buy the classic shirt " + n + " online.\"", "MULTI_LINE_TEXT_FIELD"},
        };
        line = "{\"resourceId\":\"gid://shopify/Product/" + std::to_string(7000000000 + i) + "\",\"translatableContent\":[";
        for (int k = 0; k < 6; ++k) {
            if (k) line += ",";
            line += "{\"key\":\"" + fields[k][0] + "\",\"value\":" + fields[k][1] + ",\"digest\":" +
                    (fields[k][1] == "null" ? std::string("null") : "\"" + digest(i, k) + "\"") + ",\"locale\":\"en\",\"type\":\"" +
                    fields[k][2] + "\"}";
        }
        line += "],\"translations\":[";
        // Titles and bodies are translated (some outdated), handles for a third; the rest are missing.
        bool first = true;
        for (int k : {0, 1, 2}) {
            if (k == 2 && i % 3 != 0) continue;
            if (!first) line += ",";
            first = false;
            std::string value = k == 1 ? body_html(body, i) : "Chemise classique " + n;
            line += "{\"key\":\"" + fields[k][0] + "\",\"value\":\"" + value + "\",\"locale\":\"fr\",\"outdated\":" +
                    (i % 7 == 0 && k == 1 ? "true" : "false") +
                    ",\"updatedAt\":\"2024-06-01T00:00:00Z\",\"market\":{\"id\":\"gid://shopify/Market/" +
                    std::to_string(1 + i % 3) + "\",\"name\":\"" + market + "\"}}";
        }
        line += "]}\n";
        std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
}

struct Services {
    quillnest::platform::FakeCredentialStore credentials;
    quillnest::platform::FakeFolders folders;
    quillnest::platform::FakeNotifier notifier;
    quillnest::platform::FakeOpener opener;
    quillnest::core::call::Services services{credentials, folders, notifier, opener};
    explicit Services(const fs::path& private_dir) : folders(std::nullopt, private_dir) {}
};

constexpr const char* kOp = "gid://shopify/BulkOperation/4242";

// The child: one step, its seconds (and a count) on stdout.
int child_main(const std::string& step, const std::string& url, const fs::path& dir) {
    Services s(dir / "private");
    const auto t = Clock::now();
    std::uint64_t count = 0;
    if (step == "prepare") {
        auto summary = tr::prepare_translations_download(s.services, {url, kOp, "bench-store", "shpat_bench", "PRODUCT", "fr", std::nullopt});
        if (!summary) {
            std::fprintf(stderr, "prepare failed: %s\n", summary.error().display().c_str());
            return 1;
        }
        count = summary->rowCount;
    } else {
        tr::TranslationDownloadFilter filter;
        if (step == "narrow") filter = {{"handle"}, {"missing"}, {"(all markets)"}};
        auto rows = tr::write_translations_csv_filtered(
            s.services, {kOp, (dir / ("translations-" + step + ".csv")).string(), "PRODUCT", "fr", std::nullopt, filter, "bench-store"});
        if (!rows) {
            std::fprintf(stderr, "write failed: %s\n", rows.error().display().c_str());
            return 1;
        }
        count = *rows;
    }
    std::printf("%.6f %llu\n", seconds_since(t), static_cast<unsigned long long>(count));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3], argv[4]);

    long products = 100000;
    int body = 1900;
    bool jq = true;
    std::optional<fs::path> keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--products" && i + 1 < argc) products = std::atol(argv[++i]);
        else if (a == "--body" && i + 1 < argc) body = std::atoi(argv[++i]);
        else if (a == "--no-jq") jq = false;
        else if (a == "--keep" && i + 1 < argc) keep = fs::path(argv[++i]);
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::string tmpl = (keep ? *keep : fs::temp_directory_path()).string() + "/qn-translations-bench-XXXXXX";
    const fs::path dir = mkdtemp(tmpl.data());
    const fs::path file = dir / "result.jsonl";
    const auto g = Clock::now();
    generate(file, products, body);
    const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
    std::printf("translations_download: %ld products x 6 fields, %d-byte HTML bodies, 3 markets: %.1f MB of JSONL "
                "(generated in %.1f s)\n",
                products, body, mb, seconds_since(g));

    bench::FileServer server(file);
    struct Step {
        const char* name;
        const char* label;
        bool shown;
    };
    // The write consumes the buffer, so the narrow write has a second (unshown) prepare before it.
    const Step steps[] = {{"prepare", "prepare (fetch, buffer, summary)", true},
                          {"all", "write, all-pass filter", true},
                          {"prepare", "prepare again", false},
                          {"narrow", "write, narrow filter", true}};
    bool failed = false;
    for (const auto& step : steps) {
        const fs::path out = dir / "child.out";
        const auto child = bench::run({self.string(), "--child", step.name, server.url(), dir.string()}, out.c_str());
        double secs = 0;
        unsigned long long count = 0;
        if (std::FILE* f = std::fopen(out.c_str(), "r")) {
            if (std::fscanf(f, "%lf %llu", &secs, &count) != 2) secs = 0;
            std::fclose(f);
        }
        if (child.status != 0 || secs <= 0) {
            std::printf("  %-34s failed (status %d)\n", step.label, child.status);
            failed = true;
            break;
        }
        if (!step.shown) continue;
        const double rss = static_cast<double>(child.max_rss_kb) / 1024.0;
        std::printf("  %-34s %7.2f s  %7.1f MB/s  %llu rows  peak RSS %.1f MB (%.3fx the buffer)\n", step.label, secs,
                    mb / secs, count, rss, rss / mb);
    }
    if (jq && !failed && bench::have("jq")) {
        const auto j = bench::run({"sh", "-c", "jq -c . '" + file.string() + "' >/dev/null"});
        std::printf("  %-34s %7.2f s  %7.1f MB/s  peak RSS %.1f MB\n", "jq -c . >/dev/null", j.seconds, mb / j.seconds,
                    static_cast<double>(j.max_rss_kb) / 1024.0);
    }
    if (!keep) fs::remove_all(dir);
    return failed ? 1 : 0;
}
