// Reader throughput against nlohmann::json::parse and against simdjson's
// own parse (no tree, the floor of the fast path) on the same input: a 20 MB
// GraphQL reply (generic tree and typed records) and a 1,000,000-line JSONL
// stream. Prints MB/s and the ratios for each; one core.
//
// The generic tree is timed twice: read and freed, as a caller pays for it,
// and read alone (freed outside the clock). Two floors of the tree type
// itself go with them: copying the finished tree (every allocation and
// member the reader must make, no reading at all) and freeing it. A reply
// read once pays for the fast parser's buffers; a reused parser does not.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <thread>

#include "json/fast.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

namespace json = quillnest::json;

namespace {

// These records cover only part of what product_json writes: each variant there also carries a
// weight, each product an extra object, and neither has a member here. The generic tree holds
// them, the records don't, so the typed and generic timings differ in what is kept as well as in
// how it is stored.
struct Variant {
    std::string id;
    std::optional<std::string> sku;
    std::string price;
    std::int64_t inventoryQuantity = 0;
};
struct VariantEdge {
    Variant node;
};
struct Variants {
    std::vector<VariantEdge> edges;
};
struct Product {
    std::string id;
    std::string title;
    std::string handle;
    std::string vendor;
    std::vector<std::string> tags;
    std::optional<std::string> descriptionHtml;
    Variants variants;
};
struct ProductEdge {
    std::string cursor;
    Product node;
};
struct Products {
    std::vector<ProductEdge> edges;
};
struct Data {
    Products products;
};
struct Reply {
    // A GraphQL reply may carry a null data, hence the optional. main reads through it without a
    // test, which relies on the reply built there having a data object.
    std::optional<Data> data;
};

}  // namespace

// The unnamed namespace is closed before these specializations because a template of
// quillnest::json can only be specialized from a namespace that encloses it. The record types stay
// local to this program all the same.
template <>
struct json::Record<Variant> {
    static constexpr std::string_view name = "Variant";
    // Each entry ties a JSON key to the member that receives it. The keys have to match the ones
    // product_json writes, so a renamed key must change in both places.
    static constexpr auto fields = std::tuple{field("id", &Variant::id), field("sku", &Variant::sku),
                                              field("price", &Variant::price),
                                              field("inventoryQuantity", &Variant::inventoryQuantity)};
};
template <>
struct json::Record<VariantEdge> {
    static constexpr std::string_view name = "VariantEdge";
    static constexpr auto fields = std::tuple{field("node", &VariantEdge::node)};
};
template <>
struct json::Record<Variants> {
    static constexpr std::string_view name = "Variants";
    static constexpr auto fields = std::tuple{field("edges", &Variants::edges)};
};
template <>
struct json::Record<Product> {
    static constexpr std::string_view name = "Product";
    static constexpr auto fields =
        std::tuple{field("id", &Product::id),         field("title", &Product::title),
                   field("handle", &Product::handle), field("vendor", &Product::vendor),
                   field("tags", &Product::tags),     field("descriptionHtml", &Product::descriptionHtml),
                   field("variants", &Product::variants)};
};
template <>
struct json::Record<ProductEdge> {
    static constexpr std::string_view name = "ProductEdge";
    static constexpr auto fields = std::tuple{field("cursor", &ProductEdge::cursor), field("node", &ProductEdge::node)};
};
template <>
struct json::Record<Products> {
    static constexpr std::string_view name = "Products";
    static constexpr auto fields = std::tuple{field("edges", &Products::edges)};
};
template <>
struct json::Record<Data> {
    static constexpr std::string_view name = "Data";
    static constexpr auto fields = std::tuple{field("products", &Data::products)};
};
template <>
struct json::Record<Reply> {
    static constexpr std::string_view name = "Reply";
    static constexpr auto fields = std::tuple{field("data", &Reply::data)};
};

