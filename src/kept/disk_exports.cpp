#include "kept/disk_exports.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "json/json.hpp"
#include "kept/row_keys.hpp"
#include "log/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_calls.hpp"

namespace quillnest::kept::disk_exports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillnest_lib::kept::exports";
constexpr std::string_view kFormat = "quillnest kept export";
constexpr int kVersion = 1;
constexpr int kQuality = 0;  // the fastest: keeps up with the download
constexpr std::size_t kQueueBound = std::size_t{32} << 20;
constexpr std::size_t kChunk = std::size_t{1} << 20;

// New files are made for the user alone: a kept export holds the merchant's catalogue.
class PrivateFileCalls final : public platform::FileCalls {
public:
    int open(const char* path, int flags, mode_t) override { return platform::FileCalls::open(path, flags, 0600); }
};
PrivateFileCalls& private_calls() {
    static PrivateFileCalls calls;  // stateless
    return calls;
}

std::string_view kind_text(Kind k) {
    switch (k) {
        case Kind::Products: return "products";
        case Kind::Collections: return "collections";
        case Kind::Translations: return "translations";
    }
    return "products";
}
std::optional<Kind> kind_of(std::string_view s) {
    if (s == "products") return Kind::Products;
    if (s == "collections") return Kind::Collections;
    if (s == "translations") return Kind::Translations;
    return std::nullopt;
}

// FNV-1a over 8-byte words of the whole stream, however it is cut into
// pieces: a digest of the CSV that keeps up with the download.
class Digest {
public:
    void add(std::string_view bytes) {
        while (!bytes.empty() && (held_ > 0 || bytes.size() < 8)) {
            word_[held_++] = bytes.front();
            bytes.remove_prefix(1);
            if (held_ == 8) mix(word_);
        }
        for (; bytes.size() >= 8; bytes.remove_prefix(8)) mix(bytes.data());
        while (!bytes.empty()) {
            word_[held_++] = bytes.front();
            bytes.remove_prefix(1);
        }
    }
    std::uint64_t value() const {
        std::uint64_t h = h_;
        for (std::size_t i = 0; i < held_; ++i) {
            h ^= static_cast<unsigned char>(word_[i]);
            h *= 0x100000001b3ULL;
        }
        return h;
    }

private:
    void mix(const char* eight) {
        std::uint64_t w;
        std::memcpy(&w, eight, 8);
        h_ ^= w;
        h_ *= 0x100000001b3ULL;
        held_ = 0;
    }
    std::uint64_t h_ = 0xcbf29ce484222325ULL;
    char word_[8] = {};
    std::size_t held_ = 0;
};

std::uint64_t digest_of(std::string_view bytes) {
    Digest d;
    d.add(bytes);
    return d.value();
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

bool valid_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
}

fs::path data_path(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".csv.br"); }
fs::path keys_path(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".keys.br"); }
fs::path record_path(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".json"); }

std::expected<void, std::string> make_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("could not create " + folder.string() + ": " + ec.message());
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return std::unexpected("could not restrict " + folder.string() + ": " + ec.message());
    return {};
}

std::expected<std::string, std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path.filename().string());
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("cannot read " + path.filename().string());
    return out;
}

// The whole stream, or an error when it is damaged, does not end where the
// file does, or grows past `expected` bytes.
std::expected<std::string, std::string> decompress(std::string_view in, std::uint64_t expected) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::unexpected("out of memory");
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, std::uint64_t{1} << 30)));
    std::size_t in_left = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::uint8_t buffer[1 << 16];
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t out_left = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &in_left, &next_in, &out_left, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - out_left);
        if (out.size() > expected) break;
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0 || out.size() != expected)
        return std::unexpected(std::string("not a complete compressed stream of its recorded size"));
    return out;
}

std::expected<std::string, std::string> compress_all(std::string_view in) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(kQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                               reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return std::unexpected(std::string("could not compress"));
    out.resize(size);
    return out;
}

