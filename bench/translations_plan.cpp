// The translations import plan of a translator's whole file, against the
// fake Admin API with its default bucket: a store of generated products,
// each of its four texts translated into French, exported through the
// commands the page calls (the export kept as the download keeps it), then
// planned back through the call's text as the window hands it over:
//
//   - the bulk read alone: every resource of the type by one bulk query, the
//     plan's own read, as the anchor;
//   - the export's own file, every row, with its export kept;
//   - the same file without any kept export;
//   - the same file with one row in a hundred edited, its export kept;
//   - a one-row file with its export kept.
//
// Printed beside each: wall and processor time of this process, its peak
// resident memory during the case (the call's text, which the window holds
// too, counts in it), the ratio to the bulk read, and the machine's load.
//
//   translations_plan [--products N[,N...]]     (default 20000,100000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/call.hpp"
#include "core/graphql.hpp"
#include "core/pacing.hpp"
#include "fake_store.hpp"
#include "process_figures.hpp"
#include "import/base_export.hpp"
#include "json/json.hpp"
#include "kept/disk_exports.hpp"
#include "platform/fakes.hpp"
#include "translations/import_plan.hpp"
#include "translations/live_reads.hpp"

namespace fs = std::filesystem;
namespace json = quillnest::json;

namespace {

double load() {
    double l[1] = {0};
    return ::getloadavg(l, 1) == 1 ? l[0] : 0;
}

struct Figures {
    double wall = 0, cpu = 0, peak = 0;
    bool ok = false;
};

// Times one case from a fresh peak.
template <class F>
Figures measure(F&& run) {
    bench::reset_peak();
    const double cpu = bench::cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    Figures f;
    f.ok = run();
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    f.cpu = bench::cpu_seconds() - cpu;
    f.peak = bench::peak_mb();
    return f;
}

void print(const char* what, const Figures& f, double anchor) {
    if (!f.ok) {
        std::printf("  %-44s FAILED\n", what);
        return;
    }
    std::printf("  %-44s %7.2f s  cpu %6.2f s  peak %6.0f MB", what, f.wall, f.cpu, f.peak);
    if (anchor > 0) std::printf("  %.2fx the bulk read", f.wall / anchor);
    std::printf("  load %.1f\n", load());
    std::fflush(stdout);
}

class Session {
public:
    Session(const bench::FakeStore& store, const fs::path& dir)
        : folders_{dir / "data", dir / "tmp", {}, dir / "cache"},
          services_{credentials_, folders_, notifier_, opener_, store.routing()} {
        quillnest::core::pacing::forget_all();
        services_.kept_exports = std::make_shared<quillnest::kept::disk_exports::DiskStore>(dir / "cache" / "exports");
    }

