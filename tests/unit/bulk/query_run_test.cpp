// One bulk query run to its end, as the store lookups run it: the result
// read within its size and time on a counting body; then on the fake Admin
// API, every status that is not the schema's shape, every failure after the
// submission (which cancels the operation), the polls' bound on the
// client's clock, and hostile throttle figures on the submission and polls.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bulk/query_run.hpp"
#include "core/pacing.hpp"
#include "json/json.hpp"
#include "support/fake_admin.hpp"

namespace quillnest::bulk::query_run {
namespace {

using core::error::AppError;
using core::pacing::Seconds;

// Time that moves when the code sleeps and, with a tick, a little each
// time the clock is read (requests take time too).
struct FakeClock {
    std::chrono::steady_clock::time_point at{};
    Seconds tick{0};
    std::vector<double> sleeps;
    static std::chrono::steady_clock::duration ticks(Seconds s) {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(s);
    }
    core::pacing::Clock clock() {
        return {[this] { return at += ticks(tick); },
                [this](Seconds s) {
                    sleeps.push_back(s.count());
                    at += ticks(s);
                }};
    }
    double elapsed() const { return Seconds(at - std::chrono::steady_clock::time_point{}).count(); }
};

std::string outcome(const std::expected<void, AppError>& r) { return r ? "ok" : r.error().display(); }

// A body of one line repeated (without end when `lines` is 0), handed out
// `chunk` bytes at a time; it counts what the reader pulled, and each chunk
// takes `per_chunk` on the clock.
struct CountingBody {
    explicit CountingBody(std::string line, std::uint64_t lines = 0, std::size_t chunk = 64 << 10,
                          Seconds per_chunk = Seconds(0))
        : line(std::move(line)), lines(lines), chunk(chunk), per_chunk(per_chunk) {}
    std::string line;
    std::uint64_t lines;
    std::size_t chunk;
    Seconds per_chunk;
    FakeClock* clock = nullptr;
    std::uint64_t pulled = 0;

    bulk_result_file::ChunkSource source() {
        return [this]() -> std::expected<std::optional<std::string>, http::Error> {
            const std::uint64_t total = lines * line.size();
            if (lines && pulled >= total) return std::nullopt;
            const std::uint64_t n = lines ? std::min<std::uint64_t>(chunk, total - pulled) : chunk;
            std::string out;
            out.reserve(n);
            for (std::uint64_t i = 0; i < n; ++i) out.push_back(line[(pulled + i) % line.size()]);
            pulled += n;
            if (clock) clock->at += FakeClock::ticks(per_chunk);
            return out;
        };
    }
};

TEST(ReadResult, TheBoundsEndTheBodyAsItComes) {
    constexpr std::uint64_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        CountingBody body;
        Bounds bounds;
        std::optional<std::uint64_t> refuse_at;  // the sink refuses this line
        const char* outcome;
        std::uint64_t sunk;          // lines the sink was given
        std::uint64_t most_pulled;   // bytes the reader may have pulled
    };
    const std::string product = R"({"id":"gid://shopify/Product/1","handle":"h","title":"t"})" "\n";
    // Bytes past a bound never reach the sink: the lines it gets are those
    // wholly inside the chunks taken before the one that went past.
    Case cases[] = {
        {"a file without end, past the size bound", CountingBody(product), {Seconds(600), kMiB, Seconds(60)}, {},
         "The store's bulk lookup result is larger than 1 MiB: given up", kMiB / product.size(), kMiB + (64 << 10)},
        {"a file without end that comes slowly, past the time bound", CountingBody(product, 0, 4096, Seconds(10)),
         {Seconds(600), 8 * kMiB, Seconds(60)}, {}, "The store's bulk lookup result was not read within 1 minute: given up",
         6 * 4096 / product.size(), 7 * 4096},
        {"a sink's refusal stops the reading", CountingBody(product, 1'000'000), {}, 10, "refused", 9, 64 << 10},
        {"a body within both bounds: CR LF and blank lines", CountingBody("{\"n\":1}\r\n\n", 1000), {}, {}, "ok", 1000,
         10'000},
    };
    for (auto& c : cases) {
        FakeClock time;
        c.body.clock = &time;
        core::pacing::Clock clock = time.clock();
        std::uint64_t sunk = 0;
        auto read = read_result(c.body.source(), c.bounds, clock, [&](std::string_view line) -> std::expected<void, AppError> {
            EXPECT_FALSE(line.ends_with('\r')) << c.name;
            EXPECT_FALSE(line.empty()) << c.name;
            if (c.refuse_at && sunk + 1 == *c.refuse_at) return std::unexpected(AppError::message("refused"));
            ++sunk;
            return {};
        });
        EXPECT_EQ(outcome(read), c.outcome) << c.name;
        EXPECT_EQ(sunk, c.sunk) << c.name;
        EXPECT_LE(c.body.pulled, c.most_pulled) << c.name;
    }
}

// ---- on the fake Admin API ------------------------------------------------

constexpr const char* kQuery = "{ products { edges { node { id handle } } } }";

class BulkQueryOnFakeStore : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLNEST_REQUIRE_FAKE_ADMIN(fake);
        fake.reset();
    }
    void fault(json::Value rule) { fake.control("POST", "faults", rule); }
    void settings(json::Value s) {
        s["domain"] = test::kTestStore;
        fake.control("POST", "settings", s);
    }
    core::graphql::ShopifyClient client(FakeClock& time) {
        return *core::graphql::ShopifyClient::create(test::kTestStore, test::kTestToken, fake.routing(),
                                                     std::make_shared<core::pacing::Pacer>(time.clock()));
    }
    // The run's outcome and the result lines it handed over.
    std::string run(FakeClock& time, const Bounds& bounds = {}, std::size_t* lines = nullptr,
                    const LineSink& sink = {}) {
        auto c = client(time);
        job_meta::JobMeta meta;
        meta.kind = "store_lookup";
        std::size_t n = 0;
        auto done = run_bulk_query(
            c, kQuery, meta,
            [&](std::string_view line) -> std::expected<void, AppError> {
                ++n;
                return sink ? sink(line) : std::expected<void, AppError>{};
            },
            {}, bounds);
        if (lines) *lines = n;
        return outcome(done);
    }
    // The requests sent for one GraphQL operation.
    std::size_t sent(std::string_view operation) {
        std::size_t n = 0;
        for (const auto& r : fake.control("GET", "requests"))
            if (r.value("body", "").find(operation) != std::string::npos) ++n;
        return n;
    }
    // The id the store gives the next operation after a reset.
    std::string next_operation_id() {
        fake.reset();
        FakeClock time;
        EXPECT_EQ(run(time), "ok");
        const json::Value ops = fake.control("GET", std::string("bulk?domain=") + test::kTestStore);
        fake.reset();
        return ops.empty() ? std::string() : ops.front().value("id", "");
    }
    // The statuses of the store's bulk operations.
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& op : fake.control("GET", std::string("bulk?domain=") + test::kTestStore))
            out.push_back(op.value("status", ""));
        return out;
    }

    test::FakeAdmin& fake = test::FakeAdmin::shared();
};