std::expected<void, std::string> publish_private(const fs::path& path, std::string_view bytes) {
    auto file = platform::AtomicFile::create(path, private_calls());
    if (!file) return std::unexpected("could not create " + path.filename().string() + ": " + file.error().message());
    if (auto w = file->write(bytes); !w) return std::unexpected("could not write " + path.filename().string() + ": " + w.error().message());
    if (auto p = file->publish(); !p)
        return std::unexpected("could not publish " + path.filename().string() + ": " + p.error().message());
    return {};
}

// A record and what it says of its files.
struct Stored {
    Record record;
    std::uint64_t csv_bytes = 0;
    std::uint64_t csv_digest = 0;
    std::uint64_t stored_bytes = 0;
    std::uint64_t keys_bytes = 0;
    std::uint64_t keys_text_bytes = 0;
    std::uint64_t key_count = 0;
};

json::Value record_json(const Stored& s) {
    const Record& r = s.record;
    return json::Value{{"format", kFormat},
                       {"version", kVersion},
                       {"id", r.id},
                       {"operationId", r.operation_id},
                       {"kind", kind_text(r.kind)},
                       {"columns", r.columns},
                       {"resourceType", r.resource_type},
                       {"locale", r.locale},
                       {"market", r.market},
                       {"created", r.created},
                       {"store", r.store},
                       {"rows", r.rows},
                       {"csvBytes", s.csv_bytes},
                       {"csvDigest", fmt::format("{:016x}", s.csv_digest)},
                       {"storedBytes", s.stored_bytes},
                       {"keysBytes", s.keys_bytes},
                       {"keysTextBytes", s.keys_text_bytes},
                       {"keys", s.key_count}};
}

// The record of `id` in `folder`, checked against the folder, its name and
// the sizes of its files; an error says why it is not one of ours.
std::expected<Stored, std::string> load(const fs::path& folder, std::string_view store, std::string_view id) {
    auto text = read_whole(record_path(folder, id));
    if (!text) return std::unexpected(text.error());
    auto v = json::parse(*text);
    if (!v) return std::unexpected("unreadable record: " + v.error().display());
    try {
        const json::Value& j = *v;
        if (!j.is_object() || j.value("format", "") != kFormat || j.value("version", 0) != kVersion)
            return std::unexpected(std::string("not a kept export's record"));
        Stored s;
        Record& r = s.record;
        r.id = j.at("id").get<std::string>();
        r.store = j.at("store").get<std::string>();
        if (r.id != id || r.store != store) return std::unexpected(std::string("a record of another file or store"));
        auto kind = kind_of(j.at("kind").get<std::string>());
        if (!kind) return std::unexpected(std::string("unknown kind"));
        r.kind = *kind;
        r.operation_id = j.at("operationId").get<std::string>();
        r.columns = j.at("columns").get<std::vector<std::string>>();
        r.resource_type = j.at("resourceType").get<std::string>();
        r.locale = j.at("locale").get<std::string>();
        r.market = j.at("market").get<std::string>();
        r.created = j.at("created").get<std::string>();
        r.rows = j.at("rows").get<std::uint64_t>();
        s.csv_bytes = j.at("csvBytes").get<std::uint64_t>();
        s.csv_digest = std::stoull(j.at("csvDigest").get<std::string>(), nullptr, 16);
        s.stored_bytes = j.at("storedBytes").get<std::uint64_t>();
        s.keys_bytes = j.at("keysBytes").get<std::uint64_t>();
        s.keys_text_bytes = j.at("keysTextBytes").get<std::uint64_t>();
        s.key_count = j.at("keys").get<std::uint64_t>();
        std::error_code ec;
        if (fs::file_size(data_path(folder, id), ec) != s.stored_bytes || ec)
            return std::unexpected(std::string("its export is missing or not of its recorded size"));
        if (fs::file_size(keys_path(folder, id), ec) != s.keys_bytes || ec)
            return std::unexpected(std::string("its row keys are missing or not of their recorded size"));
        return s;
    } catch (const std::exception& e) {
        return std::unexpected(std::string("unreadable record: ") + e.what());
    }
}

