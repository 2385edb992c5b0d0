// The store's current products: requests sized by their cost, throttling
// waited out on a fake clock, every failed or unreadable answer failing the
// lookup; then the same lookup on the fake Admin API, by requests and by
// bulk query.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "app/live_products_call.hpp"
#include "bulk/product_columns.hpp"
#include "bulk/query_run.hpp"
#include "catalogue/live_products.hpp"
#include "download/bulk_jsonl.hpp"
#include "download/column_plan.hpp"
#include "catalogue/products.hpp"
#include "core/pacing.hpp"
#include "core/paging.hpp"
#include "json/json.hpp"
#include "store.hpp"
#include "support/fake_admin.hpp"

namespace quillnest::catalogue::live_products {
namespace {

using catalogue_test::kDomain;
using catalogue_test::ScriptedStore;
using ::testing::HasSubstr;

// Time that moves only when the code sleeps.
struct FakeClock {
    std::chrono::steady_clock::time_point at{};
    std::vector<double> sleeps;
    core::pacing::Clock clock() {
        return {[this] { return at; },
                [this](core::pacing::Seconds s) {
                    sleeps.push_back(s.count());
                    at += std::chrono::duration_cast<std::chrono::steady_clock::duration>(s);
                }};
    }
    // A store's pacer of its own on this time.
    LookupOptions options() {
        LookupOptions o;
        o.pacer = std::make_shared<core::pacing::Pacer>(clock());
        return o;
    }
};

std::string gid(int n) { return "gid://shopify/Product/" + std::to_string(n); }

json::Value variant_json(const std::string& id) {
    return {{"id", id}, {"sku", "SKU-" + id.substr(id.rfind('/') + 1)}, {"barcode", nullptr},
            {"selectedOptions", json::Value::array({{{"name", "Size"}, {"value", "S"}}})}};
}

// A reply to a LiveProducts request read back from its text: every alias
// answers its product with `per_page` variants a page, up to `total[id]`.
test::Reply answer_request(const json::Value& body, const std::map<std::string, int>& total,
                           const json::Value& extensions = nullptr) {
    const std::string query = body["query"].get<std::string>();
    json::Value data = json::Value::object();
    static const std::regex alias(R"(p(\d+): product\(id: \$id\d+\) \{ (id handle title )?(variants\(first: (\d+)(, after: \$c\d+)?\))?)");
    for (auto it = std::sregex_iterator(query.begin(), query.end(), alias); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const std::string k = m[1];
        const std::string id = body["variables"]["id" + k].get<std::string>();
        auto known = total.find(id);
        if (known == total.end()) {
            data["p" + k] = nullptr;
            continue;
        }
        json::Value p = json::Value::object();
        if (m[2].matched) p.update({{"id", id}, {"handle", "h" + id.substr(id.rfind('/') + 1)}, {"title", "T"}});
        if (m[3].matched) {
            const int first = std::stoi(m[4]);
            const int from = m[5].matched ? std::stoi(body["variables"]["c" + k].get<std::string>()) : 0;
            const int to = std::min(known->second, from + first);
            json::Value nodes = json::Value::array();
            for (int v = from; v < to; ++v) nodes.push_back(variant_json(id + "-v/" + std::to_string(v)));
            p["variants"] = {{"nodes", nodes},
                             {"pageInfo", {{"hasNextPage", to < known->second}, {"endCursor", std::to_string(to)}}}};
        }
        data["p" + k] = p;
    }
    json::Value reply = {{"data", data}};
    if (!extensions.is_null()) reply["extensions"] = extensions;
    return catalogue_test::json_reply(json::write(reply));
}

json::Value cost(double requested, double available, double restore) {
    return {{"cost",
             {{"requestedQueryCost", requested},
              {"actualQueryCost", requested},
              {"throttleStatus", {{"maximumAvailable", 2000}, {"currentlyAvailable", available}, {"restoreRate", restore}}}}}};
}

test::Reply throttled(double requested, double available, double restore) {
    json::Value reply = {{"errors", json::Value::array({{{"message", "Throttled"}, {"extensions", {{"code", "THROTTLED"}}}}})},
                         {"extensions", cost(requested, available, restore)}};
    return catalogue_test::json_reply(json::write(reply));
}

// The variants page each alias of a request asks for.
std::vector<int> pages_asked(const json::Value& body) {
    std::vector<int> out;
    const std::string q = body["query"].get<std::string>();
    static const std::regex page(R"(variants\(first: (\d+))");
    for (auto it = std::sregex_iterator(q.begin(), q.end(), page); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoi((*it)[1]));
    return out;
}

TEST(LiveProducts, RequestsSizedByTheFilesVariantCounts) {
    // 150 products of 3 variants and one of 600 in the middle: the large one
    // pages on by itself and does not widen the pages of the others.
    std::map<std::string, int> total;
    std::vector<LiveProductRequest> asked;
    for (int i = 1; i <= 151; ++i) {
        const int n = i == 70 ? 600 : 3;
        total[gid(i)] = n;
        asked.push_back({gid(i), true, n});
    }
    asked.push_back({gid(999), true, 3});       // unknown to the store: left out
    asked.push_back({gid(5), false, 3});        // asked twice: answered once
    asked.push_back({"gid://shopify/ProductVariant/5", true, 1});  // no product id: not asked
    ScriptedStore store;
    for (int r = 0; r < 10; ++r)
        store.push_responder([&total](const json::Value& body) { return answer_request(body, total); });

    FakeClock fake;
    LookupStats stats;
    auto out = read_live_products(kDomain, "tok", asked, store.routing(), fake.options(), &stats);
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(out->size(), 151u);
    for (int i = 1; i <= 151; ++i) {
        const auto& p = (*out)[i - 1];
        EXPECT_EQ(p.id, gid(i));
        ASSERT_TRUE(p.variants);
        ASSERT_EQ(p.variants->size(), i == 70 ? 600u : 3u) << p.id;
    }
    EXPECT_EQ((*out)[69].variants->back().id, gid(70) + "-v/599");

    const auto bodies = store.bodies();
    for (const auto& b : bodies) {
        // Each alias costs 1, its variants 2, 2 a variant and 1 for pageInfo.
        const std::string q = b["query"].get<std::string>();
        double requested = 0;
        for (auto at = q.find("product(id: "); at != std::string::npos; at = q.find("product(id: ", at + 1)) ++requested;
        for (int page : pages_asked(b)) requested += 3 + 2 * page;
        EXPECT_LE(requested, core::pacing::kMaxRequestCost) << q;
    }
    // 150 products of 10 points and the large one's first page of 250 fill
    // three requests; its later pages of 250 ride along or go alone.
    ASSERT_GE(bodies.size(), 4u);
    EXPECT_LE(bodies.size(), 5u);
    EXPECT_EQ(pages_asked(bodies.back()).size(), 1u);
    EXPECT_THAT(bodies.back()["query"].get<std::string>(), HasSubstr("after: $c0"));
    EXPECT_EQ(stats.throttled, 0u);
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST(LiveProducts, ThrottledAnswerIsWaitedOutAndTheBucketKeptAhead) {
    std::map<std::string, int> total = {{gid(1), 3}, {gid(2), 3}};
    ScriptedStore store;
    // Refused: 400 points asked, 100 left, 50 a second back: 6 s.
    store.push(throttled(400, 100, 50));
    store.push_responder([&](const json::Value& body) { return answer_request(body, total, cost(400, 5, 50)); });
    FakeClock fake;
    LookupStats stats;
    auto out = read_live_products(kDomain, "tok", {{gid(1), true, 3}, {gid(2), false, std::nullopt}}, store.routing(),
                                  fake.options(), &stats);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->size(), 2u);
    ASSERT_EQ(fake.sleeps.size(), 1u);
    EXPECT_DOUBLE_EQ(fake.sleeps[0], 6.0);
    EXPECT_EQ(stats.throttled, 1u);
    EXPECT_EQ(store.requests().size(), 2u);
    EXPECT_EQ(store.bodies()[0], store.bodies()[1]);

    // Steady state: the next lookup's first request (about 11 points) waits
    // for what the bucket lacks after an answer that left 5 points.
    ScriptedStore second;
    second.push_responder([&](const json::Value& body) { return answer_request(body, total, cost(11, 5, 50)); });
    second.push_responder([&](const json::Value& body) { return answer_request(body, total, cost(11, 0, 50)); });
    auto client = core::graphql::ShopifyClient::create(kDomain, "tok", second.routing(), fake.options().pacer);
    const json::Value vars = {{"id0", gid(1)}};
    const std::string q = "query LiveProducts($id0: ID!) { p0: product(id: $id0) { id handle title } }";
    ASSERT_TRUE(client->execute(q, vars, 11));
    fake.sleeps.clear();
    ASSERT_TRUE(client->execute(q, vars, 11));
    ASSERT_EQ(fake.sleeps.size(), 1u);
    EXPECT_DOUBLE_EQ(fake.sleeps[0], 6.0 / 50);
}

TEST(LiveProducts, FailedOrUnreadableAnswerFailsTheLookup) {
    struct Case {
        const char* name;
        std::function<test::Reply()> reply;
        const char* error;
    };
    auto data = [](const char* d) { return [d] { return catalogue_test::data_reply(d); }; };
    const Case cases[] = {
        {"status", [] { return catalogue_test::json_reply("{}", 502); }, "502"},
        {"graphql errors", [] { return catalogue_test::json_reply(R"({"errors":[{"message":"Internal error"}]})"); },
         "Shopify GraphQL error: Internal error"},
        {"throttled every time", [] { return throttled(100, 0, 50); }, "The store is busy"},
        {"no alias", data(R"({})"), "missing field `p0`"},
        {"id not a text", data(R"({"p0":{"id":7,"handle":"h","title":"T"}})"), "without a text `id`"},
        {"other id", data(R"({"p0":{"id":"gid://shopify/Product/9","handle":"h","title":"T"}})"), "another id"},
        {"variants missing",
         data(R"({"p0":{"id":"gid://shopify/Product/1","handle":"h","title":"T"}})"), "missing field `variants`"},
        {"nodes not a list",
         data(R"({"p0":{"id":"gid://shopify/Product/1","handle":"h","title":"T","variants":{"nodes":{}}}})"),
         "`nodes` is not a list"},
        {"variant id null",
         data(R"({"p0":{"id":"gid://shopify/Product/1","handle":"h","title":"T","variants":{"nodes":[{"id":null,"selectedOptions":[]}]}}})"),
         "variant without a text `id`"},
        {"sku a number",
         data(R"({"p0":{"id":"gid://shopify/Product/1","handle":"h","title":"T","variants":{"nodes":[{"id":"v","sku":5,"selectedOptions":[]}]}}})"),
         "`sku` is not a text"},
        {"options missing",
         data(R"({"p0":{"id":"gid://shopify/Product/1","handle":"h","title":"T","variants":{"nodes":[{"id":"v"}]}}})"),
         "`selectedOptions` is not a list"},
        {"cursor without end",
         data(R"({"p0":{"id":"gid://shopify/Product/1","handle":"h","title":"T","variants":{"nodes":[],"pageInfo":{"hasNextPage":true,"endCursor":null}}}})"),
         "gives no endCursor"},
    };
    for (const auto& c : cases) {
        ScriptedStore store;
        for (int i = 0; i < 6; ++i) store.push(c.reply());
        FakeClock fake;
        auto out = read_live_products(kDomain, "tok", {{gid(1), true, 2}}, store.routing(), fake.options());
        ASSERT_FALSE(out) << c.name;
        EXPECT_THAT(out.error().display(), HasSubstr(c.error)) << c.name;
    }
}

TEST(LiveProducts, AVariantCountAProductCannotHaveIsRefusedBeforeAnythingIsSent) {
    const std::int64_t refused[] = {std::numeric_limits<std::int64_t>::min(), -1, 0, 2049,
                                    std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t count : refused) {
        ScriptedStore store;
        auto out = read_live_products(kDomain, "tok", {{gid(2), false, 3}, {gid(1), true, count}}, store.routing());
        ASSERT_FALSE(out) << count;
        EXPECT_EQ(out.error().display(), "variantsCount " + std::to_string(count) + " of " + gid(1) +
                                             " is out of range: a product has 1 to 2,048 variants");
        EXPECT_TRUE(store.requests().empty()) << count;
    }
    for (const std::int64_t count : {std::int64_t{1}, std::int64_t{2048}}) {
        std::map<std::string, int> total = {{gid(1), 3}};
        ScriptedStore store;
        for (int r = 0; r < 2; ++r)
            store.push_responder([&](const json::Value& body) { return answer_request(body, total); });
        auto out = read_live_products(kDomain, "tok", {{gid(1), true, count}}, store.routing());
        ASSERT_TRUE(out) << count << ": " << out.error().display();
        EXPECT_EQ(pages_asked(store.bodies()[0]), std::vector<int>{count == 1 ? 1 : 250});
    }
}

TEST(LiveProducts, AProductWhosePagesRunPastTheVariantLimitFailsTheLookup) {
    // A store that pages on past 2,048 variants, each page new, each cursor new.
    std::map<std::string, int> total = {{gid(1), 100'000}};
    ScriptedStore store;
    for (int r = 0; r < 20; ++r)
        store.push_responder([&](const json::Value& body) { return answer_request(body, total); });
    auto out = read_live_products(kDomain, "tok", {{gid(1), true, 2048}}, store.routing());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(),
              "The store gives more than 2,048 variants for one product; the read was stopped after 9 pages.");
    EXPECT_EQ(store.requests().size(), 9u);
}

TEST(LiveProducts, NothingAskedSendsNothing) {
    ScriptedStore store;
    auto out = read_live_products(kDomain, "tok", {}, store.routing());
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());
    EXPECT_TRUE(store.requests().empty());
    EXPECT_EQ(read_live_products(" ", "tok", {}).error().display(), "Store domain cannot be empty.");
}

// ---- the bulk result, line by line -----------------------------------------

// A bulk query's result made on the fly: each part is a line handed to the
// sink `count` times, "{n}" in it replaced by 1, 2, ...; it counts the lines
// handed before the sink refused one, so a test sees how far a lookup read.
struct MadeResult {
    std::vector<std::pair<std::string, std::uint64_t>> parts;
    std::uint64_t handed = 0;

    BulkQuery runner() {
        return [this](core::graphql::ShopifyClient&, std::string, const LineSink& sink,
                      const core::read_choice::RootCount&) -> std::expected<void, core::error::AppError> {
            for (const auto& [line, count] : parts) {
                const std::size_t at = line.find("{n}");
                for (std::uint64_t n = 1; n <= count; ++n) {
                    ++handed;
                    auto ok = sink(at == std::string::npos ? line
                                                          : line.substr(0, at) + std::to_string(n) + line.substr(at + 3));
                    if (!ok) return ok;
                }
            }
            return {};
        };
    }
};

std::string product_line(int n) {
    return R"({"id":"gid://shopify/Product/)" + std::to_string(n) + R"(","handle":"h)" + std::to_string(n) +
           R"(","title":"T"})";
}
std::string variant_line(int product) {
    return R"({"id":"gid://shopify/ProductVariant/)" + std::to_string(product) +
           R"(0{n}","sku":null,"barcode":null,"selectedOptions":[],"__parentId":"gid://shopify/Product/)" +
           std::to_string(product) + "\"}";
}

// Products 1 and 2 asked; 9 is a product of the store not asked.
TEST(LiveProducts, TheBulkResultKeepsOnlyTheAskedProductsWithinThePlatformsLimit) {
    const std::string parse = "Failed to parse GraphQL response: ";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::uint64_t>> parts;
        std::string outcome;   // "ok", or the failure
        std::string found;     // the products found, each with its variant count
        std::uint64_t handed;  // lines the lookup read
    };
    const Case cases[] = {
        {"2,048 variants, the platform's limit", {{product_line(1), 1}, {variant_line(1), 2048}}, "ok", "1:2048", 2049},
        {"2,049 variants", {{product_line(1), 1}, {variant_line(1), 2049}},
         parse + "product gid://shopify/Product/1 has more than 2,048 variants", "", 2050},
        {"2 million variants: the read ends at the first past the limit", {{product_line(1), 1}, {variant_line(1), 2'000'000}},
         parse + "product gid://shopify/Product/1 has more than 2,048 variants", "", 2050},
        {"2 million variants under a product not asked", {{product_line(9), 1}, {variant_line(9), 2'000'000}},
         parse + "product gid://shopify/Product/9 has more than 2,048 variants", "", 2050},
        {"variants under a product not asked are dropped",
         {{product_line(1), 1}, {variant_line(1), 2}, {variant_line(9), 3}, {product_line(9), 1}, {variant_line(9), 3},
          {product_line(2), 1}, {variant_line(2), 1}},
         "ok", "1:2 2:1", 12},
        {"an asked product listed twice", {{product_line(1), 1}, {variant_line(1), 1}, {product_line(1), 1}},
         parse + "product gid://shopify/Product/1 is listed twice", "", 3},
        {"a product not asked listed twice", {{product_line(9), 2}, {product_line(1), 1}}, "ok", "1:0", 3},
        {"a variant that does not follow its asked product", {{product_line(1), 1}, {product_line(2), 1}, {variant_line(1), 1}},
         parse + "a line under product gid://shopify/Product/1 does not follow that product", "", 3},
        {"an asked product without a line is known absent", {{product_line(9), 1}, {product_line(2), 1}}, "ok", "2:0", 2},
        {"a line that is not an object", {{product_line(1), 1}, {"[1]", 1}}, parse + "result line is not an object", "", 2},
        // A child whose id is no text: its type cannot be told, so it never passes for some other child.
        {"a variant line under an asked product whose id is a number",
         {{product_line(1), 1}, {R"({"id":10,"sku":null,"selectedOptions":[],"__parentId":"gid://shopify/Product/1"})", 1}},
         parse + "a line under product gid://shopify/Product/1 without a text `id`", "", 2},
        {"one whose id is null, after a good variant",
         {{product_line(1), 1}, {variant_line(1), 1}, {R"({"id":null,"__parentId":"gid://shopify/Product/1"})", 1}},
         parse + "a line under product gid://shopify/Product/1 without a text `id`", "", 3},
        {"one whose id is a list, as a typed variant",
         {{product_line(2), 1},
          {R"({"id":["gid://shopify/ProductVariant/1"],"__typename":"ProductVariant","__parentId":"gid://shopify/Product/2"})", 1}},
         parse + "a line under product gid://shopify/Product/2 without a text `id`", "", 2},
        {"one under a product not asked is dropped",
         {{product_line(9), 1}, {R"({"id":10,"__parentId":"gid://shopify/Product/9"})", 1}, {product_line(1), 1}},
         "ok", "1:0", 3},
    };
    for (const auto& c : cases) {
        MadeResult result{c.parts};
        FakeClock fake;
        LookupOptions options = fake.options();
        options.bulk = result.runner();
        options.always_bulk = true;
        std::optional<std::uint64_t> minutes;
        options.bulk_notice = [&](std::uint64_t m) { minutes = m; };
        auto out = read_live_products(kDomain, "tok", {{gid(1), true, 3}, {gid(2), true, {}}}, {}, options);
        EXPECT_EQ(out ? "ok" : out.error().display(), c.outcome) << c.name;
        std::string found;
        for (const auto& p : out.value_or(std::vector<LiveProduct>{}))
            found += (found.empty() ? "" : " ") + p.id.substr(p.id.rfind('/') + 1) + ":" + std::to_string(p.variants->size());
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(result.handed, c.handed) << c.name;
        // The page is told the lookup went by one bulk query, and when that is given up.
        EXPECT_EQ(minutes, 10u) << c.name;
    }
}

// The answer's text is the list's JSON, in the order asked, whatever order
// the store's result lists the products in: asked 3, 1, 2 and 4 (which the
// store does not have), listed 1, 2, 3.
TEST(LiveProducts, TheAnswerTextIsTheListInTheOrderAsked) {
    const std::vector<LiveProductRequest> asked = {{gid(3), false, {}}, {gid(1), true, 2}, {gid(2), true, {}},
                                                   {gid(4), true, {}}, {gid(1), false, {}}};
    const std::vector<std::pair<std::string, std::uint64_t>> parts = {
        {product_line(1), 1}, {variant_line(1), 2}, {product_line(2), 1}, {variant_line(2), 1}, {product_line(3), 1}};
    const std::vector<std::string> columns = {"handle", "sku"};
    for (const bool with_columns : {false, true}) {
        SCOPED_TRACE(with_columns ? "with columns" : "without columns");
        auto read = [&](auto lookup) {
            MadeResult result{parts};
            FakeClock fake;
            LookupOptions options = fake.options();
            options.bulk = result.runner();
            options.always_bulk = true;
            return lookup(kDomain, "tok", asked, http::Routing{}, options, nullptr,
                          with_columns ? std::optional(columns) : std::nullopt);
        };
        auto list = read([](auto&&... a) { return read_live_products(a...); });
        auto text = read([](auto&&... a) { return read_live_products_text(a...); });
        ASSERT_TRUE(list) << list.error().display();
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(*text, json::encode(*list));
        const auto answer = json::parse(*text).value();
        ASSERT_EQ(answer.size(), 3u);
        EXPECT_EQ(answer[0]["id"], gid(3));
        EXPECT_TRUE(answer[0]["variants"].is_null());
        EXPECT_EQ(answer[1]["variants"].size(), 2u);
        EXPECT_EQ(answer[2]["id"], gid(2));
        EXPECT_EQ(answer[2].contains("exportRecord"), with_columns);
    }
}

// ---- on the fake Admin API ------------------------------------------------

class LiveProductsOnFakeStore : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLNEST_REQUIRE_FAKE_ADMIN(fake);
        fake.reset();
    }
    void seed(json::Value data) {
        fake.control("POST", "seed", {{"domain", test::kTestStore}, {"merge", true}, {"data", std::move(data)}});
    }
    void settings(json::Value s) {
        s["domain"] = test::kTestStore;
        fake.control("POST", "settings", s);
    }
    std::vector<std::string> product_ids() {
        auto client = core::graphql::ShopifyClient::create(test::kTestStore, test::kTestToken, fake.routing());
        std::vector<std::string> ids;
        core::paging::PageWalk pages({100'000, "products"});
        bool more = true;
        while (more) {
            json::Value vars = {{"after", pages.cursor() ? json::Value(*pages.cursor()) : json::Value(nullptr)}};
            auto data = client->execute(
                "query Ids($after: String) { products(first: 250, after: $after) { nodes { id } pageInfo { "
                "hasNextPage endCursor } } }",
                vars);
            if (!data) {
                ADD_FAILURE() << data.error().display();
                return ids;
            }
            for (const auto& n : (*data)["products"]["nodes"]) {
                ids.push_back(n["id"].get<std::string>());
                pages.item(ids.back());
            }
            auto next = pages.next(&(*data)["products"]["pageInfo"]);
            more = next && *next;
        }
        return ids;
    }
    std::size_t graphql_requests() {
        std::size_t n = 0;
        for (const auto& r : fake.control("GET", "requests"))
            if (r.value("path", "").find("/graphql.json") != std::string::npos) ++n;
        return n;
    }

    test::FakeAdmin& fake = test::FakeAdmin::shared();
};

LookupOptions with_bulk() {
    LookupOptions options;
    options.bulk = [](core::graphql::ShopifyClient& client, std::string query, const LineSink& sink,
                      const core::read_choice::RootCount& roots) {
        bulk::job_meta::JobMeta meta;
        meta.kind = "store_lookup";
        return bulk::query_run::run_bulk_query(client, std::move(query), meta, sink, roots);
    };
    return options;
}

TEST_F(LiveProductsOnFakeStore, CostsStayWithinTheLimitAndBulkAnswersAlike) {
    fake.still_clock();  // the requests wait on the bucket
    // One product of 300 variants among 400 of 3; the fake refuses any
    // request that asks for more than 1000 points.
    json::Value sizes = json::Value::array();
    json::Value variants = json::Value::array();
    for (int i = 0; i < 300; ++i) {
        sizes.push_back("S" + std::to_string(i));
        variants.push_back({{"options", {{"Size", "S" + std::to_string(i)}}}, {"sku", "BIG-" + std::to_string(i)}});
    }
    seed({{"generate", {{"products", 400}, {"variantsPerProduct", 3}}}});
    seed({{"products", json::Value::array({{{"title", "Big"}, {"handle", "big"}, {"variants", variants}}})}});
    const auto ids = product_ids();
    ASSERT_GE(ids.size(), 400u);
    std::vector<LiveProductRequest> asked;
    for (const auto& id : ids) asked.push_back({id, true, 3});  // the big one's count is stale
    asked.push_back({"gid://shopify/Product/987654321", true, 3});

    const std::size_t before = graphql_requests();
    LookupStats by_requests_stats;
    auto by_requests = read_live_products(test::kTestStore, test::kTestToken, asked, fake.routing(), {},
                                          &by_requests_stats);
    ASSERT_TRUE(by_requests) << by_requests.error().display();
    EXPECT_EQ(by_requests->size(), ids.size());
    const auto big = std::find_if(by_requests->begin(), by_requests->end(), [](const auto& p) { return p.handle == "big"; });
    ASSERT_NE(big, by_requests->end());
    ASSERT_EQ(big->variants->size(), 300u);
    EXPECT_EQ(big->variants->at(299).sku, "BIG-299");
    EXPECT_EQ(big->variants->at(0).selectedOptions.at(0).name, "Size");
    EXPECT_EQ(by_requests_stats.bulk_operations, 0u);
    EXPECT_EQ(graphql_requests() - before, by_requests_stats.requests);
    // 400 products of 10 points in five requests; the large one's pages of 50 and 250 ride along.
    EXPECT_LE(by_requests_stats.requests, 7u);
    // The answer as the command writes it, product by product: the big one's
    // later pages come after the others, its place in the text stays.
    auto text = read_live_products_text(test::kTestStore, test::kTestToken, asked, fake.routing());
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, json::encode(*by_requests));

    // A slow bucket makes the requests the longer way: one bulk query instead.
    settings({{"rateLimit", {{"enabled", true}, {"maximumAvailable", 2000}, {"restoreRate", 1}, {"available", 2000}}}});
    LookupStats by_bulk_stats;
    auto by_bulk = read_live_products(test::kTestStore, test::kTestToken, asked, fake.routing(), with_bulk(),
                                      &by_bulk_stats);
    ASSERT_TRUE(by_bulk) << by_bulk.error().display();
    EXPECT_EQ(by_bulk_stats.bulk_operations, 1u);
    EXPECT_EQ(json::encode(*by_bulk), json::encode(*by_requests));
}

// The store's rows of a product as the export writes them, from its record:
// each row's cells, then its TYPE and ORDER.
std::vector<std::vector<std::string>> export_rows_of(const LiveProduct& p, const std::vector<std::string>& columns) {
    std::vector<std::vector<std::string>> out;
    if (!p.exportRecord) return out;
    const auto plan = download::column_plan::plan_product_columns(columns, true);
    auto record = json::parse(*p.exportRecord);
    EXPECT_TRUE(record) << *p.exportRecord;
    if (!record) return out;
    auto made = download::bulk_jsonl::product_rows(
        std::move(*record), p.variants.has_value(),
        [&](const json::Value& row, std::string_view type, std::optional<std::uint32_t> order)
            -> std::expected<void, core::error::ChainedError> {
            auto cells = download::column_plan::product_row_cells(row, plan, {});
            cells.emplace_back(type);
            cells.push_back(order ? std::to_string(*order) : "");
            out.push_back(std::move(cells));
            return {};
        });
    EXPECT_TRUE(made);
    return out;
}

TEST_F(LiveProductsOnFakeStore, MetafieldColumnsWhoseAliasesClashAreRefusedAsTheExportRefusesThem) {
    // One query cannot select two metafields under one alias: refused before anything is asked of the store.
    const struct {
        std::vector<std::string> columns;
        std::string refusal;  // empty: read
    } cases[] = {
        {{"handle", "metafields.Custom.material", "metafields.custom.material"},
         R"(The columns "metafields.Custom.material" and "metafields.custom.material" would both be read from the metafield alias mf_custom_material; export only one of them.)"},
        {{"handle", "metafields.a-b.c", "title", "metafields.a_b.c"},
         R"(The columns "metafields.a-b.c" and "metafields.a_b.c" would both be read from the metafield alias mf_a_b_c; export only one of them.)"},
        {{"variantMetafields.custom.size", "variantMetafields.Custom.size"},
         R"(The columns "variantMetafields.custom.size" and "variantMetafields.Custom.size" would both be read from the metafield alias mf_custom_size; export only one of them.)"},
        // A product's and a variant's metafield are selected on different nodes.
        {{"handle", "metafields.custom.size", "variantMetafields.custom.size"}, ""},
    };
    // The command's own options: the export's one check of clashing aliases.
    const LookupOptions options = app::live_products_options();
    const std::vector<LiveProductRequest> asked = {{product_ids().front(), true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        const std::size_t before = fake.control("GET", "requests").size();
        auto out = read_live_products(test::kTestStore, test::kTestToken, asked, fake.routing(), options, nullptr,
                                      c.columns);
        if (c.refusal.empty()) {
            EXPECT_TRUE(out) << out.error().display();
            continue;
        }
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().display(), c.refusal);
        EXPECT_EQ(fake.control("GET", "requests").size(), before);
    }
}

TEST_F(LiveProductsOnFakeStore, ColumnsNoRequestCanHoldAreRefusedOrReadByBulk) {
    // Each metafield column costs one point of every product's request; the store answers 1,000 at most.
    auto metafields = [](int n) {
        std::vector<std::string> columns{"handle"};
        for (int i = 0; i < n; ++i) columns.push_back("metafields.custom.f" + std::to_string(i));
        return columns;
    };
    const struct {
        const char* what;
        int columns;
        bool variants;
        bool bulk;
        std::string refusal;  // empty: read
        std::size_t bulk_operations;
    } cases[] = {
        {"1,000 columns with variants", 1000, true, false,
         "The file's columns cost more than the store answers in one request (1,006 points for one product, the "
         "limit is 1,000): import fewer metafield columns at once.",
         0},
        {"1,000 columns without variants", 1000, false, false,
         "The file's columns cost more than the store answers in one request (1,001 points for one product, the "
         "limit is 1,000): import fewer metafield columns at once.",
         0},
        {"the most one request holds", 994, true, false, "", 0},
        {"1,000 columns where a bulk query may read", 1000, true, true, "", 1},
    };
    const auto ids = product_ids();
    ASSERT_FALSE(ids.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LookupOptions options = c.bulk ? with_bulk() : LookupOptions{};
        options.metafield_alias = [](std::string_view ns, std::string_view key) {
            return bulk::product_columns::metafield_alias(ns, key);
        };
        const std::size_t before = graphql_requests();
        LookupStats stats;
        auto out = read_live_products(test::kTestStore, test::kTestToken, {{ids.front(), c.variants, 1}},
                                      fake.routing(), options, &stats, metafields(c.columns));
        if (!c.refusal.empty()) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().display(), c.refusal);
            EXPECT_EQ(graphql_requests(), before);  // nothing sent
            continue;
        }
        ASSERT_TRUE(out) << out.error().display();
        ASSERT_EQ(out->size(), 1u);
        EXPECT_TRUE(out->front().exportRecord);
        EXPECT_EQ(stats.bulk_operations, c.bulk_operations);
    }
}

// With the file's columns each product comes back with what the export
// reads for them, requests and bulk query alike, every request within the
// platform's cost limit (images and metafields included).
TEST_F(LiveProductsOnFakeStore, TheFilesColumnsAreReadAsTheExportReadsThem) {
    seed({{"generate", {{"products", 60}, {"variantsPerProduct", 3}, {"imagesPerProduct", 2}, {"metafields", true}}}});
    const std::vector<std::string> columns = {
        "handle", "option1Name", "option1Value", "option2Name", "option2Value", "title", "vendor", "productType",
        "status", "tags", "description", "category", "price", "compareAtPrice", "sku", "barcode", "taxable", "cost",
        "weight", "weightUnit", "inventoryTracked", "inventoryQuantity", "metafields.custom.material",
        "metafields.custom.rating", "image1Src", "image1Alt", "image2Src", "image2Alt", "variantsCount", "not-a-column"};
    std::vector<LiveProductRequest> asked;
    for (const auto& id : product_ids()) asked.push_back({id, true, 3});
    // The system clock: a store that paces requests is waited out for real.
    LookupOptions options;
    options.metafield_alias = [](std::string_view ns, std::string_view key) {
        return bulk::product_columns::metafield_alias(ns, key);
    };
    auto by_requests = read_live_products(test::kTestStore, test::kTestToken, asked, fake.routing(), options, nullptr,
                                          columns);
    ASSERT_TRUE(by_requests) << by_requests.error().display();
    ASSERT_EQ(by_requests->size(), asked.size());
    options.bulk = with_bulk().bulk;
    options.always_bulk = true;
    auto by_bulk = read_live_products(test::kTestStore, test::kTestToken, asked, fake.routing(), options, nullptr,
                                      columns);
    ASSERT_TRUE(by_bulk) << by_bulk.error().display();
    ASSERT_EQ(by_bulk->size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const auto rows = export_rows_of((*by_requests)[i], columns);
        ASSERT_EQ(rows.size(), (*by_requests)[i].variants->size() + 1) << *(*by_requests)[i].exportRecord;
        EXPECT_EQ(rows, export_rows_of((*by_bulk)[i], columns)) << (*by_requests)[i].handle;
    }
    // The shirt's rows hold what the store has: its metafield, its images, its variants' codes.
    const auto shirt = std::find_if(by_requests->begin(), by_requests->end(),
                                    [](const LiveProduct& p) { return p.handle == "red-shirt"; });
    ASSERT_NE(shirt, by_requests->end());
    const auto rows = export_rows_of(*shirt, columns);
    ASSERT_EQ(rows.size(), 4u);
    const auto at = [&](std::string_view name) {
        return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    EXPECT_FALSE(rows[0][at("metafields.custom.material")].empty());
    EXPECT_FALSE(rows[0][at("image2Src")].empty());
    EXPECT_TRUE(rows[1][at("image1Src")].empty());
    EXPECT_EQ(rows[1][at("sku")], shirt->variants->at(0).sku.value_or(""));
    EXPECT_EQ(rows[1][at("option1Name")], "Size");
    EXPECT_EQ(rows[3].back(), "3");
    // Without columns there is no record.
    auto plain = read_live_products(test::kTestStore, test::kTestToken, {asked.front()}, fake.routing());
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_FALSE(plain->front().exportRecord);
}

// Every PRODUCT row without an id has its handle looked up, one request
// each: a file of many such rows must not run the store's bucket dry and
// fail on the first throttled answer.
TEST_F(LiveProductsOnFakeStore, HandleLookupsKeepWithinTheBucket) {
    seed({{"generate", {{"products", 30}, {"variantsPerProduct", 1}}}});
    std::vector<std::string> handles;
    for (int i = 0; i < 30; ++i) handles.push_back("no-such-handle-" + std::to_string(i));
    handles.push_back("big");
    seed({{"products", json::Value::array({{{"title", "Big"}, {"handle", "big"}}})}});
    // Room for five lookups of 7 points, refilled quickly.
    settings({{"rateLimit", {{"enabled", true}, {"maximumAvailable", 35}, {"restoreRate", 200}, {"available", 35}}}});
    auto out = products::resolve_product_handles(test::kTestStore, test::kTestToken, handles, fake.routing());
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(out->size(), handles.size());
    EXPECT_FALSE(out->front().gid);
    EXPECT_TRUE(out->back().gid);
}

// A supplier's sheet of 10,000 new products: by requests its handles would
// cost 10,000 points (80 s past the default bucket), so after the first
// request the lookup reads every handle of the store by one bulk query.
TEST_F(LiveProductsOnFakeStore, TenThousandNewHandlesTakeOneBulkQuery) {
    seed({{"generate", {{"products", 500}, {"variantsPerProduct", 1}}}});
    std::vector<std::string> handles;
    for (int i = 0; i < 10000; ++i) handles.push_back("new-product-" + std::to_string(i));
    handles[5000] = "red-shirt";
    handles[9999] = "blue-mug";
    const std::size_t before = graphql_requests();
    LookupStats stats;
    auto out = products::resolve_product_handles(test::kTestStore, test::kTestToken, handles, fake.routing(), with_bulk(),
                                                 &stats);
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(out->size(), 10000u);
    EXPECT_EQ(stats.bulk_operations, 1u);
    EXPECT_EQ(stats.throttled, 0u);
    EXPECT_FALSE((*out)[0].gid);
    EXPECT_TRUE((*out)[5000].gid);
    EXPECT_TRUE((*out)[9999].gid);
    std::size_t found = 0;
    for (const auto& r : *out) found += r.gid ? 1 : 0;
    EXPECT_EQ(found, 2u);
    // The first batch, the store's count, the bulk query's submission and polls.
    EXPECT_LE(graphql_requests() - before, 10u);
}

// Two lookups at once share the store's bucket: neither is refused for
// points the other has taken. The bucket refills only as the pacer sleeps
// (the store's clock and the pacer's are one), so however slow the machine,
// the 3,000 points meet a bucket of 2,000 and someone has to wait.
TEST_F(LiveProductsOnFakeStore, TwoLookupsAtOnceShareTheBucket) {
    LookupOptions shared;
    shared.pacer = std::make_shared<core::pacing::Pacer>(fake.still_clock());
    std::vector<std::string> handles;
    for (int i = 0; i < 1500; ++i) handles.push_back("free-" + std::to_string(i));
    LookupStats stats[2];
    std::string errors[2];
    std::atomic<int> finished = 0;
    auto lookup = [&](int k) {
        auto out = products::resolve_product_handles(test::kTestStore, test::kTestToken, handles, fake.routing(), shared,
                                                     &stats[k]);
        if (!out) errors[k] = out.error().display();
        ++finished;
    };
    // Each lookup's first request is held until both are at the store, so
    // the two are at once whatever the threads' timing.
    fake.control("POST", "faults", {{"match", {{"operation", "ProductsByHandle"}}}, {"times", 2}, {"action", {{"type", "hold"}}}});
    std::thread one(lookup, 0), two(lookup, 1);
    while (finished == 0 && fake.control("GET", "faults")[0]["hits"] != 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(fake.control("POST", "faults/release")["released"], 2);
    one.join();
    two.join();
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(errors[k], "") << k;
        EXPECT_EQ(stats[k].requests, 6u) << k;
        EXPECT_EQ(stats[k].throttled, 0u) << k;
    }
    // 3,000 points from a bucket of 2,000: someone waited.
    EXPECT_GT(stats[0].waited_seconds + stats[1].waited_seconds, 0.0);
}

// What the products page reads before planning a file of 10,000 products
// with ids, against the default bucket, through the commands the page calls.
TEST_F(LiveProductsOnFakeStore, ThePagesGatheringOfTenThousandProducts) {
    fake.still_clock();  // the pages wait on the bucket
    seed({{"generate", {{"products", 10000}, {"variantsPerProduct", 3}}}});
    catalogue_test::Dispatcher dispatcher(fake.routing());
    const json::Value store = {{"domain", "test-store"}, {"token", test::kTestToken}};
    auto call = [&](std::string_view command, json::Value args) {
        args.update(store);
        // Reading 40,000 lines under the sanitizers on a loaded machine takes its time.
        auto a = dispatcher.call(command, args, std::chrono::minutes(15));
        EXPECT_TRUE(a.ok) << command << ": " << a.json;
        return json::parse(a.json).value_or(json::Value());
    };
    call("get_product_metafield_definitions", json::Value::object());
    call("get_variant_metafield_definitions", json::Value::object());
    for (const auto& d : call("list_metaobject_definitions", json::Value::object()))
        call("fetch_metaobjects", {{"typeName", d["type"]}});
    call("resolve_taxonomy_categories", {{"names", {"Shirts", "Apparel & Accessories > Clothing > Clothing Tops > Shirts"}}});
    // The generator numbers its products from 1,000,000 and their variants from each product's number times 100.
    json::Value products = json::Value::array();
    for (int i = 0; i < 10000; ++i)
        products.push_back({{"id", "gid://shopify/Product/" + std::to_string(1000000 + i)}, {"variants", true}, {"variantsCount", 3}});
    const json::Value owners = call("resolve_variant_products", {{"variantGids", {"gid://shopify/ProductVariant/100000001"}}});
    EXPECT_EQ(owners[0]["productId"], "gid://shopify/Product/1000000");
    call("resolve_product_handles", {{"handles", {"red-shirt", "a-new-one"}}});
    const json::Value live = call("read_live_products", {{"products", products}});
    ASSERT_EQ(live.size(), 10000u);
    EXPECT_EQ(live[9999]["variants"].size(), 3u);
}

// A bulk runner that keeps the query it ran and the root lines it read.
struct WatchedBulk {
    std::vector<std::string> queries;
    std::vector<std::string> roots;  // the ids of the lines without a parent
    std::size_t lines = 0;
    BulkQuery runner() {
        return [this](core::graphql::ShopifyClient& client, std::string query, const LineSink& sink,
                      const core::read_choice::RootCount& count) {
            queries.push_back(query);
            bulk::job_meta::JobMeta meta;
            meta.kind = "store_lookup";
            return bulk::query_run::run_bulk_query(
                client, std::move(query), meta,
                [&](std::string_view line) {
                    ++lines;
                    if (line.find("__parentId") == std::string_view::npos) {
                        auto v = json::parse(line);
                        roots.push_back(v ? v->value("id", "") : "");
                    }
                    return sink(line);
                },
                count);
        };
    }
};

// A file of a few products in a large store: its ids' ranges are read by
// one bulk query filtered to them, no other product of the store.
TEST_F(LiveProductsOnFakeStore, AFewProductsOfALargeStoreAreReadByTheirRangesAlone) {
    seed({{"generate", {{"products", 20000}, {"variantsPerProduct", 3}}}});
    // The generator numbers its products from 1,000,000.
    std::vector<LiveProductRequest> asked;
    std::set<std::string> wanted;
    for (int i = 0; i < 150; ++i) asked.push_back({gid(1000000 + i), true, 3});
    for (int i = 19900; i < 20000; ++i) asked.push_back({gid(1000000 + i), true, 3});
    for (const auto& a : asked) wanted.insert(a.id);
    asked.push_back({gid(1030000), true, 3});  // not on the store
    // A bucket of 1,000 points coming back at 50 a second: the requests past the first would wait half a minute.
    settings({{"rateLimit", {{"enabled", true}, {"maximumAvailable", 1000}, {"restoreRate", 50}, {"available", 1000}}}});
    WatchedBulk watched;
    LookupOptions options;
    options.bulk = watched.runner();
    LookupStats stats;
    auto text = read_live_products_text(test::kTestStore, test::kTestToken, asked, fake.routing(), options, &stats);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(stats.bulk_operations, 1u);
    EXPECT_TRUE(stats.filtered);
    ASSERT_EQ(watched.queries.size(), 1u);
    EXPECT_THAT(watched.queries[0], HasSubstr("products(query: \""));
    EXPECT_THAT(watched.queries[0], HasSubstr("id:1030000"));
    // Only products of the file were read, each with its variants; the first request read some of them.
    ASSERT_FALSE(watched.roots.empty());
    for (const auto& id : watched.roots) EXPECT_TRUE(wanted.contains(id)) << id;
    EXPECT_EQ(watched.lines, watched.roots.size() * 4);
    EXPECT_LT(watched.roots.size(), wanted.size());
    const auto answer = json::parse(*text).value();
    ASSERT_EQ(answer.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(answer[i]["id"], asked[i].id);
        EXPECT_EQ(answer[i]["variants"].size(), 3u) << asked[i].id;
    }
}

// The filtered bulk query's failures fail the lookup with their own text.
TEST_F(LiveProductsOnFakeStore, AFailedOrUnreadableFilteredResultFailsTheLookup) {
    std::vector<LiveProductRequest> asked;
    for (int i = 1000; i < 1300; ++i) asked.push_back({gid(1000000 + i), true, 3});
    const struct {
        const char* what;
        json::Value fault;
        std::string error;
    } cases[] = {
        {"the status poll fails",
         {{"match", {{"operation", "BulkQueryStatus"}}},
          {"action", {{"type", "graphqlErrors"}, {"errors", json::Value::array({{{"message", "Internal error"}}})}}}},
         "Shopify GraphQL error: Internal error"},
        {"the result file is refused",
         {{"match", {{"kind", "file"}}}, {"action", {{"type", "status"}, {"status", 500}, {"body", "no"}}}},
         "Could not read the bulk lookup's result: status 500"},
        {"a result line is cut short",
         {{"match", {{"kind", "file"}}},
          {"action", {{"type", "streamFile"}, {"head", json::Value::array({R"({"id":"gid://shopify/Product/1001000","handle")"})}}}},
         "Failed to parse GraphQL response: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.reset();
        seed({{"generate", {{"products", 3000}, {"variantsPerProduct", 3}}}});
        settings({{"rateLimit", {{"enabled", true}, {"maximumAvailable", 1000}, {"restoreRate", 50}, {"available", 1000}}}});
        fake.control("POST", "faults", c.fault);
        WatchedBulk watched;
        LookupOptions options;
        options.bulk = watched.runner();
        auto out = read_live_products_text(test::kTestStore, test::kTestToken, asked, fake.routing(), options);
        ASSERT_FALSE(out);
        EXPECT_THAT(out.error().display(), ::testing::StartsWith(c.error));
        ASSERT_EQ(watched.queries.size(), 1u);
        EXPECT_THAT(watched.queries[0], HasSubstr("products(query: "));
    }
}

TEST_F(LiveProductsOnFakeStore, FailedBulkQueryFailsTheLookup) {
    seed({{"generate", {{"products", 300}, {"variantsPerProduct", 3}}}});
    std::vector<LiveProductRequest> asked;
    for (const auto& id : product_ids()) asked.push_back({id, true, 3});
    settings({{"rateLimit", {{"enabled", true}, {"maximumAvailable", 2000}, {"restoreRate", 1}, {"available", 2000}}}});
    fake.control("POST", "faults",
                 {{"match", {{"operation", "BulkQueryStatus"}}},
                  {"times", 1},
                  {"action", {{"type", "graphqlErrors"}, {"errors", json::Value::array({{{"message", "Internal error"}}})}}}});
    auto out = read_live_products(test::kTestStore, test::kTestToken, asked, fake.routing(), with_bulk());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Shopify GraphQL error: Internal error");
}

TEST_F(LiveProductsOnFakeStore, CommandAnswersTheDefaultStore) {
    catalogue_test::Dispatcher dispatcher(fake.routing());
    const auto ids = product_ids();
    ASSERT_GE(ids.size(), 2u);
    json::Value products = json::Value::array(
        {{{"id", ids[1]}, {"variants", false}, {"variantsCount", nullptr}}, {{"id", ids[0]}, {"variants", true}}});
    auto a = dispatcher.call("read_live_products",
                             {{"domain", "test-store"}, {"token", test::kTestToken}, {"products", products}});
    ASSERT_TRUE(a.ok) << a.json;
    const auto answer = json::parse(a.json).value();
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0]["id"], ids[1]);
    EXPECT_TRUE(answer[0]["variants"].is_null());
    EXPECT_EQ(answer[1]["handle"], "red-shirt");
    ASSERT_EQ(answer[1]["variants"].size(), 3u);
    const auto& v = answer[1]["variants"][0];
    EXPECT_TRUE(v["id"].get<std::string>().starts_with("gid://shopify/ProductVariant/"));
    EXPECT_TRUE(v.contains("sku") && v.contains("barcode"));
    EXPECT_EQ(v["selectedOptions"][0].size(), 2u);

    auto bad = dispatcher.call("read_live_products", {{"domain", "test-store"}, {"token", test::kTestToken}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.json, "\"command read_live_products missing required key products\"");
}

}  // namespace
}  // namespace quillnest::catalogue::live_products
