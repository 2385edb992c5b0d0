// The store's cost bucket as the client keeps within it: one pacer per
// store shared by every client, THROTTLED answers waited out a bounded
// number of times, requests shrunk to a bucket smaller than them, and no
// wait (nor one command's waits together) past the stated bound, whatever
// figures the store sends. Time is a fake that moves only when the code sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "core/graphql.hpp"
#include "core/pacing.hpp"
#include "json/json.hpp"
#include "support/https_server.hpp"

namespace quillnest::core::pacing {
namespace {

constexpr const char* kHost = "test-store.myshopify.com";

struct FakeTime {
    std::chrono::steady_clock::time_point at{};
    std::vector<double> sleeps;
    std::shared_ptr<Pacer> pacer() {
        return std::make_shared<Pacer>(Clock{[this] { return at; },
                                             [this](Seconds s) {
                                                 sleeps.push_back(s.count());
                                                 at += std::chrono::duration_cast<std::chrono::steady_clock::duration>(s);
                                             }});
    }
    double total() const { return std::accumulate(sleeps.begin(), sleeps.end(), 0.0); }
};

// Replies in order, the last one again once they run out.
class Store {
public:
    explicit Store(std::vector<std::string> replies)
        : replies_(replies.begin(), replies.end()),
          server_([this](const test::Request&) { return next(); }, test::ServerOptions::for_hosts({kHost})) {}
    http::Routing routing() const { return {{server_.connect_to(kHost)}, server_.ca_file()}; }
    std::size_t requests() const { return server_.requests().size(); }
    graphql::ShopifyClient client(std::shared_ptr<Pacer> pacer) const {
        return *graphql::ShopifyClient::create(kHost, "tok", routing(), std::move(pacer));
    }

private:
    test::Reply next() {
        std::lock_guard lock(mutex_);
        std::string body = replies_.front();
        if (replies_.size() > 1) replies_.pop_front();
        return test::Reply(200, std::move(body)).header("Content-Type", "application/json");
    }
    std::mutex mutex_;
    std::deque<std::string> replies_;
    test::TestServer server_;
};

std::string status_json(double maximum, double available, double restore) {
    return R"({"maximumAvailable":)" + json::number_text(maximum) + R"(,"currentlyAvailable":)" +
           json::number_text(available) + R"(,"restoreRate":)" + json::number_text(restore) + "}";
}
std::string ok_with(const std::string& status, double requested = 10) {
    return R"({"data":{"x":1},"extensions":{"cost":{"requestedQueryCost":)" + json::number_text(requested) +
           R"(,"throttleStatus":)" + status + "}}}";
}
std::string throttled_with(const std::string& status, double requested = 400) {
    return R"({"errors":[{"message":"Throttled","extensions":{"code":"THROTTLED"}}],"extensions":{"cost":{"requestedQueryCost":)" +
           json::number_text(requested) + R"(,"throttleStatus":)" + status + "}}}";
}
const std::string kOk = R"({"data":{"x":1}})";
const std::string kThrottledBare = R"({"errors":[{"message":"Throttled","extensions":{"code":"THROTTLED"}}]})";

std::string outcome(const std::expected<json::Value, error::ShopifyError>& r) { return r ? "ok" : r.error().display(); }

void expect_within_bound(const FakeTime& time, const std::string& name) {
    for (double s : time.sleeps) EXPECT_LE(s, kLongestWait.count()) << name;
    EXPECT_LE(time.total(), kLongestCommandWait.count()) << name;
}

TEST(Pacing, FiguresFitToPaceBy) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        std::optional<double> maximum, available, rate;
        std::optional<double> paced_available;  // none: no figures
    };
    const Case cases[] = {
        {2000, 1500, 100, 1500},
        {2000, 9000, 100, 2000},  // more left than the bucket holds: a full bucket
        {2000, 0, 0.05, 0},       // one point back within the longest wait
        {2000, 0, 0.04, {}},
        {2000, 100, 0, {}},
        {2000, 100, 1e-9, {}},
        {2000, -1, 100, {}},
        {0, 0, 100, {}},
        {-5, 0, 100, {}},
        {inf, 0, 100, {}},
        {2000, nan, 100, {}},
        {2000, 100, inf, {}},
        {{}, 100, 100, {}},
        {2000, {}, 100, {}},
        {2000, 100, {}, {}},
    };
    for (const auto& c : cases) {
        auto f = usable(c.maximum, c.available, c.rate);
        ASSERT_EQ(f.has_value(), c.paced_available.has_value()) << c.maximum.value_or(-1) << " " << c.rate.value_or(-1);
        if (f) {
            EXPECT_EQ(f->available, *c.paced_available);
        }
    }
}

