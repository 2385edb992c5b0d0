// The store's current products of a file, read before an import is planned,
// against the fake Admin API on loopback with its default cost bucket (2,000
// points refilled at 100 a second): files of 100,
// 10,000 and 100,000 products of 3 variants each. Each lookup runs in a child
// process of its own, so its time and peak resident memory are its own.
// Baselines measured in the same run: the requests alone (for the sizes
// they finish in reasonable time) and the bulk query alone. With --columns
// each product is also read in a typical file's columns (export records for
// the three-way check), as the import page asks.
//
// With --in-store N: files of a part of one store of N products (3 variants
// each), read in a file's columns, the way the command read them before
// (one bulk query of the whole store, the answer built as a list and then
// written) and through the command now (the way chosen, the answer written
// as the products are read): a block of the store's ids, the same number
// scattered over the store, and the whole store. Time, requests and points
// the store answered, peak resident memory and the answer's size.
//
//   live_products [--products 100,10000,100000] [--requests-up-to 1000] [--columns]
//   live_products --in-store 100000 [--files 2000,100000]
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <future>

#include "app/dispatcher.hpp"
#include "app/live_products_call.hpp"
#include "bulk/job_meta.hpp"
#include "bulk/product_columns.hpp"
#include "bulk/query_run.hpp"
#include "catalogue/live_products.hpp"
#include "json/json.hpp"
#include "fake_store.hpp"
#include "loopback.hpp"
#include "platform/fakes.hpp"

namespace lp = quillnest::catalogue::live_products;

