// End-to-end throughput of the CSV download: a generated product export
// (products with variants, metafields and image child lines) is served over
// loopback HTTP and downloaded to CSV exactly as download_bulk_csv does it
// (label cache, label scan pass, write pass), logging to files as the
// product does (QUILLNEST_LOG applies).
//
// Each size is downloaded in the same run for two shapes of the same
// export, plain and escaped (the file rewritten by the fake Admin API's
// escaping writer, every non-ASCII and HTML character as a \u escape; the
// CSV must come out byte for byte the same), each to the disk (--disk,
// default /tmp) and to a RAM disk (--tmpfs, default /dev/shm). As
// references: the disk's own floor for the CSV's bytes (writing and syncing
// a file of that size there), `curl -s -o /dev/null` of the same URL (the
// transfer floor) and `jq -c . >/dev/null` over the file.
//
//   download_throughput [--products N[,N...]] [--variants V] [--images K]
//                       [--description BYTES] [--specs BYTES] [--labels] [--no-jq]
//                       [--no-escaped] [--disk DIR] [--tmpfs DIR] [--keep DIR]
//                       [--rounds N]
//
// --keep DIR keeps the folder of the run there, with each size's CSV
// (products-N.csv) for comparing runs byte for byte.
//
// The default shape puts the bulk of each product into a 6 KB description,
// which every variant row repeats (the worst case for the CSV's size);
// --description 1500 --specs 4500 puts it into a product metafield instead.
//
// Each download runs in a child process of its own, so its peak resident
// memory and its processor time are its own. The plain shape is then
// downloaded to the disk --rounds times more (default 3) with the export
// kept as the product keeps it and as often without, in turn (each first
// in every other round), each pair's ratio and their median printed, with
// the kept file's size against the CSV's.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download/download_csv.hpp"
#include "loopback.hpp"
#include "download/parallel_rows.hpp"
#include "kept/disk_exports.hpp"
#include "kept/keeping.hpp"
#include "log/log.hpp"
#include "platform/fakes.hpp"

namespace fs = std::filesystem;
namespace dl = quillnest::download::download_csv;
using bench::ChildRun;
using bench::Clock;
using bench::FileServer;
using bench::have;
using bench::run;
using bench::seconds_since;

