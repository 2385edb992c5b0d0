/*
 * Turns events into text lines and sends each to an hourly file, the console or a capture. The
 * active Config is a snapshot behind an atomic shared pointer: install and Capture exchange it
 * whole, and an event keeps the one it loaded even if it is replaced meanwhile. Shown spans sit on
 * a thread-local stack of pointers into the Span objects, read by both the filter and the
 * formatter. In file mode the logging thread only formats and queues; the queue's thread writes
 * and changes files.
 */
#include "log/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "log/line_queue.hpp"
#include "platform/atomic_file.hpp"
#include "text/text.hpp"

namespace quillnest::log {
namespace {

using std::chrono::system_clock;

// --- hourly files -----------------------------------------------------------

// The file is reached through the folders on the way one at a time, each
// link met held to the shared-folder rule, and opened where that leads
// without the kernel following any link of its own.
int open_reached(const std::filesystem::path& path) {
    auto reached = platform::walk_path(path, true);
    if (!reached) {
        // open_hour_file decides by errno, so the walk's error is passed on there. ENOENT comes
        // through as it is and leads to making the folder; a refused link has its own category,
        // becomes EACCES and is not retried.
        errno = reached.error().category() == std::generic_category() ? reached.error().value() : EACCES;
        return -1;
    }
    return ::open(reached->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Made only where no link the rule refuses leads.
void make_folder(const std::filesystem::path& dir) {
    auto reached = platform::walk_path(dir, true);
    // A path that lacks only its last part still counts as reached, while one missing further up
    // gives ENOENT; both go on to creation. Other errors stop here, because create_directories
    // would follow links by itself.
    if (!reached && reached.error() != std::errc::no_such_file_or_directory) return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
}

int open_hour_file(const std::filesystem::path& dir, const std::string& hour) {
    const std::filesystem::path path = dir / ("quillnest." + hour);
    int fd = open_reached(path);
    if (fd < 0 && errno == ENOENT) {  // the folder went away: make it again
        make_folder(dir);
        fd = open_reached(path);
    }
    return fd;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // disk full or similar: the lines are lost
        }
        // write may take fewer bytes than it was given; the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The file writer: every line is queued; the queue's thread appends each line
// to the file of its hour, opening the next file when the hour changes.
class FileSink {
public:
    // Takes ownership of fd, which must already be open on the file of that hour.
    FileSink(std::filesystem::path dir, int fd, std::string hour, std::size_t capacity)
        : dir_(std::move(dir)), fd_(fd), hour_(std::move(hour)),
          queue_(capacity, [this](std::vector<detail::QueuedLine>& batch) { write_batch(batch); }) {}
    ~FileSink() { close(); }

    void push(std::string hour, std::string line) { queue_.push({std::move(hour), std::move(line)}); }

    void close() {
        std::call_once(closed_, [this] {
            // Closing the queue first joins its thread, so the last batch is written before the
            // descriptor goes away.
            queue_.close();
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        });
    }

private:
    // Writer thread only (and after the thread is joined).
    void write_batch(std::vector<detail::QueuedLine>& batch) {
        for (detail::QueuedLine& line : batch) {
            // buffer_ holds text for one file only, so it is flushed before the descriptor
            // changes. The test is for a different hour, not a later one: a line of hour 12 queued
            // behind one of hour 13 reopens the older file and is appended there.
            if (fd_ < 0 || line.file != hour_) {
                flush();
                if (fd_ >= 0) ::close(fd_);
                fd_ = open_hour_file(dir_, line.file);
                hour_ = std::move(line.file);
            }
            if (fd_ < 0) continue;  // cannot be opened: this line is lost, the next one retries
            buffer_ += line.text;
            buffer_ += '\n';
            // Limits how far a large batch grows the buffer. The flush after the loop leaves
            // nothing waiting between batches.
            if (buffer_.size() >= 64 * 1024) flush();
        }
        flush();
    }

    // The buffer is emptied even when the write stopped early, so the text of one file never runs
    // into the next.
    void flush() {
        if (fd_ >= 0 && !buffer_.empty()) write_all(fd_, buffer_);
        buffer_.clear();
    }

    const std::filesystem::path dir_;
    int fd_;
    std::string hour_;
    std::string buffer_;
    std::once_flag closed_;
    detail::LineQueue queue_;  // last: its thread uses the members above
};

// --- the process-wide configuration ----------------------------------------

enum class Output { Stdout, File, Capture };

// Not changed once published, since threads read it without a lock. file is set with Output::File
// and capture with Output::Capture; event follows those pointers without checking them.
struct Config {
    Filter filter = Filter::default_filter();
    Clock clock;
    Output output = Output::Stdout;
    std::FILE* console = stdout;
    std::shared_ptr<FileSink> file;
    std::shared_ptr<Capture::State> capture;
};

struct Global {
    std::atomic<std::shared_ptr<const Config>> config;
    std::atomic<int> max_level{0};  // quick rejection before the filter is read
};

// Never destroyed, so threads still logging while the process exits are safe.
Global& global() {
    static Global* g = new Global;
    return *g;
}

// Returns the configuration that was active, which Capture keeps to put back. A null one stores
// level 0, below Level::Error at 1, so every event is turned away early.
std::shared_ptr<const Config> publish(std::shared_ptr<const Config> cfg) {
    Global& g = global();
    g.max_level.store(cfg ? cfg->filter.max_level() : 0, std::memory_order_relaxed);
    return g.config.exchange(std::move(cfg));
}

// Outermost span first. The pointers do not own anything: each Span pushes its own frame_ and
// removes it when destroyed, so a Span has to stay at its address.
thread_local std::vector<const detail::SpanFrame*> t_spans;

// --- formatting ---------------------------------------------------------------

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";

// Each text is five characters wide, so that what follows lines up.
std::string_view level_text(Level l) {
    switch (l) {
        case Level::Error: return "ERROR";
        case Level::Warn: return " WARN";
        case Level::Info: return " INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?????";
}

std::string_view level_colour(Level l) {
    switch (l) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[35m";
    }
    return "";
}

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
    long micros;
};

Civil civil(system_clock::time_point t) {
    using namespace std::chrono;
    // floor rounds down even before 1970, which keeps the time of day from going negative. For
    // 13:00:00.123456, us - day is the time since midnight and splits into 13, 0, 0 and 123456
    // micros. The result is UTC.
    const auto us = floor<microseconds>(t);
    const auto day = floor<days>(us);
    const year_month_day ymd{day};
    const hh_mm_ss hms{us - day};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
            static_cast<unsigned>(hms.hours().count()), static_cast<unsigned>(hms.minutes().count()),
            static_cast<unsigned>(hms.seconds().count()), static_cast<long>(hms.subseconds().count())};
}

// Both the suffix of the file name and the key write_batch compares. Zero padding makes names sort
// by time: 1 April 2026 at 13:05 gives "2026-04-01-13".
std::string hour_key(const Civil& c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u-%02u", c.year, c.month, c.day, c.hour);
    return buf;
}

void append_time(std::string& out, const Civil& c) {
    char buf[48];
    // The fraction is padded to six digits: 42 micros must read .000042, not .42.
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%06ldZ", c.year, c.month, c.day, c.hour,
                                c.minute, c.second, c.micros);
    out.append(buf, static_cast<std::size_t>(n));
}

template <class T>
void append_number(std::string& out, T v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Shortest round-trip digits; ".0" on whole values; exponent form ("1e16",
// "1.5e-7") outside 1e-4 <= |x| < 1e16.
void append_double(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    const double a = std::fabs(v);
    // Zero is named apart because it fails the lower bound. In this range the fixed form fits
    // easily into buf: 2.0 comes out as "2" and gains ".0", while 0.25 stays as it is.
    if (a == 0 || (a >= 1e-4 && a < 1e16)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
        out += s;
        if (s.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    // to_chars writes a sign and at least two exponent digits. "1.5e-07" is split at the 'e',
    // keeps its minus and loses the zero, giving "1.5e-7"; "1e+16" loses its plus and becomes
    // "1e16".
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = s.find('e');
    out += s.substr(0, e);
    out += 'e';
    std::string_view exp = s.substr(e + 1);
    if (exp.front() == '-') out += '-';
    if (exp.front() == '-' || exp.front() == '+') exp.remove_prefix(1);
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out += exp;
}

void append_value(std::string& out, const Value& v) {
    // The numbers are positions in the Value variant, so a change to the order of its alternatives
    // must be made here too.
    switch (v.index()) {
        case 0: text::append_quoted(out, std::get<0>(v)); break;
        case 1: out += std::get<1>(v).text; break;
        case 2: append_number(out, std::get<2>(v)); break;
        case 3: append_number(out, std::get<3>(v)); break;
        case 4: append_double(out, std::get<4>(v)); break;
        case 5: out += std::get<5>(v) ? "true" : "false"; break;
    }
}

void append_field(std::string& out, const Field& f) {
    out += f.name;
    out += '=';
    append_value(out, f.value);
}

// Appends the line without LF. It reads t_spans, so it must run on the thread that logged the
// event, before the line is queued. A span outer with x="1" around a span inner gives
// outer{x="1"}:inner: and then one space.
void format_line(std::string& out, bool colour, const Civil& time, Level level, std::string_view target,
                 std::string_view message, const Fields& fields) {
    const auto paint = [&](std::string_view style, auto&& write) {
        if (colour) out += style;
        write();
        if (colour) out += kReset;
    };
    paint(kDim, [&] { append_time(out, time); });
    out += ' ';
    paint(level_colour(level), [&] { out += level_text(level); });
    out += ' ';
    for (const detail::SpanFrame* span : t_spans) {
        paint(kBold, [&] { out += span->name; });
        if (!span->fields.empty()) {
            paint(kBold, [&] { out += '{'; });
            for (std::size_t i = 0; i < span->fields.size(); ++i) {
                if (i != 0) out += ' ';
                append_field(out, span->fields[i]);
            }
            paint(kBold, [&] { out += '}'; });
        }
        out += ':';
    }
    if (!t_spans.empty()) out += ' ';
    out += target;
    out += ": ";
    out += message;
    // The text ": " already ends in a space, so without a message the first field takes no
    // separator: "glib: n=3".
    bool first = message.empty();
    for (const Field& f : fields) {
        if (!first) out += ' ';
        first = false;
        append_field(out, f);
    }
}

}  // namespace

// --- fields -------------------------------------------------------------------

Field field(std::string_view name, std::string_view text) { return {std::string(name), std::string(text)}; }
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and ranks above making a string_view. Null becomes empty text.
Field field(std::string_view name, const char* text) {
    return {std::string(name), std::string(text != nullptr ? text : "")};
}
Field field(std::string_view name, const std::string& text) { return {std::string(name), text}; }
// Every integer width has its own overload, because a type without one would be ambiguous between
// the others. Signed values are stored as int64 and unsigned ones as uint64, so none loses range.
Field field(std::string_view name, int v) { return {std::string(name), static_cast<std::int64_t>(v)}; }
Field field(std::string_view name, unsigned v) { return {std::string(name), static_cast<std::uint64_t>(v)}; }
Field field(std::string_view name, long v) { return {std::string(name), static_cast<std::int64_t>(v)}; }
Field field(std::string_view name, unsigned long v) { return {std::string(name), static_cast<std::uint64_t>(v)}; }
Field field(std::string_view name, long long v) { return {std::string(name), static_cast<std::int64_t>(v)}; }
Field field(std::string_view name, unsigned long long v) { return {std::string(name), static_cast<std::uint64_t>(v)}; }
Field field(std::string_view name, double v) { return {std::string(name), v}; }
Field field(std::string_view name, bool v) { return {std::string(name), v}; }
Field display(std::string_view name, std::string_view text) { return {std::string(name), Display{std::string(text)}}; }

// --- events and spans -------------------------------------------------------------

struct Capture::State {
    // Guards events and text, which any logging thread may append to.
    std::mutex mutex;
    std::vector<CapturedEvent> events;
    std::string text;
    std::shared_ptr<const Config> previous;
};

struct Guard::State {
    std::shared_ptr<FileSink> sink;
    ~State() {
        // Closed outright, not just released: the published Config shares the sink, so dropping
        // this reference alone would neither write the queue out nor join its thread. Later events
        // still reach push, where the closed queue drops them.
        if (sink) sink->close();
    }
};

bool enabled(Level level, std::string_view target) {
    Global& g = global();
    // Spares rejected events the shared pointer: with a maximum of Info (3), Debug (4) ends here.
    // Relaxed order is enough, as the number guards no other data.
    if (static_cast<int>(level) > g.max_level.load(std::memory_order_relaxed)) return false;
    const std::shared_ptr<const Config> cfg = g.config.load(std::memory_order_acquire);
    return cfg && cfg->filter.allows(level, target, t_spans);
}

void event(Level level, std::string_view target, std::string_view message, Fields fields) {
    Global& g = global();
    if (static_cast<int>(level) > g.max_level.load(std::memory_order_relaxed)) return;
    try {
        const std::shared_ptr<const Config> cfg = g.config.load(std::memory_order_acquire);
        if (!cfg || !cfg->filter.allows(level, target, t_spans)) return;
        // Read once for both the text and the file: a line stamped 13:59:59 goes into the file of
        // hour 13 even when it is written after 14:00.
        const Civil time = civil(cfg->clock ? cfg->clock() : system_clock::now());
        std::string line;
        line.reserve(160 + message.size());
        format_line(line, cfg->output == Output::Stdout, time, level, target, message, fields);
        switch (cfg->output) {
            case Output::File:
                cfg->file->push(hour_key(time), std::move(line));
                break;
            case Output::Stdout:
                line += '\n';
                // Text and LF go out in one call, which stdio locks as a whole, so lines of
                // different threads do not mix.
                std::fwrite(line.data(), 1, line.size(), cfg->console);
                std::fflush(cfg->console);
                break;
            case Output::Capture: {
                // line and fields can be moved from here, since format_line is done with them. The
                // span names are copied before the lock is taken, to hold it only for the appends.
                CapturedEvent e{level, std::string(target), std::string(message), std::move(fields), {}, std::move(line)};
                for (const detail::SpanFrame* span : t_spans) e.spans.push_back(span->name);
                std::lock_guard lock(cfg->capture->mutex);
                cfg->capture->text += e.line;
                cfg->capture->text += '\n';
                cfg->capture->events.push_back(std::move(e));
                break;
            }
        }
    } catch (...) {
        // Logging never fails the caller; a line that cannot be built is lost.
    }
}

Span::Span(Level level, std::string_view target, std::string_view name, Fields fields) {
    // A span passes like an event of its level and target, judged within the spans already
    // entered; failing that, a span directive may still show it. fields must not be moved before
    // that second test.
    if (!enabled(level, target)) {
        const std::shared_ptr<const Config> cfg = global().config.load(std::memory_order_acquire);
        if (!cfg || !cfg->filter.shows_span(target, name, fields)) return;
    }
    try {
        frame_.target = target;
        frame_.name = name;
        frame_.fields = std::move(fields);
        t_spans.push_back(&frame_);
        // Set last, so that if a copy or the push throws, the span just stays hidden and the
        // destructor leaves the stack alone.
        entered_ = true;
    } catch (...) {
    }
}

Span::~Span() {
    if (!entered_) return;
    // Searched from the innermost end, where a span left in nesting order is found at once. One
    // destroyed out of order is taken from the middle and the others stay.
    for (auto it = t_spans.end(); it != t_spans.begin();) {
        --it;
        if (*it == &frame_) {
            t_spans.erase(it);
            break;
        }
    }
}

// The stack points at this very frame, so later lines show the change and earlier ones do not.
// There is no lock: call it on the thread that made the span.
void Span::record(Field f) {
    if (!entered_) return;
    for (Field& existing : frame_.fields) {
        if (existing.name == f.name) {
            existing.value = std::move(f.value);
            return;
        }
    }
    frame_.fields.push_back(std::move(f));
}

// --- installation -------------------------------------------------------------------

Guard::Guard() = default;
// Defaulted here because unique_ptr needs the complete Guard::State to delete it.
Guard::~Guard() = default;
Guard::Guard(Guard&&) noexcept = default;
Guard& Guard::operator=(Guard&&) noexcept = default;
Guard::Guard(std::unique_ptr<State> s) : state_(std::move(s)) {}

std::optional<Guard> install(Options options) {
    auto cfg = std::make_shared<Config>();
    cfg->filter = std::move(options.filter);
    cfg->clock = std::move(options.clock);
    cfg->console = options.console == Console::Stderr ? stderr : stdout;
    std::optional<Guard> guard;
    if (options.directory) {
        // Uses the same clock as the events, so the first line usually finds its file already
        // open.
        const std::string hour = hour_key(civil(cfg->clock ? cfg->clock() : system_clock::now()));
        make_folder(*options.directory);
        const int fd = open_hour_file(*options.directory, hour);
        // When the file cannot be opened, output keeps its default Stdout and the caller gets no
        // guard.
        if (fd >= 0) {
            cfg->output = Output::File;
            // A capacity of 0 would make push see a full queue at once and drop every line, so at
            // least 1 is used.
            cfg->file = std::make_shared<FileSink>(*options.directory, fd, hour, std::max<std::size_t>(options.queue_lines, 1));
            auto state = std::make_unique<Guard::State>();
            state->sink = cfg->file;
            guard.emplace(std::move(state));
        }
    }
    // Comes last, because other threads may read the configuration from this moment on.
    publish(std::move(cfg));
    return guard;
}

// --- test capture -------------------------------------------------------------------

const Value* CapturedEvent::find(std::string_view name) const {
    for (const Field& f : fields) {
        if (f.name == name) return &f.value;
    }
    return nullptr;
}

Capture::Capture(Filter filter, Clock clock) : state_(std::make_shared<State>()) {
    auto cfg = std::make_shared<Config>();
    cfg->filter = std::move(filter);
    cfg->clock = std::move(clock);
    cfg->output = Output::Capture;
    cfg->capture = state_;
    state_->previous = publish(std::move(cfg));
}

// Each capture puts back what it replaced, so if the outer one went first, the inner one would
// then reinstall the outer's configuration. A thread still logging with the old Config keeps State
// alive through its shared pointer.
Capture::~Capture() { publish(std::move(state_->previous)); }

std::vector<CapturedEvent> Capture::events() const {
    // Returns a copy made under the lock, since other threads may still be appending.
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

std::string Capture::text() const {
    std::lock_guard lock(state_->mutex);
    return state_->text;
}

}  // namespace quillnest::log
