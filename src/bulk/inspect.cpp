#include "bulk/inspect.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bulk/bulk_result_file.hpp"
#include "core/graphql.hpp"
#include "http/status.hpp"
#include "http/url.hpp"
#include "json/reader.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::bulk::inspect {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::inspect";
constexpr std::string_view kGidPrefix = "gid://shopify/";

void log_unparseable(std::uint64_t line, std::string_view error) {
    log::warn(kTarget, "unparseable result line", {log::field("line", line), log::display("error", error)});
}

// A line that is not JSON, as a worker meets it: logged later, in file
// order, under the line's number in the whole file.
struct Unparsed {
    std::uint64_t line = 0;  // among the batch's counted lines
    std::string error;       // empty: the line was longer than the longest read
};

// Logged at once, or kept for the merge when `deferred` is given.
void unparseable(BulkResultSummary& summary, std::string_view error, std::vector<Unparsed>* deferred = nullptr) {
    ++summary.unparseable_count;
    if (deferred)
        deferred->push_back({summary.total_lines, std::string(error)});
    else
        log_unparseable(summary.total_lines, error);
}

// A line whose request failed as a whole carries a top-level "errors"
// list instead of user errors; it is an error line all the same.
void top_level_errors(const json::Value& value, std::vector<std::string>& out) {
    if (!value.is_object()) return;
    auto it = value.find("errors");
    if (it == value.end() || !it->is_array()) return;
    for (const auto& e : *it) {
        const json::Value* m = nullptr;
        if (e.is_object()) {
            auto f = e.find("message");
            if (f != e.end() && f->is_string()) m = &*f;
        }
        out.push_back(m ? m->get<std::string>() : json::write(e));
    }
}

}  // namespace

std::string first_gid(const json::Value& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return s.starts_with(kGidPrefix) ? s : std::string();
    }
    if (value.is_array() || value.is_object()) {
        // nlohmann keeps object members in key order.
        for (const auto& member : value) {
            std::string found = first_gid(member);
            if (!found.empty()) return found;
        }
    }
    return {};
}

void classify_result_line(std::string_view line, BulkResultSummary& summary) {
    json::fast::Parser parser;
    classify_result_line(line, summary, parser);
}

namespace {

using Node = json::fast::Node;
using Kind = Node::Kind;

// Whether the tree of a tape may hold an error message, read from the tape
// itself: a key counts wherever it appears, so every line whose tree holds
// one is found; only a repeated key (the tree keeps the last) can make a
// line found whose tree holds none. Nesting the strict reader refuses stops
// the scan.
class MessageScan {
public:
    // False when the nesting is too deep.
    bool run(const Node& root) {
        found_ = false;
        if (!visit(root, json::Reader::kMaxDepth)) return false;
        if (root.kind() == Kind::Object)
            for (Node k = root.first(); !root.ends(k); k = k.next().next()) {
                const Node v = k.next();
                if (v.kind() == Kind::Array && !v.ends(v.first()) && k.string() == "errors") found_ = true;
            }
        return true;
    }
    bool found() const { return found_; }

    // Whether some object of the tape holds a key twice.
    static bool repeats_keys(const Node& n) {
        if (!n.is_container()) return false;
        if (n.kind() == Kind::Array) {
            for (Node e = n.first(); !n.ends(e); e = e.next())
                if (repeats_keys(e)) return true;
            return false;
        }
        std::vector<std::string_view> keys;
        for (Node k = n.first(); !n.ends(k); k = k.next().next()) {
            keys.push_back(k.string());
            if (repeats_keys(k.next())) return true;
        }
        std::sort(keys.begin(), keys.end());
        return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }

private:
    bool visit(const Node& n, int depth_left) {
        if (!n.is_container()) return true;
        if (--depth_left == 0) return false;
        if (n.kind() == Kind::Array) {
            for (Node e = n.first(); !n.ends(e); e = e.next())
                if (!visit(e, depth_left)) return false;
            return true;
        }
        for (Node k = n.first(); !n.ends(k); k = k.next().next()) {
            const Node v = k.next();
            if (!found_ && v.kind() == Kind::Array && k.string() == "userErrors") scan_user_errors(v);
            if (!visit(v, depth_left)) return false;
        }
        return true;
    }

