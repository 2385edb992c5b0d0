// The store reads that meet the cost bucket, against the fake Admin API with
// its default bucket (2,000 points restored at 100 a second), each on a fresh
// store through the commands the page calls: the translations import's plan
// for 600 and 3,000 products, the handle lookup of 1,000 and 10,000 new
// handles (a store of 10,000 products), and the products page's gathering
// before the plan of a file of 10,000 products with ids (3 variants each).
// Printed beside each: the requests the store answered and refused, the
// waits, and the least time the bucket allows for the points it charged
// (what is past the first full bucket, coming back at 100 a second), and
// the processor time and peak resident memory of the commands' process
// during the case (the program's side) and the store's peak over its life.
// The products import page's reads for one file of 10,000 products, as the
// page made them when each rebuild of its plan (the definitions and the
// labels arriving after the file) read the store again while the earlier
// read went on and each visit read the labels again, and as it makes them
// with one read per need.
//
// The export page's dry run preview of 10 products (3 variants each) on a
// fresh connection: as the page asked before (every variant with its
// metafields, 50 x 10 whatever the columns), beside what it asks now (the
// chosen columns' metafields only: none, then one of each).
//
//   store_reads [--only plan|plan-large|handles|gathering|import|preview]
//
// plan-large (20,000 and 100,000 products, and a market's file of 13,000)
// runs only when asked: a minute or more of the fake store's bulk queries.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/call.hpp"
#include "core/graphql.hpp"
#include "core/pacing.hpp"
#include "fake_store.hpp"
#include "process_figures.hpp"
#include "json/json.hpp"
#include "platform/fakes.hpp"

namespace json = quillnest::json;
namespace pacing = quillnest::core::pacing;

namespace {

// Runs commands as the page does, on a fresh store and a fresh pacer of it.
class Session {
public:
    explicit Session(const bench::FakeStore& store)
        : store_(store), services_{credentials_, folders_, notifier_, opener_, store.routing()} {
        pacing::forget_all();
        bench::reset_peak();
        cpu_at_start_ = bench::cpu_seconds();
    }

    // The command's answer; prints the failure and gives null when it fails.
    json::Value call(std::string_view command, json::Value args) {
        args["domain"] = bench::kFakeStore;
        args["token"] = bench::kFakeToken;
        std::promise<quillnest::core::call::Answer> promise;
        auto answered = promise.get_future();
        quillnest::app::invoke_handler(services_, command, args,
                                       [&promise](quillnest::core::call::Answer a) { promise.set_value(std::move(a)); });
        auto a = answered.get();
        if (!a.ok) {
            std::fprintf(stderr, "%s failed: %s\n", std::string(command).c_str(), a.json.c_str());
            ok_ = false;
            return nullptr;
        }
        return json::parse(a.json).value_or(json::Value());
    }

    void fail(const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        ok_ = false;
    }

    // Wall time, requests, waits, and the bucket's least time for the points charged.
    void report(const char* what, std::chrono::steady_clock::time_point started) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const json::Value b = store_.bucket();
        const double spent = b.value("spent", 0.0), maximum = b.value("maximumAvailable", 2000.0),
                     rate = b.value("restoreRate", 100.0);
        const double least = std::max(0.0, spent - maximum) / rate;
        // The store's pacer, as every command's client found it.
        const auto waits = quillnest::core::graphql::ShopifyClient::create(bench::kFakeStore, "", store_.routing())
                               ->pacer()
                               .totals();
        if (!ok_) {
            std::printf("  %-36s FAILED\n", what);
            return;
        }
        std::printf("  %-36s %7.2f s  %5d requests (%d refused)  %4d waits %7.2f s  %7.0f points: least %6.2f s  x%.2f"
                    "  cpu %.1f s, peak %.0f MB (store %.0f MB)\n",
                    what, wall, b.value("answered", 0) + b.value("throttled", 0), b.value("throttled", 0),
                    static_cast<int>(waits.waits), waits.waited.count(), spent, least,
                    least > 0 ? wall / least : 0.0, bench::cpu_seconds() - cpu_at_start_, bench::peak_mb("self"), bench::peak_mb(std::to_string(store_.pid)));
    }

private:
    const bench::FakeStore& store_;
    quillnest::platform::FakeCredentialStore credentials_;
    quillnest::platform::FakeFolders folders_{std::nullopt};
    quillnest::platform::FakeNotifier notifier_;
    quillnest::platform::FakeOpener opener_;
    quillnest::core::call::Services services_;
    std::atomic<bool> ok_{true};
    double cpu_at_start_ = 0;
};

std::string product_gid(long i) { return "gid://shopify/Product/" + std::to_string(bench::kGeneratedBase + i); }

// The plan of a one-row file; with `market`, of a row of the Europe market
// (the plan then reads that market's translations as well).
bool plan(long products, bool market = false) {
    auto store = bench::start_fake_store(products, 1);
    if (!store) return false;
    // Polls answered at once, as a real store answers them, not held until the job ends.
    store->control("settings", {{"domain", bench::kFakeStore}, {"bulk", {{"waitOnPoll", false}}}});
    Session session(*store);
    const auto started = std::chrono::steady_clock::now();
    // The first generated product's title, as the store has it.
    const json::Value answer = session.call(
        "build_translation_import_plan",
        {{"resourceType", "PRODUCT"},
         {"targetLocale", "fr"},
         {"headers", {"Identification", "Field", "Market", "Default content", "Translated content"}},
         {"rows", json::Value::array({json::Value::array({"'" + std::to_string(bench::kGeneratedBase), "title",
                                                          market ? "Europe" : "", "Classic Shirt 1", "Chemise classique 1"})})}});
    // A plan that did not find the row's resource read nothing worth timing.
    if (!answer.is_null() && answer.value("lineCount", 0) != 1)
        session.fail("the plan registers " + json::write(answer.value("lineCount", json::Value())) + " lines, not 1");
    session.report(("translations plan, " + std::to_string(products) + " products" + (market ? ", a market" : "")).c_str(),
                   started);
    bench::stop(*store);
    return true;
}

