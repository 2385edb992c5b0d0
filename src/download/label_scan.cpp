/*
 * Collects the metaobject ids in a streamed JSONL body that have no label yet. The calling thread
 * reads chunks, cuts them after the last LF into runs and submits these to a Pool, whose workers
 * fill in each run's ids or its first UTF-8 error. The calling thread settles the runs in file
 * order, merging their ids, and removes the labelled ones at the end. Runs belong to the calling
 * thread throughout; the pool holds bare pointers, and its mutex guards the queue and the done
 * flags that hand results back.
 */
#include "download/label_scan.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bulk/jsonl_lines.hpp"
#include "download/parallel_rows.hpp"
#include "http/status.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::download::label_scan {

namespace {

using core::error::ChainedError;
using metaobject_resolve::GidSet;

constexpr std::string_view kTarget = "quillnest_lib::metaobject_resolve";
// An id shows in a line as its own bytes or behind an escape.
constexpr std::string_view kNeedles[] = {"gid://shopify/Metaobject/", "\\u", "\\/"};

// The calling thread fills the first two fields before submitting; the worker then has the run to
// itself until done is set. The object is reused for later runs. bad_trailing means something only
// when bad_utf8 is set.
struct Run {
    std::string bytes;  // whole lines; the last without LF only at the end of the body
    bool ends_without_lf = false;
    // Set by the worker before `done`.
    std::optional<std::string> bad_utf8;  // the first line that is not UTF-8: the decoder's text
    bool bad_trailing = false;
    GidSet found;
    bool done = false;
};

// The slow path, taken once a run is known to hold bad UTF-8: it finds the first offending line so
// that the error carries that line's text. Ids gathered before it are dropped, since the whole
// scan then fails.
void scan_lines_one_by_one(Run& r) {
    const std::string_view all = r.bytes;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t lf = all.find('\n', at);
        const bool trailing = lf == std::string_view::npos;
        const std::string_view raw = all.substr(at, trailing ? std::string_view::npos : lf - at);
        at = trailing ? all.size() : lf + 1;
        if (auto bad = bulk::jsonl_lines::utf8_error(raw)) {
            r.bad_utf8 = std::move(*bad);
            r.bad_trailing = trailing && r.ends_without_lf;
            return;
        }
        metaobject_resolve::collect_metaobject_gids_in_line(text::trim(raw), r.found);
    }
}

void scan_run(Run& r) {
    const std::string_view all = r.bytes;
    // A line is UTF-8 exactly when the run is: LF never sits inside a character.
    if (bulk::jsonl_lines::utf8_error(all)) return scan_lines_one_by_one(r);
    std::vector<std::size_t> starts;  // of the lines a needle falls in
    for (std::string_view needle : kNeedles) {
        // Each hit is widened to its line start, then the search resumes after that line, so one
        // needle lists a line once. In a run of "{}" and LF followed by a line with an escape,
        // memrchr finds the LF at 2 and the start recorded is 3.
        for (const char* p = all.data(), *end = all.data() + all.size();
             (p = static_cast<const char*>(memmem(p, static_cast<std::size_t>(end - p), needle.data(), needle.size())));) {
            const auto* lf = static_cast<const char*>(memrchr(all.data(), '\n', static_cast<std::size_t>(p - all.data())));
            starts.push_back(lf ? static_cast<std::size_t>(lf - all.data()) + 1 : 0);
            const char* next = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!next) break;
            p = next + 1;
        }
    }
    // A line may match several needles. Sorting puts equal starts side by side, which unique needs
    // to drop them, and each line is then parsed once.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (std::size_t start : starts) {
        const std::size_t lf = all.find('\n', start);
        const std::string_view raw = all.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        metaobject_resolve::collect_metaobject_gids_in_line(text::trim(raw), r.found);
    }
}

// Workers scanning runs from a queue; stopped and joined on destruction.
class Pool {
public:
    explicit Pool(unsigned workers) {
        for (unsigned k = 0; k < workers; ++k) threads_.emplace_back([this] { work(); });
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void submit(Run* r) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(r);
        }
        work_.notify_one();
    }
    // Seeing done under the mutex also makes the worker's writes to the run visible, so the caller
    // may read its results without the lock.
    void wait(const Run& r) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return r.done; });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            // Closing wins over queued work: runs still waiting are left unscanned, which suits an
            // early return after a failure.
            if (closing_) return;
            Run* r = queue_.front();
            queue_.pop_front();
            // Scanning happens outside the lock, or the workers would take turns and submit would
            // block for a whole scan.
            lock.unlock();
            scan_run(*r);
            lock.lock();
            r->done = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Run*> queue_;
    bool closing_ = false;
    std::vector<std::thread> threads_;  // last: started once the rest exists
};

}  // namespace