    void scan_user_errors(const Node& list) {
        for (Node e = list.first(); !list.ends(e); e = e.next()) {
            if (e.kind() != Kind::Object) continue;
            for (Node k = e.first(); !e.ends(k); k = k.next().next())
                if (k.next().kind() == Kind::String && k.string() == "message") found_ = true;
        }
    }

    bool found_ = false;
};

// The field paths of every user error in the tree, in any order.
void user_error_paths(const json::Value& value, std::vector<const json::Value*>& out) {
    if (value.is_array()) {
        for (const auto& e : value) user_error_paths(e, out);
        return;
    }
    if (!value.is_object()) return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "userErrors" && it->is_array())
            for (const auto& e : *it)
                if (e.is_object())
                    if (auto f = e.find("field"); f != e.end() && f->is_array()) out.push_back(&*f);
        user_error_paths(*it, out);
    }
}

// The entry a path ["translations", "N", ...] points at, when N is one.
std::optional<std::size_t> translation_index(const json::Value& path, std::size_t count) {
    if (path.size() < 2 || !path[0].is_string() || path[0].get_ref<const std::string&>() != "translations" ||
        !path[1].is_string())
        return std::nullopt;
    const auto& n = path[1].get_ref<const std::string&>();
    std::size_t i = 0;
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), i);
    if (ec != std::errc() || end != n.data() + n.size() || i >= count) return std::nullopt;
    return i;
}

// What the failed line's input line wrote, from the plan's record of it:
// its target and rows, narrowed to the translations its errors name.
void name_origin(const json::Value& value, std::span<const LineSource> sources, ResultLineError& e) {
    if (sources.empty() || !value.is_object()) return;
    auto at = value.find("__lineNumber");
    if (at == value.end() || !at->is_number_unsigned() || at->get<std::uint64_t>() >= sources.size()) return;
    const LineSource& source = sources[at->get<std::uint64_t>()];
    std::string_view target = source.target;
    if (target.starts_with(kGidPrefix)) target.remove_prefix(kGidPrefix.size());
    e.target = std::string(target);
    if (source.fields.empty() || source.fields.size() != source.rows.size()) {
        e.rows = source.rows;
        return;
    }
    std::vector<const json::Value*> paths;
    user_error_paths(value, paths);
    std::vector<std::size_t> named;
    for (const json::Value* p : paths)
        if (auto i = translation_index(*p, source.fields.size()))
            if (std::find(named.begin(), named.end(), *i) == named.end()) named.push_back(*i);
    // An error of the whole line (its resource) is every translation's.
    if (named.empty())
        for (std::size_t i = 0; i < source.fields.size(); ++i) named.push_back(i);
    std::sort(named.begin(), named.end());
    for (std::size_t k = 0; k < named.size(); ++k) {
        e.target.append(k ? ", " : " \u00B7 ").append(source.fields[named[k]]);
        e.rows.push_back(source.rows[named[k]]);
    }
}

// A line read into a tree: its messages decide.
void classify_tree(const json::Value& value, BulkResultSummary& summary, std::span<const LineSource> sources) {
    std::vector<std::string> messages;
    top_level_errors(value, messages);
    core::graphql::find_user_error_messages(value, messages);
    if (messages.empty()) {
        ++summary.success_count;
        return;
    }
    ++summary.error_count;
    if (summary.first_errors.size() >= kListedErrors) return;
    std::string joined;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i) joined += " \xC2\xB7 ";
        joined += messages[i];
    }
    ResultLineError& e = summary.first_errors.emplace_back(
        ResultLineError{summary.total_lines, first_gid(value), std::move(joined), {}, {}});
    name_origin(value, sources, e);
}

}  // namespace

namespace {

void classify_line(std::string_view line, BulkResultSummary& summary, json::fast::Parser& parser,
                   std::span<const LineSource> sources, std::vector<Unparsed>* deferred) {
    // Trimming takes only whole white-space characters, so the line is UTF-8
    // exactly when what remains is; the fast parser checks that on its way.
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) return;
    ++summary.total_lines;
    if (const auto root = parser.parse(trimmed)) {
        MessageScan scan;
        if (scan.run(*root)) {
            if (!scan.found()) {
                ++summary.success_count;
                return;
            }
            if (summary.first_errors.size() >= kListedErrors && !MessageScan::repeats_keys(*root)) {
                ++summary.error_count;
                return;
            }
        }
        json::Value value;
        if (json::fast::to_value(*root, value, json::Reader::kMaxDepth)) {
            classify_tree(value, summary, sources);
            return;
        }
    } else if (!text::is_valid_utf8(line)) {
        // Bytes that are not UTF-8 cannot be judged as JSON: the line failed.
        unparseable(summary, "line is not valid UTF-8", deferred);
        return;
    }
    auto value = json::parse_strict(trimmed);
    if (!value) {
        unparseable(summary, value.error().display(), deferred);
        return;
    }
    classify_tree(*value, summary, sources);
}

}  // namespace

