// The store check's bulk result as a broken or hostile store may serve it,
// against the fake Admin API on loopback: a file without end, 2 million
// variant lines under one asked product, and, for scale, a store of 1
// million products of 3 variants in a file's columns (about 1.9 KB a
// product), of which 1,000 are asked. Each lookup runs in a child process of
// its own, so its time and peak resident memory are its own; a child with
// no answer after the cap (--cap seconds, default 300) says so and ends.
// The bytes the store sent show how much of each file was read. The
// collections check reads one collection of 10 million member lines.
//
//   bulk_lookup_result [--cap 300] [--only endless|variants|store|members]
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bulk/job_meta.hpp"
#include "bulk/query_run.hpp"
#include "catalogue/live_products.hpp"
#include "download/live_collections.hpp"
#include "fake_store.hpp"
#include "json/json.hpp"
#include "loopback.hpp"

namespace lp = quillnest::catalogue::live_products;
namespace json = quillnest::json;

namespace {

const std::string kProduct = R"({"id":"gid://shopify/Product/{n}","handle":"classic-shirt-{n}","title":"Classic Shirt {n}"})";
std::string variant_of(const std::string& product, int k) {
    return R"({"id":"gid://shopify/ProductVariant/{n})" + std::to_string(k) + R"(","sku":"SKU-{n}-)" + std::to_string(k) +
           R"(","barcode":null,"selectedOptions":[{"name":"Size","value":"S"}],"__parentId":")" + product + "\"}";
}
// A product as the export's columns read it, with two images and three variants.
std::vector<std::string> product_in_columns() {
    const std::string p = "gid://shopify/Product/{n}";
    std::vector<std::string> lines = {
        R"({"id":"gid://shopify/Product/{n}","handle":"classic-shirt-{n}","title":"Classic Shirt {n}","hasOnlyDefaultVariant":false,"vendor":"Acme","productType":"Apparel","status":"ACTIVE","tags":["even","tag-0"],"descriptionHtml":"<p>Classic Shirt {n} description.</p>","mf0":{"value":"Cotton","type":"single_line_text_field"},"mf1":{"value":"1","type":"number_integer"},"mf2":{"value":"gid://shopify/Metaobject/1000000000012","type":"metaobject_reference"}})"};
    for (int k = 1; k <= 2; ++k)
        lines.push_back(R"({"id":"gid://shopify/MediaImage/{n})" + std::to_string(k) +
                        R"(","image":{"url":"https://cdn.example.test/images/{n}-1.jpg","altText":"Classic Shirt {n}"},"__parentId":")" +
                        p + "\"}");
    for (int k = 1; k <= 3; ++k)
        lines.push_back(R"({"id":"gid://shopify/ProductVariant/{n})" + std::to_string(k) + R"(","sku":"SKU-{n}-)" +
                        std::to_string(k) +
                        R"(","barcode":"100000000000","selectedOptions":[{"name":"Size","value":"XS"}],"price":"56.45","compareAtPrice":null,"taxable":true,"inventoryItem":{"tracked":true,"unitCost":{"amount":"28.23"},"measurement":{"weight":{"value":1.931,"unit":"KILOGRAMS"}}},"__parentId":")" +
                        p + "\"}");
    return lines;
}

struct Case {
    const char* name;
    const char* what;
    json::Value rule;    // the result file the store serves
    long asked_from;     // the asked products: gid numbers from, step, count
    long asked_step;
    long asked_count;
    bool collections = false;  // the collections check, of the one collection asked
};

// The custom collections' file: one collection and its members; the smart
// ones' query then gets the store's own (empty) result.
json::Value members_rule() {
    json::Value head = json::Value::array(
        {R"({"id":"gid://shopify/Collection/1","handle":"everything","title":"Everything","ruleSet":null})"});
    json::Value lines = json::Value::array(
        {R"({"id":"gid://shopify/Product/{n}","handle":"classic-shirt-{n}","__parentId":"gid://shopify/Collection/1"})"});
    return json::Value{{"match", {{"kind", "file"}}},
                       {"times", 1},
                       {"action", {{"type", "streamFile"}, {"head", std::move(head)}, {"lines", std::move(lines)}, {"repeat", 10'000'000}}}};
}

std::vector<Case> cases() {
    const std::string asked = "gid://shopify/Product/1";
    json::Value variants = json::Value::array();
    for (int k = 1; k <= 3; ++k) variants.push_back(variant_of("gid://shopify/Product/{n}", k));
    json::Value endless = json::Value::array({kProduct});
    for (const auto& v : variants) endless.push_back(v);
    json::Value store = json::Value::array();
    for (const auto& l : product_in_columns()) store.push_back(l);
    auto rule = [](json::Value head, json::Value lines, long repeat) {
        return json::Value{{"match", {{"kind", "file"}}},
                           {"times", 0},
                           {"action", {{"type", "streamFile"}, {"head", std::move(head)}, {"lines", std::move(lines)}, {"repeat", repeat}}}};
    };
    json::Value one_product = json::Value::array({R"({"id":"gid://shopify/Product/1","handle":"big","title":"Big"})"});
    json::Value under_it = json::Value::array({R"({"id":"gid://shopify/ProductVariant/{n}","sku":null,"barcode":null,"selectedOptions":[{"name":"Size","value":"S"}],"__parentId":"gid://shopify/Product/1"})"});
    return {
        {"endless", "a file without end (products of 3 variants)", rule(json::Value::array(), endless, 0), 1000, 1000, 1000},
        {"variants", "2,000,000 variant lines under one asked product", rule(one_product, under_it, 2'000'000), 1, 1, 1},
        {"store", "1,000,000 products of 3 variants in a file's columns, 1,000 asked", rule(json::Value::array(), store, 1'000'000),
         1000, 1000, 1000},
        {"members", "10,000,000 member lines under one asked collection", members_rule(), 1, 1, 1, true},
    };
}

int child_main(const Case& c, int https, const std::string& ca, int cap) {
    std::thread([cap] {
        std::this_thread::sleep_for(std::chrono::seconds(cap));
        std::printf("no answer after %d s\n", cap);
        std::fflush(stdout);
        ::_exit(3);
    }).detach();
    quillnest::http::Routing routing;
    routing.connect_to.push_back(std::string(bench::kFakeStore) + ":443:127.0.0.1:" + std::to_string(https));
    routing.ca_file = ca;
    if (c.collections) {
        namespace lc = quillnest::download::live_collections;
        lc::LookupOptions options;
        options.always_bulk = true;
        auto out = lc::read_live_collections(bench::kFakeStore, bench::kFakeToken, {"handle", "title", "products"},
                                             {{"gid://shopify/Collection/1", std::nullopt, 10'000'000}}, routing, options);
        if (!out) std::printf("failed: %s\n", out.error().display().c_str());
        else
            std::printf("found %zu, products cell %.1f MB\n", out->collections.size(),
                        out->collections.empty() ? 0.0 : static_cast<double>(out->collections[0].cells[2].size()) / 1e6);
        return out ? 0 : 1;
    }
    std::vector<lp::LiveProductRequest> asked;
    for (long i = 0; i < c.asked_count; ++i)
        asked.push_back({"gid://shopify/Product/" + std::to_string(c.asked_from + i * c.asked_step), true, 3});
    lp::LookupOptions options;
    options.bulk = [](quillnest::core::graphql::ShopifyClient& client, std::string query, const lp::LineSink& sink,
                      const quillnest::core::read_choice::RootCount& roots) {
        quillnest::bulk::job_meta::JobMeta meta;
        meta.kind = "store_lookup";
        return quillnest::bulk::query_run::run_bulk_query(client, std::move(query), meta, sink, roots);
    };
    options.always_bulk = true;
    auto out = lp::read_live_products(bench::kFakeStore, bench::kFakeToken, asked, routing, options);
    if (!out) std::printf("failed: %s\n", out.error().display().c_str());
    else std::printf("found %zu of %zu\n", out->size(), asked.size());
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto all = cases();
    if (argc == 6 && std::string(argv[1]) == "--child") {
        for (const auto& c : all)
            if (c.name == std::string(argv[2])) return child_main(c, std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int cap = 300;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--cap") cap = std::atoi(argv[i + 1]);
        else if (a == "--only") only = argv[i + 1];
    }
    auto store = bench::start_fake_store(std::vector<std::string>{});
    if (!store) return 1;
    std::printf("the store check's bulk result, served by the fake Admin API on loopback; cap %d s\n", cap);
    for (const auto& c : all) {
        if (!only.empty() && only != c.name) continue;
        store->control("reset", json::Value::object());
        store->control("faults", c.rule);
        const auto m = bench::run_self({"--child", c.name, std::to_string(store->https), store->ca, std::to_string(cap)});
        double sent_mb = 0;
        const json::Value rules = store->control("faults");
        if (rules.is_array() && !rules.empty() && rules[0]["action"].contains("sent"))
            sent_mb = rules[0]["action"]["sent"].get<double>() / 1e6;
        std::string answer = m.output;
        while (!answer.empty() && answer.back() == '\n') answer.pop_back();
        std::printf("  %-60s %8.2f s  peak RSS %7.1f MB  %9.1f MB sent  %s\n", c.what, m.run.seconds, m.peak_mb, sent_mb,
                    answer.c_str());
    }
    bench::stop(*store);
    return 0;
}
