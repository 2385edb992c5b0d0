// The collections export of both kinds at 400 and 4,000 collections (half
// custom with 15 member products each, half smart on a tag), beside the two
// exports of one kind, against the fake Admin API on loopback with its cost
// model and bucket on (2,000 points refilled at 100 a second). Each export
// is the merchant's whole wait: the submission, the polls of the listing
// until the job is done (a poll every half second), and the CSV download,
// each printed with when it was submitted and seen done. The two parts of
// both kinds run side by side, so the mark is the slower single kind: each
// round runs the three on fresh stores and prints both against the slower
// (and against the two together); with several rounds, the medians. The
// old baseline first, once: both kinds as one query that reads every smart
// collection's members, bounded by --before-bound seconds, past which it is
// cancelled and said so (0 leaves it out). The machine's load average is
// printed beside each figure. The fake runs each bulk query on a thread of
// its own, as the platform runs jobs side by side (--bulk-threads 0: all on
// the server's one thread, where two jobs take turns).
//
// --trace prints each poll: when it was asked and answered, and every
// operation's status in the answer.
//
//   collections_export [--collections 400,4000] [--before-bound 600] [--rounds N] [--bulk-threads 2] [--trace]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bulk/collections.hpp"
#include "bulk/job_meta.hpp"
#include "bulk/operations.hpp"
#include "core/call.hpp"
#include "download/download_csv.hpp"
#include "fake_store.hpp"
#include "loopback.hpp"
#include "platform/fakes.hpp"

namespace collections = quillnest::bulk::collections;
namespace operations = quillnest::bulk::operations;