// Reservations of requests not yet answered count against each other, and
// an answer's figures are less what those requests have taken.
TEST(Pacing, ABucketSharedByTwoCommandsAtOnce) {
    FakeTime time;
    auto pacer = time.pacer();
    EXPECT_EQ(pacer->reserve(500), Seconds(0));  // nothing known yet
    pacer->settle(500, Figures{2000, 1000, 100}, true);
    EXPECT_EQ(pacer->reserve(800), Seconds(0));
    EXPECT_DOUBLE_EQ(pacer->reserve(800).count(), 6.0);  // the first one's 800 are not back yet
    pacer->settle(800, Figures{2000, 300, 100}, true);   // less the 800 still out: 500 below empty
    EXPECT_DOUBLE_EQ(pacer->reserve(100).count(), 6.0);

    // Two commands' clients of one store: what one spends, the other waits for.
    Store store({ok_with(status_json(2000, 1000, 100)), kOk, kOk});
    auto a = store.client(pacer = time.pacer());
    auto b = store.client(pacer);
    time.sleeps.clear();
    ASSERT_EQ(outcome(a.execute("{ x }", nullptr, 100)), "ok");
    ASSERT_EQ(outcome(b.execute("{ x }", nullptr, 800)), "ok");
    EXPECT_TRUE(time.sleeps.empty());
    ASSERT_EQ(outcome(a.execute("{ x }", nullptr, 800)), "ok");
    ASSERT_EQ(time.sleeps.size(), 1u);
    EXPECT_DOUBLE_EQ(time.sleeps[0], 6.0);
    EXPECT_EQ(a.pacing_stats().waits, 1u);
    EXPECT_EQ(b.pacing_stats().waits, 0u);

    // The process keeps one pacer per store, whatever way its domain is written.
    auto one = graphql::ShopifyClient::create("Test-Store", "t");
    auto two = graphql::ShopifyClient::create("https://test-store.myshopify.com/", "u");
    auto other = graphql::ShopifyClient::create("other-store", "t");
    EXPECT_EQ(&one->pacer(), &two->pacer());
    EXPECT_NE(&one->pacer(), &other->pacer());
}

TEST(Pacing, ThrottledAnswersAreWaitedOutAndAskedAgainAFewTimes) {
    // 400 points asked, 100 left, 50 a second back: 6 s.
    const std::string throttled = throttled_with(status_json(2000, 100, 50));
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        const char* outcome;
        std::size_t requests;
        std::vector<double> sleeps;
    };
    const Case cases[] = {
        {"once", {throttled, kOk}, "ok", 2, {6}},
        {"twice", {throttled, throttled, kOk}, "ok", 3, {6, 6}},
        {"always", {throttled}, kBusyText.data(), 6, {6, 6, 6, 6, 6}},
        // No figures: a wait that doubles.
        {"always, without figures", {kThrottledBare}, kBusyText.data(), 6, {0.5, 1, 2, 4, 8}},
    };
    for (const auto& c : cases) {
        Store store(c.replies);
        FakeTime time;
        auto client = store.client(time.pacer());
        EXPECT_EQ(outcome(client.execute("mutation { x }", nullptr, 10)), c.outcome) << c.name;
        EXPECT_EQ(store.requests(), c.requests) << c.name;
        EXPECT_EQ(time.sleeps, c.sleeps) << c.name;
        EXPECT_EQ(client.pacing_stats().throttled, c.requests - (std::string(c.outcome) == "ok" ? 1 : 0)) << c.name;
    }
    EXPECT_EQ(kBusyText, "The store is busy: its request limit did not clear in time. Try again in a minute.");
}

