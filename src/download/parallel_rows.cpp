#include "download/parallel_rows.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bulk/jsonl_lines.hpp"
#include "download/bulk_jsonl.hpp"
#include "json/fast.hpp"
#include "text/text.hpp"

namespace quillnest::download::parallel_rows {

namespace {

using core::error::ChainedError;

// A run of whole lines and what became of it.
struct Batch {
    std::string bytes;
    bool ends_without_lf = false;  // the body's last line, with no LF after it
    // Results, set by the worker before `done`.
    std::string csv;
    std::uint64_t rows = 0;
    std::optional<ChainedError> error;
    std::optional<json::Error> bad_json;  // the failure was a line that is not JSON
    std::string bad_line;
    bool done = false;
};

// One worker's tools, kept from batch to batch.
class RowMaker {
public:
    explicit RowMaker(const Job& job)
        : job_(job),
          writer_(
              [this](std::string_view bytes) -> std::expected<void, core::error::IoError> {
                  target_->append(bytes);
                  return {};
              },
              typed_csv::CsvWriter::Mode::Inline) {}

    void make(Batch& b) {
        target_ = &b.csv;
        const bulk_jsonl::FlushInputs in{job_.collection_mode, job_.include_variants, job_.include_row_hash,
                                         job_.plan,            job_.columns,          writer_,
                                         job_.labels};
        bulk_jsonl::PendingParent pending;
        const std::string_view all = b.bytes;
        std::size_t at = 0;
        while (at < all.size()) {
            const std::size_t lf = all.find('\n', at);
            const bool trailing = lf == std::string_view::npos;
            const std::string_view raw = all.substr(at, trailing ? std::string_view::npos : lf - at);
            at = trailing ? all.size() : lf + 1;
            if (auto bad = bulk::jsonl_lines::utf8_error(raw)) {
                b.error = core::error::chained(trailing && b.ends_without_lf ? "non-utf8 trailing line" : "non-utf8 line",
                                               std::string_view(*bad));
                break;
            }
            const std::string_view line = text::trim(raw);
            if (line.empty()) continue;
            auto outcome = bulk_jsonl::take_bulk_jsonl_line(line, pending, in, parser_, b.bad_json);
            if (!outcome) {
                if (b.bad_json) b.bad_line.assign(line);
                b.error = std::move(outcome.error());
                break;
            }
            if (const auto* started = std::get_if<bulk_jsonl::ParentStarted>(&*outcome)) b.rows += started->rows_written;
        }
        if (!b.error) {
            auto last = bulk_jsonl::flush_pending(pending, in);
            if (!last)
                b.error = std::move(last.error());
            else
                b.rows += *last;
        }
        // Rows go to a string: the flush cannot fail.
        (void)writer_.flush();
        b.bytes.clear();  // read: its room is kept for the next batch
    }

private:
    const Job& job_;
    std::string* target_ = nullptr;
    typed_csv::CsvWriter writer_;
    json::fast::Parser parser_;
};

// Workers taking batches from a queue; stopped and joined on destruction.
class Pool {
public:
    Pool(const Job& job, unsigned workers) {
        for (unsigned k = 0; k < workers; ++k) threads_.emplace_back([this, &job] { run(job); });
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
    void run(const Job& job) {
        RowMaker maker(job);
        std::unique_lock lock(mutex_);
        while (true) {
            work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (closing_) return;
            Batch* b = queue_.front();
            queue_.pop_front();
            lock.unlock();
            maker.make(*b);
            lock.lock();
            b->done = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Batch*> queue_;
    bool closing_ = false;
    std::vector<std::thread> threads_;  // last: started once the rest exists
};

bool contains(std::string_view hay, std::string_view needle) {
    return memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// A line a batch may start with: no child line can look like it.
bool starts_a_record(std::string_view raw) {
    return !text::trim(raw).empty() && !contains(raw, "__parentId") && !contains(raw, "\\u");
}

// Where the next batch may begin: the start of the first record line at or
// after `from`, or npos while the buffer holds none.
std::size_t next_cut(std::string_view buf, std::size_t from) {
    if (from == 0 || from > buf.size()) return std::string_view::npos;
    // The first line that starts at or after `from`.
    std::size_t at = from;
    if (buf[from - 1] != '\n') {
        const std::size_t lf = buf.find('\n', from);
        if (lf == std::string_view::npos) return lf;
        at = lf + 1;
    }
    while (at < buf.size()) {
        const std::size_t lf = buf.find('\n', at);
        if (lf == std::string_view::npos) return lf;  // that line is not complete yet
        if (starts_a_record(buf.substr(at, lf - at))) return at;
        at = lf + 1;
    }
    return std::string_view::npos;
}

}  // namespace

unsigned worker_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? cores - 1 : 1;
}

std::expected<std::uint64_t, ChainedError> write_rows(http::Stream stream, const Job& job,
                                                      const typed_csv::Sink& sink, std::size_t batch_bytes) {
    const unsigned workers = worker_count();
    const std::size_t in_flight = 2 * static_cast<std::size_t>(workers);
    std::deque<std::unique_ptr<Batch>> batches;  // file order
    std::vector<std::unique_ptr<Batch>> spare;    // settled, reused
    std::uint64_t rows = 0;
    std::optional<ChainedError> failure;
    Pool pool(job, workers);

    // The oldest batch, once made: its rows to the sink, or its failure.
    auto settle_oldest = [&]() -> bool {
        Batch& b = *batches.front();
        pool.wait(b);
        if (b.error) {
            if (b.bad_json) bulk_jsonl::log_bad_jsonl_line(*b.bad_json, b.bad_line);
            failure = std::move(b.error);
        } else if (auto w = sink(b.csv); !w) {
            failure = core::error::chained("write row", std::move(w.error()));
        } else {
            rows += b.rows;
        }
        // Kept with its buffers' room: freeing and mapping large buffers
        // again from several threads costs more than making the rows.
        b.csv.clear();
        b.error.reset();
        b.bad_json.reset();
        b.bad_line.clear();
        b.rows = 0;
        b.done = false;
        spare.push_back(std::move(batches.front()));
        batches.pop_front();
        return !failure;
    };
    auto send = [&](std::string_view bytes, bool ends_without_lf) -> bool {
        while (batches.size() >= in_flight)
            if (!settle_oldest()) return false;
        std::unique_ptr<Batch> b;
        if (spare.empty()) {
            b = std::make_unique<Batch>();
        } else {
            b = std::move(spare.back());
            spare.pop_back();
        }
        b->bytes.assign(bytes);
        b->ends_without_lf = ends_without_lf;
        pool.submit(b.get());
        batches.push_back(std::move(b));
        return true;
    };
    auto settle_all = [&]() -> bool {
        while (!batches.empty())
            if (!settle_oldest()) return false;
        return true;
    };

    std::string buf;
    while (true) {
        auto chunk = stream.next();
        if (!chunk) {
            // The lines that came whole are read first, as a single pass would.
            const std::size_t lf = buf.rfind('\n');
            if (lf != std::string::npos && !send(std::string_view(buf).substr(0, lf + 1), false)) return std::unexpected(std::move(*failure));
            if (!settle_all()) return std::unexpected(std::move(*failure));
            std::expected<void, http::Error> broken = std::unexpected(std::move(chunk.error()));
            core::error::log_err(broken, "stream chunk error");
            return std::unexpected(core::error::chained("Stream read error", std::move(broken.error())));
        }
        if (!*chunk) break;
        buf.append(**chunk);
        if (buf.size() < batch_bytes) continue;
        std::size_t taken = 0;
        for (std::size_t cut; (cut = next_cut(buf, taken + batch_bytes)) != std::string::npos; taken = cut)
            if (!send(std::string_view(buf).substr(taken, cut - taken), false)) return std::unexpected(std::move(*failure));
        if (taken) buf.erase(0, taken);
    }
    if (!buf.empty()) {
        const bool ends_without_lf = buf.back() != '\n';
        if (!send(buf, ends_without_lf)) return std::unexpected(std::move(*failure));
    }
    if (!settle_all()) return std::unexpected(std::move(*failure));
    return rows;
}

}  // namespace quillnest::download::parallel_rows
