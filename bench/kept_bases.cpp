// Finding the base of a products file among the kept exports of its store:
// 100,000 products x 3 variants, 30 exports of them kept on disk, each made
// after the store changed 1 % of the products; the file is the eleventh
// export with every 50th product's title edited, with and without its
// HASH column, read as the planner reads it; beside it the page's look at
// which stores' exports hold the file's ids. Each lookup runs in a child
// process of its own, so that its processor time and its peak (above the
// file's own memory) are its own.
//
//   kept_bases [products] [exports] [folder]
//
// The exports are made once in the folder (default under $TMPDIR) and
// reused by later runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "process_figures.hpp"
#include "download/row_fingerprint.hpp"
#include "json/json.hpp"
#include "platform/fakes.hpp"
#include "download/typed_csv.hpp"
#include "kept/disk_exports.hpp"
#include "import/row_bases.hpp"
#include "import/rows.hpp"
#include "kept/file_bases.hpp"

namespace {

using namespace quillnest;
using Clock = std::chrono::steady_clock;
using Table = std::vector<std::vector<std::string>>;

constexpr std::string_view kShop = "bench-shop.myshopify.com";

using bench::cpu_seconds;
using bench::reset_peak;
using bench::peak_mb;
using bench::resident_mb;

const std::vector<std::string> kHeader = {"handle", "title", "vendor", "productType", "status", "tags",
                                          "description", "variantsCount", "option1Name", "option1Value", "sku",
                                          "barcode", "price", "compareAtPrice", "TYPE", "ORDER", "id", "HASH",
                                          "COMMAND"};

// The store's products as the k-th export writes them: product p changed
// in the store once for each export before k whose turn it was.
Table export_rows(std::size_t products, std::size_t k) {
    Table out;
    out.reserve(products * 4);
    download::row_fingerprint::Hasher hasher;
    const char* sizes[] = {"S", "M", "L"};
    for (std::size_t p = 0; p < products; ++p) {
        const std::size_t changes = k / 100 + (p % 100 < k % 100 ? 1 : 0);
        const std::string n = std::to_string(p + 1), price = std::to_string(19 + changes) + ".90";
        auto add = [&](std::vector<std::string> r, bool variant, std::size_t order, std::string id) {
            r.resize(kHeader.size());
            r[14] = variant ? "PRODUCT_VARIANT" : "PRODUCT";
            r[15] = variant ? std::to_string(order) : "";
            r[16] = std::move(id);
            hasher.begin();
            for (std::size_t c = 0; c < 14; ++c) hasher.add(r[c]);
            hasher.add(r[15]);
            r[17] = hasher.finish();
            r[18] = "UPDATE";
            out.push_back(std::move(r));
        };
        add({"classic-shirt-" + n, "Classic Shirt " + n, "Acme", "Shirts", "ACTIVE", "[\"cotton\",\"summer\"]",
             "<p>A soft cotton shirt, number " + n + ".</p>", "3", "", "", "", "", price, ""},
            false, 0, "gid://shopify/Product/" + std::to_string(1000000 + p));
        for (std::size_t v = 0; v < 3; ++v)
            add({"classic-shirt-" + n, "", "", "", "", "", "", "", "Size", sizes[v], "CS-" + n + "-" + sizes[v],
                 "0" + std::to_string(400000000000 + p * 3 + v), price, "24.90"},
                true, v + 1, "gid://shopify/ProductVariant/" + std::to_string(5000000 + p * 3 + v));
    }
    return out;
}

std::string csv_of(const Table& rows) {
    std::string out;
    for (std::size_t i = 0; i < kHeader.size(); ++i) {
        if (i) out.push_back(',');
        download::typed_csv::append_csv_field(out, kHeader[i]);
    }
    out.push_back('\n');
    for (const auto& r : rows) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i) out.push_back(',');
            download::typed_csv::append_csv_field(out, r[i]);
        }
        out.push_back('\n');
    }
    return out;
}