void skip(std::string_view store, std::string_view id, std::string_view why) {
    log::warn(kTarget, "kept export skipped", {log::field("store", store), log::field("id", id), log::field("reason", why)});
}

// Every valid record of the store's folder, newest first.
std::vector<Stored> load_all(const fs::path& folder, std::string_view store) {
    std::vector<Stored> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(".json") || name.starts_with(".")) continue;
        const std::string id = name.substr(0, name.size() - 5);
        if (!valid_id(id)) {
            skip(store, id, "not a kept export's name");
            continue;
        }
        auto s = load(folder, store, id);
        if (!s) {
            skip(store, id, s.error());
            continue;
        }
        out.push_back(std::move(*s));
    }
    std::sort(out.begin(), out.end(), [](const Stored& a, const Stored& b) {
        if (a.record.created != b.record.created) return a.record.created > b.record.created;
        return a.record.id > b.record.id;
    });
    return out;
}

void remove_export(const fs::path& folder, std::string_view id) {
    std::error_code ec;
    fs::remove(record_path(folder, id), ec);  // first: without it the rest counts for nothing
    fs::remove(data_path(folder, id), ec);
    fs::remove(keys_path(folder, id), ec);
}

// Drops the oldest past the bounds, and files a crash left without a record
// once they are an hour old (a writer publishes its record last).
void prune(const fs::path& folder, std::string_view store, const Bounds& bounds) {
    const auto all = load_all(folder, store);
    std::uint64_t total = 0;
    std::size_t kept = 0;
    for (const auto& s : all) {
        const std::uint64_t size = s.stored_bytes + s.keys_bytes;
        if (kept < bounds.max_exports && total + size <= bounds.max_bytes) {
            total += size;
            ++kept;
            continue;
        }
        log::info(kTarget, "kept export dropped past the bounds",
                  {log::field("store", store), log::field("id", s.record.id)});
        remove_export(folder, s.record.id);
    }
    std::error_code ec;
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string id;
        if (name.ends_with(".csv.br")) id = name.substr(0, name.size() - 7);
        else if (name.ends_with(".keys.br")) id = name.substr(0, name.size() - 8);
        else continue;
        std::error_code e2;
        if (fs::exists(record_path(folder, id), e2)) continue;
        const auto when = fs::last_write_time(it->path(), e2);
        if (!e2 && when < hour_ago) fs::remove(it->path(), e2);
    }
}

class DiskWriter final : public Writer {
public:
    DiskWriter(fs::path folder, std::string store, std::string id, std::string created, Bounds bounds,
               platform::AtomicFile data, BrotliEncoderState* encoder)
        : folder_(std::move(folder)), store_(std::move(store)), id_(std::move(id)), created_(std::move(created)),
          bounds_(bounds), data_(std::move(data)), encoder_(encoder) {
        worker_ = std::thread([this] { run(); });
    }
    ~DiskWriter() override {
        stop();
        BrotliEncoderDestroyInstance(encoder_);
    }

