#include "kept/disk_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "kept/blocks.hpp"
#include "kept/records.hpp"
#include "kept/row_keys.hpp"
#include "log/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_calls.hpp"

namespace quillnest::kept::disk_writer {

namespace fs = std::filesystem;

namespace {

using exports::Kind;
using exports::Piece;
using exports::Record;
using exports::Writer;
using records::Stored;

constexpr std::string_view kTarget = "quillnest_lib::kept::exports";

// New files are made for the user alone: a kept export holds the merchant's catalogue.
class PrivateFileCalls final : public platform::FileCalls {
public:
    int open(const char* path, int flags, mode_t) override { return platform::FileCalls::open(path, flags, 0600); }
};
PrivateFileCalls& private_calls() {
    static PrivateFileCalls calls;  // stateless
    return calls;
}


std::string now_rfc3339() {
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    const auto ms = (now.time_since_epoch() % std::chrono::seconds(1)).count();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
}

std::string new_id(std::string_view created) {
    std::string stamp;
    for (const char c : created)
        if (c >= '0' && c <= '9') stamp.push_back(c);
    std::random_device rd;
    return fmt::format("{}-{:08x}", stamp, rd());
}

// The row keys packed as they come into an unnamed file of their own,
// written a run at a time, so that the keys of a large export never wait
// whole in memory. Packed keys are mostly numbers' steps and HASH bytes,
// which a compressor barely shrinks and costs every lookup to undo: they
// are stored as they are.
class KeysStream {
public:
    struct Packed {
        platform::AtomicFile file;
        std::uint64_t packed_bytes = 0, text_bytes = 0, count = 0, digest = 0;
    };

    static std::expected<KeysStream, std::string> create(const fs::path& path) {
        auto file = platform::AtomicFile::create(path, private_calls());
        if (!file) return std::unexpected("could not create " + path.filename().string() + ": " + file.error().message());
        return KeysStream(path.filename().string(), std::move(*file));
    }

    // Key lines, packed.
    std::expected<void, std::string> add(std::string_view lines) {
        const std::size_t before = packed_.size();
        if (!packer_.add_lines(lines, packed_)) return std::unexpected(std::string("row keys that are not key lines"));
        digest_.add(std::string_view(packed_).substr(before));
        if (packed_.size() >= kRun) return flush();
        return {};
    }

    // The stream ended; the file is written, not yet synced.
    std::expected<Packed, std::string> finish() && {
        if (!packer_.whole()) return std::unexpected(std::string("row keys that end inside a line"));
        if (auto f = flush(); !f) return std::unexpected(f.error());
        return Packed{std::move(file_), bytes_, bytes_, packer_.count(), digest_.value()};
    }

private:
    static constexpr std::size_t kRun = std::size_t{256} << 10;

    KeysStream(std::string name, platform::AtomicFile file) : name_(std::move(name)), file_(std::move(file)) {}

    std::expected<void, std::string> flush() {
        if (packed_.empty()) return {};
        if (auto w = file_.write(packed_); !w) return std::unexpected("could not write " + name_ + ": " + w.error().message());
        bytes_ += packed_.size();
        packed_.clear();
        return {};
    }

    std::string name_;
    platform::AtomicFile file_;
    std::uint64_t bytes_ = 0;
    blocks::Digest digest_;
    row_keys::Packer packer_;
    std::string packed_;
};

std::expected<void, std::string> publish_private(const fs::path& path, std::string_view bytes) {
    auto file = platform::AtomicFile::create(path, private_calls());
    if (!file) return std::unexpected("could not create " + path.filename().string() + ": " + file.error().message());
    if (auto w = file->write(bytes); !w) return std::unexpected("could not write " + path.filename().string() + ": " + w.error().message());
    if (auto p = file->publish(); !p)
        return std::unexpected("could not publish " + path.filename().string() + ": " + p.error().message());
    return {};
}

// Packed pieces in flight, as stored: room for the writer's own writes to
// wait on a disk busy with the download's without stalling the download.
constexpr std::size_t kPackedInFlight = std::size_t{32} << 20;

std::size_t worker_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4); }

class DiskWriter final : public Writer {
public:
    DiskWriter(kept_files::Folder folder, std::string store, std::string id, std::string created, bounds::Bounds bounds,
               platform::AtomicFile data, KeysStream keys, std::size_t block_bytes)
        : folder_(std::move(folder)), store_(std::move(store)), id_(std::move(id)), created_(std::move(created)),
          bounds_(bounds), data_(std::move(data)), block_bytes_(block_bytes), max_in_flight_(worker_count() + 2),
          keys_stream_(std::move(keys)) {
        current_.reserve(block_bytes_);
        orderer_ = std::thread([this] { guarded([this] { write_blocks(); }); });
    }
    ~DiskWriter() override { stop(false); }

