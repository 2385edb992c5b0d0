#include "download/parallel_rows.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bulk/bulk_result_file.hpp"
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
    std::string keys;  // of its rows, when they are kept
    std::optional<std::expected<kept::exports::Piece, std::string>> piece;  // its rows packed, when kept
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
          in_{job.collection_mode, job.include_variants, job.include_row_hash, job.plan, job.columns, writer_, job.labels,
              job.members},
          rows_(in_, job.tape),
          keeping_(job.keeping) {
        if (keeping_) writer_.send_keys_to([this](std::string_view lines) { keys_->append(lines); });
    }

    void make(Batch& b) {
        target_ = &b.csv;
        keys_ = &b.keys;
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
        if (keeping_ && !b.error && !b.csv.empty()) b.piece = keeping_->pack(b.csv);
        b.bytes.clear();  // read: its room is kept for the next batch
    }

private:
    std::string* target_ = nullptr;
    std::string* keys_ = nullptr;
    typed_csv::CsvWriter writer_;
    const bulk_jsonl::FlushInputs in_;
    tape_rows::RecordRows rows_;
    const kept::keeping::Keeping* keeping_;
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
    Writer(const typed_csv::Sink& sink, kept::keeping::Keeping* keeping) : sink_(sink), keeping_(keeping) {
        thread_ = std::thread([this] { run(); });
    }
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
            if (w && keeping_ && b->piece) {
                keeping_->append_piece(std::move(*b->piece));
                keeping_->append_keys(std::move(b->keys));
            }
            lock.lock();
            busy_ = false;
            if (!w && !failure_) failure_ = std::move(w.error());
            written_.push_back(b);
            room_.notify_all();
        }
    }

    const typed_csv::Sink& sink_;
    kept::keeping::Keeping* keeping_;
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

// The key scan below: a cursor over one line's text.
class KeyScan {
public:
    explicit KeyScan(std::string_view s) : s_(s) {}

    // Whether the text is an object none of whose top-level keys, with its
    // escapes read, is "__parentId"; text that is no such object says no.
    bool object_without_parent_key() {
        if (!take('{')) return false;
        if (take('}')) return true;
        while (true) {
            bool parent_key = false;
            if (!key(parent_key) || parent_key || !take(':') || !value()) return false;
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

private:
    static constexpr std::string_view kParentKey = "__parentId";

    void blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool take(char c) {
        blanks();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // A string key, compared with kParentKey as it is decoded.
    bool key(bool& is_parent) {
        if (!take('"')) return false;
        std::size_t matched = 0;
        bool same = true;
        auto compare = [&](unsigned c) {
            same = same && matched < kParentKey.size() && c == static_cast<unsigned char>(kParentKey[matched]);
            ++matched;
        };
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"') {
                is_parent = same && matched == kParentKey.size();
                return true;
            }
            if (c != '\\') {
                compare(static_cast<unsigned char>(c));
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            if (e == 'u') {
                if (i_ + 4 > s_.size()) return false;
                unsigned code = 0;
                for (int k = 0; k < 4; ++k) {
                    const char h = s_[i_++];
                    const int d = h >= '0' && h <= '9'   ? h - '0'
                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                         : -1;
                    if (d < 0) return false;
                    code = code * 16 + static_cast<unsigned>(d);
                }
                compare(code);  // above 0x7F it matches no byte of the key
            } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
                compare(0);  // none of these is a character of the key
            } else {
                return false;
            }
        }
        return false;
    }
    // Any value, passed over: a string to its closing quote, a container
    // to its closing bracket, anything else to the next delimiter.
    bool value() {
        blanks();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == '"') return skip_string();
        const std::size_t from = i_;
        if (s_[i_] != '{' && s_[i_] != '[') {
            while (i_ < s_.size() && std::string_view(",}] \t\n\r").find(s_[i_]) == std::string_view::npos) ++i_;
            return i_ > from;
        }
        std::size_t depth = 0;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '"') {
                if (!skip_string()) return false;
                continue;
            }
            ++i_;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }
    bool skip_string() {
        ++i_;  // the opening quote
        while (true) {
            const std::size_t at = s_.find_first_of("\"\\", i_);
            if (at == std::string_view::npos) return false;
            if (s_[at] == '"') {
                i_ = at + 1;
                return true;
            }
            i_ = at + 2;
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

bool may_start_batch(std::string_view line) {
    const std::string_view text = text::trim(line);
    if (text.empty()) return false;
    // Without either piece no key can be "__parentId"; with one, the keys decide.
    if (!contains(text, "__parentId") && !contains(text, "\\u")) return true;
    return KeyScan(text).object_without_parent_key();
}

namespace {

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
    Writer writer(sink, job.keeping);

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
        b->keys.clear();
        b->piece.reset();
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

    // buf holds the batch being gathered (from `taken`) and the line not
    // yet complete (from `line_start`); every byte is searched for its LF
    // once, and a line is judged as a batch start at most once.
    std::string buf;
    std::size_t taken = 0, line_start = 0;
    std::uint64_t line = 1;  // the number of the line at line_start
    auto send_whole_lines = [&] { return line_start == taken || send(std::string_view(buf).substr(taken, line_start - taken), false); };
    while (true) {
        auto chunk = stream.next();
        if (!chunk) {
            // The lines that came whole are read first, as a single pass would.
            if (!send_whole_lines() || !settle_all()) return std::unexpected(std::move(*failure));
            std::expected<void, http::Error> broken = std::unexpected(std::move(chunk.error()));
            core::error::log_err(broken, "stream chunk error");
            return std::unexpected(core::error::chained("Stream read error", std::move(broken.error())));
        }
        if (!*chunk) break;
        std::size_t scan = buf.size();
        buf.append(**chunk);
        for (std::size_t lf; (lf = buf.find('\n', scan)) != std::string::npos; scan = line_start = lf + 1, ++line) {
            if (lf - line_start > job.max_line_bytes) break;
            if (line_start - taken >= batch_bytes && may_start_batch(std::string_view(buf).substr(line_start, lf - line_start))) {
                if (!send_whole_lines()) return std::unexpected(std::move(*failure));
                taken = line_start;
            }
        }
        if (buf.size() - line_start > job.max_line_bytes) {
            if (!send_whole_lines() || !settle_all()) return std::unexpected(std::move(*failure));
            return std::unexpected(ChainedError(bulk::bulk_result_file::overlong_line_text(line)));
        }
        if (taken) {
            buf.erase(0, taken);
            line_start -= taken;
            taken = 0;
        }
    }
    if (taken < buf.size() && !send(std::string_view(buf).substr(taken), buf.back() != '\n'))
        return std::unexpected(std::move(*failure));
    if (!settle_all()) return std::unexpected(std::move(*failure));
    return rows;
}

}  // namespace quillnest::download::parallel_rows
