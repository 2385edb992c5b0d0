// Structured logging: events and spans with named fields, a directive filter,
// hourly files written by one background thread, or standard output.
//
// Line layout (files and Capture; standard output adds colour):
//   2026-04-01T13:00:00.123456Z  INFO outer{x="1" n=5}:inner: quillnest_lib::graphql: message key="value" n=3
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillnest::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// A field value. Text is written quoted and escaped (name="va\"lue");
// Display text is written as it stands (name=value).
struct Display {
    std::string text;
    bool operator==(const Display&) const = default;
};
using Value = std::variant<std::string, Display, std::int64_t, std::uint64_t, double, bool>;

struct Field {
    std::string name;
    Value value;
};

// Convenience builders: field("domain", d), field("token_len", n), display("url", u).
Field field(std::string_view name, std::string_view text);
Field field(std::string_view name, const char* text);
Field field(std::string_view name, const std::string& text);
Field field(std::string_view name, int v);
Field field(std::string_view name, unsigned v);
Field field(std::string_view name, long v);
Field field(std::string_view name, unsigned long v);
Field field(std::string_view name, long long v);
Field field(std::string_view name, unsigned long long v);
Field field(std::string_view name, double v);
Field field(std::string_view name, bool v);
Field display(std::string_view name, std::string_view text);

using Fields = std::vector<Field>;

// True when an event of this level and target would be recorded. Check it
// before building costly fields.
bool enabled(Level level, std::string_view target);

// Records one event inside the current thread's spans. Never throws.
void event(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::Error, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::Warn, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::Info, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::Debug, target, message, std::move(fields));
}

namespace detail {
struct SpanFrame {
    std::string target;
    std::string name;
    Fields fields;
};
}  // namespace detail

// A span is entered on construction and left on destruction, on the thread
// that made it; spans nest per thread. Whether it is shown is decided by the
// filter when it is made; a rejected span is not shown in lines.
class Span {
public:
    Span(Level level, std::string_view target, std::string_view name, Fields fields = {});
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    // Adds or replaces a field after the span was entered.
    void record(Field f);

private:
    detail::SpanFrame frame_;
    bool entered_ = false;
};

// The parsed directive filter ("info,quillnest_lib=debug"): comma-separated
// directives, each one of
//   level                   the default for every target
//   target                  every level of that target
//   target=level
//   target[span]=level      inside spans of that name (and target)
//   [span{field=value}]=level, [{field}]=level, target[span{a,b=1}]
// A target covers the targets below it ("a" covers "a::b", not "ab"); the
// longest matching target decides. Levels: off, error, warn, info, debug,
// trace in any case, or 0 to 5. A span directive lets through events inside
// a matching span (and shows the span) up to its level, whatever the target
// directives say.
class Filter {
public:
    static std::optional<Filter> parse(std::string_view text);
    // Every directive of the text that cannot be parsed; empty when it is a filter.
    static std::vector<std::string> invalid_directives(std::string_view text);
    static Filter default_filter();  // "info,quillnest_lib=debug"
    static constexpr std::string_view kDefaultText = "info,quillnest_lib=debug";
    // QUILLNEST_LOG when set and valid, else the default.
    static Filter from_environment();
    // Target directives only.
    bool allows(Level level, std::string_view target) const;
    // Target directives, then the span directives matching any of the spans.
    bool allows(Level level, std::string_view target, std::span<const detail::SpanFrame* const> spans) const;
    // True when a span directive shows a span of this target, name and fields.
    bool shows_span(std::string_view target, std::string_view name, const Fields& fields) const;
    // The most verbose level any target may reach; 0 when all is off.
    int max_level() const { return max_level_; }

private:
    struct FieldMatch {
        std::string name;
        std::optional<std::string> value;  // none: the span only needs the field
    };
    struct Directive {
        std::string target;                // empty: every target
        std::optional<std::string> span;   // none: any span name
        std::vector<FieldMatch> fields;
        bool in_spans = false;             // a [..] part was given
        int level = 0;                     // 0 (off) to 5 (trace)
    };
    static std::optional<Directive> parse_directive(std::string_view text);
    bool matches(const Directive& d, const detail::SpanFrame& span) const;
    bool matches(const Directive& d, std::string_view target, std::string_view name, const Fields& fields) const;
    std::vector<Directive> directives_;
    bool has_span_directives_ = false;
    int max_level_ = 0;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Where lines go without a log folder.
enum class Console { Stdout, Stderr };

struct Options {
    Filter filter = Filter::default_filter();
    // Hourly files "quillnest.YYYY-MM-DD-HH" (UTC hour of each line) in this
    // folder, created when missing; none, or a folder where the file cannot
    // be opened: the console with colour.
    std::optional<std::filesystem::path> directory;
    Console console = Console::Stdout;
    Clock clock;                       // empty: the system clock
    std::size_t queue_lines = 128000;  // lines beyond this are dropped, never waited for
};

// Keeps the background writer alive; destroying it writes what is queued and
// joins the writer. Lines logged after that are dropped.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(Guard&&) noexcept;
    Guard& operator=(Guard&&) noexcept;
    struct State;
    explicit Guard(std::unique_ptr<State> s);

private:
    std::unique_ptr<State> state_;
};

// Installs the process-wide logging. Returns the writer's guard when writing
// to files. Installing again replaces the previous configuration (tests only).
std::optional<Guard> install(Options options);

// Test support: while alive, every event its own filter lets through is
// recorded here instead of the installed output; destroying it restores the
// previous configuration. Nest captures last-made-first-destroyed. Events may
// come from any thread.
struct CapturedEvent {
    Level level;
    std::string target;
    std::string message;
    Fields fields;
    std::vector<std::string> spans;  // names of the shown spans, outermost first
    std::string line;                // the formatted line as a file would hold it, without LF
    const Value* find(std::string_view name) const;  // the field's value, or null
};

class Capture {
public:
    explicit Capture(Filter filter = Filter::parse("trace").value(), Clock clock = {});
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<CapturedEvent> events() const;
    std::string text() const;  // every line, each ending in LF
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillnest::log
