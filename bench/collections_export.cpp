// The collections export of both kinds at 400 and 4,000 collections (half
// custom with 15 member products each, half smart on a tag), beside the two
// exports of one kind, against the fake Admin API on loopback with its cost
// model and bucket on (2,000 points refilled at 100 a second). Each export
// is the merchant's whole wait: the submission, the polls of the listing
// until the job is done (a poll every half second), and the CSV download.
// The baseline, in the same run: both kinds as one query that reads every
// smart collection's members (how the export was submitted before), bounded
// by --before-bound seconds, past which it is cancelled and said so. Each
// export runs on a fresh store; the machine's load average is printed
// beside each figure.
//
//   collections_export [--collections 400,4000] [--before-bound 600]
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

Result measure(const std::string& kind, const bench::FakeStore& s, double bound) {
    const auto routing = s.routing();
    Result r;
    r.load_before = load_average();
    const auto started = bench::Clock::now();
    auto op = kind == "before" ? submit_one_query(routing)
                               : collections::start_bulk_collection_export(routing, bench::kFakeStore, bench::kFakeToken,
                                                                           true, kColumns, kind, "");
    if (!op) {
        r.why = op.error().display();
        return r;
    }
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
        auto listed = operations::get_bulk_operations(routing, bench::kFakeStore, bench::kFakeToken);
        if (!listed) continue;
        for (const auto& o : *listed)
            if (o.id == op->id && o.status != "Created" && o.status != "Running") done = o;
    }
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
        std::printf("%7.2f s  %5llu rows  %5d smart collections' members computed", r.seconds,
                    static_cast<unsigned long long>(r.rows), r.smart_members_read);
    else
        std::printf("%s", r.why.c_str());
    std::printf("  (load %.2f -> %.2f)\n", r.load_before, r.load_after);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<long> sizes = {400, 4000};
    double bound = 600;
    long unused = 0;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--before-bound" && i + 1 < argc) bound = std::atof(argv[++i]);
        else rest.push_back(argv[i]);
    }
    if (!bench::read_size_options(static_cast<int>(rest.size()), rest.data(), "--collections", sizes, unused)) return 2;
    std::printf("collections export: submission, polls and download; half custom with %ld members each, half smart; "
                "%u cores; bucket 2000 points refilled at 100/s\n",
                kMembers, std::thread::hardware_concurrency());
    for (long n : sizes) {
        struct Mode {
            const char* kind;
            const char* label;
        };
        const Mode modes[] = {{"custom", "custom only"},
                              {"smart", "smart only"},
                              {"both", "both kinds (two parts)"},
                              {"before", "both kinds, one query (before)"}};
        double singles = 0;
        for (const auto& m : modes) {
            auto s = bench::start_fake_store({"--generate", std::to_string(n * kMembers / 2), "--variants", "1",
                                              "--collections", std::to_string(n)});
            if (!s) return 1;
            const Result r = measure(m.kind, *s, bound);
            bench::stop(*s);
            print(m.label, n, r);
            const std::string kind = m.kind;
            if (kind == "custom" || kind == "smart") singles += r.ok ? r.seconds : 0;
            if (kind == "both" && r.ok)
                std::printf("  %-31s %5ld collections: %.2f of the two single-kind exports together (%.2f s)\n",
                            "ratio", n, r.seconds / singles, singles);
        }
    }
    return 0;
}
