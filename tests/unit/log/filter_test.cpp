/*
 * Parses filter texts and asks the resulting Filter whether events of a given level and target may
 * pass. The expectations are tables of probes run through one helper, and the table for the
 * default filter serves three times: for the built-in filter, for the same rules parsed from text,
 * and for the fallback when the environment variable is unset or invalid. Rejected texts are
 * checked both through parse, which gives no filter, and through invalid_directives, which names
 * the parts at fault. The environment tests change a variable of the whole process, so a fixture
 * puts it back afterwards.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.hpp"

namespace {

using quillnest::log::Filter;
using quillnest::log::Level;

// One question to a filter and the answer it must give. The target is the name of the event's
// source, with "::" between its levels.
struct Probe {
    Level level;
    const char* target;
    bool allowed;
};

// Checks every probe even after one fails. The text in what tells which filter was asked, since
// the tables are shared between tests.
void expect_probes(const Filter& f, const std::vector<Probe>& probes, const std::string& what) {
    for (const Probe& p : probes)
        EXPECT_EQ(f.allows(p.level, p.target), p.allowed) << what << ": level " << static_cast<int>(p.level) << " " << p.target;
}

// What the default "info,quillnest_lib=debug" must let through.
const std::vector<Probe> kDefaultProbes = {
    {Level::Info, "hyper", true},
    {Level::Error, "hyper", true},
    {Level::Debug, "hyper", false},
    {Level::Debug, "quillnest_lib", true},
    {Level::Debug, "quillnest_lib::graphql", true},
    {Level::Debug, "quillnest_lib::commands::download", true},
    {Level::Trace, "quillnest_lib::graphql", false},
    {Level::Debug, "quillnest_library", false},  // a target covers only what is below it at "::"
    {Level::Debug, "quillnest", false},
};

TEST(Filter, DefaultLetsInfoEverywhereAndDebugOfTheBackend) {
    expect_probes(Filter::default_filter(), kDefaultProbes, "default");
    expect_probes(Filter::parse("info,quillnest_lib=debug").value(), kDefaultProbes, "parsed default");
    // The highest level that any directive lets through, not the level of the bare "info": here it
    // is the Debug of quillnest_lib.
    EXPECT_EQ(Filter::default_filter().max_level(), static_cast<int>(Level::Debug));
}

TEST(Filter, DirectiveTable) {
    struct Case {
        const char* text;
        std::vector<Probe> probes;
    };
    // A word alone is a level if it names one and a target otherwise. In "info,info=debug" the
    // first part sets the general level, while the second, having "=", is about a target called
    // info. Case, spaces around the parts and a trailing comma do not matter. In "2,a=4"
    // everything is open up to Warn and a up to Debug, so a's Trace is refused.
    const std::vector<Case> cases = {
        {"warn", {{Level::Info, "quillnest_lib", false}, {Level::Warn, "quillnest_lib", true}, {Level::Error, "x", true}}},
        {"WARN,quillnest_lib::graphql=TRACE",
         {{Level::Trace, "quillnest_lib::graphql", true},
          {Level::Trace, "quillnest_lib::graphql::raw", true},
          {Level::Info, "quillnest_lib", false},
          {Level::Warn, "quillnest_lib::utils", true}}},
        // The longest matching target decides, wherever it stands in the list.
        {"quillnest_lib=trace,quillnest_lib::graphql=off,info",
         {{Level::Error, "quillnest_lib::graphql", false},
          {Level::Trace, "quillnest_lib::commands", true},
          {Level::Info, "other", true},
          {Level::Debug, "other", false}}},
        {"quillnest_lib::graphql=error,quillnest_lib=debug,warn",
         {{Level::Warn, "quillnest_lib::graphql", false},
          {Level::Error, "quillnest_lib::graphql", true},
          {Level::Debug, "quillnest_lib::utils", true},
          {Level::Info, "other", false}}},
        // Without a bare level, targets no directive names get nothing.
        {"quillnest_lib=info", {{Level::Error, "other", false}, {Level::Info, "quillnest_lib", true}}},
        {"off", {{Level::Error, "quillnest_lib", false}}},
        // A later directive for the same target wins.
        {"info,info=debug,a=error,a=trace", {{Level::Trace, "a::b", true}, {Level::Debug, "info", true}}},
        {" Debug , a-b::c_d = Warn ,", {{Level::Debug, "x", true}, {Level::Info, "a-b::c_d", false}, {Level::Trace, "x", false}}},
        // A bare target lets every level of it through, and nothing else.
        {"quillnest_lib",
         {{Level::Trace, "quillnest_lib::graphql", true}, {Level::Error, "other", false}, {Level::Error, "quillnest", false}}},
        {"warn,quillnest_lib::graphql",
         {{Level::Trace, "quillnest_lib::graphql", true}, {Level::Info, "quillnest_lib", false}, {Level::Warn, "x", true}}},
        // Levels by number, 0 (off) to 5 (trace).
        {"2,a=4", {{Level::Warn, "x", true}, {Level::Info, "x", false}, {Level::Debug, "a", true}, {Level::Trace, "a", false}}},
        {"a=0,3", {{Level::Error, "a", false}, {Level::Info, "b", true}}},
        // Span directives say nothing about events outside spans.
        {"warn,quillnest_lib[verify_store]=debug,[{domain=x}]=trace",
         {{Level::Info, "quillnest_lib", false}, {Level::Warn, "quillnest_lib", true}}},
    };
    for (const Case& c : cases) {
        const std::optional<Filter> f = Filter::parse(c.text);
        // An ASSERT, because the filter is dereferenced on the next line.
        ASSERT_TRUE(f.has_value()) << c.text;
        expect_probes(*f, c.probes, c.text);
    }
}

TEST(Filter, InvalidTextIsRejected) {
    // One bad directive rejects the whole text, even beside a good one as in
    // "info,quillnest_lib=verbose". The list covers blank texts, a missing target or level,
    // unknown levels and numbers, "::" that is incomplete or at an edge, and brackets or braces
    // that are unclosed, empty or followed by more text.
    for (const char* text : {"", " ", ",", "=debug", "quillnest_lib=", "quillnest_lib=loud", "info,quillnest_lib=verbose",
                             "a b=info", "a:b=info", "a::=info", "::a=info", "a:::b=info", "info;debug", "a=b=info",
                             "a=-1", "[]=debug", "a[=info", "a[s=info", "a[s{f]=info", "a[s{}]=info", "a[s t]=info",
                             "a[s{f g}]=info", "[s]x=info"})
        EXPECT_FALSE(Filter::parse(text).has_value()) << '"' << text << '"';
    // The bad directives come back in their order and without the spaces around them, so " b c "
    // is reported as "b c".
    EXPECT_EQ(Filter::invalid_directives("info,a=loud, b c ,quillnest_lib"), (std::vector<std::string>{"a=loud", "b c"}));
    // The comma inside the braces separates span fields, not directives. Splitting there would
    // give two broken halves.
    EXPECT_EQ(Filter::invalid_directives("info,[s{a=1,b}]=debug"), std::vector<std::string>{});
    // A blank text is reported as one empty directive, so the result is not empty for a text that
    // parse refuses.
    EXPECT_EQ(Filter::invalid_directives(" "), std::vector<std::string>{""});
}

// Keeps QUILLNEST_LOG as the test run had it. The tests inside may set or unset it freely without
// changing what later tests in the same process see.
class FilterEnvironment : public testing::Test {
protected:
    // Copies the value, because the pointer from getenv may no longer hold once the variable is
    // changed.
    void SetUp() override {
        if (const char* v = std::getenv("QUILLNEST_LOG")) saved_ = v;
    }
    // Runs after a failed ASSERT as well. A variable that was unset before is removed again and
    // not left as an empty string.
    void TearDown() override {
        if (saved_) ::setenv("QUILLNEST_LOG", saved_->c_str(), 1);
        else ::unsetenv("QUILLNEST_LOG");
    }
    // Empty means the variable was not set, which differs from being set to "".
    std::optional<std::string> saved_;
};

TEST_F(FilterEnvironment, VariableWhenValidElseDefault) {
    ::unsetenv("QUILLNEST_LOG");
    // The environment is read anew by each from_environment call, so the changes below take effect
    // within one test.
    expect_probes(Filter::from_environment(), kDefaultProbes, "unset");

    ::setenv("QUILLNEST_LOG", "warn", 1);
    expect_probes(Filter::from_environment(),
                  {{Level::Info, "quillnest_lib", false}, {Level::Warn, "quillnest_lib", true}}, "warn");

    // An invalid value is dropped as a whole in favour of the default. A variable set to an empty
    // string counts as invalid, not as "off".
    for (const char* invalid : {"a b", "quillnest_lib=", ""}) {
        ::setenv("QUILLNEST_LOG", invalid, 1);
        expect_probes(Filter::from_environment(), kDefaultProbes, std::string("invalid \"") + invalid + '"');
    }
}

}  // namespace