// A request the bucket can never pay: one that can be made smaller is, at
// once and for the requests after it; one that cannot fails with a text
// that says so, not after minutes of waiting.
TEST(Pacing, ABucketSmallerThanOneRequest) {
    const std::string too_small = throttled_with(status_json(300, 300, 50), 1000);
    Store store({ok_with(status_json(2000, 2000, 50)), too_small, ok_with(status_json(300, 0, 50), 300)});
    FakeTime time;
    auto client = store.client(time.pacer());
    // Items of 10 points: as many as the limit takes.
    std::vector<double> limits;
    auto page = [&](double limit) {
        limits.push_back(limit);
        const double items = std::floor(limit / 10);
        return graphql::Request{"query Page($n: Int!) { x }", {{"n", items}}, items * 10};
    };
    ASSERT_EQ(outcome(client.execute_sized(page)), "ok");
    graphql::Request sent;
    ASSERT_EQ(outcome(client.execute_sized(page, &sent)), "ok");
    EXPECT_EQ(limits, (std::vector<double>{1000, 1000, 300}));
    EXPECT_EQ(sent.variables["n"], 30);
    EXPECT_EQ(store.requests(), 3u);
    EXPECT_EQ(client.request_limit(), 300);

    Store fixed({too_small});
    auto unsized = fixed.client(time.pacer());
    EXPECT_EQ(outcome(unsized.execute("{ x }", nullptr, 1000)),
              "The store's request limit (300 points) is smaller than one request of this read (1000 points).");
    EXPECT_EQ(fixed.requests(), 1u);
}

// A store that restores slowly: each request waits the longest wait, and
// the command ends busy once its waits would pass the command's bound.
TEST(Pacing, NoWaitAndNoCommandPastTheBound) {
    Store store({ok_with(status_json(2000, 0, 50), 1000)});
    FakeTime time;
    auto client = store.client(time.pacer());
    std::string last;
    int answered = 0;
    for (int i = 0; i < 100 && (last = outcome(client.execute("{ x }", nullptr, 1000))) == "ok"; ++i) ++answered;
    EXPECT_EQ(last, kBusyText);
    EXPECT_EQ(answered, 31);  // the first without figures, then 30 waits of 20 s
    expect_within_bound(time, "slow store");
    EXPECT_DOUBLE_EQ(time.total(), kLongestCommandWait.count());
}

// Whatever the store reports, throttled every time or answering with those
// figures, a command ends within the bound.
TEST(Pacing, HostileFiguresEndWithinTheBound) {
    struct Case {
        const char* name;
        std::string status;
        double requested;
        const char* throttled_outcome;
    };
    const std::string busy(kBusyText);
    const Case cases[] = {
        {"restore rate 0", status_json(2000, 0, 0), 400, kBusyText.data()},
        {"restore rate 1e-9", status_json(2000, 0, 1e-9), 400, kBusyText.data()},
        {"negative figures", status_json(-2000, -5, -100), 400, kBusyText.data()},
        {"missing figures", R"({"maximumAvailable":2000})", 400, kBusyText.data()},
        {"figures as texts", R"({"maximumAvailable":"2000","currentlyAvailable":"0","restoreRate":"50"})", 400,
         kBusyText.data()},
        {"huge figures", status_json(1e300, 1e300, 1e300), 1e300, kBusyText.data()},
        {"a request larger than the bucket", status_json(2000, 0, 50), 1e300, nullptr},
    };
    for (const auto& c : cases) {
        {
            Store store({throttled_with(c.status, c.requested)});
            FakeTime time;
            auto client = store.client(time.pacer());
            EXPECT_EQ(outcome(client.execute("{ x }", nullptr, 400)),
                      c.throttled_outcome ? c.throttled_outcome : bucket_too_small_text(2000, c.requested))
                << c.name;
            EXPECT_LE(store.requests(), 1u + kThrottleRetries) << c.name;
            expect_within_bound(time, c.name);
        }
        {
            Store store({ok_with(c.status, c.requested)});
            FakeTime time;
            auto client = store.client(time.pacer());
            std::string last;
            for (int i = 0; i < 40 && (last = outcome(client.execute("{ x }", nullptr, 400))) == "ok"; ++i) {
            }
            EXPECT_TRUE(last == "ok" || last == busy) << c.name << ": " << last;
            expect_within_bound(time, c.name);
        }
    }
}

}  // namespace
}  // namespace quillnest::core::pacing
