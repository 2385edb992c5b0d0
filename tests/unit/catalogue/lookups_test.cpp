// Product handle and variant owner lookups: pairing, batching, and a failed
// request failing the whole lookup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "catalogue/products.hpp"
#include "core/pacing.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "store.hpp"

namespace quillnest::catalogue::products {
namespace {

using catalogue_test::Dispatcher;
using catalogue_test::kDomain;
using catalogue_test::ScriptedStore;
using ::testing::HasSubstr;

// Points into `events`, which must outlive the result.
const log::CapturedEvent* find_event(std::vector<log::CapturedEvent>&&, std::string_view) = delete;
// Compares the whole message and returns the first match, or null when there is none. The deleted
// overload above stops a temporary from being passed, as in find_event(cap.events(), ...), because
// the pointer would dangle; tests therefore keep the events in a local first.
const log::CapturedEvent* find_event(const std::vector<log::CapturedEvent>& events, std::string_view message) {
    for (const auto& e : events)
        if (e.message == message) return &e;
    return nullptr;
}

// The answer to a ProductsByHandle request read back from its variables:
// each alias answers the product the store gives that handle, or null.
test::Reply answer_handles(const json::Value& body, const std::map<std::string, std::string>& store,
                           const json::Value& extensions = nullptr) {
    // Built as an object from the start, so a request with no variables would still be answered
    // with an empty object and not null.
    json::Value data = json::Value::object();
    for (const auto& [key, value] : body["variables"].items()) {
        const std::string handle = value["handle"].get<std::string>();
        auto at = store.find(handle);
        data[key] = at == store.end() ? json::Value(nullptr) : json::Value{{"id", at->second}, {"handle", handle}};
    }
    json::Value reply = {{"data", data}};
    // The extensions sit beside `data` in the reply, which is where the cost reading built by
    // bucket() has to be for the lookup to find it.
    if (!extensions.is_null()) reply["extensions"] = extensions;
    return catalogue_test::json_reply(json::write(reply));
}

// Reads the aliases h0, h1, ... upward and stops at the first one that is absent, so the result is
// in alias order and its size is the number of handles in that request.
std::vector<std::string> handles_asked(const json::Value& body) {
    std::vector<std::string> out;
    for (std::size_t k = 0; body["variables"].contains("h" + std::to_string(k)); ++k)
        out.push_back(body["variables"]["h" + std::to_string(k)]["handle"].get<std::string>());
    return out;
}

// The number in each handle equals its index, so a test can look at (*out)[7] and know that it is
// the answer for h-7.
std::vector<std::string> numbered(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("h-" + std::to_string(i));
    return out;
}

// Time that moves only when the code sleeps.
std::shared_ptr<core::pacing::Pacer> fake_time_pacer(std::vector<double>& sleeps) {
    // Both lambdas share this one time point, and the shared pointer keeps it alive after this
    // function returns. `sleeps` is held by reference instead, so the caller's vector must outlive
    // the pacer.
    auto at = std::make_shared<std::chrono::steady_clock::time_point>();
    return std::make_shared<core::pacing::Pacer>(core::pacing::Clock{
        [at] { return *at; },
        [at, &sleeps](core::pacing::Seconds s) {
            sleeps.push_back(s.count());
            *at += std::chrono::duration_cast<std::chrono::steady_clock::duration>(s);
        }});
}

// Builds the `extensions` value of a reply. The requested cost is 1 unless the caller overwrites
// it, as the throttled reply below does with 100.
json::Value bucket(double maximum, double available, double restore) {
    return {{"cost",
             {{"requestedQueryCost", 1},
              {"throttleStatus", {{"maximumAvailable", maximum}, {"currentlyAvailable", available}, {"restoreRate", restore}}}}}};
}

// Six inputs become four aliases: the second "tee" shares h0 and the empty handle is never sent,
// but both still get their own entry in the result. The quote and backslash in the third handle
// check that escaping survives the round trip.
TEST(ResolveProductHandles, EachHandleAskedOnceByAliasAndAnsweredInTheOrderAsked) {
    ScriptedStore store;
    // "Mug" finds a product under another handle: not that handle's product.
    store.push_data(R"({"h0":{"id":"gid://shopify/Product/1","handle":"tee"},)"
                    R"("h1":{"id":"gid://shopify/Product/2","handle":"mug"},)"
                    R"("h2":{"id":"gid://shopify/Product/3","handle":"a\"b\\c"},"h3":null})");
    const std::vector<std::string> handles = {"tee", "Mug", "a\"b\\c", "", "gone", "tee"};

    log::Capture cap;
    auto out = resolve_product_handles(kDomain, "tok", handles, store.routing());
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(json::encode(*out),
              R"([{"handle":"tee","gid":"gid://shopify/Product/1"},{"handle":"Mug","gid":null},)"
              R"({"handle":"a\"b\\c","gid":"gid://shopify/Product/3"},{"handle":"","gid":null},)"
              R"({"handle":"gone","gid":null},{"handle":"tee","gid":"gid://shopify/Product/1"}])");

    const auto bodies = store.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["query"], build_handle_request({"tee", "Mug", "a\"b\\c", "gone"}, 0, 4).query);
    // The handles are sent in order of first appearance, with "Mug" in the case the caller gave
    // it.
    EXPECT_EQ(handles_asked(bodies[0]), (std::vector<std::string>{"tee", "Mug", "a\"b\\c", "gone"}));
    const auto events = cap.events();
    const auto* done = find_event(events, "resolved product handles");
    ASSERT_TRUE(done);
    // `resolved` and `total` count entries of the input, not aliases: the two "tee" entries and
    // the quoted handle make 3, out of 6 asked.
    EXPECT_THAT(done->line, ::testing::EndsWith("resolved product handles resolved=3 total=6 requests=1 bulk=false"));
}

// Requests of at most 250 handles, fewer when the bucket holds less: a
// bucket of 100 points makes requests of 100, and one that proves smaller
// than the request it refused (60) makes the request smaller, not a failure.
TEST(ResolveProductHandles, RequestsSizedToTheCostLimitAndTheBucket) {
    const auto handles = numbered(600);
    // One known handle falls in the first request and the other is the very last asked, so answers
    // shifted or lost where one request ends and the next begins would show up.
    std::map<std::string, std::string> known = {{"h-7", "gid://shopify/Product/7"}, {"h-599", "gid://shopify/Product/599"}};
    // `replies` are served one per request in order, and `sizes` is the number of handles expected
    // in each request, a refused one included.
    struct Case {
        const char* name;
        std::vector<std::function<test::Reply(const json::Value&)>> replies;
        std::vector<std::size_t> sizes;
    };
    // The returned lambda outlives this call, so it copies `extensions`; `known` lives for the
    // whole test and can be held by reference.
    auto answer = [&](json::Value extensions = nullptr) {
        return [&known, extensions](const json::Value& body) { return answer_handles(body, known, extensions); };
    };
    // A refusal whose bucket is already full: at a maximum of 60 and a requested cost of 100, no
    // amount of waiting would let the same request through, so it has to be made smaller.
    auto throttled_by = [](double maximum) {
        return [maximum](const json::Value&) {
            json::Value cost = bucket(maximum, maximum, 50);
            cost["cost"]["requestedQueryCost"] = 100;
            return catalogue_test::json_reply(json::write(json::Value{
                {"errors", json::Value::array({{{"message", "Throttled"}, {"extensions", {{"code", "THROTTLED"}}}}})},
                {"extensions", cost}}));
        };
    };
    // The first request is 250 in each case, since no bucket has been reported yet. In the second
    // case 350 handles remain, sent as 100, 100, 100 and 50. In the third the request of 100 is
    // refused and its handles are asked again, so the same 350 go out as five requests of 60 and
    // one of 50.
    const Case cases[] = {
        {"the platform's limit", {answer(), answer(), answer()}, {250, 250, 100}},
        {"a bucket of 100", {answer(bucket(100, 100, 50)), answer(), answer(), answer(), answer()}, {250, 100, 100, 100, 50}},
        {"a bucket of 60 met on the way",
         {answer(bucket(100, 100, 50)), throttled_by(60), answer(), answer(), answer(), answer(), answer(), answer()},
         {250, 100, 60, 60, 60, 60, 60, 50}},
    };
    for (const auto& c : cases) {
        ScriptedStore store;
        for (const auto& r : c.replies) store.push_responder(r);
        std::vector<double> sleeps;
        core::read_choice::LookupOptions options;
        // A new pacer for each case keeps the bucket learned in one from shaping the requests of
        // the next, and its fake clock lets the throttled case run without real waiting.
        options.pacer = fake_time_pacer(sleeps);
        auto out = resolve_product_handles(kDomain, "tok", handles, store.routing(), options);
        ASSERT_TRUE(out) << c.name << ": " << out.error().display();
        ASSERT_EQ(out->size(), 600u);
        EXPECT_EQ((*out)[7].gid, "gid://shopify/Product/7") << c.name;
        EXPECT_EQ((*out)[599].gid, "gid://shopify/Product/599") << c.name;
        EXPECT_FALSE((*out)[8].gid) << c.name;
        std::vector<std::size_t> sizes;
        // Sizes are taken from the bodies actually sent, so the refused request counts too.
        for (const auto& b : store.bodies()) sizes.push_back(handles_asked(b).size());
        EXPECT_EQ(sizes, c.sizes) << c.name;
        // Bounds each single wait, not their sum; a case that never slept passes trivially.
        for (double s : sleeps) EXPECT_LE(s, core::pacing::kLongestWait.count()) << c.name;
    }
}

// 300 handles make two requests, 250 and 50, and the second one fails. The 250 answers already
// read are not returned as a partial result.
TEST(ResolveProductHandles, FailedRequestFailsTheLookup) {
    ScriptedStore store;
    std::map<std::string, std::string> known;
    store.push_responder([&](const json::Value& body) { return answer_handles(body, known); });
    store.push(catalogue_test::json_reply(R"({"errors":[{"message":"Internal error"}]})"));
    // Left unused on purpose: it could serve a third request, and the count of 2 below shows that
    // none is sent after the failure.
    store.push_responder([&](const json::Value& body) { return answer_handles(body, known); });

    log::Capture cap;
    auto out = resolve_product_handles(kDomain, "tok", numbered(300), store.routing());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Shopify GraphQL error: Internal error");
    EXPECT_EQ(store.requests().size(), 2u);
    const auto events = cap.events();
    const auto* failed = find_event(events, "product handle resolve failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->level, log::Level::Info);
    // The event names the first handle of the failed request and that request's size: h-250
    // follows the 250 of the first request, and 300 - 250 leaves 50.
    EXPECT_THAT(failed->line, ::testing::EndsWith(
                                  "product handle resolve failed handle=\"h-250\" count=50 error=Shopify GraphQL error: "
                                  "Internal error"));
    // A failed lookup must not also log the success event.
    EXPECT_FALSE(find_event(events, "resolved product handles"));
}

// An answer that cannot be read fails the lookup as the store's reply does:
// it never reads as "handle free", whatever else the answer holds.
TEST(ResolveProductHandles, MalformedAnswerFailsTheLookup) {
    struct Case {
        const char* data;
        const char* message;
    };
    // In the first three cases h1 is a proper null, which alone would mean that no product has the
    // handle, yet the bad h0 fails both. A null alias is an answer; an absent alias is an error.
    const Case cases[] = {
        {R"({"h0":7,"h1":null})", "a product without a text `id` and `handle`"},
        {R"({"h0":{"id":5,"handle":"a"},"h1":null})", "a product without a text `id` and `handle`"},
        {R"({"h0":{"id":"gid://shopify/Product/1"},"h1":null})", "a product without a text `id` and `handle`"},
        // The first answer is fine; the second alias is not there at all.
        {R"({"h0":{"id":"gid://shopify/Product/1","handle":"a"}})", "missing field `h1`"},
        {R"([])", "missing field `h0`"},
    };
    for (const auto& c : cases) {
        ScriptedStore store;
        store.push_data(c.data);
        auto out = resolve_product_handles(kDomain, "tok", {"a", "b"}, store.routing());
        ASSERT_FALSE(out) << c.data;
        EXPECT_EQ(out.error().display(), std::string("Failed to parse GraphQL response: ") + c.message) << c.data;
        // An unreadable answer is not asked for again.
        EXPECT_EQ(store.requests().size(), 1u) << c.data;
    }
}

// By one bulk query of the store's handles: an asked handle is one
// product's, so a result that lists it twice is unreadable; others are dropped.
TEST(ResolveProductHandles, TheBulkResultNamesAnAskedHandleOnce) {
    // `lines` are the rows of the bulk result, one product each. `outcome` is either the error
    // text or the "handle=gid" pairs joined by spaces.
    struct Case {
        std::vector<std::string> lines;
        std::string outcome;
    };
    auto product = [](int n, const char* handle) {
        return R"({"id":"gid://shopify/Product/)" + std::to_string(n) + R"(","handle":")" + handle + "\"}";
    };
    // In the first case x is listed twice without harm because nobody asked for it, and b is not
    // listed, so its gid stays null and prints as "b=". In the second the repeated a is an error
    // even though b was found.
    const Case cases[] = {
        {{product(1, "a"), product(2, "x"), product(3, "x")}, "a=gid://shopify/Product/1 b="},
        {{product(1, "a"), product(2, "b"), product(3, "a")},
         "Failed to parse GraphQL response: the handle a is listed twice"},
    };
    for (const auto& c : cases) {
        core::read_choice::LookupOptions options;
        options.pacer = std::make_shared<core::pacing::Pacer>();
        // Two handles would not call for a bulk query by themselves, so it is forced here.
        options.always_bulk = true;
        std::optional<std::uint64_t> minutes;
        options.bulk_notice = [&](std::uint64_t m) { minutes = m; };
        // Takes the place of the bulk run: it feeds the rows to the sink one by one and stops at
        // the first row the sink refuses, handing that error back so that it becomes the lookup's
        // own.
        options.bulk = [&](core::graphql::ShopifyClient&, std::string, const core::read_choice::LineSink& sink,
                           const core::read_choice::RootCount&) -> std::expected<void, core::error::AppError> {
            for (const auto& line : c.lines)
                if (auto ok = sink(line); !ok) return ok;
            return {};
        };
        auto out = resolve_product_handles(kDomain, "tok", {"a", "b"}, {}, options);
        // On failure `got` holds the error text and value_or gives an empty list, so the loop adds
        // nothing; on success it starts empty and collects the pairs.
        std::string got = out ? "" : out.error().display();
        for (const auto& r : out.value_or(std::vector<HandleResolution>{}))
            got += (got.empty() ? "" : " ") + r.handle + "=" + r.gid.value_or("");
        EXPECT_EQ(got, c.outcome);
        // The notice is given in both cases, so also when the result later proves unreadable.
        EXPECT_EQ(minutes, 10u);
    }
}

std::vector<std::string> variant_ids(std::size_t n) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back("gid://shopify/ProductVariant/" + std::to_string(i));
    return ids;
}

// A nodes reply naming product P<i> for each position.
std::string nodes_for(std::size_t count) {
    // Every node has the same id "v", so only its position can tie it to a variant. Numbering
    // starts again at P0 in each reply.
    json::Value nodes = json::Value::array();
    for (std::size_t i = 0; i < count; ++i)
        nodes.push_back({{"id", "v"}, {"product", {{"id", "P" + std::to_string(i)}}}});
    return json::write(json::Value{{"nodes", nodes}});
}

TEST(ResolveVariantProducts, BatchesOf250PairedByPosition) {
    ScriptedStore store;
    store.push_data(nodes_for(250));
    // Second batch of one: its answer has an extra node, which is ignored.
    store.push_data(nodes_for(2));
    log::Capture cap;
    auto out = resolve_variant_products(kDomain, "tok", variant_ids(251), store.routing());
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(out->size(), 251u);
    EXPECT_EQ((*out)[249].variantId, "gid://shopify/ProductVariant/249");
    EXPECT_EQ((*out)[249].productId, "P249");
    // Position counts within a batch: the variant at index 250 is the first of the second request,
    // so it takes P0 of that reply, and the extra P1 goes nowhere.
    EXPECT_EQ((*out)[250].productId, "P0");
    const auto bodies = store.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["query"], kVariantProductsQuery);
    EXPECT_EQ(bodies[0]["variables"]["ids"].size(), 250u);
    // A batch of one still sends its id inside an array.
    EXPECT_EQ(bodies[1]["variables"], json::Value({{"ids", {"gid://shopify/ProductVariant/250"}}}));
    const auto events = cap.events();
    const auto* done = find_event(events, "resolved variant \xE2\x86\x92 product ids");
    ASSERT_TRUE(done);
    EXPECT_THAT(done->line, ::testing::EndsWith("resolved=251 total=251"));
}

TEST(ResolveVariantProducts, ShortOrPartialAnswersLeaveNulls) {
    ScriptedStore store;
    // Five nodes for six ids. In order: a product, a node without a product, a null node, a
    // product whose id is a number, a product, and nothing at all for the sixth. Unlike the handle
    // lookup, an unusable node gives a null productId and not an error, and the later P4 keeps its
    // place.
    store.push_data(R"({"nodes":[{"product":{"id":"P0"}},{"id":"gid://shopify/Product/5"},null,{"product":{"id":7}},)"
                    R"({"product":{"id":"P4"}}]})");
    auto out = resolve_variant_products(kDomain, "tok", variant_ids(6), store.routing());
    ASSERT_TRUE(out);
    EXPECT_EQ(json::encode(*out),
              R"([{"variantId":"gid://shopify/ProductVariant/0","productId":"P0"},)"
              R"({"variantId":"gid://shopify/ProductVariant/1","productId":null},)"
              R"({"variantId":"gid://shopify/ProductVariant/2","productId":null},)"
              R"({"variantId":"gid://shopify/ProductVariant/3","productId":null},)"
              R"({"variantId":"gid://shopify/ProductVariant/4","productId":"P4"},)"
              R"({"variantId":"gid://shopify/ProductVariant/5","productId":null}])");
}

// 600 ids need batches of 250, 250 and 100. The second is answered with a 503, so the pairs of the
// first are given up and the third is never sent.
TEST(ResolveVariantProducts, FailingMiddleBatchFailsTheLookup) {
    ScriptedStore store;
    store.push_data(nodes_for(250));
    store.push(catalogue_test::json_reply("upstream", 503));
    store.push_data(nodes_for(100));
    log::Capture cap;
    auto out = resolve_variant_products(kDomain, "tok", variant_ids(600), store.routing());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Shopify API error: HTTP 503 Service Unavailable");
    EXPECT_EQ(store.requests().size(), 2u);
    const auto events = cap.events();
    // The failure message has no spaces around the arrow while the success message has them, and
    // find_event needs an exact match.
    const auto* failed = find_event(events, "variant\xE2\x86\x92product resolve chunk failed");
    ASSERT_TRUE(failed);
    EXPECT_THAT(failed->line, ::testing::EndsWith("error=Shopify API error: HTTP 503 Service Unavailable"));
}

// An empty list is a success with an empty result: no request goes out, but the closing event is
// still logged, with zero counts.
TEST(Lookups, EmptyInputsSendNothingAndEmptyDomainFails) {
    ScriptedStore store;
    log::Capture cap;
    auto h = resolve_product_handles(kDomain, "tok", {}, store.routing());
    auto v = resolve_variant_products(kDomain, "tok", {}, store.routing());
    ASSERT_TRUE(h && v);
    EXPECT_EQ(json::encode(*h), "[]");
    EXPECT_EQ(json::encode(*v), "[]");
    EXPECT_TRUE(store.requests().empty());
    const auto events = cap.events();
    EXPECT_THAT(find_event(events, "resolved product handles")->line,
                ::testing::EndsWith("resolved=0 total=0 requests=0 bulk=false"));
    EXPECT_THAT(find_event(events, "resolved variant \xE2\x86\x92 product ids")->line,
                ::testing::EndsWith("resolved=0 total=0"));

    // Blank text and a bare scheme both count as an empty domain. The handle list is empty here
    // too, so the domain is checked before an empty list is allowed to succeed.
    EXPECT_EQ(resolve_product_handles("  ", "tok", {}).error().display(), "Store domain cannot be empty.");
    EXPECT_EQ(resolve_variant_products("https://", "tok", {"x"}).error().display(), "Store domain cannot be empty.");
}

TEST(Lookups, SpansThroughTheDispatcherNeverShowTheToken) {
    ScriptedStore store;
    store.push_data(R"({"h0":{"id":"gid://shopify/Product/1","handle":"a"},"h1":null})");
    store.push_data(R"({"nodes":[null]})");
    Dispatcher d(store.routing());
    log::Capture cap;
    auto a = d.call("resolve_product_handles",
                    json::Value{{"domain", kDomain}, {"token", "shpat_secret"}, {"handles", {"a", "q\"x"}}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"([{"handle":"a","gid":"gid://shopify/Product/1"},{"handle":"q\"x","gid":null}])");
    auto b = d.call("resolve_variant_products",
                    json::Value{{"domain", kDomain}, {"token", "shpat_secret"}, {"variantGids", {"v1"}}});
    ASSERT_TRUE(b.ok) << b.json;
    EXPECT_EQ(b.json, R"([{"variantId":"v1","productId":null}])");

    const std::string text = cap.text();
    // Handles are written quoted and escaped, so a quote inside one cannot end the field early.
    // The token appears only as its length, 12 characters.
    EXPECT_THAT(text, HasSubstr("resolve_product_handles{domain=\"test-store.myshopify.com\" handles=[\"a\", "
                                "\"q\\\"x\"] token_len=12 count=2}"));
    EXPECT_THAT(text, HasSubstr("resolve_variant_products{domain=\"test-store.myshopify.com\" variant_gids=[\"v1\"] "
                                "token_len=12 count=1}"));
    // Searches the whole captured text, spans and events alike, after both commands have run.
    EXPECT_THAT(text, ::testing::Not(HasSubstr("shpat_secret")));

    // A number in the id list is refused while the arguments are read; no store reply is queued
    // for this call.
    auto bad = d.call("resolve_variant_products", json::Value{{"domain", kDomain}, {"token", "t"}, {"variantGids", {1}}});
    EXPECT_FALSE(bad.ok);
    // The error is itself a JSON string, which is why the expected text has quotes around it.
    EXPECT_EQ(bad.json,
              "\"invalid args `variantGids` for command `resolve_variant_products`: invalid type: integer `1`, expected a "
              "string\"");
}

}  // namespace
}  // namespace quillnest::catalogue::products