namespace {

constexpr long kMembers = 15;
// How long an export of today's shape may take before it is given up.
constexpr double kBound = 600;
const std::vector<std::string> kColumns = {"title", "handle", "type", "rules", "products", "metafields.custom.banner"};

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

struct Result {
    bool ok = false;
    std::string why;  // when not
    double seconds = 0, load_before = 0, load_after = 0;
    double submitted = 0, completed = 0;  // when the submission answered, when a poll saw it done
    std::uint64_t rows = 0;
    int smart_members_read = 0;
};

// The one query of both kinds with every collection's members, as it was
// submitted before.
std::expected<operations::BulkOperation, quillnest::core::error::AppError> submit_one_query(
    const quillnest::http::Routing& routing) {
    quillnest::bulk::job_meta::JobMeta meta;
    meta.kind = "collections_export";
    meta.resource_type = "COLLECTION";
    meta.columns = collections::normalize_collection_columns(kColumns);
    auto query = collections::build_collections_query(kColumns, collections::CollectionType::Both, "");
    auto client = quillnest::core::graphql::ShopifyClient::create(bench::kFakeStore, bench::kFakeToken, routing);
    if (!query || !client) return std::unexpected(quillnest::core::error::AppError::message("cannot build the query"));
    return operations::submit_bulk_query(*client, quillnest::bulk::job_meta::prepend_meta_header(*query, meta),
                                         {"bench", "rejected", "rejected: ", "queued"});
}

Result measure(const std::string& kind, const bench::FakeStore& s, double bound, bool trace) {
    const auto routing = s.routing();
    Result r;
    r.load_before = load_average();
    const auto started = bench::Clock::now();
    if (trace)
        std::printf("    %s started at %lld ms\n", kind.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count()));
    auto op = kind == "before" ? submit_one_query(routing)
                               : collections::start_bulk_collection_export(routing, bench::kFakeStore, bench::kFakeToken,
                                                                           true, kColumns, kind, "");
    if (!op) {
        r.why = op.error().display();
        return r;
    }
    r.submitted = bench::seconds_since(started);
    std::optional<operations::BulkOperation> done;
    while (!done) {
        if (bench::seconds_since(started) > bound) {
            (void)operations::cancel_bulk_operation(routing, bench::kFakeStore, bench::kFakeToken, op->id);
            r.why = "did not finish within " + std::to_string(static_cast<long>(bound)) + " s (cancelled)";
            r.seconds = bench::seconds_since(started);
            r.load_after = load_average();
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double asked = bench::seconds_since(started);
        auto listed = operations::get_bulk_operations(routing, bench::kFakeStore, bench::kFakeToken);
        if (trace) {
            std::printf("    poll %.3f -> %.3f:", asked, bench::seconds_since(started));
            if (listed)
                for (const auto& o : *listed) std::printf(" %s %s", o.id.c_str(), o.status.c_str());
            std::printf("\n");
        }
        if (!listed) continue;
        for (const auto& o : *listed)
            if (o.id == op->id && o.status != "Created" && o.status != "Running") done = o;
    }
    r.completed = bench::seconds_since(started);
    if (done->status != "Completed" || !done->result_url) {
        r.why = "ended " + done->status;
        return r;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("collections_export_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    quillnest::platform::FakeCredentialStore credentials;
    quillnest::platform::FakeFolders folders(dir / "data");
    quillnest::platform::FakeNotifier notifier;
    quillnest::platform::FakeOpener opener;
    quillnest::core::call::Services services{credentials, folders, notifier, opener, routing};
    auto rows = quillnest::download::download_csv::download_bulk_csv(
        services, {*done->result_url, (dir / "out.csv").string(), op->id, bench::kFakeStore, bench::kFakeToken, "s"});
    r.seconds = bench::seconds_since(started);
    r.load_after = load_average();
    std::filesystem::remove_all(dir);
    if (!rows) {
        r.why = rows.error().display();
        return r;
    }
    r.rows = *rows;
    const auto dump = s.control(std::string("store?domain=") + bench::kFakeStore + "&limit=1");
    r.smart_members_read = dump.is_object() ? dump.value("smartMembersRead", -1) : -1;
    r.ok = true;
    return r;
}

void print(const char* what, long n, const Result& r) {
    std::printf("  %-31s %5ld collections: ", what, n);
    if (r.ok)
        std::printf("%7.2f s (submitted %.2f, done %.2f, downloaded in %.2f)  %5llu rows  %5d smart collections' "
                    "members computed",
                    r.seconds, r.submitted, r.completed, r.seconds - r.completed,
                    static_cast<unsigned long long>(r.rows), r.smart_members_read);
    else
        std::printf("%s", r.why.c_str());
    std::printf("  (load %.2f -> %.2f)\n", r.load_before, r.load_after);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<long> sizes = {400, 4000};
    double bound = 600;
    int rounds = 1;
    int threads = 2;
    bool trace = false;
    long unused = 0;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--before-bound" && i + 1 < argc) bound = std::atof(argv[++i]);
        else if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--bulk-threads" && i + 1 < argc) threads = std::max(0, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--trace") trace = true;
        else rest.push_back(argv[i]);
    }
    if (!bench::read_size_options(static_cast<int>(rest.size()), rest.data(), "--collections", sizes, unused)) return 2;
    std::printf("collections export: submission, polls and download; half custom with %ld members each, half smart; "
                "%u cores; bucket 2000 points refilled at 100/s; %d round(s); the fake's bulk threads: %d\n",
                kMembers, std::thread::hardware_concurrency(), rounds, threads);
    struct Mode {
        const char* kind;
        const char* label;
    };
    const Mode modes[] = {{"custom", "custom only"}, {"smart", "smart only"}, {"both", "both kinds (two parts)"}};
    for (long n : sizes) {
        auto run = [&](const Mode& m, double limit) -> std::optional<Result> {
            auto s = bench::start_fake_store({"--generate", std::to_string(n * kMembers / 2), "--variants", "1",
                                              "--collections", std::to_string(n), "--bulk-threads",
                                              std::to_string(threads)});
            if (!s) return std::nullopt;
            const Result r = measure(m.kind, *s, limit, trace);
            bench::stop(*s);
            print(m.label, n, r);
            return r;
        };
        if (bound > 0 && !run({"before", "both kinds, one query (before)"}, bound)) return 1;
        // The two parts of both kinds run side by side: the slower single
        // kind is the mark. Each round starts with another of the three, so
        // that none always meets the machine first.
        std::vector<double> seconds[3], ratios;
        for (int round = 0; round < rounds; ++round) {
            double took[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                const int i = (k + round) % 3;
                const auto r = run(modes[i], kBound);
                if (!r) return 1;
                if (r->ok) seconds[i].push_back(took[i] = r->seconds);
            }
            const double slower = std::max(took[0], took[1]);
            if (took[2] > 0 && took[0] > 0 && took[1] > 0) {
                ratios.push_back(took[2] / slower);
                // Beside it, against the two together: a server that runs
                // the two jobs one after the other shows about 1 here.
                std::printf("  %-31s %5ld collections: %.2fx the slower single-kind export (%.2f s); %.2fx the two "
                            "together (%.2f s)\n",
                            "ratio", n, ratios.back(), slower, took[2] / (took[0] + took[1]), took[0] + took[1]);
            }
        }
        if (rounds > 1)
            std::printf("  %-31s %5ld collections: custom %.2f s, smart %.2f s, both %.2f s; both / slower single kind "
                        "%.2fx (median of %zu rounds)\n",
                        "medians", n, median(seconds[0]), median(seconds[1]), median(seconds[2]), median(ratios),
                        ratios.size());
    }
    return 0;
}