    std::expected<void, std::string> append(std::string_view bytes) override {
        if (sealed_) return after_seal();
        return caught([&] { return append_bytes(bytes); });
    }

    std::expected<Piece, std::string> pack(std::string_view bytes) const override { return blocks::pack_block(bytes); }

    std::expected<void, std::string> append_piece(Piece piece) override {
        if (sealed_) return after_seal();
        return caught([&] { return append_packed(std::move(piece)); });
    }

    void keys_from_caller() override { keys_given_ = true; }
    std::expected<void, std::string> append_keys(std::string lines) override {
        if (sealed_) return after_seal();
        return caught([&]() -> std::expected<void, std::string> {
            if (keys_given_ && !lines.empty()) {
                std::lock_guard lock(mutex_);
                key_lines_.push_back(std::move(lines));
            }
            return {};
        });
    }

    // The last blocks, the data's sync and the row keys are left to the
    // orderer, which readies them once it has written everything.
    void seal() override {
        if (sealed_) return;
        sealed_ = true;
        auto s = submit();
        std::lock_guard lock(mutex_);
        if (!s && !failure_) failure_ = s.error();
        closing_ = true;
        work_.notify_all();
        written_.notify_all();
    }

    std::expected<Record, std::string> finish(Record record) override {
        try {
            auto kept = keep(std::move(record));
            if (kept) prune_within_bounds();
            return kept;
        } catch (const std::bad_alloc&) {
            records::remove_export(folder_, id_);
            return std::unexpected(std::string("out of memory"));
        }
    }

private:
    std::expected<void, std::string> append_bytes(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t take = std::min(bytes.size(), block_bytes_ - current_.size());
            current_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (current_.size() == block_bytes_)
                if (auto s = submit(); !s) return s;
        }
        return {};
    }

    std::expected<void, std::string> append_packed(Piece piece) {
        if (!keys_given_) return std::unexpected(std::string("packed pieces come with their row keys"));
        if (piece.raw_bytes > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(std::string("a piece too large for the kept export"));
        // What was appended before, as a block of its own (a header line): small, packed here.
        if (!current_.empty()) {
            auto before = blocks::pack_block(current_);
            if (!before) return std::unexpected(before.error());
            current_.clear();
            if (auto q = queue_packed(std::move(*before)); !q) return q;
        }
        return queue_packed(std::move(piece));
    }

    // A step that runs out of memory fails the keeping, never the caller.
    template <class Step>
    static std::expected<void, std::string> caught(Step&& step) {
        try {
            return step();
        } catch (const std::bad_alloc&) {
            return std::unexpected(std::string("out of memory"));
        }
    }

    // A thread of the writer's that fails ends the keeping: whoever waits on it is let go.
    template <class Body>
    void guarded(Body&& body) noexcept {
        try {
            body();
        } catch (const std::exception& e) {
            {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::string("the kept export's writer failed: ") + e.what();
                abandoned_ = true;
            }
            room_.notify_all();
            written_.notify_all();
            work_.notify_all();
        }
    }

    std::expected<Record, std::string> keep(Record record) {
        seal();
        stop(true);
        if (failure_) return std::unexpected(*failure_);
        // A translations file has no row keys, whatever a scan of its bytes found.
        if (record.kind == Kind::Translations && keys_ && keys_->count != 0) {
            auto none = KeysStream::create(folder_.path() / records::keys_name(id_));
            auto packed = none ? std::move(*none).finish() : std::unexpected(none.error());
            if (!packed) return std::unexpected(packed.error());
            keys_ = std::move(*packed);
        }
        if (auto p = data_.publish(); !p) return std::unexpected("could not publish the kept export: " + p.error().message());

        record.store = store_;
        record.id = id_;
        if (record.created.empty()) record.created = created_;
        auto cleanup = [&] { records::remove_export(folder_, record.id); };

        if (!keys_) {
            cleanup();
            return std::unexpected(std::string("the kept export's row keys were not written"));
        }
        if (auto p = keys_->file.publish(); !p) {
            cleanup();
            return std::unexpected("could not publish " + records::keys_name(record.id) + ": " + p.error().message());
        }
        Stored s{record, csv_bytes_, of_blocks_.value(), 0, keys_->packed_bytes, keys_->text_bytes, keys_->count,
                 keys_->digest};
        s.blocks = next_index_;
        const auto data = folder_.status(records::data_name(record.id));
        if (!data || !folder_.own_file(*data)) {
            cleanup();
            return std::unexpected(std::string("could not read back the kept export"));
        }
        s.stored_bytes = static_cast<std::uint64_t>(data->st_size);
        if (auto p = publish_private(folder_.path() / records::record_name(record.id), json::write(records::to_json(s))); !p) {
            cleanup();
            return std::unexpected(p.error());
        }
        log::info(kTarget, "export kept",
                  {log::field("store", store_), log::field("id", record.id), log::field("csv_bytes", csv_bytes_),
                   log::field("stored_bytes", s.stored_bytes)});
        return record;
    }

    // The export is kept whatever the pruning meets.
    void prune_within_bounds() noexcept {
        try {
            records::prune(folder_, store_, bounds_);
        } catch (const std::exception& e) {
            log::warn(kTarget, "kept exports not pruned", {log::field("store", store_), log::field("reason", e.what())});
        }
    }

    struct Block {
        std::uint32_t index = 0;
        std::string raw;     // until compressed; empty for a piece packed by the caller
        Piece packed;
        std::size_t in_flight = 0;  // its share of packed_in_flight_
        bool done = false;
        bool failed = false;
    };

    // Hands the filled block to the workers, waiting while too many are in flight.
    std::expected<void, std::string> submit() {
        if (current_.empty()) return {};
        if (workers_.empty())
            for (std::size_t i = 0; i < worker_count(); ++i) workers_.emplace_back([this] { guarded([this] { compress_blocks(); }); });
        auto block = std::make_shared<Block>();
        block->raw = std::move(current_);
        if (auto q = queue(block, true); !q) return q;
        // A written block's buffer again, its pages already the process's.
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                current_ = std::move(spare_.back());
                spare_.pop_back();
            } else {
                current_ = std::string();
            }
        }
        current_.clear();
        current_.reserve(block_bytes_);
        return {};
    }

    std::expected<void, std::string> queue_packed(Piece piece) {
        auto block = std::make_shared<Block>();
        block->packed = std::move(piece);
        block->done = true;
        return queue(std::move(block), false);
    }

    // The next block in order, for the workers to compress unless it is packed.
    std::expected<void, std::string> queue(std::shared_ptr<Block> block, bool to_compress) {
        block->index = next_index_++;
        if (block->index == std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(std::string("the kept export has too many blocks"));
        {
            std::unique_lock lock(mutex_);
            const std::size_t packed = to_compress ? 0 : block->packed.bytes.size();
            room_.wait(lock, [&] {
                return failure_ || in_order_.empty() ||
                       (to_compress ? in_order_.size() < max_in_flight_ : packed_in_flight_ + packed <= kPackedInFlight);
            });
            if (failure_) return std::unexpected(*failure_);
            packed_in_flight_ += block->in_flight = packed;
            in_order_.push_back(block);
            if (to_compress) to_compress_.push_back(std::move(block));
        }
        if (to_compress) work_.notify_one();
        written_.notify_all();
        return {};
    }

    // Ends the threads: with `drain`, once every block is written; else at once.
    void stop(bool drain) {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            if (!drain) abandoned_ = true;
        }
        work_.notify_all();
        written_.notify_all();
        for (auto& w : workers_)
            if (w.joinable()) w.join();
        if (orderer_.joinable()) orderer_.join();
    }

    void compress_blocks() {
        while (true) {
            std::shared_ptr<Block> block;
            bool skip_it = false;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return !to_compress_.empty() || closing_; });
                if (to_compress_.empty()) return;
                block = std::move(to_compress_.front());
                to_compress_.pop_front();
                skip_it = abandoned_ || failure_.has_value();
            }
            if (!skip_it) {
                auto packed = blocks::pack_block(block->raw);
                if (packed) block->packed = std::move(*packed);
                else skip_it = true;
            }
            {
                std::lock_guard lock(mutex_);
                block->done = true;
                block->failed = skip_it;
            }
            written_.notify_all();
        }
    }

    // In order: the row keys of each block while the workers compress it
    // (unless the caller hands them), then its frame once it is compressed.
    void write_blocks() {
        while (true) {
            std::shared_ptr<Block> block;
            {
                std::unique_lock lock(mutex_);
                written_.wait(lock, [&] { return !in_order_.empty() || closing_ || abandoned_; });
                if (abandoned_) return;
                if (in_order_.empty()) break;
                block = in_order_.front();
            }
            if (!keys_given_) scanner_.feed(block->raw);
            {
                std::unique_lock lock(mutex_);
                written_.wait(lock, [&] { return block->done || abandoned_; });
                if (abandoned_) return;
            }
            std::expected<void, std::string> w;
            if (block->failed) {
                w = std::unexpected(std::string("could not compress the kept export"));
            } else if (!failure_) {
                const Piece& p = block->packed;
                csv_bytes_ += p.raw_bytes;
                blocks::add_block_digest(of_blocks_, p.digest);
                auto h = data_.write(blocks::frame_header(block->index, p));
                if (h) h = data_.write(p.bytes);
                if (!h) w = std::unexpected("could not write the kept export: " + h.error().message());
            }
            {
                std::lock_guard lock(mutex_);
                in_order_.pop_front();
                packed_in_flight_ -= block->in_flight;
                if (!w && !failure_) failure_ = w.error();
                if (spare_.size() < 2 && block->raw.capacity() >= block_bytes_) spare_.push_back(std::move(block->raw));
            }
            block.reset();
            room_.notify_all();
            if (auto k = add_key_lines(); !k) {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = k.error();
            }
        }
        ready_for_publication();
    }

    // The caller's key lines so far, into the keys' stream.
    std::expected<void, std::string> add_key_lines() {
        std::vector<std::string> lines;
        {
            std::lock_guard lock(mutex_);
            if (failure_ || key_lines_.empty()) return {};
            lines.swap(key_lines_);
        }
        for (const auto& l : lines)
            if (auto a = keys_stream_->add(l); !a) return a;
        return {};
    }

    // Everything written: the row keys' stream ended and both files synced,
    // so that publishing them is only their naming.
    void ready_for_publication() {
        auto k = add_key_lines();
        {
            std::lock_guard lock(mutex_);
            if (failure_) return;
        }
        if (k && !keys_given_) {
            std::string lines;
            row_keys::append_lines(lines, scanner_.finish());
            k = keys_stream_->add(lines);
        }
        if (k) {
            auto packed = std::move(*keys_stream_).finish();
            keys_stream_.reset();
            if (packed) keys_ = std::move(*packed);
            else k = std::unexpected(packed.error());
        }
        if (k) {
            auto synced = data_.sync();
            if (synced) synced = keys_->file.sync();
            if (!synced) k = std::unexpected("could not write the kept export: " + synced.error().message());
        }
        std::lock_guard lock(mutex_);
        if (!k && !failure_) failure_ = k.error();
    }

    static std::unexpected<std::string> after_seal() {
        return std::unexpected(std::string("appended after the kept export was sealed"));
    }

    kept_files::Folder folder_;
    std::string store_;
    std::string id_;
    std::string created_;
    bounds::Bounds bounds_;
    platform::AtomicFile data_;
    const std::size_t block_bytes_;
    const std::size_t max_in_flight_;
    std::string current_;          // the block being filled, the download's own
    std::uint32_t next_index_ = 0;  // the download's own
    bool keys_given_ = false;       // set before the first block, read by the orderer after it
    bool sealed_ = false;           // the caller's
    std::optional<KeysStream::Packed> keys_;    // the orderer's, read once it is joined
    row_keys::Scanner scanner_;     // the orderer's, read once it is joined
    std::uint64_t csv_bytes_ = 0;   // the orderer's
    blocks::Digest of_blocks_;              // the orderer's

    std::mutex mutex_;
    std::condition_variable work_;     // a block to compress, or closing
    std::condition_variable written_;  // a block queued or compressed, or closing
    std::condition_variable room_;     // a block written, or a failure
    std::deque<std::shared_ptr<Block>> in_order_;     // every block in flight, in order
    std::deque<std::shared_ptr<Block>> to_compress_;  // those no worker has taken yet
    std::vector<std::string> spare_;                  // buffers of written blocks
    std::vector<std::string> key_lines_;              // the caller's key lines the orderer has not taken
    std::size_t packed_in_flight_ = 0;                // bytes of the packed pieces among them
    bool closing_ = false;
    bool abandoned_ = false;
    std::optional<std::string> failure_;
    std::optional<KeysStream> keys_stream_;  // the orderer's, until it ends the stream
    std::vector<std::thread> workers_;  // started with the first block to compress
    std::thread orderer_;
};


}  // namespace

std::expected<std::unique_ptr<exports::Writer>, std::string> begin(kept_files::Folder folder, std::string store,
                                                                   bounds::Bounds bounds, std::size_t block_bytes) {
    // The file has no name until it is published, and counts for nothing until its record is.
    std::string created = now_rfc3339();
    std::string id = new_id(created);
    auto data = platform::AtomicFile::create(folder.path() / records::data_name(id), private_calls());
    if (!data) return std::unexpected("could not create the kept export: " + data.error().message());
    auto keys = KeysStream::create(folder.path() / records::keys_name(id));
    if (!keys) return std::unexpected(keys.error());
    return std::make_unique<DiskWriter>(std::move(folder), std::move(store), std::move(id), std::move(created), bounds,
                                        std::move(*data), std::move(*keys),
                                        std::clamp<std::size_t>(block_bytes, 1, kMaxBlockBytes));
}

}  // namespace quillnest::kept::disk_writer