void classify_result_line(std::string_view line, BulkResultSummary& summary, json::fast::Parser& parser,
                          std::span<const LineSource> sources) {
    classify_line(line, summary, parser, sources, nullptr);
}

namespace {

// The lines of one piece of the body as the transfer handed it over, the
// piece itself kept (not copied): the line that began in earlier pieces and
// ends in this one, then the piece's whole lines. Counted on a worker into
// a summary of its own.
struct Batch {
    std::string head;  // one line (or the body's last, without LF)
    std::string piece;
    std::size_t from = 0, to = 0;  // the whole lines of `piece`
    bool overlong = false;  // stands for one line longer than max_line, whose bytes were dropped
    std::size_t max_line = bulk_result_file::kMaxLineBytes;
    BulkResultSummary summary;
    std::vector<Unparsed> unparsed;
    bool done = false;

    void reset() {
        head.clear();
        from = to = 0;
        overlong = false;
        summary = {};
        unparsed.clear();
        done = false;
    }
};

void count_lines(std::string_view all, Batch& b, json::fast::Parser& parser, std::span<const LineSource> sources) {
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t lf = all.find('\n', at);
        const std::string_view line = all.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        at = lf == std::string_view::npos ? all.size() : lf + 1;
        if (line.size() > b.max_line) {
            ++b.summary.total_lines;
            ++b.summary.unparseable_count;
            b.unparsed.push_back({b.summary.total_lines, {}});
            continue;
        }
        classify_line(line, b.summary, parser, sources, &b.unparsed);
    }
}

void count_batch(Batch& b, json::fast::Parser& parser, std::span<const LineSource> sources) {
    count_lines(b.head, b, parser, sources);
    count_lines(std::string_view(b.piece).substr(b.from, b.to - b.from), b, parser, sources);
}

// Workers that count batches; lines are independent, so each batch is
// counted on its own and the summaries are added up in file order.
class Pool {
public:
    Pool(unsigned workers, std::span<const LineSource> sources) : sources_(sources) {
        threads_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void submit(Batch* b) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(b);
        }
        work_.notify_one();
    }
    void wait(const Batch& b) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return b.done; });
    }

private:
    void run() {
        json::fast::Parser parser;
        std::unique_lock lock(mutex_);
        while (true) {
            work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (closing_) return;
            Batch* b = queue_.front();
            queue_.pop_front();
            lock.unlock();
            count_batch(*b, parser, sources_);
            lock.lock();
            b->done = true;
            done_.notify_all();
        }
    }

    std::span<const LineSource> sources_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Batch*> queue_;
    bool closing_ = false;
    std::vector<std::thread> threads_;  // last: started once the rest exists
};

// One core reads the body, the others count.
unsigned worker_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? cores - 1 : 1;
}

// Adds a counted batch to the summary of the lines before it.
void merge(BulkResultSummary& total, const Batch& b) {
    const std::uint64_t before = total.total_lines;
    if (b.overlong) {
        ++total.total_lines;
        ++total.unparseable_count;
        log_unparseable(total.total_lines, bulk_result_file::overlong_line_text(total.total_lines));
        return;
    }
    for (const Unparsed& u : b.unparsed)
        log_unparseable(before + u.line,
                        u.error.empty() ? bulk_result_file::overlong_line_text(before + u.line) : u.error);
    total.total_lines += b.summary.total_lines;
    total.success_count += b.summary.success_count;
    total.error_count += b.summary.error_count;
    total.unparseable_count += b.summary.unparseable_count;
    for (const ResultLineError& e : b.summary.first_errors) {
        if (total.first_errors.size() >= kListedErrors) break;
        total.first_errors.push_back(e);
        total.first_errors.back().line += before;
    }
}

}  // namespace