    // As the window hands a call over: its arguments as JSON text.
    json::Value call_text(std::string_view command, const std::string& args_text) {
        std::promise<quillnest::core::call::Answer> promise;
        auto answered = promise.get_future();
        quillnest::app::invoke_handler_text(services_, command, args_text,
                                            [&promise](quillnest::core::call::Answer a) { promise.set_value(std::move(a)); });
        auto a = answered.get();
        if (!a.ok) {
            std::fprintf(stderr, "%s failed: %s\n", std::string(command).c_str(), a.json.substr(0, 2000).c_str());
            return nullptr;
        }
        return json::parse(a.json).value_or(json::Value());
    }
    json::Value call(std::string_view command, json::Value args) {
        args["domain"] = bench::kFakeStore;
        args["token"] = bench::kFakeToken;
        return call_text(command, json::write(args));
    }
    void forget_kept() { services_.kept_exports->forget(bench::kFakeStore); }

private:
    quillnest::platform::FakeCredentialStore credentials_;
    quillnest::platform::FakeFolders folders_;
    quillnest::platform::FakeNotifier notifier_;
    quillnest::platform::FakeOpener opener_;
    quillnest::core::call::Services services_;
};

// Every generated product's four texts translated, in batches the control call takes.
bool seed_translations(const bench::FakeStore& store, long products) {
    constexpr long kBatch = 5000;
    for (long from = 0; from < products; from += kBatch) {
        json::Value list = json::Value::array();
        for (long i = from; i < std::min(products, from + kBatch); ++i) {
            const std::string gid = "gid://shopify/Product/" + std::to_string(bench::kGeneratedBase + i);
            const std::string n = std::to_string(i + 1);
            list.push_back({{"resource", gid}, {"key", "title"}, {"locale", "fr"}, {"value", "Article " + n}});
            list.push_back({{"resource", gid}, {"key", "body_html"}, {"locale", "fr"},
                            {"value", "<p>Description de l'article " + n + ", en coton.</p>"}});
            list.push_back({{"resource", gid}, {"key", "handle"}, {"locale", "fr"}, {"value", "article-" + n}});
            list.push_back({{"resource", gid}, {"key", "product_type"}, {"locale", "fr"}, {"value", "Type " + n}});
        }
        if (store.control("seed", {{"domain", bench::kFakeStore}, {"merge", true}, {"data", {{"translations", list}}}})
                .is_null())
            return false;
    }
    return true;
}

// The French export of products downloaded as the page does it.
bool export_file(Session& session, const fs::path& dest) {
    const json::Value op = session.call("start_translations_bulk_export",
                                        {{"resourceType", "PRODUCT"}, {"targetLocale", "fr"}, {"marketId", nullptr},
                                         {"marketName", nullptr}});
    if (op.is_null()) return false;
    const std::string id = op.value("id", "");
    json::Value done;
    for (int i = 0; i < 600 && done.is_null(); ++i) {
        for (const auto& o : session.call("get_bulk_operations", json::Value::object()))
            if (o["id"] == id && o["status"] != "Created" && o["status"] != "Running") done = o;
        if (done.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (done.is_null() || done["status"] != "Completed") return false;
    const json::Value common{{"opId", id}, {"resourceType", "PRODUCT"}, {"targetLocale", "fr"}, {"marketName", nullptr}};
    json::Value prepare = common;
    prepare["url"] = done["resultUrl"];
    if (session.call("prepare_translations_download", prepare).is_null()) return false;
    json::Value write = common;
    write["destPath"] = dest.string();
    write["filter"] = {{"fields", json::Value::array()}, {"statuses", json::Value::array()}, {"markets", json::Value::array()}};
    return !session.call("write_translations_csv_filtered", write).is_null();
}

// The plan's arguments as the page sends them, written straight as text:
// every data row of the CSV (`keep` picks them), one in `edit_every` with
// its translation edited.
std::string plan_args(const fs::path& file, long keep_rows, long edit_every) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string csv = std::move(read).str();
    std::vector<std::string_view> cells;
    quillnest::import::Arena arena;
    std::string out = std::string("{\"domain\":") + json::quote(bench::kFakeStore) + ",\"token\":" +
                      json::quote(bench::kFakeToken) + ",\"resourceType\":\"PRODUCT\",\"targetLocale\":\"fr\",";
    std::string rows = "\"rows\":[";
    std::string numbers = "\"rowNumbers\":[";
    long n = 0;
    for (std::size_t at = 0; at < csv.size();) {
        cells.clear();
        arena.clear();
        const auto next = quillnest::import::base_export::read_record(csv, at, cells, arena);
        if (!next) break;
        at = *next;
        std::string row = "[";
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) row += ',';
            std::string cell(cells[i]);
            if (n > 0 && i == 7 && edit_every > 0 && n % edit_every == 0 && !cell.empty()) cell += " (modifié)";
            row += json::quote(cell);
        }
        row += ']';
        if (n == 0) {
            out += "\"headers\":" + row + ',';
        } else if (keep_rows < 0 || n <= keep_rows) {
            if (n > 1) rows += ',', numbers += ',';
            rows += row;
            numbers += std::to_string(n + 1);
        }
        ++n;
    }
    return out + rows + "]," + numbers + "]}";
}

