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
#include "download/tape_rows.hpp"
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
        : writer_(
              [this](std::string_view bytes) -> std::expected<void, core::error::IoError> {
                  target_->append(bytes);
                  return {};
              },
              typed_csv::CsvWriter::Mode::Inline),
          in_{job.collection_mode, job.include_variants, job.include_row_hash, job.plan, job.columns, writer_, job.labels},
          rows_(in_, job.tape) {}

    void make(Batch& b) {
        target_ = &b.csv;
        rows_.restart();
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
            if (auto taken = rows_.take(line, b.bad_json); !taken) {
                if (b.bad_json) b.bad_line.assign(line);
                b.error = std::move(taken.error());
                break;
            }
        }
        if (!b.error) {
            if (auto last = rows_.finish(); !last) b.error = std::move(last.error());
        }
        b.rows = rows_.rows();
        // Rows go to a string: the flush cannot fail.
        (void)writer_.flush();
        b.bytes.clear();  // read: its room is kept for the next batch
    }

private:
    std::string* target_ = nullptr;
    typed_csv::CsvWriter writer_;
    const bulk_jsonl::FlushInputs in_;
    tape_rows::RecordRows rows_;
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

// The sink fed on a thread of its own, in file order, so the reading and
// the rows go on while a batch is written; a few batches wait at most.
class Writer {
public:
    explicit Writer(const typed_csv::Sink& sink) : sink_(sink) { thread_ = std::thread([this] { run(); }); }
    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        thread_.join();
    }

    // False once the sink has failed.
    bool push(Batch* b) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < kDepth || failure_; });
        if (failure_) return false;
        queue_.push_back(b);
        work_.notify_one();
        return true;
    }
    // Every batch pushed is written, or the sink's failure.
    std::optional<core::error::IoError> drain() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
        return failure_;
    }
    // A batch written and free again, or null when none is.
    Batch* take_written() {
        std::lock_guard lock(mutex_);
        if (written_.empty()) return nullptr;
        Batch* b = written_.back();
        written_.pop_back();
        return b;
    }
    // Waits for one batch to be written, unless the sink failed.
    Batch* wait_written() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return !written_.empty() || failure_ || (queue_.empty() && !busy_); });
        if (written_.empty()) return nullptr;
        Batch* b = written_.back();
        written_.pop_back();
        return b;
    }

private:
    static constexpr std::size_t kDepth = 2;

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (closing_) return;
            Batch* b = queue_.front();
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            auto w = sink_(b->csv);
            lock.lock();
            busy_ = false;
            if (!w && !failure_) failure_ = std::move(w.error());
            written_.push_back(b);
            room_.notify_all();
        }
    }

    const typed_csv::Sink& sink_;
    std::mutex mutex_;
    std::condition_variable work_, room_;
    std::deque<Batch*> queue_;
    std::vector<Batch*> written_;
    std::optional<core::error::IoError> failure_;
    bool busy_ = false;
    bool closing_ = false;
    std::thread thread_;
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
    std::vector<std::unique_ptr<Batch>> all;  // every batch made; outlives the threads below
    std::deque<Batch*> batches;               // with the workers, in file order
    std::uint64_t rows = 0;
    std::optional<ChainedError> failure;
    Pool pool(job, workers);
    Writer writer(sink);

    auto write_failure = [&](core::error::IoError e) { failure = core::error::chained("write row", std::move(e)); };
    // The oldest batch, once made: its rows to the writer, or its failure
    // (after the rows before it, whose write may fail first).
    auto settle_oldest = [&]() -> bool {
        Batch& b = *batches.front();
        batches.pop_front();
        pool.wait(b);
        if (b.error) {
            if (b.bad_json) bulk_jsonl::log_bad_jsonl_line(*b.bad_json, b.bad_line);
            if (auto w = writer.drain())
                write_failure(std::move(*w));
            else
                failure = std::move(b.error);
            return false;
        }
        rows += b.rows;
        if (!writer.push(&b)) {
            write_failure(*writer.drain());
            return false;
        }
        return true;
    };
    // A batch to fill: one written and free again, else a new one while
    // fewer than the bound exist, else the next one the writer frees.
    auto fresh = [&]() -> Batch* {
        Batch* b = writer.take_written();
        if (!b && all.size() < in_flight + 3) b = all.emplace_back(std::make_unique<Batch>()).get();
        if (!b) b = writer.wait_written();
        if (!b && writer.drain()) return nullptr;
        if (!b) b = all.emplace_back(std::make_unique<Batch>()).get();
        // Kept with its buffers' room: freeing and mapping large buffers
        // again from several threads costs more than making the rows.
        b->csv.clear();
        b->error.reset();
        b->bad_json.reset();
        b->bad_line.clear();
        b->rows = 0;
        b->done = false;
        return b;
    };
    auto send = [&](std::string_view bytes, bool ends_without_lf) -> bool {
        while (batches.size() >= in_flight)
            if (!settle_oldest()) return false;
        Batch* b = fresh();
        if (!b) {
            write_failure(*writer.drain());
            return false;
        }
        b->bytes.assign(bytes);
        b->ends_without_lf = ends_without_lf;
        pool.submit(b);
        batches.push_back(b);
        return true;
    };
    auto settle_all = [&]() -> bool {
        while (!batches.empty())
            if (!settle_oldest()) return false;
        if (auto w = writer.drain()) {
            write_failure(std::move(*w));
            return false;
        }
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