TEST_F(BulkQueryOnFakeStore, AStatusNotOfTheSchemasShapeIsAnErrorAndCancelsTheOperation) {
    const std::string unreadable = "The store's bulk lookup status is not readable: ";
    struct Case {
        const char* name;
        json::Value data;  // the polls' answer
        std::string outcome;
        bool cancels;
    };
    const std::string id = next_operation_id();
    ASSERT_FALSE(id.empty());
    const json::Value completed = {{"id", id}, {"status", "COMPLETED"}, {"errorCode", nullptr}, {"rootObjectCount", "0"}};
    auto with = [&](json::Value base, const char* key, json::Value v) {
        base[key] = std::move(v);
        return json::Value{{"bulkOperation", std::move(base)}};
    };
    const Case cases[] = {
        {"bulkOperation null", {{"bulkOperation", nullptr}}, unreadable + "bulkOperation is null", true},
        {"no bulkOperation", json::Value::object(), unreadable + "bulkOperation is missing", true},
        {"bulkOperation a list", {{"bulkOperation", json::Value::array()}}, unreadable + "bulkOperation is []", true},
        {"no status", {{"bulkOperation", {{"id", id}}}}, unreadable + "status is missing", true},
        {"a status that is a number", {{"bulkOperation", {{"id", id}, {"status", 7}}}}, unreadable + "status is 7", true},
        {"a status the schema does not have", {{"bulkOperation", {{"id", id}, {"status", "DONE"}}}},
         unreadable + "status is \"DONE\"", true},
        {"COMPLETED with a url that is a number", with(completed, "url", 42),
         unreadable + "a COMPLETED status whose url is 42", true},
        {"COMPLETED without a url", {{"bulkOperation", completed}}, unreadable + "a COMPLETED status without its url", true},
        {"COMPLETED with url null: nothing matched", with(completed, "url", nullptr), "ok", false},
        // Another operation's status, or none named: nothing of ours is known.
        {"another operation's status", with(with(completed, "url", nullptr)["bulkOperation"], "id", "gid://shopify/BulkOperation/999"),
         unreadable + "the status of \"gid://shopify/BulkOperation/999\" came for " + id, true},
        {"a status without its id", {{"bulkOperation", {{"status", "COMPLETED"}, {"url", nullptr}}}},
         unreadable + "id is missing", true},
        {"an id that is a number", with(with(completed, "url", nullptr)["bulkOperation"], "id", 999),
         unreadable + "the status of 999 came for " + id, true},
        {"FAILED: over, nothing to cancel", with(with(completed, "status", "FAILED")["bulkOperation"], "errorCode", "INTERNAL_SERVER_ERROR"),
         "The store's bulk lookup ended FAILED (INTERNAL_SERVER_ERROR)", false},
    };
    for (const auto& c : cases) {
        fake.reset();
        fault({{"match", {{"operation", "BulkQueryStatus"}}},
               {"times", 0},
               {"action", {{"type", "status"}, {"status", 200}, {"body", {{"data", c.data}}}}}});
        FakeClock time;
        std::size_t lines = 99;
        EXPECT_EQ(run(time, {}, &lines), c.outcome) << c.name;
        EXPECT_EQ(lines, 0u) << c.name;
        EXPECT_EQ(sent("bulkOperationCancel"), c.cancels ? 1u : 0u) << c.name;
        // The store's own operation, still running behind the faulty answers, is stopped.
        EXPECT_EQ(statuses(), std::vector<std::string>{c.cancels ? "CANCELING" : "CREATED"}) << c.name;
    }
}