bool run_size(long products, const fs::path& work) {
    auto store = bench::start_fake_store(products, 1);
    if (!store) return false;
    store->control("settings", {{"domain", bench::kFakeStore}, {"bulk", {{"waitOnPoll", false}}}});
    std::printf("%ld products (load %.1f)\n", products, load());
    if (!seed_translations(*store, products)) {
        std::printf("  seeding the store's translations failed\n");
        bench::stop(*store);
        return false;
    }
    const fs::path dir = work / std::to_string(products);
    fs::create_directories(dir);
    bool ok = true;
    {
        Session session(*store, dir);
        const fs::path csv = dir / "translations-PRODUCT-fr.csv";
        if (!export_file(session, csv)) {
            std::printf("  the export failed\n");
            bench::stop(*store);
            return false;
        }
        std::printf("  the file: %.1f MB of CSV, %.1f MB as the call's text\n", static_cast<double>(fs::file_size(csv)) / 1e6,
                    static_cast<double>(plan_args(csv, -1, 0).size()) / 1e6);

        const Figures bulk = measure([&] {
            auto client = quillnest::core::graphql::ShopifyClient::create(bench::kFakeStore, bench::kFakeToken, store->routing());
            if (!client) return false;
            auto options = quillnest::translations::plan_reads_by_bulk();
            options.always_bulk = true;
            quillnest::translations::live_reads::Reads reads{"PRODUCT", "fr", static_cast<std::uint64_t>(products), 1, options,
                                                            std::nullopt, 0, 0, 0};
            std::uint64_t seen = 0;
            auto done = quillnest::translations::live_reads::read_resources(
                *client, reads, std::nullopt, [&](quillnest::translations::TranslatableResource&&) { ++seen; });
            if (!done) std::fprintf(stderr, "bulk read failed: %s\n", done.error().display().c_str());
            // The store's own products beside the generated ones.
            return done.has_value() && seen >= static_cast<std::uint64_t>(products);
        });
        print("the bulk read alone", bulk, 0);

        // The file's first `rows` rows (all: -1), one in `edit_every` edited;
        // `edited`: whether the file's edits are planned (lines), or nothing is.
        auto plan = [&](long rows, long edit_every, bool edited) {
            const std::string args = plan_args(csv, rows, edit_every);
            return measure([&] {
                const json::Value answer = session.call_text("build_translation_import_plan", args);
                if (answer.is_null()) return false;
                if ((answer.value("lineCount", std::uint64_t{0}) > 0) != edited || !answer["guardWarnings"].empty()) {
                    std::fprintf(stderr, "unexpected plan: %s lines, warnings %s\n",
                                 json::write(answer.value("lineCount", json::Value())).c_str(),
                                 json::write(answer["guardWarnings"]).substr(0, 500).c_str());
                    return false;
                }
                return true;
            });
        };
        const Figures kept_whole = plan(-1, 0, false);
        print("the export's own file, its export kept", kept_whole, bulk.wall);
        const Figures kept_edited = plan(-1, 100, true);
        print("one row in 100 edited, its export kept", kept_edited, bulk.wall);
        const Figures kept_one = plan(1, 0, false);
        print("a one-row file, its export kept", kept_one, bulk.wall);
        session.forget_kept();
        const Figures bare_whole = plan(-1, 0, false);
        print("the export's own file, nothing kept", bare_whole, bulk.wall);
        ok = bulk.ok && kept_whole.ok && kept_edited.ok && kept_one.ok && bare_whole.ok;
    }
    bench::stop(*store);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes = {20000, 100000};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--products" && i + 1 < argc) {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::stol(n));
        } else {
            std::fprintf(stderr, "usage: translations_plan [--products N[,N...]]\n");
            return 2;
        }
    }
    const fs::path work = fs::temp_directory_path() / ("translations_plan-" + std::to_string(::getpid()));
    bool ok = true;
    for (long n : sizes) ok = run_size(n, work) && ok;
    fs::remove_all(work);
    return ok ? 0 : 1;
}
