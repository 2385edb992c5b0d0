/*
 * Writes events and spans through the logging functions into a Capture and compares the lines and
 * the structured events that come out. A Capture takes over the log output while it lives, with
 * its own filter and clock, so it must be created before the spans and events it is to see. The
 * clock stands still, which lets whole lines be compared as text. Spans live by scope: those open
 * on the current thread when an event is written appear before its target, outermost first.
 */
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.hpp"

namespace {

namespace log = quillnest::log;
using namespace std::chrono;
using log::Level;

// 2026-04-01T13:00:00.123456Z, plus some nanoseconds the line must not show.
log::Clock fixed_clock() {
    // The fraction is cut, not rounded: 123456789 ns show as .123456, where rounding would give
    // .123457.
    return [] { return system_clock::time_point(sys_days{2026y / April / 1} + 13h + 123456789ns); };
}

// Lets every level of every target through, so a missing line in these tests is never the filter's
// doing.
log::Capture capture_all() { return log::Capture(log::Filter::parse("trace").value(), fixed_clock()); }

TEST(LineFormat, SpansTargetMessageAndFields) {
    log::Capture cap = capture_all();
    {
        // The inner block ends both spans before the next events, which must then show no span
        // prefix.
        log::Span a(Level::Info, "quillnest_lib::commands", "span_a", {log::field("x", "1"), log::field("n", 5)});
        // A span without fields is shown by its name alone, without empty braces.
        log::Span b(Level::Info, "quillnest_lib::commands", "span_b");
        log::info("quillnest_lib::graphql", "message text", {log::field("key", "value"), log::field("n", 3)});
    }
    log::error("quillnest_lib", "failed");
    // With an empty message the fields follow the target directly, with no double space.
    log::warn("quillnest_lib", "", {log::field("only", true)});

    EXPECT_EQ(cap.text(),
              "2026-04-01T13:00:00.123456Z  INFO span_a{x=\"1\" n=5}:span_b: quillnest_lib::graphql: message text "
              "key=\"value\" n=3\n"
              "2026-04-01T13:00:00.123456Z ERROR quillnest_lib: failed\n"
              "2026-04-01T13:00:00.123456Z  WARN quillnest_lib: only=true\n");
    const auto events = cap.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].spans, (std::vector<std::string>{"span_a", "span_b"}));
    EXPECT_EQ(events[0].target, "quillnest_lib::graphql");
    EXPECT_EQ(events[0].message, "message text");
    ASSERT_NE(events[0].find("n"), nullptr);
    // An int is stored as a 64-bit signed value, so the expected Value must be built from the same
    // type to compare equal.
    EXPECT_EQ(*events[0].find("n"), log::Value(std::int64_t{3}));
    // find gives a null pointer for a field the event does not have, so callers test it before
    // reading the value.
    EXPECT_EQ(events[0].find("missing"), nullptr);
    EXPECT_TRUE(events[1].spans.empty());
}

// Shorter names are padded on the left, " WARN" and " INFO", so the text after the level starts in
// the same column on every line.
TEST(LineFormat, LevelsInFiveColumns) {
    log::Capture cap = capture_all();
    const std::vector<std::pair<Level, std::string>> cases = {
        {Level::Error, "ERROR"}, {Level::Warn, " WARN"}, {Level::Info, " INFO"}, {Level::Debug, "DEBUG"}, {Level::Trace, "TRACE"},
    };
    std::string expected;
    for (const auto& [level, text] : cases) {
        log::event(level, "t", "m");
        expected += "2026-04-01T13:00:00.123456Z " + text + " t: m\n";
    }
    EXPECT_EQ(cap.text(), expected);
}