bool handles(long count) {
    auto store = bench::start_fake_store(10000, 1);
    if (!store) return false;
    Session session(*store);
    json::Value list = json::Value::array();
    for (long i = 0; i < count; ++i) list.push_back("new-product-" + std::to_string(i));
    const auto started = std::chrono::steady_clock::now();
    session.call("resolve_product_handles", {{"handles", list}});
    session.report(("handle lookup, " + std::to_string(count) + " new handles").c_str(), started);
    bench::stop(*store);
    return true;
}

bool gathering(long products) {
    auto store = bench::start_fake_store(products, 3);
    if (!store) return false;
    Session session(*store);
    const auto started = std::chrono::steady_clock::now();
    // What the page loads (definitions, labels), then what it reads for the file.
    session.call("get_product_metafield_definitions", json::Value::object());
    session.call("get_variant_metafield_definitions", json::Value::object());
    for (const auto& d : session.call("list_metaobject_definitions", json::Value::object()))
        session.call("fetch_metaobjects", {{"typeName", d["type"]}});
    session.call("resolve_taxonomy_categories", {{"names", {"Shirts", "Mugs"}}});
    json::Value asked = json::Value::array();
    for (long i = 0; i < products; ++i) asked.push_back({{"id", product_gid(i)}, {"variants", true}, {"variantsCount", 3}});
    session.call("read_live_products", {{"products", asked}});
    session.report(("page's gathering, " + std::to_string(products) + " products").c_str(), started);
    bench::stop(*store);
    return true;
}

// `builds` reads of the file's store state at once and `label_reads` of the
// labels beside them; 3 and 2 as the page was, 1 and 1 as it is.
bool import_page(long products, int builds, int label_reads) {
    auto store = bench::start_fake_store(products, 3);
    if (!store) return false;
    Session session(*store);
    json::Value asked = json::Value::array();
    for (long i = 0; i < products; ++i) asked.push_back({{"id", product_gid(i)}, {"variants", true}, {"variantsCount", 3}});
    const auto started = std::chrono::steady_clock::now();
    session.call("get_product_metafield_definitions", json::Value::object());
    session.call("get_variant_metafield_definitions", json::Value::object());
    std::vector<std::future<void>> reads;
    for (int i = 0; i < label_reads; ++i)
        reads.push_back(std::async(std::launch::async, [&session] {
            for (const auto& d : session.call("list_metaobject_definitions", json::Value::object()))
                session.call("fetch_metaobjects", {{"typeName", d["type"]}});
        }));
    for (int i = 0; i < builds; ++i)
        reads.push_back(std::async(std::launch::async, [&session, &asked] {
            session.call("resolve_taxonomy_categories", {{"names", {"Shirts", "Mugs"}}});
            session.call("read_live_products", {{"products", asked}});
        }));
    for (auto& r : reads) r.get();
    session.report(("import page, " + std::to_string(builds) + " builds " + std::to_string(label_reads) + " label reads").c_str(),
                   started);
    bench::stop(*store);
    return true;
}

// `how`: "before" the page's old request, "none" no metafield column
// chosen, "chosen" one product and one variant metafield column chosen.
bool preview(const std::string& how) {
    auto store = bench::start_fake_store(1000, 3);
    if (!store) return false;
    Session session(*store);
    json::Value args = {{"query", ""}, {"first", 10}, {"includeVariants", true}};
    if (how == "before") {
        args["includeVariantMetafields"] = true;
    } else {
        const bool chosen = how == "chosen";
        args["includeVariantMetafields"] = chosen;
        args["productMetafieldKeys"] = chosen ? json::Value::array({"custom.material"}) : json::Value::array();
        args["variantMetafieldKeys"] = chosen ? json::Value::array({"custom.size_note"}) : json::Value::array();
    }
    const auto started = std::chrono::steady_clock::now();
    const json::Value rows = session.call("search_products", args);
    session.report(("dry run preview (" + how + "), " + std::to_string(rows.size()) + " products").c_str(), started);
    bench::stop(*store);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc) only = argv[++i];
        else {
            std::fprintf(stderr, "usage: store_reads [--only plan|plan-large|handles|gathering|import|preview]\n");
            return 2;
        }
    }
    std::printf("store reads against the default bucket: 2000 points, 100 a second back\n");
    bool ok = true;
    if (only.empty() || only == "plan") ok = plan(600) && plan(3000) && plan(3000, true) && ok;
    if (only == "plan-large") ok = plan(20000) && plan(100000) && plan(13000, true) && ok;
    if (only.empty() || only == "handles") ok = handles(1000) && handles(10000) && ok;
    if (only.empty() || only == "gathering") ok = gathering(10000) && ok;
    if (only.empty() || only == "import") ok = import_page(10000, 3, 2) && import_page(10000, 1, 1) && ok;
    if (only.empty() || only == "preview")
        for (const char* how : {"before", "none", "chosen", "before"}) ok = preview(how) && ok;
    return ok ? 0 : 1;
}