std::expected<GidSet, ChainedError> scan_unresolved_gids(const std::string& url,
                                                         const metaobject_cache::MetaobjectLabelMap& labels,
                                                         const http::Routing& routing, std::size_t run_bytes) {
    http::Client client(http::ClientOptions::files(routing));
    auto stream = client.open_stream(url);
    if (!stream) return std::unexpected(core::error::chained("scan: bulk URL fetch failed", std::move(stream.error())));
    if (!http::is_success(stream->status()))
        return std::unexpected(
            ChainedError("scan: HTTP " + http::status_text(stream->status()) + " fetching JSONL"));

    const unsigned workers = parallel_rows::worker_count();
    // Bounds the memory held: with 4 workers at most 8 runs are outstanding, about 8 MiB at the
    // default run size, more when lines or chunks are long.
    const std::size_t in_flight = 2 * static_cast<std::size_t>(workers);
    std::deque<std::unique_ptr<Run>> runs;  // file order
    std::vector<std::unique_ptr<Run>> spare;
    std::optional<ChainedError> failure;
    GidSet found;
    // Declared after the runs so that it is destroyed first: its destructor joins the workers
    // before the runs they point to are freed, on early returns too.
    Pool pool(workers);

    // Takes runs strictly from the front, so the error reported is the earliest in the file even
    // when a later run finished first. False means failure is set.
    auto settle_oldest = [&]() -> bool {
        Run& r = *runs.front();
        pool.wait(r);
        if (r.bad_utf8)
            failure = core::error::chained(r.bad_trailing ? "scan: non-utf8 trailing line" : "scan: non-utf8 line",
                                           std::string_view(*r.bad_utf8));
        else
            found.merge(r.found);
        r.bad_utf8.reset();
        r.found.clear();
        // Must be cleared before reuse, or the next wait on this run would return before its scan.
        r.done = false;
        spare.push_back(std::move(runs.front()));
        runs.pop_front();
        return !failure;
    };
    // False means an earlier run failed, not this one, which is then never submitted; callers may
    // dereference failure.
    auto send = [&](std::string_view bytes, bool ends_without_lf) -> bool {
        while (runs.size() >= in_flight)
            if (!settle_oldest()) return false;
        std::unique_ptr<Run> r;
        if (spare.empty()) {
            r = std::make_unique<Run>();
        } else {
            r = std::move(spare.back());
            spare.pop_back();
        }
        // Copies the bytes, so the caller is free to erase them from its buffer while the worker
        // reads.
        r->bytes.assign(bytes);
        r->ends_without_lf = ends_without_lf;
        // The pointer stays valid through the move into runs, since moving a unique_ptr leaves the
        // Run where it is.
        pool.submit(r.get());
        runs.push_back(std::move(r));
        return true;
    };
    auto settle_all = [&]() -> bool {
        while (!runs.empty())
            if (!settle_oldest()) return false;
        return true;
    };

    std::string buf;
    while (true) {
        auto chunk = stream->next();
        if (!chunk) {
            // The lines that came whole are read first, as one pass would.
            const std::size_t lf = buf.rfind('\n');
            if (lf != std::string::npos && !send(std::string_view(buf).substr(0, lf + 1), false))
                return std::unexpected(std::move(*failure));
            // A bad line among those received outranks the stream error.
            if (!settle_all()) return std::unexpected(std::move(*failure));
            return std::unexpected(core::error::chained("scan: stream read error", std::move(chunk.error())));
        }
        if (!*chunk) break;
        buf.append(**chunk);
        if (buf.size() < run_bytes) continue;
        const std::size_t lf = buf.rfind('\n');
        // A line longer than run_bytes has no LF yet, so the buffer keeps growing until one
        // arrives or the body ends.
        if (lf == std::string::npos) continue;
        if (!send(std::string_view(buf).substr(0, lf + 1), false)) return std::unexpected(std::move(*failure));
        // Keeps the unfinished line for the next chunk. With run_bytes 10 and the 12 bytes "aaaa",
        // LF, "bbbb", LF, "cc", the last LF is at 9: 10 bytes are sent and "cc" stays.
        buf.erase(0, lf + 1);
    }
    if (!buf.empty() && !send(buf, buf.back() != '\n')) return std::unexpected(std::move(*failure));
    if (!settle_all()) return std::unexpected(std::move(*failure));

    // Labels are looked up once per distinct id, after merging.
    for (auto it = found.begin(); it != found.end();) it = labels.contains(*it) ? found.erase(it) : std::next(it);
    log::debug(kTarget, "scan: unresolved metaobject gids",
               {log::field("unresolved", static_cast<std::uint64_t>(found.size()))});
    return found;
}

}  // namespace quillnest::download::label_scan