TEST(LineFormat, FieldValues) {
    struct Case {
        log::Field field;
        std::string text;
    };
    const std::vector<Case> cases = {
        {log::field("s", "plain"), "s=\"plain\""},
        {log::field("s", std::string("q\"b\\s\nr\rt\t")), R"(s="q\"b\\s\nr\rt\t")"},
        {log::field("s", std::string_view("\x01\x1b" "e\u0301 caf\u00E9 it's")), "s=\"\\u{1}\\u{1b}e\\u{301} caf\u00E9 it's\""},
        {log::field("s", ""), "s=\"\""},
        {log::display("url", "https://x.example/a?b"), "url=https://x.example/a?b"},
        {log::field("i", -42), "i=-42"},
        {log::field("i", std::numeric_limits<std::int64_t>::min()), "i=-9223372036854775808"},
        {log::field("u", std::numeric_limits<std::uint64_t>::max()), "u=18446744073709551615"},
        {log::field("z", std::size_t{7}), "z=7"},
        {log::field("b", false), "b=false"},
        {log::field("d", 0.5), "d=0.5"},
        {log::field("d", 2.0), "d=2.0"},
        {log::field("d", -0.0), "d=-0.0"},
        {log::field("d", 0.0001), "d=0.0001"},
        {log::field("d", 1.5e-7), "d=1.5e-7"},
        {log::field("d", 1e16), "d=1e16"},
        {log::field("d", 1234.25), "d=1234.25"},
        {log::field("d", std::numeric_limits<double>::quiet_NaN()), "d=NaN"},
        {log::field("d", -std::numeric_limits<double>::infinity()), "d=-inf"},
    };
    log::Capture cap = capture_all();
    for (const Case& c : cases) log::info("t", "m", {c.field});
    const auto events = cap.events();
    // One event for each case, in the same order, so the index below pairs a line with its
    // expected text.
    ASSERT_EQ(events.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(events[i].line, "2026-04-01T13:00:00.123456Z  INFO t: m " + cases[i].text);
}

TEST(Spans, RecordNestingAndFiltering) {
    // utils needs its own directive: its longer target wins over quillnest_lib=debug and keeps
    // utils at Info, which is what hides the Debug span below.
    log::Capture cap(log::Filter::parse("info,quillnest_lib::utils=info,quillnest_lib=debug").value(), fixed_clock());
    {
        log::Span outer(Level::Info, "quillnest_lib::commands", "verify_store", {log::field("domain", "a"), log::field("token_len", 5)});
        outer.record(log::field("domain", "b"));  // replaced in place
        outer.record(log::field("status", 200));  // added at the end
        {
            // The utils target is INFO only: this DEBUG span is not shown, the INFO one inside it is.
            log::Span hidden(Level::Debug, "quillnest_lib::utils", "normalize_domain", {log::field("raw", "x")});
            // Recording on a span the filter refused must be harmless and must not land on the
            // enclosing verify_store instead.
            hidden.record(log::field("more", 1));
            log::Span inner(Level::Info, "quillnest_lib::utils", "inner");
            // Shown under verify_store:inner. The refused span between them leaves no name and no
            // gap, and does not hide what is opened inside it.
            log::info("quillnest_lib", "in");
        }
        // Both utils spans have ended here, while the values recorded on outer remain.
        log::info("quillnest_lib", "back");
    }
    log::info("quillnest_lib", "out");
    log::debug("other", "dropped by the capture's filter");

    EXPECT_EQ(cap.text(),
              "2026-04-01T13:00:00.123456Z  INFO verify_store{domain=\"b\" token_len=5 status=200}:inner: quillnest_lib: in\n"
              "2026-04-01T13:00:00.123456Z  INFO verify_store{domain=\"b\" token_len=5 status=200}: quillnest_lib: back\n"
              "2026-04-01T13:00:00.123456Z  INFO quillnest_lib: out\n");
}

TEST(Spans, SpanDirectivesOpenWhatHappensInsideMatchingSpans) {
    // The first directive asks for the span's target, its name, domain equal to a and a token_len
    // of any value. The second names just a field, so it fits spans of any name and target, and
    // having no level it opens all of them. Outside such spans "warn" applies.
    log::Capture cap(log::Filter::parse("warn,quillnest_lib[verify_store{domain=a,token_len}]=debug,[{job=7}]").value(),
                     fixed_clock());
    {
        // Shown although INFO is below "warn": the directive names it.
        log::Span span(Level::Info, "quillnest_lib::commands", "verify_store",
                       {log::field("domain", "a"), log::field("token_len", 5)});
        log::debug("other", "inside");  // any target inside the span
        // This span does not match a directive itself. It is shown because it is opened inside one
        // that does, which lets Debug through.
        log::Span inner(Level::Debug, "quillnest_lib::graphql", "request");
        log::debug("quillnest_lib::graphql", "nested");
        // Trace is beyond the debug that the directive grants, so this line must not appear, even
        // inside the matching span.
        log::event(Level::Trace, "quillnest_lib", "above the directive's level");
    }
    {
        // Name, target and token_len fit but domain is b. One field that differs is enough to
        // leave "warn" in force.
        log::Span other_domain(Level::Info, "quillnest_lib::commands", "verify_store", {log::field("domain", "b"), log::field("token_len", 5)});
        log::info("quillnest_lib", "not for this domain");
    }
    {
        // Here the name and fields fit, but the span's own target lies outside quillnest_lib. The
        // event's target does not make up for that.
        log::Span wrong_target(Level::Info, "elsewhere", "verify_store", {log::field("domain", "a"), log::field("token_len", 5)});
        log::info("quillnest_lib", "not for this target");
    }
    {
        // Even a Trace span is opened by job=7 alone, and so are Trace events inside it.
        log::Span job(Level::Trace, "quillnest_lib::download", "write_rows", {log::field("job", 7)});
        log::event(Level::Trace, "quillnest_lib", "every level in job 7");
    }
    // Dropped: what the directives opened ends with the spans that matched them.
    log::info("quillnest_lib", "outside");
    log::warn("quillnest_lib", "warned");

    EXPECT_EQ(cap.text(),
              "2026-04-01T13:00:00.123456Z DEBUG verify_store{domain=\"a\" token_len=5}: other: inside\n"
              "2026-04-01T13:00:00.123456Z DEBUG verify_store{domain=\"a\" token_len=5}:request: quillnest_lib::graphql: nested\n"
              "2026-04-01T13:00:00.123456Z TRACE write_rows{job=7}: quillnest_lib: every level in job 7\n"
              "2026-04-01T13:00:00.123456Z  WARN quillnest_lib: warned\n");
}

TEST(Spans, OutOfOrderExitLeavesTheOthers) {
    log::Capture cap = capture_all();
    // Held by pointers so that a can end before b, which plain scopes would not allow. Ending a
    // must remove a itself and not whichever span was opened last.
    auto a = std::make_unique<log::Span>(Level::Info, "t", "a");
    auto b = std::make_unique<log::Span>(Level::Info, "t", "b");
    a.reset();
    // Only b is still open, so b stands alone in the event's spans.
    log::info("t", "m");
    b.reset();
    log::info("t", "n");
    const auto events = cap.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].spans, std::vector<std::string>{"b"});
    EXPECT_TRUE(events[1].spans.empty());
}