void make_exports(kept::exports::Store& store, std::size_t products, std::size_t exports) {
    const std::size_t have = store.list(kShop).size();
    for (std::size_t k = have; k < exports; ++k) {
        const Table rows = export_rows(products, k);
        const std::string csv = csv_of(rows);
        auto w = store.begin(kShop);
        if (!w) {
            std::fprintf(stderr, "cannot keep: %s\n", w.error().c_str());
            std::exit(1);
        }
        for (std::size_t at = 0; at < csv.size(); at += std::size_t{1} << 20)
            if (!(*w)->append(std::string_view(csv).substr(at, std::size_t{1} << 20))) std::exit(1);
        kept::exports::Record r;
        r.kind = kept::exports::Kind::Products;
        r.columns = kHeader;
        r.rows = rows.size();
        (*w)->seal();
        if (!(*w)->finish(r)) std::exit(1);
        std::fprintf(stderr, "  kept export %zu of %zu (%zu MB of CSV)\n", k + 1, exports, csv.size() >> 20);
    }
}

// The file as the planner reads it: export 10 with every 50th product's
// title edited, with or without its HASH column.
Table the_file(std::size_t products, bool hash) {
    Table file = export_rows(products, 10);
    for (std::size_t r = 0; r < file.size(); r += 200) file[r][1] += " (new)";
    if (!hash)
        for (auto& r : file) r.erase(r.begin() + 17);
    return file;
}

void lookup(const kept::exports::Store& store, std::size_t products, bool hash) {
    const Table file = the_file(products, hash);
    std::vector<std::string> header = kHeader;
    if (!hash) header.erase(header.begin() + 17);
    const import::VectorRows rows(file);
    const double base_mib = resident_mb();
    reset_peak();
    const double cpu = cpu_seconds();
    const auto t = Clock::now();
    const auto bases = import::row_bases::find(&store, kShop, kept::exports::Kind::Products, header, rows);
    const double wall = std::chrono::duration<double>(Clock::now() - t).count();
    std::uint64_t based = 0;
    for (const auto& s : bases.sources()) based += s.rows;
    std::printf("%-28s %8.2f s wall %8.2f s cpu %9.1f MiB above the file  (%llu rows based on %zu export(s), %llu "
                "with the store only)\n",
                hash ? "per-row bases, with HASH" : "per-row bases, without HASH", wall, cpu_seconds() - cpu,
                peak_mb() - base_mib, static_cast<unsigned long long>(based), bases.sources().size(),
                static_cast<unsigned long long>(bases.store_only()));
}

// The page's look before the plan: which stores' exports hold the file's
// ids, through the dispatcher as the page sends them.
void page_lookup(const std::shared_ptr<kept::exports::Store>& store, std::size_t products) {
    const Table file = the_file(products, true);
    std::string args = "{\"domain\":\"" + std::string(kShop) + "\",\"kind\":\"products\",\"ids\":[";
    for (std::size_t r = 0; r < file.size(); ++r) {
        if (r) args.push_back(',');
        json::write_string(args, file[r][16]);
    }
    args += "]}";
    platform::FakeCredentialStore credentials;
    platform::FakeFolders folders{std::nullopt};
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    core::call::Services services{credentials, folders, notifier, opener};
    services.kept_exports = store;
    const double base_mib = resident_mb();
    reset_peak();
    const double cpu = cpu_seconds();
    const auto t = Clock::now();
    auto parsed = json::parse(args);
    std::promise<core::call::Answer> done;
    app::invoke_handler(services, "find_kept_rows", *parsed, [&](core::call::Answer a) { done.set_value(std::move(a)); });
    const core::call::Answer answer = done.get_future().get();
    const double wall = std::chrono::duration<double>(Clock::now() - t).count();
    std::printf("%-28s %8.2f s wall %8.2f s cpu %9.1f MiB above the file  (%s)\n", "the page's find_kept_rows", wall,
                cpu_seconds() - cpu, peak_mb() - base_mib,
                answer.ok ? answer.json.substr(0, 60).c_str() : "failed");
}

template <class F>
void in_child(F f) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        f();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t products = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const std::size_t exports = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 30;
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder =
        argc > 3 ? std::filesystem::path(argv[3])
                 : std::filesystem::path(tmp ? tmp : "/tmp") /
                       ("quillnest-bench-kept-bases-" + std::to_string(products) + "-" + std::to_string(exports));
    auto shared = std::make_shared<kept::disk_exports::DiskStore>(folder);
    kept::disk_exports::DiskStore& store = *shared;
    make_exports(store, products, exports);
    std::printf("%zu products x 3 variants, %zu exports kept in %s\n", products, store.list(kShop).size(),
                folder.c_str());
    in_child([&] { lookup(store, products, true); });
    in_child([&] { lookup(store, products, false); });
    in_child([&] { page_lookup(shared, products); });
}