namespace {

// Builds one product edge as JSON text. The escaped quotes, the \n escape and the non-ASCII
// letters in the strings make a reader do real string work instead of copying plain runs. Values
// vary with i, so the edges are not identical copies.
std::string product_json(int i) {
    std::string s = "{\"cursor\":\"eyJsYXN0X2lkIjo" + std::to_string(i) + "\",\"node\":{\"id\":\"gid://shopify/Product/" +
                    std::to_string(1000000 + i) + "\",\"title\":\"Linen shirt \\\"Sommer\\\" Größe " +
                    std::to_string(i % 50) + "\",\"handle\":\"linen-shirt-" + std::to_string(i) +
                    "\",\"vendor\":\"Atelier Nord\",\"tags\":[\"linen\",\"summer\",\"sale-" + std::to_string(i % 7) +
                    "\"],\"descriptionHtml\":\"<p>Light linen, relaxed fit.</p>\\n<ul><li>100% linen</li></ul>\","
                    "\"extra\":{\"seo\":{\"title\":null,\"description\":\"x\"}},\"variants\":{\"edges\":[";
    for (int v = 0; v < 3; ++v) {
        if (v) s += ",";
        // The id stays unique across products because each one takes three consecutive numbers: i
        // = 2, v = 1 gives 5000007. The quantity runs from -20 to 279, so negative integers occur
        // too: i = 0, v = 0 gives -20.
        s += "{\"node\":{\"id\":\"gid://shopify/ProductVariant/" + std::to_string(5000000 + i * 3 + v) +
             "\",\"sku\":\"LS-" + std::to_string(i) + "-" + std::to_string(v) + "\",\"price\":\"" +
             std::to_string(19 + v) + ".90\",\"inventoryQuantity\":" + std::to_string((i * 7 + v) % 300 - 20) +
             ",\"weight\":1.25}}";
    }
    // Closes the edges array, then variants, node and the edge itself.
    s += "]}}}";
    return s;
}

// Returns the fastest of reps runs, in seconds, which damps noise from the rest of the machine.
// Whatever fn creates and drops is inside the clock, so a temporary tree is paid for including its
// release. With reps at 0 the result would be the 1e300 start value.
double seconds(const std::function<void()>& fn, int reps) {
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, dt);
    }
    return best;
}

// Best time of fn over reps, with after run outside the clock each time.
double timed_apart(const std::function<void()>& fn, const std::function<void()>& after, int reps) {
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        // Running after first puts the state right for this round, including the first one. When
        // fn assigns a new tree to kept, the old one has already been released here, so its
        // release is not charged to fn.
        after();
        auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // One more call than there are rounds: the state left behind is the one after sets up, not the
    // one fn produced.
    after();
    return best;
}

// Takes seconds, not speeds, so the ratios are inverted times: above 1 means ours is faster. For
// 20 MB with ours 0.05 s, theirs 0.2 s and simd 0.01 s it prints 400, 100 (4.00x) and 2000 MB/s
// (0.20x).
void report(const char* what, std::size_t bytes, double ours, double theirs, double simd) {
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-26s ours %8.1f MB/s   nlohmann %8.1f MB/s (%.2fx)   simdjson alone %8.1f MB/s (%.2fx)\n", what,
                mb / ours, mb / theirs, theirs / ours, mb / simd, simd / ours);
}

}  // namespace

