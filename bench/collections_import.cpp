// The collections page's gathering and plan for an edited export of 400 and
// 4,000 collections (half custom with 15 member products each, half smart),
// against the fake Admin API on loopback with its cost model and bucket on
// (2,000 points refilled at 100 a second): the store's current collections
// the file names, the members of the five new collections it adds, then the
// plan. Each run is a child process of its own, so its wall time, requests
// and peak resident memory are its own. Baselines measured in the same run:
// the store check by requests alone (up to --requests-up-to collections)
// and by bulk queries alone; the gathering the page made before (every
// member handle of the file resolved, one request each) is given from the
// bucket, as it would take minutes.
//
//   collections_import [--collections 400,4000] [--requests-up-to 400]
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/products.hpp"
#include "download/live_collections.hpp"
#include "fake_store.hpp"
#include "loopback.hpp"
#include "import/collection_import_plan.hpp"
#include "import/rows.hpp"
#include "json/json.hpp"

namespace lc = quillnest::download::live_collections;
using quillnest::json::Value;

namespace {

// The requested cost of the one-handle-a-request lookup this page used to
// make (a products search of five), for the "before" line.
constexpr double kOldHandleRequestCost = 7;

const std::vector<std::string> kColumns = {"title", "handle", "descriptionHtml", "type", "sortOrder",
                                           "templateSuffix", "rules", "products", "metafields.custom.banner"};
constexpr long kMembers = 15;
constexpr int kNewCollections = 5;

quillnest::http::Routing routing_of(int https, const std::string& ca) {
    quillnest::http::Routing routing;
    routing.connect_to.push_back(std::string(bench::kFakeStore) + ":443:127.0.0.1:" + std::to_string(https));
    routing.ca_file = ca;
    return routing;
}

// The generated store's collection handles, as the generator names them.
std::vector<std::string> handles_of(long collections) {
    std::vector<std::string> out = {"summer-sale", "acme-goods"};
    const long custom = (collections + 1) / 2;
    for (long c = 0; c < collections; ++c)
        out.push_back(c < custom ? "collection-" + std::to_string(c + 1) : "tag-" + std::to_string(c) + "-collection");
    return out;
}

std::vector<std::string> pieces(std::string_view cellv) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= cellv.size();) {
        auto end = cellv.find(',', start);
        if (end == std::string_view::npos) end = cellv.size();
        if (end > start) out.emplace_back(cellv.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The export as the page reads it back, made from the store check's own
// rows (the test suite shows they are the export's): every 100th title
// edited, and five new custom collections naming members by handle.
std::optional<std::string> make_file(long collections, const bench::FakeStore& s, std::size_t& member_handles) {
    std::vector<lc::LiveCollectionRequest> asked;
    for (const auto& h : handles_of(collections)) asked.push_back({std::nullopt, h, std::nullopt});
    lc::LookupOptions options;
    options.always_bulk = true;
    auto live = lc::read_live_collections(bench::kFakeStore, "shpat_test_token", kColumns, asked, routing_of(s.https, s.ca),
                                          options);
    if (!live) {
        std::fprintf(stderr, "reading the store failed: %s\n", live.error().display().c_str());
        return std::nullopt;
    }
    Value headers = kColumns;
    for (const char* meta : {"TYPE", "ORDER", "id", "HASH", "COMMAND"}) headers.push_back(meta);
    Value rows = Value::array();
    std::set<std::string> members;
    std::string new_members;
    for (std::size_t k = 0; k < live->collections.size(); ++k) {
        const auto& c = live->collections[k];
        Value row = c.cells;
        if (k % 100 == 3) row[0] = c.cells[0] + " (edited)";
        for (const std::string& meta : {std::string("COLLECTION"), std::string(), c.id, c.hash, std::string("UPDATE")})
            row.push_back(meta);
        rows.push_back(row);
        for (const auto& p : pieces(c.cells[7])) members.insert(p);
        if (new_members.empty() && !c.smart && pieces(c.cells[7]).size() >= 10) new_members = c.cells[7];
    }
    for (int n = 1; n <= kNewCollections; ++n) {
        Value row = Value::array();
        for (const auto& col : kColumns)
            row.push_back(col == "title" ? "New " + std::to_string(n)
                          : col == "handle" ? "new-" + std::to_string(n)
                          : col == "type" ? std::string("CUSTOM")
                          : col == "products" ? new_members
                                              : std::string());
        for (const char* meta : {"COLLECTION", "", "", "", "CREATE"}) row.push_back(meta);
        rows.push_back(row);
    }
    member_handles = members.size() + pieces(new_members).size();
    const std::string path = "/tmp/collections_import_bench." + std::to_string(::getpid()) + ".json";
    std::ofstream(path) << quillnest::json::write(Value{{"headers", headers}, {"rows", rows}});
    return path;
}

// The gathering and the plan, in the child: prints "requests throttled bulk
// updates creates unchanged".
int child_main(const std::string& mode, const std::string& file, int https, const std::string& ca) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const Value f = *quillnest::json::parse(text.str());
    const auto headers = f["headers"].get<std::vector<std::string>>();
    const auto rows = f["rows"].get<std::vector<std::vector<std::string>>>();
    const auto routing = routing_of(https, ca);

    // As the page asks: by id, with the members each row lists; by handle without one.
    std::vector<lc::LiveCollectionRequest> asked;
    for (const auto& r : rows) {
        const std::int64_t members = static_cast<std::int64_t>(pieces(r[7]).size());
        if (!r[11].empty()) asked.push_back({r[11], std::nullopt, members});
        else asked.push_back({std::nullopt, r[1], members});
    }
    lc::LookupOptions options;
    options.allow_bulk = mode != "requests";
    options.always_bulk = mode == "bulk";
    lc::LookupStats stats;
    const auto started = bench::Clock::now();
    auto live = lc::read_live_collections(bench::kFakeStore, "shpat_test_token", kColumns, asked, routing, options, &stats);
    if (!live) {
        std::fprintf(stderr, "store check failed: %s\n", live.error().display().c_str());
        return 1;
    }
    const double check_s = bench::seconds_since(started);
    // The members of the rows that create a collection: the new ones.
    std::set<std::string> taken;
    for (const auto& c : live->collections) taken.insert(c.handle);
    std::vector<std::string> handles;
    std::set<std::string> seen;
    for (const auto& r : rows)
        if (r[13] == "CREATE" && !taken.contains(r[1]))
            for (const auto& p : pieces(r[7]))
                if (seen.insert(p).second) handles.push_back(p);
    auto resolved = quillnest::catalogue::products::resolve_product_handles(bench::kFakeStore, "shpat_test_token", handles,
                                                                            routing);
    if (!resolved) {
        std::fprintf(stderr, "handle lookup failed: %s\n", resolved.error().display().c_str());
        return 1;
    }
    const double members_s = bench::seconds_since(started) - check_s;
    const quillnest::import::VectorRows view(rows);
    quillnest::import::CollectionPlanArgs args{headers, view, {}, {}, {}, {}, *resolved, {}};
    args.live = &*live;
    const auto plan = *quillnest::json::parse(quillnest::import::build_collection_import_plan(args));
    const double plan_s = bench::seconds_since(started) - check_s - members_s;
    std::printf("%zu %zu %zu %lld %lld %lld %.3f %.3f %.3f\n", stats.requests + handles.size(), stats.throttled,
                stats.bulk_operations, plan["updateCount"].get<long long>(), plan["createCount"].get<long long>(),
                plan["skippedUnchangedRows"].get<long long>(), check_s, members_s, plan_s);
    return 0;
}

struct Result {
    bool ok = false;
    double seconds = 0, peak_mb = 0;
    std::size_t requests = 0, throttled = 0, bulk = 0;
    long long updates = 0, creates = 0, unchanged = 0;
    double check_s = 0, members_s = 0, plan_s = 0;  // the store check, the new members, the plan
};

Result measure(const std::string& mode, const std::string& file, const bench::FakeStore& s) {
    const auto m = bench::run_self({"--child", mode, file, std::to_string(s.https), s.ca});
    Result r;
    r.seconds = m.run.seconds;
    r.peak_mb = m.peak_mb;
    std::istringstream in(m.output);
    r.ok = m.run.status == 0 && (in >> r.requests >> r.throttled >> r.bulk >> r.updates >> r.creates >> r.unchanged >>
                                      r.check_s >> r.members_s >> r.plan_s);
    return r;
}

void print(const char* what, long n, const Result& r, const Result* baseline) {
    if (!r.ok) {
        std::printf("  %-9s %5ld collections: FAILED\n", what, n);
        return;
    }
    std::printf("  %-9s %5ld collections: %7.2f s (check %.2f, members %.2f, plan %.3f)  %4zu requests (%zu "
                "throttled)  %zu bulk  peak RSS %6.1f MB  %lld update %lld create %lld unchanged",
                what, n, r.seconds, r.check_s, r.members_s, r.plan_s, r.requests, r.throttled, r.bulk, r.peak_mb,
                r.updates, r.creates, r.unchanged);
    if (baseline && baseline->ok && baseline->seconds > 0) std::printf("  x%.2f of requests alone", r.seconds / baseline->seconds);
    std::printf("\n");
}


}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
    std::vector<long> sizes = {400, 4000};
    long requests_up_to = 400;
    if (!bench::read_size_options(argc, argv, "--collections", sizes, requests_up_to)) return 2;
    std::printf("collections page: store check, new collections' members and plan; half custom with %ld members each; "
                "bucket 2000 points refilled at 100/s\n",
                kMembers);
    for (long n : sizes) {
        // A fresh store (and bucket) for each way of reading it.
        auto fresh = [n]() {
            return bench::start_fake_store({"--generate", std::to_string(n * kMembers / 2), "--variants", "1",
                                            "--collections", std::to_string(n)});
        };
        std::size_t member_handles = 0;
        std::optional<std::string> file;
        {
            auto s = fresh();
            if (!s) return 1;
            file = make_file(n, *s, member_handles);
            bench::stop(*s);
        }
        if (!file) return 1;
        std::printf("  before    %5ld collections: about %.0f s by the bucket (%zu member handles resolved one "
                    "request each)\n",
                    n, std::max(0.0, static_cast<double>(member_handles) * kOldHandleRequestCost - 2000) / 100,
                    member_handles);
        std::optional<Result> alone;
        for (const char* mode : {"requests", "bulk", "chosen"}) {
            if (std::string(mode) == "requests" && n > requests_up_to) continue;
            auto s = fresh();
            if (!s) return 1;
            const Result r = measure(mode, *file, *s);
            if (std::string(mode) == "requests") alone = r;
            print(mode, n, r, alone && std::string(mode) != "requests" ? &*alone : nullptr);
            bench::stop(*s);
        }
        std::filesystem::remove(*file);
    }
    return 0;
}