    std::expected<void, std::string> append(std::string_view bytes) override {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queued_ < kQueueBound || failure_; });
        if (failure_) return std::unexpected(*failure_);
        if (queue_.empty() || queue_.back().size() + bytes.size() > kChunk || taken_back_) {
            queue_.emplace_back();
            queue_.back().reserve(std::max(kChunk, bytes.size()));
            taken_back_ = false;
        }
        queue_.back().append(bytes);
        queued_ += bytes.size();
        ready_.notify_one();
        return {};
    }

    std::expected<Record, std::string> finish(Record record) override {
        stop();
        if (failure_) return std::unexpected(*failure_);
        if (auto e = emit(BROTLI_OPERATION_FINISH, {}); !e) return std::unexpected(e.error());
        if (auto p = data_.publish(); !p) return std::unexpected("could not publish the kept export: " + p.error().message());

        record.store = store_;
        record.id = id_;
        if (record.created.empty()) record.created = created_;
        const fs::path data = data_path(folder_, record.id);
        std::error_code ec;
        auto cleanup = [&] { remove_export(folder_, record.id); };

        std::vector<RowKey> keys = scanner_.finish();
        std::string lines;
        if (record.kind != Kind::Translations) {
            for (const auto& k : keys) lines.append(k.id).append(1, '\t').append(k.hash).append(1, '\n');
        } else {
            keys.clear();
        }
        auto packed = compress_all(lines);
        if (!packed) {
            cleanup();
            return std::unexpected(packed.error());
        }
        if (auto p = publish_private(keys_path(folder_, record.id), *packed); !p) {
            cleanup();
            return std::unexpected(p.error());
        }
        Stored s{record, csv_bytes_, digest_.value(), 0, packed->size(), lines.size(), keys.size()};
        s.stored_bytes = fs::file_size(data, ec);
        if (ec) {
            cleanup();
            return std::unexpected("could not read back the kept export: " + ec.message());
        }
        if (auto p = publish_private(record_path(folder_, record.id), json::write(record_json(s))); !p) {
            cleanup();
            return std::unexpected(p.error());
        }
        log::info(kTarget, "export kept",
                  {log::field("store", store_), log::field("id", record.id), log::field("csv_bytes", csv_bytes_),
                   log::field("stored_bytes", s.stored_bytes)});
        prune(folder_, store_, bounds_);
        return record;
    }

private:
    void stop() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        ready_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    void fail(std::string why) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(why);
        room_.notify_all();
    }

    std::expected<void, std::string> emit(BrotliEncoderOperation op, std::string_view bytes) {
        std::size_t in_left = bytes.size();
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
        while (true) {
            std::size_t out_left = sizeof out_;
            std::uint8_t* next_out = out_;
            if (!BrotliEncoderCompressStream(encoder_, op, &in_left, &next_in, &out_left, &next_out, nullptr))
                return std::unexpected(std::string("could not compress the kept export"));
            const std::size_t made = sizeof out_ - out_left;
            if (made > 0) {
                auto w = data_.write(std::string_view(reinterpret_cast<const char*>(out_), made));
                if (!w) return std::unexpected("could not write the kept export: " + w.error().message());
            }
            const bool done = op == BROTLI_OPERATION_FINISH ? BrotliEncoderIsFinished(encoder_)
                                                            : in_left == 0 && !BrotliEncoderHasMoreOutput(encoder_);
            if (done) return {};
        }
    }

    void run() {
        while (true) {
            std::string chunk;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
                if (queue_.empty()) return;
                chunk = std::move(queue_.front());
                queue_.pop_front();
                if (queue_.empty()) taken_back_ = true;
                queued_ -= chunk.size();
                room_.notify_all();
                if (failure_) continue;
            }
            // The row keys and the digest beside the compression, on a thread of their own.
            auto side = std::async(std::launch::async, [&] {
                csv_bytes_ += chunk.size();
                digest_.add(chunk);
                scanner_.feed(chunk);
            });
            auto e = emit(BROTLI_OPERATION_PROCESS, chunk);
            side.get();
            if (!e) fail(e.error());
        }
    }

    fs::path folder_;
    std::string store_;
    std::string id_;
    std::string created_;
    Bounds bounds_;
    platform::AtomicFile data_;
    BrotliEncoderState* encoder_;
    row_keys::Scanner scanner_;
    std::uint64_t csv_bytes_ = 0;
    Digest digest_;
    std::uint8_t out_[1 << 16];

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    bool taken_back_ = false;  // the worker holds what was the queue's back
    bool closing_ = false;
    std::optional<std::string> failure_;
    std::thread worker_;
};

}  // namespace

bool valid_store_name(std::string_view store) {
    return !store.empty() && store.size() <= 255 && store.front() != '.' &&
           std::all_of(store.begin(), store.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }) &&
           store.find("..") == std::string_view::npos;
}

DiskStore::DiskStore(fs::path root, Bounds bounds) : root_(std::move(root)), bounds_(bounds) {}