int main() {
    // ~20 MB reply.
    std::string reply = "{\"data\":{\"products\":{\"edges\":[";
    // The size is tested before each product, so the reply ends up past 20 MB by less than one
    // product plus the closing text.
    for (int i = 0; reply.size() < 20'000'000; ++i) {
        if (i) reply += ",";
        reply += product_json(i);
    }
    reply += "]}},\"extensions\":{\"cost\":{\"requestedQueryCost\":252}}}";

    // hardware_concurrency may return 0 when the count is unknown.
    std::printf("cores used: 1 (of %u)\n", std::thread::hardware_concurrency());
    // Collects something from the timed parses so their results are used; the exit code depends on
    // it.
    std::size_t sink = 0;
    const int reps = 5;
    // Shared by all simdjson runs, so its buffers are allocated in the first round and
    // best-of-reps reports a warmed parser.
    simdjson::dom::parser simd;
    json::fast::Parser parser;
    const double generic = seconds([&] { sink += json::parse(reply)->size(); }, reps);
    const double typed = seconds([&] { sink += json::decode<Reply>(reply)->data->products.edges.size(); }, reps);
    const double theirs = seconds([&] { sink += nlohmann::json::parse(reply).size(); }, reps);
    const double simd_reply = seconds([&] { sink += simd.parse(reply).is_object(); }, reps);
    // Read alone: each tree is freed after the clock has stopped.
    json::Value kept;
    // Assigning nullptr turns kept into a JSON null, which releases the tree it held.
    const double generic_read = timed_apart([&] { kept = *json::parse(reply); }, [&] { kept = nullptr; }, reps);
    const double theirs_read = timed_apart([&] { kept = nlohmann::json::parse(reply); }, [&] { kept = nullptr; }, reps);
    const double generic_reused =
        timed_apart([&] { kept = *json::parse(reply, parser); }, [&] { kept = nullptr; }, reps);
    const double typed_reused =
        seconds([&] { sink += json::decode<Reply>(reply, parser)->data->products.edges.size(); }, reps);
    const json::Value tree = *json::parse(reply);
    const double copy = timed_apart([&] { kept = tree; }, [&] { kept = nullptr; }, reps);
    // The roles are swapped here: the copy is made outside the clock and only its release is
    // timed. The last call of after leaves kept holding a full tree until main ends.
    const double free = timed_apart([&] { kept = nullptr; }, [&] { kept = tree; }, reps);
    std::printf("reply: %.1f MB\n", static_cast<double>(reply.size()) / 1e6);
    report("reply, generic tree", reply.size(), generic, theirs, simd_reply);
    // Read-only times are set against nlohmann's read-only time, and the rows that include freeing
    // against its full time; mixing them would skew the ratio.
    report("reply, generic read only", reply.size(), generic_read, theirs_read, simd_reply);
    report("  the same, reused parser", reply.size(), generic_reused, theirs_read, simd_reply);
    report("reply, typed records", reply.size(), typed, theirs, simd_reply);
    report("  the same, reused parser", reply.size(), typed_reused, theirs, simd_reply);
    const double mb = static_cast<double>(reply.size()) / 1e6;
    std::printf("tree floors: copy of the finished tree %.1f MB/s (%.2fx nlohmann's read only), "
                "freeing it %.1f MB/s (%.0f%% of nlohmann's read and free)\n",
                mb / copy, theirs_read / copy, mb / free, 100 * free / theirs);

    // 1,000,000 JSONL lines, each parsed on its own as a bulk result reader does.
    std::vector<std::string> lines;
    lines.reserve(1'000'000);
    std::size_t bytes = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        std::string line = i % 4 == 0 ? "{\"id\":\"gid://shopify/Product/" + std::to_string(i) +
                                            "\",\"title\":\"Shirt " + std::to_string(i) +
                                            "\",\"handle\":\"shirt-" + std::to_string(i) + "\",\"tags\":[\"a\",\"b\"]}"
                                      : "{\"id\":\"gid://shopify/ProductVariant/" + std::to_string(i) +
                                            "\",\"sku\":\"S" + std::to_string(i) + "\",\"price\":\"10.00\",\"__parentId\":"
                                            "\"gid://shopify/Product/" + std::to_string(i - i % 4) + "\"}";
        // The extra byte stands for the newline a JSONL file would have. The size must be read
        // before the line is moved away.
        bytes += line.size() + 1;
        lines.push_back(std::move(line));
    }
    // One parser serves all the lines here, while the next measurement passes none, so the gap
    // between the two is the cost of setting up per line.
    const double l_ours = seconds([&] { for (const auto& l : lines) sink += json::parse(l, parser)->size(); }, 3);
    const double l_fresh = seconds([&] { for (const auto& l : lines) sink += json::parse(l)->size(); }, 3);
    const double l_theirs = seconds([&] { for (const auto& l : lines) sink += nlohmann::json::parse(l).size(); }, 3);
    const double l_simd = seconds([&] { for (const auto& l : lines) sink += simd.parse(l).is_object(); }, 3);
    std::printf("jsonl: %zu lines, %.1f MB\n", lines.size(), static_cast<double>(bytes) / 1e6);
    report("jsonl, generic per line", bytes, l_ours, l_theirs, l_simd);
    report("jsonl, fresh parser/line", bytes, l_fresh, l_theirs, l_simd);
    return sink == 0 ? 1 : 0;
}