namespace {

constexpr const char* kStore = bench::kFakeStore;
constexpr long kGeneratedBase = bench::kGeneratedBase;
using Server = bench::FakeStore;

// A products export's columns with variants, images and metafields.
const std::vector<std::string> kFileColumns = {
    "handle", "option1Name", "option1Value", "option2Name", "option2Value", "title", "vendor", "productType",
    "status", "tags", "description", "sku", "barcode", "price", "compareAtPrice", "taxable", "cost", "weight",
    "weightUnit", "inventoryTracked", "metafields.custom.material", "metafields.custom.rating",
    "metafields.custom.season", "image1Src", "image1Alt", "variantsCount"};

// The lookup itself, in the child: prints "requests throttled bulk found".
int child_main(const std::string& mode, long products, int https, const std::string& ca, bool columns) {
    quillnest::http::Routing routing;
    routing.connect_to.push_back(std::string(kStore) + ":443:127.0.0.1:" + std::to_string(https));
    routing.ca_file = ca;
    std::vector<lp::LiveProductRequest> asked;
    asked.reserve(static_cast<std::size_t>(products));
    for (long i = 0; i < products; ++i)
        asked.push_back({"gid://shopify/Product/" + std::to_string(kGeneratedBase + i), true, 3});
    lp::LookupOptions options;
    if (mode != "requests")
        options.bulk = [](quillnest::core::graphql::ShopifyClient& client, std::string query, const lp::LineSink& sink,
                          const quillnest::core::read_choice::RootCount& roots) {
            quillnest::bulk::job_meta::JobMeta meta;
            meta.kind = "store_lookup";
            return quillnest::bulk::query_run::run_bulk_query(client, std::move(query), meta, sink, roots);
        };
    options.always_bulk = mode == "bulk";
    options.metafield_alias = [](std::string_view ns, std::string_view key) {
        return quillnest::bulk::product_columns::metafield_alias(ns, key);
    };
    lp::LookupStats stats;
    auto out = lp::read_live_products(kStore, "shpat_test_token", asked, routing, options, &stats,
                                      columns ? std::optional(kFileColumns) : std::nullopt);
    if (!out) {
        std::fprintf(stderr, "lookup failed: %s\n", out.error().display().c_str());
        return 1;
    }
    std::printf("%zu %zu %zu %zu\n", stats.requests, stats.throttled, stats.bulk_operations, out->size());
    return 0;
}

// A file of `file` products of a store of `store`: a block of ids in the
// middle of the store's, or as many spread evenly over it.
std::vector<std::string> file_ids(long store, long file, bool scattered) {
    std::vector<std::string> ids;
    const long step = scattered ? std::max(1L, store / file) : 1;
    const long first = scattered ? 0 : (store - file) / 2;
    for (long i = 0; i < file; ++i) ids.push_back("gid://shopify/Product/" + std::to_string(kGeneratedBase + first + i * step));
    return ids;
}

// The store check of such a file, in the child: prints the answer's bytes.
int check_main(const std::string& way, long store, long file, bool scattered, int https, const std::string& ca) {
    quillnest::http::Routing routing;
    routing.connect_to.push_back(std::string(kStore) + ":443:127.0.0.1:" + std::to_string(https));
    routing.ca_file = ca;
    const auto ids = file_ids(store, file, scattered);
    if (way == "before") {
        // As the command read it: every product of the store by one bulk query, a list, then its JSON.
        std::vector<lp::LiveProductRequest> asked;
        for (const auto& id : ids) asked.push_back({id, true, 3});
        lp::LookupOptions options = quillnest::app::live_products_options();
        options.always_bulk = true;
        auto out = lp::read_live_products(kStore, bench::kFakeToken, asked, routing, options, nullptr, kFileColumns);
        if (!out) {
            std::fprintf(stderr, "lookup failed: %s\n", out.error().display().c_str());
            return 1;
        }
        const std::string answer = quillnest::json::encode(*out);
        std::printf("%zu\n", answer.size());
        return 0;
    }
    // The command, as the page calls it.
    quillnest::json::Value products = quillnest::json::Value::array();
    for (const auto& id : ids) products.push_back({{"id", id}, {"variants", true}, {"variantsCount", 3}});
    quillnest::json::Value columns = quillnest::json::Value::array();
    for (const auto& c : kFileColumns) columns.push_back(c);
    const quillnest::json::Value args = {
        {"domain", kStore}, {"token", bench::kFakeToken}, {"products", std::move(products)}, {"columns", std::move(columns)}};
    quillnest::platform::FakeCredentialStore credentials;
    quillnest::platform::FakeFolders folders{std::nullopt};
    quillnest::platform::FakeNotifier notifier;
    quillnest::platform::FakeOpener opener;
    quillnest::core::call::Services services{credentials, folders, notifier, opener, routing};
    std::promise<quillnest::core::call::Answer> promise;
    auto answered = promise.get_future();
    quillnest::app::invoke_handler(services, "read_live_products", args,
                                   [&promise](quillnest::core::call::Answer a) { promise.set_value(std::move(a)); });
    const auto answer = answered.get();
    if (!answer.ok) {
        std::fprintf(stderr, "lookup failed: %s\n", answer.json.c_str());
        return 1;
    }
    std::printf("%zu\n", answer.json.size());
    return 0;
}

int in_store_main(long store, const std::vector<long>& files) {
    std::printf("store check of a file's products in a store of %ld products (3 variants each), in a file's columns,\n"
                "bucket 2000 points refilled at 100/s; before: one bulk query of the whole store, the answer a list\n"
                "then its JSON; now: the command, its way chosen, its answer written as it reads\n",
                store);
    for (long file : files)
        for (const bool scattered : {false, true}) {
            if (scattered && file >= store) continue;
            for (const char* way : {"before", "now"}) {
                auto s = bench::start_fake_store(store, 3);
                if (!s) return 1;
                // Polls answered at once, as a real store answers them, not held until the job ends.
                s->control("settings", {{"domain", kStore}, {"bulk", {{"waitOnPoll", false}}}});
                const auto m = bench::run_self({"--check", way, std::to_string(store), std::to_string(file),
                                                scattered ? "scattered" : "block", std::to_string(s->https), s->ca});
                const auto bucket = s->bucket();
                bench::stop(*s);
                std::size_t bytes = 0;
                std::istringstream in(m.output);
                const bool ok = m.run.status == 0 && (in >> bytes);
                std::printf("  %-6s file %6ld %-9s: ", way, file, scattered ? "scattered" : file >= store ? "all" : "block");
                if (!ok) {
                    std::printf("FAILED\n");
                    continue;
                }
                std::printf("%8.2f s  %5d requests  %7.0f points  peak RSS %7.1f MB  answer %6.1f MB\n", m.run.seconds,
                            bucket.value("answered", 0) + bucket.value("throttled", 0), bucket.value("spent", 0.0),
                            m.peak_mb, static_cast<double>(bytes) / (1024.0 * 1024.0));
                std::fflush(stdout);
            }
        }
    return 0;
}

struct Result {
    bool ok = false;
    double seconds = 0;
    double peak_mb = 0;
    std::size_t requests = 0, throttled = 0, bulk = 0, found = 0;
};

Result measure(const std::string& mode, long products, const Server& s, bool columns) {
    const auto m = bench::run_self({"--child", mode, std::to_string(products), std::to_string(s.https), s.ca,
                                    columns ? "columns" : "-"});
    Result r;
    r.seconds = m.run.seconds;
    r.peak_mb = m.peak_mb;
    std::istringstream in(m.output);
    r.ok = m.run.status == 0 && (in >> r.requests >> r.throttled >> r.bulk >> r.found);
    return r;
}

void print(const char* what, long products, const Result& r, const Result* baseline) {
    if (!r.ok) {
        std::printf("  %-9s %7ld products: FAILED\n", what, products);
        return;
    }
    std::printf("  %-9s %7ld products: %8.2f s  %5zu requests (%zu throttled)  %zu bulk  peak RSS %6.1f MB  found %zu",
                what, products, r.seconds, r.requests, r.throttled, r.bulk, r.peak_mb, r.found);
    if (baseline && baseline->ok && baseline->seconds > 0) std::printf("  x%.2f of requests alone", r.seconds / baseline->seconds);
    std::printf("\n");
}


}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "--check")
        return check_main(argv[2], std::stol(argv[3]), std::stol(argv[4]), std::string(argv[5]) == "scattered",
                          std::atoi(argv[6]), argv[7]);
    if (argc >= 3 && std::string(argv[1]) == "--in-store") {
        std::vector<long> files = {2000, std::stol(argv[2])};
        if (argc == 5 && std::string(argv[3]) == "--files") {
            files.clear();
            std::istringstream list(argv[4]);
            for (std::string n; std::getline(list, n, ',');) files.push_back(std::stol(n));
        }
        return in_store_main(std::stol(argv[2]), files);
    }
    if (argc == 7 && std::string(argv[1]) == "--child")
        return child_main(argv[2], std::stol(argv[3]), std::atoi(argv[4]), argv[5], std::string(argv[6]) == "columns");
    std::vector<long> sizes = {100, 10000, 100000};
    long requests_up_to = 1000;
    bool columns = false;
    // --columns goes first; the sizes' options follow it.
    if (argc > 1 && std::string(argv[1]) == "--columns") {
        columns = true;
        --argc;
        ++argv;
    }
    if (!bench::read_size_options(argc, argv, "--products", sizes, requests_up_to)) return 2;
    std::printf("read_live_products, 3 variants a product, bucket 2000 points refilled at 100/s%s\n",
                columns ? ", in a file's columns (export records)" : "");
    for (long n : sizes) {
        // A fresh store (and its default bucket) for each way of reading it.
        auto fresh = [n]() { return bench::start_fake_store(n, 3); };
        std::optional<Result> alone;
        if (n <= requests_up_to) {
            auto s = fresh();
            if (!s) return 1;
            alone = measure("requests", n, *s, columns);
            print("requests", n, *alone, nullptr);
            bench::stop(*s);
        } else {
            std::printf("  %-9s %7ld products: about %.0f s by the bucket (%ld points at 100/s after the first 2000)\n",
                        "requests", n, std::max(0.0, n * 10.0 - 2000) / 100, n * 10);
        }
        {
            auto s = fresh();
            if (!s) return 1;
            print("bulk", n, measure("bulk", n, *s, columns), alone ? &*alone : nullptr);
            bench::stop(*s);
        }
        {
            auto s = fresh();
            if (!s) return 1;
            print("chosen", n, measure("choose", n, *s, columns), alone ? &*alone : nullptr);
            bench::stop(*s);
        }
    }
    return 0;
}