std::expected<BulkResultSummary, core::error::AppError> inspect_bulk_result(const http::Routing& routing,
                                                                      const std::string& url,
                                                                      std::span<const LineSource> sources,
                                                                      std::size_t max_line) {
    if (url.empty())
        return std::unexpected(core::error::AppError::message("bulk operation has no result URL (still pending or no output)"));
    auto source = bulk::bulk_result_file::open_chunks(url, routing);
    if (!source) {
        if (source.error().status != 0)
            return std::unexpected(
                core::error::AppError::message("result URL returned HTTP " + http::status_text(source.error().status)));
        return std::unexpected(core::error::AppError(std::move(source.error().error)));
    }

    const unsigned workers = worker_count();
    const std::size_t in_flight = 2 * static_cast<std::size_t>(workers);
    std::vector<std::unique_ptr<Batch>> all;  // every batch made; outlives the pool below
    std::vector<Batch*> spare;
    std::deque<Batch*> batches;  // with the workers, in file order
    BulkResultSummary summary;
    Pool pool(workers, sources);

    auto settle_oldest = [&] {
        Batch* b = batches.front();
        batches.pop_front();
        pool.wait(*b);
        merge(summary, *b);
        spare.push_back(b);
    };
    auto fresh = [&]() -> Batch* {
        while (batches.size() >= in_flight) settle_oldest();
        Batch* b = nullptr;
        if (!spare.empty()) {
            b = spare.back();
            spare.pop_back();
        } else {
            b = all.emplace_back(std::make_unique<Batch>()).get();
        }
        b->reset();
        b->max_line = max_line;
        return b;
    };
    auto send = [&](Batch* b) {
        pool.submit(b);
        batches.push_back(b);
    };

    // `carry` holds the line still coming in: begun in earlier pieces, it
    // is the next batch's head; a line past the limit is dropped up to its LF.
    std::string carry;
    bool skipping = false;
    while (true) {
        auto chunk = (*source)();
        if (!chunk) return std::unexpected(core::error::AppError(std::move(chunk.error())));
        if (!*chunk) break;
        std::string& piece = **chunk;
        std::size_t from = 0;
        if (skipping) {
            const std::size_t lf = piece.find('\n');
            if (lf == std::string::npos) continue;
            skipping = false;
            from = lf + 1;
        }
        const std::size_t first_lf = piece.find('\n', from);
        if (first_lf == std::string::npos) {
            carry.append(piece, from);
            if (carry.size() > max_line) {
                Batch* b = fresh();
                b->overlong = true;
                send(b);
                carry.clear();
                skipping = true;
            }
            continue;
        }
        const auto* last_lf = static_cast<const char*>(memrchr(piece.data(), '\n', piece.size()));
        Batch* b = fresh();
        std::swap(b->head, carry);
        b->head.append(piece, from, first_lf + 1 - from);
        b->from = first_lf + 1;
        b->to = static_cast<std::size_t>(last_lf - piece.data()) + 1;
        carry.assign(piece, b->to);
        b->piece = std::move(piece);
        send(b);
    }
    if (!carry.empty()) {
        Batch* b = fresh();
        std::swap(b->head, carry);
        send(b);
    }
    while (!batches.empty()) settle_oldest();

    log::debug(kTarget, "bulk result inspected",
               {log::field("total_lines", summary.total_lines), log::field("success_count", summary.success_count),
                log::field("error_count", summary.error_count),
                log::field("unparseable_count", summary.unparseable_count)});
    log::info(kTarget, "bulk result summary",
              {log::field("total_lines", summary.total_lines), log::field("success_count", summary.success_count),
               log::field("error_count", summary.error_count)});
    return summary;
}

core::call::Answer inspect_bulk_result_call(core::call::Call& c) {
    auto url = c.arg<std::string>("url");
    auto sources = c.arg<std::optional<std::vector<LineSource>>>("lineSources");
    if (c.rejected()) return c.rejection();
    // A signed result address carries its signature in the query string.
    auto span = c.span({log::field("url", http::redact_url(*url)),
                        log::field("url_len", static_cast<std::uint64_t>(url->size()))});
    return core::call::answer(
        inspect_bulk_result(c.services().routing, *url, sources->value_or(std::vector<LineSource>{})));
}

}  // namespace quillnest::bulk::inspect