namespace {


// ---- the export ---------------------------------------------------------------

struct Shape {
    // With exactly 1, generate marks the product as having only its default variant and names the
    // option Title with the value Default Title; any other count gives a Size option.
    int variants = 5;
    // kColumns names the source and alt columns of two images; a higher count adds image lines to
    // the export but no columns to that list.
    int images = 2;
    // Counted in bytes of the JSONL text, where an escaped quote takes two, so the decoded
    // description is somewhat shorter.
    int description = 6000;
    int specs = 0;        // bytes of a JSON metafield value per product
    bool labels = false;  // metaobject references in a product metafield
};

// generate picks from this list with j % 7 and from the vendors with i % 5, so the literal
// divisors and the list lengths must change together. A product with more than seven variants
// repeats sizes.
const char* kSizes[] = {"XS", "S", "M", "L", "XL", "XXL", "3XL"};
const char* kVendors[] = {"Acme", "Northwind", "Globex", "Initech", "Umbrella"};

// Builds text that is already JSON-escaped, because generate pastes it between quotes as it
// stands. The result is the requested length, or a byte less after trimming, plus the closing tag.
std::string description_html(int bytes, long i) {
    std::string out = "<p>Product " + std::to_string(i) + ". ";
    static const std::string kText =
        "Soft organic cotton, woven in small batches and finished by hand; \\\"pre-washed\\\" for a relaxed fit. ";
    while (static_cast<int>(out.size()) < bytes) out += kText;
    // The cut can fall between the backslash and the quote of an escaped quote. A backslash left
    // at the end would pair with the first character of the closing tag and make an invalid JSON
    // escape, so trailing ones are dropped.
    out.resize(static_cast<std::size_t>(bytes));
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out + "</p>";
}

// Writes each product as one JSON object per line, followed by its image lines and then its
// variant lines, which point back to it through __parentId. Every value is derived from the
// indexes and the shape, with no clock or random source, so the same arguments give the same bytes
// and CSVs kept from separate runs can be compared.
void generate(const fs::path& file, long products, const Shape& shape) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    std::string line;
    for (long i = 0; i < products; ++i) {
        // The first product is number 1000000. The same string goes into __parentId of the child
        // lines below, which is what ties them to this product.
        const std::string pid = "gid://shopify/Product/" + std::to_string(1000000 + i);
        const std::string n = std::to_string(i + 1);
        // The object is left open here, without its last brace, so that the optional metafields
        // below can still be appended to it. The modulo choices spread the values: product index 9
        // is the first DRAFT, and index 8 gets the vendor at 3, the tags even and tag-1, and the
        // rating 4.
        line = "{\"id\":\"" + pid + "\",\"hasOnlyDefaultVariant\":" + (shape.variants == 1 ? "true" : "false") +
               ",\"handle\":\"classic-shirt-" + n + "\",\"title\":\"Classic Shirt " + n + "\",\"vendor\":\"" +
               kVendors[i % 5] + "\",\"productType\":\"Apparel\",\"status\":\"" + (i % 10 == 9 ? "DRAFT" : "ACTIVE") +
               "\",\"totalInventory\":" + std::to_string(40 * shape.variants) +
               ",\"priceRangeV2\":{\"minVariantPrice\":{\"amount\":\"12.5\",\"currencyCode\":\"USD\"}}"
               ",\"compareAtPriceRange\":{\"minVariantCompareAtPrice\":{\"amount\":\"15.0\",\"currencyCode\":\"USD\"}}"
               ",\"category\":{\"fullName\":\"Apparel & Accessories > Clothing > Shirts\"},\"variantsCount\":{\"count\":" +
               std::to_string(shape.variants) +
               "},\"createdAt\":\"2024-01-01T00:00:00Z\",\"updatedAt\":\"2024-03-01T12:30:00Z\","
               "\"publishedAt\":\"2024-01-02T00:00:00Z\",\"description\":\"" +
               description_html(shape.description, i) + "\",\"tags\":[\"" + (i % 2 ? "odd" : "even") + "\",\"tag-" +
               std::to_string(i % 7) +
               "\"],\"mf_custom_material\":{\"value\":\"Cotton\",\"type\":\"single_line_text_field\"},"
               "\"mf_custom_care_guide\":{\"value\":\"Wash cold.\\nDry flat.\",\"type\":\"multi_line_text_field\"},"
               "\"mf_custom_rating\":{\"value\":\"" +
               std::to_string(1 + i % 5) + "\",\"type\":\"number_integer\"}";
        if (shape.specs > 0) {
            // A json metafield: its value is JSON text inside a JSON string.
            std::string specs = "{\\\"sizes\\\":[";
            // The length is checked before an entry is added and counts the backslashes, so the
            // value ends a little past the requested size, by part of the last entry and the
            // closing brackets. Once decoded, the first entry has size S0 and chest_cm 80, the
            // next S1 and 81; the comma goes in front of every entry but the first.
            for (int k = 0; static_cast<int>(specs.size()) < shape.specs; ++k)
                specs += (k ? ",{" : "{") + std::string("\\\"size\\\":\\\"S") + std::to_string(k) +
                         "\\\",\\\"chest_cm\\\":" + std::to_string(80 + k) + "}";
            line += ",\"mf_custom_specs\":{\"value\":\"" + specs + "]}\",\"type\":\"json\"}";
        }
        // The ids cycle through 1 to 4, the four rows write_label_cache inserts. Product index 5
        // refers to Metaobject/2, whose cached name is Summer. Widening the cycle needs more rows
        // there.
        if (shape.labels)
            line += ",\"mf_custom_season\":{\"value\":\"gid://shopify/Metaobject/" + std::to_string(1 + i % 4) +
                    "\",\"type\":\"metaobject_reference\"}";
        line += "}\n";
        // Only the first image has alt text; the others carry a JSON null, so the download meets
        // both cases as soon as there are two images.
        for (int k = 0; k < shape.images; ++k)
            line += "{\"__typename\":\"MediaImage\",\"image\":{\"url\":\"https://cdn.example.test/images/" + n + "-" +
                    std::to_string(k + 1) + ".jpg\",\"altText\":" + (k == 0 ? "\"Classic Shirt " + n + "\"" : "null") +
                    "},\"__parentId\":\"" + pid + "\"}\n";
        for (int j = 0; j < shape.variants; ++j) {
            const std::string size = shape.variants == 1 ? "Default Title" : kSizes[j % 7];
            // Variant ids and barcodes leave two digits for j, so they stay distinct across
            // products up to 100 variants each. For i = 3 and j = 2 the id ends in 100000302, the
            // SKU is SKU-4-3, the quantity is (21 + 26) % 100 = 47, the price is 14.50 and
            // compareAtPrice is null. The weight 0.5 prints as 0.500000 and is cut to five
            // characters, 0.500.
            line += "{\"id\":\"gid://shopify/ProductVariant/" + std::to_string((1000000 + i) * 100 + j) +
                    "\",\"selectedOptions\":[{\"name\":\"" + (shape.variants == 1 ? "Title" : "Size") +
                    "\",\"value\":\"" + size + "\"}],\"sku\":\"SKU-" + n + "-" + std::to_string(j + 1) +
                    "\",\"barcode\":\"" + std::to_string(100000000000 + i * 100 + j) +
                    "\",\"inventoryQuantity\":" + std::to_string((i * 7 + j * 13) % 100) + ",\"position\":" +
                    std::to_string(j + 1) + ",\"taxable\":true,\"price\":\"" + std::to_string(12 + j) +
                    ".50\",\"compareAtPrice\":" + (j % 3 == 0 ? "\"19.99\"" : "null") +
                    ",\"inventoryItem\":{\"unitCost\":{\"amount\":\"6.25\"},\"measurement\":{\"weight\":{\"value\":" +
                    std::to_string(0.25 + 0.125 * j).substr(0, 5) +
                    ",\"unit\":\"KILOGRAMS\"}},\"tracked\":true},\"mf_custom_size_note\":{\"value\":\"Fits " + size +
                    "\",\"type\":\"single_line_text_field\"},\"__parentId\":\"" + pid + "\"}\n";
        }
        // Writing once per product keeps memory at one product's lines, however large the export
        // gets.
        std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
}

// The list is the same for every Shape: the season and specs columns are asked for even when the
// export lacks those metafields. An export alias such as mf_custom_care_guide appears here as
// metafields.custom.care_guide, so a metafield added to generate needs its column added here too.
const std::vector<std::string> kColumns = {
    "handle",      "option1Name",  "option1Value",     "option2Name",  "option2Value",  "option3Name",
    "option3Value", "title",       "vendor",           "productType",  "status",        "totalInventory",
    "price",       "compareAtPrice", "currency",       "category",     "variantsCount", "createdAt",
    "updatedAt",   "publishedAt",  "description",      "tags",         "sku",           "barcode",
    "inventoryQuantity", "position", "taxable",        "cost",         "weight",        "weightUnit",
    "inventoryTracked", "metafields.custom.material", "metafields.custom.care_guide", "metafields.custom.rating",
    "metafields.custom.season", "metafields.custom.specs", "variantMetafields.custom.size_note", "image1Src", "image1Alt", "image2Src",
    "image2Alt"};

// The child: one download of the URL to the file, timings on stdout.
int child_main(const std::string& url, const std::string& dest, const std::string& log_dir, const std::string& kept_dir) {
    quillnest::log::Options options;
    options.filter = quillnest::log::Filter::from_environment();
    options.directory = fs::path(log_dir);
    auto guard = quillnest::log::install(std::move(options));
    quillnest::platform::FakeCredentialStore credentials;
    // This is the logs folder of the run, where main has put the label database when --labels is
    // given, so the services and the cache have to name the same folder.
    quillnest::platform::FakeFolders folders{fs::path(log_dir)};
    quillnest::platform::FakeNotifier notifier;
    quillnest::platform::FakeOpener opener;
    quillnest::core::call::Services services{credentials, folders, notifier, opener};

    quillnest::bulk::job_meta::JobMeta meta;
    meta.kind = "export";
    meta.columns = kColumns;
    meta.include_variants = true;
    meta.include_row_hash = true;
    const auto plan = dl::plan_job(meta);
    // The last value, store-1, is the store_id of the rows in write_label_cache; the two have to
    // agree for the cached labels to belong to this store.
    dl::DownloadRequest request{url, dest, "gid://shopify/BulkOperation/1", "bench-store", "shpat_bench", "store-1"};

    // The label scan is timed apart from the write pass, and the write pass needs its result: the
    // map of labels goes into write_pass below. A failure here ends the child with status 1, which
    // download turns into an empty result.
    const auto t0 = Clock::now();
    const auto labels = dl::prepare_labels(services, request);
    const double scan = seconds_since(t0);
    if (!labels) {
        std::fprintf(stderr, "label scan failed: %s\n", labels.error().chain_text().c_str());
        return 1;
    }
    // This span also covers setting up the store and the finish call, so the cost of keeping the
    // export shows up in the write time and in the kept / not kept ratio.
    const auto t1 = Clock::now();
    // Kept as the product keeps it, when asked: published once the CSV is.
    quillnest::kept::disk_exports::DiskStore kept{fs::path(kept_dir.empty() ? log_dir : kept_dir)};
    // A null store is what turns keeping off. The store object above is built in either case, on
    // the logs folder when no kept folder was given, but it is only handed over when one was.
    quillnest::kept::keeping::Keeping keeping(kept_dir.empty() ? nullptr : &kept, "bench-store");
    auto rows = dl::write_pass(url, dest, plan, labels->map, {}, &keeping);
    if (rows) keeping.finish(dl::kept_record(plan, request, *rows));
    const double write = seconds_since(t1);
    if (!rows) {
        std::fprintf(stderr, "download failed: %s\n", rows.error().chain_text().c_str());
        return 1;
    }
    // Read after both passes, so it covers the processor time of all threads of this process, user
    // and system added together. With several row workers it can exceed the elapsed time.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    // download reads these four fields back in this order: scan, write, rows, cpu. The two format
    // strings have to change together, and nothing else may be printed to stdout by the child.
    std::printf("%.6f %.6f %llu %.6f\n", scan, write, static_cast<unsigned long long>(*rows),
                cpu(usage.ru_utime) + cpu(usage.ru_stime));
    return 0;
}

std::vector<long> parse_sizes(const char* text) {
    std::vector<long> out;
    for (const char* p = text; *p;) {
        // strtol leaves end on the first character after the number. For 10000,100000 it stops at
        // the comma, the next step moves past it, and the second number ends at the terminating
        // zero, which ends the loop.
        char* end = nullptr;
        out.push_back(std::strtol(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

// The label cache of the data folder, holding the four metaobjects the export names.
void write_label_cache(const fs::path& data_dir) {
    // SQLite creates a missing database file but not its folder, so the folder has to be there
    // before the open.
    fs::create_directories(data_dir);
    sqlite3* db = nullptr;
    if (sqlite3_open((data_dir / "quillnest.db").c_str(), &db) != SQLITE_OK) std::abort();
    // The primary key is the store and the gid together, so running this on an existing database
    // replaces the four rows instead of failing on duplicates.
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS metaobject_labels (store_id TEXT NOT NULL, gid TEXT NOT NULL,"
                 " definition_type TEXT NOT NULL, display_name TEXT NOT NULL, handle TEXT, fetched_at INTEGER NOT NULL,"
                 " PRIMARY KEY (store_id, gid));"
                 "INSERT OR REPLACE INTO metaobject_labels VALUES"
                 " ('store-1','gid://shopify/Metaobject/1','season','Spring','spring',0),"
                 " ('store-1','gid://shopify/Metaobject/2','season','Summer','summer',0),"
                 " ('store-1','gid://shopify/Metaobject/3','season','Autumn','autumn',0),"
                 " ('store-1','gid://shopify/Metaobject/4','season','Winter','winter',0);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}


// Writing and syncing `bytes` to a new file in `dir`: the disk's own floor
// for a file of the CSV's size.
double write_and_sync(const fs::path& dir, std::uintmax_t bytes) {
    const fs::path file = dir / "floor.bin";
    const std::string block(1 << 20, 'x');
    // The clock runs from creating the file until after the sync and the close. Without the sync
    // the time would mostly be that of copying into the page cache. Removing the file is left out
    // of the measurement.
    const auto t = Clock::now();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    for (std::uintmax_t left = bytes; left > 0;) {
        // The last piece may be shorter than the 1 MiB block: 2.5 MiB goes out as two full blocks
        // and one of 512 KiB.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size()));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
        left -= n;
    }
    ::fsync(fd);
    ::close(fd);
    const double seconds = seconds_since(t);
    fs::remove(file);
    return seconds;
}

// The machine's load average over the last minute, as /proc/loadavg says.
double load_average() {
    // Stays -1 when the file cannot be opened or read, so the printed line shows an impossible
    // load instead of a plausible zero.
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

std::string made_dir(const fs::path& under) {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the same
    // string then holds the name of the new folder.
    std::string tmpl = (under / "qn-download-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a folder %s: %s\n", tmpl.c_str(), std::strerror(errno));
        std::exit(2);
    }
    return tmpl;
}

// Times are in seconds. csv_mb counts millions of bytes, while rss_mb is kilobytes divided by
// 1024, so the two units differ slightly.
struct Download {
    double scan = 0, write = 0, total = 0, csv_mb = 0, rss_mb = 0, cpu = 0;
    unsigned long long rows = 0;
};

// With `kept`, the export is kept there as well.
std::optional<Download> download(const fs::path& self, const std::string& url, const fs::path& dest,
                                 const fs::path& work, const fs::path& kept = {}) {
    // Every download overwrites this one file, so downloads sharing a work folder have to run one
    // after another.
    const fs::path out = work / "child.out";
    // The kept path is passed even when it is empty: main recognises a child by exactly six
    // arguments, the program's name included.
    const ChildRun child = run({self.string(), "--child", url, dest.string(), (work / "logs").string(), kept.string()}, out.c_str());
    Download d;
    if (std::FILE* f = std::fopen(out.c_str(), "r")) {
        if (std::fscanf(f, "%lf %lf %llu %lf", &d.scan, &d.write, &d.rows, &d.cpu) != 4) d.rows = 0;
        std::fclose(f);
    }
    // A row count of zero also stands for output that could not be parsed, so an export that
    // yields no rows counts as a failed download.
    if (child.status != 0 || d.rows == 0) return std::nullopt;
    d.total = d.scan + d.write;
    d.csv_mb = static_cast<double>(fs::file_size(dest)) / 1e6;
    d.rss_mb = static_cast<double>(child.max_rss_kb) / 1024.0;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the options are parsed, since --child is not one of them and would be refused
    // as unknown.
    if (argc == 6 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3], argv[4], argv[5]);

    std::vector<long> sizes = {10000, 100000};
    Shape shape;
    bool jq = true, with_escaped = true;
    fs::path disk = "/tmp", tmpfs = "/dev/shm";
    std::optional<fs::path> keep;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option that takes a value is matched only if another argument follows. One given
        // last without its value falls through to the unknown argument branch and ends the program
        // with status 2.
        if (a == "--products" && i + 1 < argc) sizes = parse_sizes(argv[++i]);
        else if (a == "--variants" && i + 1 < argc) shape.variants = std::atoi(argv[++i]);
        else if (a == "--images" && i + 1 < argc) shape.images = std::atoi(argv[++i]);
        else if (a == "--description" && i + 1 < argc) shape.description = std::atoi(argv[++i]);
        else if (a == "--specs" && i + 1 < argc) shape.specs = std::atoi(argv[++i]);
        else if (a == "--labels") shape.labels = true;
        else if (a == "--no-jq") jq = false;
        else if (a == "--no-escaped") with_escaped = false;
        else if (a == "--disk" && i + 1 < argc) disk = argv[++i];
        else if (a == "--tmpfs" && i + 1 < argc) tmpfs = argv[++i];
        else if (a == "--keep" && i + 1 < argc) keep = fs::path(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    // The link gives the real path of the running program, so the child can be started whatever
    // the working folder or the name used to call it.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    if (keep) {
        std::error_code ec;
        fs::create_directories(*keep, ec);
        if (ec || !fs::is_directory(*keep)) {
            std::fprintf(stderr, "--keep %s: cannot make that folder: %s\n", keep->c_str(),
                         (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str());
            return 2;
        }
    }
    // With --keep the run's folder is made under that folder instead of --disk, so the disk
    // timings then measure the file system --keep is on.
    const fs::path dir = made_dir(keep ? *keep : disk);
    const fs::path disk_out = dir;
    const fs::path tmpfs_out = made_dir(tmpfs);
    const bool has_curl = have("curl"), has_jq = jq && have("jq");
    const fs::path escaper = fs::path(QUILLNEST_SOURCE_DIR) / "tests" / "fake-admin" / "escape.mjs";
    if (with_escaped && (!have("node") || !fs::exists(escaper))) {
        std::printf("escaped shape skipped: needs node and %s\n", escaper.c_str());
        with_escaped = false;
    }
    // download passes this same logs folder to the child, which looks for its data there. It has
    // to be filled before the first download.
    if (shape.labels) write_label_cache(dir / "logs");

    std::printf("cores: %u, row workers: %u (and the thread reading the body)\n", std::thread::hardware_concurrency(),
                quillnest::download::parallel_rows::worker_count());
    std::printf("download_throughput: %d variants, %d images, %d-byte descriptions, %d-byte json metafields, %s\n",
                shape.variants, shape.images, shape.description, shape.specs, shape.labels ? "metaobject labels from the cache" : "no labels to resolve");
    std::printf("disk: %s, RAM disk: %s\n", disk_out.c_str(), tmpfs_out.c_str());
    for (long products : sizes) {
        const fs::path plain = dir / "result.jsonl";
        const fs::path escaped = dir / "result-escaped.jsonl";
        const auto g = Clock::now();
        generate(plain, products, shape);
        const double mb = static_cast<double>(fs::file_size(plain)) / 1e6;
        std::printf("\n%ld products: %.1f MB of JSONL (generated in %.1f s)\n", products, mb, seconds_since(g));
        if (with_escaped) {
            const auto e = Clock::now();
            // A shell is needed for the redirections, because the script reads the export from
            // stdin and writes to stdout.
            const std::string cmd = "node '" + escaper.string() + "' all < '" + plain.string() + "' > '" + escaped.string() + "'";
            if (run({"sh", "-c", cmd}).status != 0) {
                std::printf("  escaping failed\n");
                return 1;
            }
            std::printf("  escaped: %.1f MB of JSONL (written in %.1f s)\n", static_cast<double>(fs::file_size(escaped)) / 1e6,
                        seconds_since(e));
        }

        struct Result {
            std::optional<Download> disk, tmpfs;
        };
        Result results[2];
        // The plain CSV from the RAM disk is what both escaped CSVs are compared with, so the
        // plain shape has to go first in the loop below.
        const fs::path reference = tmpfs_out / "plain.csv";
        bool same_bytes = true;
        for (int shape_k = 0; shape_k < (with_escaped ? 2 : 1); ++shape_k) {
            const fs::path& file = shape_k == 0 ? plain : escaped;
            const double file_mb = static_cast<double>(fs::file_size(file)) / 1e6;
            // Lives for one shape only: the downloads, the keeping rounds and curl below all use
            // its URL before the end of this iteration.
            FileServer server(file);
            for (int target = 0; target < 2; ++target) {
                const fs::path dest = (target == 0 ? disk_out : tmpfs_out) / "products.csv";
                auto d = download(self, server.url(), dest, dir);
                (target == 0 ? results[shape_k].disk : results[shape_k].tmpfs) = d;
                const char* label = shape_k == 0 ? (target == 0 ? "plain, disk   " : "plain, RAM    ")
                                                 : (target == 0 ? "escaped, disk " : "escaped, RAM  ");
                if (!d) {
                    std::printf("  %s download failed\n", label);
                    continue;
                }
                // The rate is the size of the JSONL over scan and write together, not the size of
                // the CSV. A 600 MB export with a 1 s scan and a 3 s write shows as 150 MB/s.
                std::printf("  %s %7.2f s  %7.1f MB/s  (scan %.2f s, write %.2f s, cpu %.2f s)  %llu rows, %.1f MB of CSV, peak RSS %.1f MB\n",
                            label, d->total, file_mb / d->total, d->scan, d->write, d->cpu, d->rows, d->csv_mb, d->rss_mb);
                if (shape_k == 0 && target == 1) {
                    fs::rename(dest, reference);
                } else if (shape_k == 1) {
                    // Once one comparison has failed, the result stays false and cmp is not run
                    // again.
                    same_bytes = same_bytes && run({"cmp", "-s", dest.string(), reference.string()}).status == 0;
                    fs::remove(dest);
                } else if (keep) {
                    fs::rename(dest, dir / ("products-" + std::to_string(products) + ".csv"));
                } else {
                    fs::remove(dest);
                }
            }
            if (shape_k == 0 && results[0].disk) {
                // Keeping on beside keeping off, to the same disk in the same run, in turn.
                const fs::path kept = disk_out / "kept";
                const fs::path dest = disk_out / "products.csv";
                std::vector<double> ratios;
                for (int round = 0; round < rounds; ++round) {
                    // Each goes first in every other round: the disk still busy with the one before weighs on both alike.
                    std::optional<Download> off, on;
                    // Round 0 runs without keeping first, round 1 with keeping first, and so on.
                    for (const bool keeping : round % 2 == 0 ? std::array{false, true} : std::array{true, false}) {
                        (keeping ? on : off) = keeping ? download(self, server.url(), dest, dir, kept)
                                                       : download(self, server.url(), dest, dir);
                        // Each download then creates the CSV anew instead of overwriting the one
                        // before; a failed run that left no file is no error here.
                        fs::remove(dest);
                    }
                    if (!off || !on) {
                        std::printf("  plain, disk, kept: round %d: download failed\n", round + 1);
                        fs::remove_all(kept);
                        continue;
                    }
                    // Only files ending in .csv.br count towards the stored size. The folder is
                    // emptied right after, so the next round does not add this round's file to its
                    // own.
                    std::uintmax_t stored = 0;
                    for (const auto& e : fs::recursive_directory_iterator(kept))
                        if (e.is_regular_file() && e.path().string().ends_with(".csv.br")) stored += e.file_size();
                    fs::remove_all(kept);
                    ratios.push_back(on->total / off->total);
                    std::printf("  plain, disk, kept, round %d: %6.2f s (cpu %.2f s, peak RSS %.1f MB) beside %.2f s "
                                "not kept (cpu %.2f s) = %.2fx; kept file %.1f MB = %.1f%% of the CSV's %.1f MB; load %.1f\n",
                                round + 1, on->total, on->cpu, on->rss_mb, off->total, off->cpu, ratios.back(),
                                static_cast<double>(stored) / 1e6,
                                100.0 * static_cast<double>(stored) / (on->csv_mb * 1e6), on->csv_mb, load_average());
                }
                if (!ratios.empty()) {
                    std::sort(ratios.begin(), ratios.end());
                    // The ratios are sorted, so the ends are the minimum and maximum. Three rounds
                    // give the middle one, index 1; an even number gives the upper of the two
                    // middle ones, index 2 of four.
                    std::printf("  kept / not kept on disk: median %.2fx (min %.2fx, max %.2fx) over %zu rounds\n",
                                ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size());
                }
            }
            if (shape_k == 0 && has_curl) {
                const ChildRun c = run({"curl", "-s", "-o", "/dev/null", server.url()});
                if (results[0].tmpfs)
                    std::printf("  curl -s -o /dev/null %6.2f s  %7.1f MB/s  (transfer floor; the RAM-disk download %.2fx its time for two reads)\n",
                                c.seconds, mb / c.seconds, results[0].tmpfs->total / c.seconds);
            }
        }
        fs::remove(reference);
        const auto& p = results[0];
        if (p.disk && p.tmpfs) {
            // csv_mb is turned back into bytes, so the floor is measured for the size of the CSV
            // just downloaded, in the same folder.
            const double floor = write_and_sync(disk_out, static_cast<std::uintmax_t>(p.disk->csv_mb * 1e6));
            std::printf("  disk floor: writing and syncing %.1f MB takes %.2f s (%.1f MB/s)\n", p.disk->csv_mb, floor,
                        p.disk->csv_mb / floor);
            // The RAM-disk run has the work without the disk, the floor has the disk without the
            // work, and the slower of the two is taken as the bound. With 8 s, 5 s and a disk
            // download of 10 s the line shows 10 / 8 = 1.25x.
            const double bound = std::max(p.tmpfs->total, floor);
            std::printf("  disk download / max(RAM-disk download, disk floor) = %.2f / %.2f = %.2fx\n", p.disk->total, bound,
                        p.disk->total / bound);
        }
        if (with_escaped) {
            const auto& e = results[1];
            // Needs both RAM-disk results; if only a disk result is absent, its ratio is printed
            // as 0.00x.
            if (e.tmpfs && p.tmpfs)
                std::printf("  escaped / plain: RAM disk %.2fx, disk %.2fx; CSV bytes %s\n", e.tmpfs->total / p.tmpfs->total,
                            e.disk && p.disk ? e.disk->total / p.disk->total : 0.0,
                            same_bytes ? "identical" : "DIFFERENT");
        }
        if (has_jq) {
            const std::string cmd = "jq -c . '" + plain.string() + "' >/dev/null";
            // The time includes starting the shell and jq, and jq reads the plain file directly,
            // not over HTTP.
            const ChildRun j = run({"sh", "-c", cmd});
            if (p.tmpfs)
                std::printf("  jq -c . >/dev/null   %6.2f s  %7.1f MB/s  (the RAM-disk download %.1fx jq's throughput)\n",
                            j.seconds, mb / j.seconds, j.seconds / p.tmpfs->total);
        }
        // Both exports go before the next size is generated, so the disk holds those of one size
        // at a time. Removing the escaped file is no error when it was not written.
        fs::remove(plain);
        fs::remove(escaped);
    }
    fs::remove_all(tmpfs_out);
    // The RAM-disk folder goes in either case, while the run's folder stays with --keep, since it
    // holds the products-N.csv files.
    if (!keep) fs::remove_all(dir);
    return 0;
}