TEST_F(BulkQueryOnFakeStore, AStatusAnswerThatNamesAMemberTwiceIsNotReadAndCancelsTheOperation) {
    const std::string id = next_operation_id();
    ASSERT_FALSE(id.empty());
    const std::string node = R"({"id":")" + id + R"(","url":null,)";
    const struct {
        std::string body;
        std::string key;
    } cases[] = {
        {R"({"data":{"bulkOperation":)" + node + R"("status":"RUNNING","status":"COMPLETED"}}})", "status"},
        {R"({"data":{"bulkOperation":)" + node + R"("status":"COMPLETED"},"bulkOperation":null}})", "bulkOperation"},
        {R"({"data":{"bulkOperation":)" + node + R"("status":"COMPLETED","id":"gid://shopify/BulkOperation/1"}}})", "id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        fake.reset();
        fault({{"match", {{"operation", "BulkQueryStatus"}}},
               {"times", 0},
               {"action", {{"type", "status"}, {"status", 200}, {"contentType", "application/json"}, {"body", c.body}}}});
        FakeClock time;
        std::size_t lines = 99;
        const std::string got = run(time, {}, &lines);
        EXPECT_EQ(got, "The store's bulk lookup status is not readable: the answer is not one status: duplicate field `" +
                           c.key + "`");
        EXPECT_EQ(lines, 0u);
        EXPECT_EQ(sent("bulkOperationCancel"), 1u);
        EXPECT_EQ(statuses(), std::vector<std::string>{"CANCELING"});
    }
}

TEST_F(BulkQueryOnFakeStore, EveryFailureAfterTheSubmissionCancelsTheOperation) {
    struct Case {
        const char* name;
        json::Value rule;
        Bounds bounds;
        bool refuse;  // the sink refuses the first line
        std::string outcome;
    };
    const json::Value endless = {{"match", {{"kind", "file"}}},
                                 {"times", 0},
                                 {"action",
                                  {{"type", "streamFile"},
                                   {"lines", json::Value::array({R"({"id":"gid://shopify/Product/{n}","handle":"h{n}"})"})},
                                   {"repeat", 0}}}};
    const Case cases[] = {
        {"a refused poll", {{"match", {{"operation", "BulkQueryStatus"}}}, {"times", 0},
          {"action", {{"type", "graphqlErrors"}, {"errors", json::Value::array({{{"message", "Internal error"}}})}}}},
         {}, false, "Shopify GraphQL error: Internal error"},
        {"a result file without end", endless, {Seconds(600), 1 << 20, Seconds(60)}, false,
         "The store's bulk lookup result is larger than 1 MiB: given up"},
        {"a result file that cannot be fetched", {{"match", {{"kind", "file"}}}, {"times", 0},
          {"action", {{"type", "status"}, {"status", 500}, {"body", "no"}}}},
         {}, false, "Could not read the bulk lookup's result: status 500"},
        {"a sink that refuses a line", nullptr, {}, true, "no such line"},
    };
    for (const auto& c : cases) {
        fake.reset();
        if (!c.rule.is_null()) fault(c.rule);
        FakeClock time;
        auto refuse = [&](std::string_view) -> std::expected<void, AppError> {
            return std::unexpected(AppError::message("no such line"));
        };
        EXPECT_EQ(run(time, c.bounds, nullptr, c.refuse ? LineSink(refuse) : LineSink()), c.outcome) << c.name;
        EXPECT_EQ(sent("bulkOperationCancel"), 1u) << c.name;
    }
    // The file without end was read no further than its bound and what was in flight.
    fake.reset();
    fault(endless);
    FakeClock time;
    run(time, {Seconds(600), 1 << 20, Seconds(60)});
    const auto rules = fake.control("GET", "faults");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_LT(rules[0]["action"].value("sent", 0.0), 32.0 * (1 << 20));

    // Within every bound the run hands over the result and cancels nothing.
    fake.reset();
    std::size_t lines = 0;
    EXPECT_EQ(run(time, {}, &lines), "ok");
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(sent("bulkOperationCancel"), 0u);
}

// An operation that never ends: the polls stop at the bound, measured on the
// client's clock (which requests move on too), and the operation is cancelled.
TEST_F(BulkQueryOnFakeStore, ThePollsEndAtTheirBoundOnTheClientsClock) {
    settings({{"bulk", {{"mode", "manual"}}}});
    FakeClock time;
    time.tick = Seconds(0.5);
    EXPECT_EQ(run(time), "The store's bulk lookup did not finish within 10 minutes");
    EXPECT_GE(time.elapsed(), 600);
    EXPECT_LE(time.elapsed(), 600 + kLongestPoll.count() + 10);
    for (double s : time.sleeps) EXPECT_LE(s, kLongestPoll.count());
    EXPECT_EQ(sent("bulkOperationCancel"), 1u);
    EXPECT_EQ(statuses(), std::vector<std::string>{"CANCELING"});
}

// Whatever figures the store reports on the submission and the polls,
// answering or throttling them, the lookup ends, done or busy, within the
// pacer's bound; a run that had submitted its query cancels it.
TEST_F(BulkQueryOnFakeStore, HostileThrottleFiguresEndWithinThePacersBound) {
    auto figures = [](json::Value maximum, json::Value available, json::Value rate) {
        return json::Value{{"maximumAvailable", std::move(maximum)}, {"currentlyAvailable", std::move(available)},
                           {"restoreRate", std::move(rate)}};
    };
    const std::pair<const char*, json::Value> hostile[] = {
        {"restore rate 1e-9", figures(2000, 0, 1e-9)},
        {"restore rate 0", figures(2000, 0, 0)},
        {"negative figures", figures(-2000, -5, -100)},
        {"no figures", nullptr},
        {"figures of 1e308", figures(1e308, 1e308, 1e308)},
        {"more available than the bucket holds", figures(2000, 9000, 100)},
        {"figures as texts NaN", figures("NaN", "NaN", "NaN")},
    };
    struct Way {
        const char* name;
        const char* action;
        std::vector<const char*> operations;
        std::string outcome;
        std::size_t cancels;
    };
    const std::string busy(core::pacing::kBusyText);
    const Way ways[] = {
        {"answered", "figures", {"BulkRun", "BulkQueryStatus"}, "ok", 0},
        {"submission throttled", "throttle", {"BulkRun"}, busy, 0},
        {"polls throttled", "throttle", {"BulkQueryStatus"}, busy, 1},
    };
    for (const auto& [figures_name, status] : hostile) {
        for (const auto& way : ways) {
            const std::string name = std::string(figures_name) + ", " + way.name;
            fake.reset();
            for (const char* op : way.operations)
                fault({{"match", {{"operation", op}}},
                       {"times", 0},
                       {"action", {{"type", way.action}, {"throttleStatus", status}}}});
            FakeClock time;
            std::size_t lines = 0;
            EXPECT_EQ(run(time, {}, &lines), way.outcome) << name;
            if (way.outcome == "ok") {
                EXPECT_GT(lines, 0u) << name;
            }
            EXPECT_LE(time.elapsed(), core::pacing::kLongestCommandWait.count()) << name;
            for (double s : time.sleeps) EXPECT_LE(s, core::pacing::kLongestWait.count()) << name;
            EXPECT_LE(sent("bulkOperationRunQuery"), 1u + core::pacing::kThrottleRetries) << name;
            EXPECT_EQ(sent("bulkOperationCancel"), way.cancels) << name;
        }
    }
}

}  // namespace
}  // namespace quillnest::bulk::query_run
