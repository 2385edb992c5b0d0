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
//   live_products [--products 100,10000,100000] [--requests-up-to 1000] [--columns]
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bulk/job_meta.hpp"
#include "bulk/product_columns.hpp"
#include "bulk/query_run.hpp"
#include "catalogue/live_products.hpp"
#include "json/json.hpp"
#include "fake_store.hpp"
#include "loopback.hpp"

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