TEST(Spans, EachThreadSeesOnlyItsOwnSpans) {
    log::Capture cap = capture_all();
    // Stays open on the main thread while the workers log. Their events must not inherit it.
    log::Span main_span(Level::Info, "t", "main");
    constexpr int kThreads = 4;
    constexpr int kEvents = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the thread may still be
        // starting.
        threads.emplace_back([t] {
            log::Span span(Level::Info, "t", "worker" + std::to_string(t));
            for (int i = 0; i < kEvents; ++i) log::info("t", "e", {log::field("thread", t)});
        });
    }
    // Joined before the events are read, so all 4 * 50 = 200 have been written by then.
    for (auto& th : threads) th.join();
    const auto events = cap.events();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kEvents));
    for (const auto& e : events) {
        const auto* t = e.find("thread");
        ASSERT_NE(t, nullptr);
        // The field tells which thread wrote the event, and so which worker span it must carry,
        // however the threads' lines are interleaved.
        const std::string expected = "worker" + std::to_string(std::get<std::int64_t>(*t));
        EXPECT_EQ(e.spans, std::vector<std::string>{expected});
        // The written line is checked as well as the list of spans, in case the two are put
        // together differently.
        EXPECT_EQ(e.line.find("main"), std::string::npos) << e.line;
    }
}

TEST(Capture, OwnFilterAndRestoresThePrevious) {
    log::Capture outer = capture_all();
    log::info("t", "one");
    {
        // The newest Capture takes the events and decides by its own filter. The outer one, though
        // it lets everything through, gets none of them in the meantime.
        log::Capture inner(log::Filter::parse("warn").value(), fixed_clock());
        EXPECT_FALSE(log::enabled(Level::Info, "t"));
        EXPECT_TRUE(log::enabled(Level::Warn, "t"));
        log::info("t", "filtered out");
        log::warn("t", "two");
        EXPECT_EQ(inner.events().size(), 1u);
    }
    // Leaving the block has put the outer capture's filter back, so Trace is enabled again.
    EXPECT_TRUE(log::enabled(Level::Trace, "t"));
    log::info("t", "three");
    const auto events = outer.events();
    // "two" went to the inner capture alone, and the outer one still holds "one" from before it.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "one");
    EXPECT_EQ(events[1].message, "three");
}

}  // namespace