std::expected<std::unique_ptr<Writer>, std::string> DiskStore::begin(std::string_view store) {
    if (!valid_store_name(store)) return std::unexpected("not a store domain: " + std::string(store));
    if (auto m = make_private_folder(root_); !m) return std::unexpected(m.error());
    const fs::path folder = root_ / std::string(store);
    if (auto m = make_private_folder(folder); !m) return std::unexpected(m.error());
    // The file has no name until it is published, and counts for nothing until its record is.
    std::string created = now_rfc3339();
    std::string id = new_id(created);
    auto data = platform::AtomicFile::create(data_path(folder, id), private_calls());
    if (!data) return std::unexpected("could not create the kept export: " + data.error().message());
    BrotliEncoderState* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (!encoder) return std::unexpected(std::string("out of memory"));
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, kQuality);
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
    return std::make_unique<DiskWriter>(folder, std::string(store), std::move(id), std::move(created), bounds_,
                                        std::move(*data), encoder);
}

std::vector<Record> DiskStore::list(std::string_view store) const {
    std::vector<Record> out;
    if (!valid_store_name(store)) return out;
    for (auto& s : load_all(root_ / std::string(store), store)) out.push_back(std::move(s.record));
    return out;
}

std::vector<std::string> DiskStore::stores() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!valid_store_name(name) || !it->is_directory()) continue;
        if (!list(name).empty()) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::expected<std::string, std::string> DiskStore::read(std::string_view store, std::string_view id) const {
    if (!valid_store_name(store) || !valid_id(id)) return std::unexpected(std::string("no such kept export"));
    const fs::path folder = root_ / std::string(store);
    auto s = load(folder, store, id);
    if (!s) {
        skip(store, id, s.error());
        return std::unexpected(std::string("no such kept export"));
    }
    auto bytes = read_whole(data_path(folder, id));
    if (!bytes) return std::unexpected(bytes.error());
    auto csv = decompress(*bytes, s->csv_bytes);
    if (!csv || digest_of(*csv) != s->csv_digest) {
        skip(store, id, csv ? "its contents do not match its record" : csv.error());
        return std::unexpected(std::string("the kept export is damaged"));
    }
    return std::move(*csv);
}

std::expected<std::vector<RowKey>, std::string> DiskStore::keys(std::string_view store, std::string_view id) const {
    if (!valid_store_name(store) || !valid_id(id)) return std::unexpected(std::string("no such kept export"));
    const fs::path folder = root_ / std::string(store);
    auto s = load(folder, store, id);
    if (!s) {
        skip(store, id, s.error());
        return std::unexpected(std::string("no such kept export"));
    }
    auto bytes = read_whole(keys_path(folder, id));
    if (!bytes) return std::unexpected(bytes.error());
    auto text = decompress(*bytes, s->keys_text_bytes);
    auto damaged = [&] {
        skip(store, id, "its row keys are damaged");
        return std::unexpected(std::string("the kept export is damaged"));
    };
    if (!text) return damaged();
    std::vector<RowKey> out;
    out.reserve(s->key_count);
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return damaged();
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) return damaged();
        out.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
    }
    if (out.size() != s->key_count) return damaged();
    return out;
}

void DiskStore::forget(std::string_view store) {
    if (!valid_store_name(store)) return;
    std::error_code ec;
    fs::remove_all(root_ / std::string(store), ec);
    if (ec) log::warn(kTarget, "could not remove a store's kept exports", {log::field("store", store), log::field("error", ec.message())});
}

std::optional<fs::path> exports_root(const platform::Folders& folders) {
    auto cache = folders.app_cache_dir();
    if (!cache) return std::nullopt;
    return *cache / "exports";
}

std::shared_ptr<Store> open_store(const platform::Folders& folders, Bounds bounds) {
    auto root = exports_root(folders);
    if (!root) return nullptr;
    return std::make_shared<DiskStore>(*root, bounds);
}

}  // namespace quillnest::kept::disk_exports
