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
#include <limits>
#include <memory>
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
constexpr int kVersion = 3;      // framed blocks, checked by the digest of their digests
constexpr int kWholeDigest = 2;  // framed blocks, checked by the digest of the whole CSV
constexpr int kOneStream = 1;    // the CSV as one stream, as first kept
constexpr int kQuality = 0;  // the fastest: keeps up with the download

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

// A block's digest from version 3 on: FNV-1a over its 8-byte words in four
// lanes (word k in lane k mod 4, the bytes past the last whole word in the
// first), then over the four lanes: four times the speed of one chain.
std::uint64_t block_digest(std::string_view bytes) {
    constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    std::uint64_t lane[4] = {0xcbf29ce484222325ULL, 0xcbf29ce484222325ULL, 0xcbf29ce484222325ULL, 0xcbf29ce484222325ULL};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 32; p += 32, left -= 32) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t w;
            std::memcpy(&w, p + 8 * k, 8);
            lane[k] = (lane[k] ^ w) * kPrime;
        }
    }
    for (int k = 0; left >= 8; p += 8, left -= 8, ++k) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        lane[k] = (lane[k] ^ w) * kPrime;
    }
    for (; left > 0; ++p, --left) lane[0] = (lane[0] ^ static_cast<unsigned char>(*p)) * kPrime;
    Digest of_lanes;
    of_lanes.add(std::string_view(reinterpret_cast<const char*>(lane), sizeof lane));
    return of_lanes.value();
}

// The CSV's digest from version 3 on: the digest of its blocks' digests
// (8 bytes each, little-endian), so that each block's is made in parallel.
void add_block_digest(Digest& of_blocks, std::uint64_t block) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((block >> (8 * i)) & 0xff);
    of_blocks.add(std::string_view(bytes, 8));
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
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::unexpected("cannot open " + path.filename().string());
    // Read at its size in one go; a file that changes meanwhile reads short and fails its checks.
    const auto size = static_cast<std::streamoff>(in.tellg());
    if (size < 0) return std::unexpected("cannot read " + path.filename().string());
    std::string out(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(out.data(), size);
    out.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::unexpected("cannot read " + path.filename().string());
    return out;
}

// The CSV as a sequence of blocks, each an independent Brotli stream
// behind a frame header: its index, its size and its compressed size (each
// 4 bytes, little-endian). Blocks are compressed on a few workers and
// written in order; the download waits only when that many are in flight.
constexpr std::size_t kFrameHeader = 12;

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
std::uint32_t get_u32(std::string_view in) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[i]);
    return v;
}

// The whole stream, or an error when it is damaged, does not end where the
// file does, or grows past `expected` bytes.
bool decompress_onto(std::string& out, std::string_view in, std::uint64_t expected) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return false;
    const std::uint64_t start = out.size();
    expected += start;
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
    return result == BROTLI_DECODER_RESULT_SUCCESS && in_left == 0 && out.size() == expected;
}

std::expected<std::string, std::string> decompress(std::string_view in, std::uint64_t expected) {
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, std::uint64_t{1} << 30)));
    if (!decompress_onto(out, in, expected))
        return std::unexpected(std::string("not a complete compressed stream of its recorded size"));
    return out;
}

// The CSV from its framed blocks, or an error when a block is damaged, out
// of place or missing, or the last does not end where the file does; with
// `of_blocks`, each block's digest added to it.
std::expected<std::string, std::string> decompress_blocks(std::string_view in, std::uint64_t expected,
                                                          std::uint64_t blocks, Digest* of_blocks) {
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, std::uint64_t{1} << 30)));
    std::uint64_t index = 0;
    for (; !in.empty(); ++index) {
        if (in.size() < kFrameHeader) return std::unexpected(std::string("a block cut short"));
        const std::uint32_t at = get_u32(in), size = get_u32(in.substr(4)), packed = get_u32(in.substr(8));
        in.remove_prefix(kFrameHeader);
        if (at != index) return std::unexpected(std::string("a block out of place"));
        if (packed > in.size()) return std::unexpected(std::string("a block cut short"));
        if (size > expected - out.size()) return std::unexpected(std::string("longer than its recorded size"));
        const std::size_t start = out.size();
        if (!decompress_onto(out, in.substr(0, packed), size))
            return std::unexpected(std::string("a damaged block"));
        if (of_blocks) add_block_digest(*of_blocks, block_digest(std::string_view(out).substr(start)));
        in.remove_prefix(packed);
    }
    if (index != blocks || out.size() != expected) return std::unexpected(std::string("shorter than its recorded size"));
    return out;
}

// The row keys' text compressed as it comes into an unnamed file of its
// own, one Brotli stream, so that the keys of a large export never wait
// whole in memory.
class KeysStream {
public:
    struct Packed {
        platform::AtomicFile file;
        std::uint64_t packed_bytes = 0, text_bytes = 0, count = 0;
    };

    static std::expected<KeysStream, std::string> create(const fs::path& path) {
        auto file = platform::AtomicFile::create(path, private_calls());
        if (!file) return std::unexpected("could not create " + path.filename().string() + ": " + file.error().message());
        std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> state(
            BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
        if (!state || !BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, kQuality) ||
            !BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_MODE, BROTLI_MODE_TEXT))
            return std::unexpected(std::string("could not compress"));
        return KeysStream(path.filename().string(), std::move(*file), std::move(state));
    }

    std::expected<void, std::string> add(std::string_view lines) {
        text_bytes_ += lines.size();
        count_ += static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
        return run(BROTLI_OPERATION_PROCESS, lines);
    }

    // The stream ended; the file is written, not yet synced.
    std::expected<Packed, std::string> finish() && {
        if (auto r = run(BROTLI_OPERATION_FINISH, {}); !r) return std::unexpected(r.error());
        return Packed{std::move(file_), packed_bytes_, text_bytes_, count_};
    }

private:
    KeysStream(std::string name, platform::AtomicFile file,
               std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> state)
        : name_(std::move(name)), file_(std::move(file)), state_(std::move(state)), out_(std::size_t{64} << 10) {}

    std::expected<void, std::string> run(BrotliEncoderOperation op, std::string_view in) {
        std::size_t in_left = in.size();
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
        while (in_left > 0 || BrotliEncoderHasMoreOutput(state_.get()) ||
               (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(state_.get()))) {
            std::size_t out_left = out_.size();
            std::uint8_t* next_out = out_.data();
            if (!BrotliEncoderCompressStream(state_.get(), op, &in_left, &next_in, &out_left, &next_out, nullptr))
                return std::unexpected(std::string("could not compress"));
            const std::size_t made = out_.size() - out_left;
            packed_bytes_ += made;
            if (made == 0) continue;
            if (auto w = file_.write(std::string_view(reinterpret_cast<const char*>(out_.data()), made)); !w)
                return std::unexpected("could not write " + name_ + ": " + w.error().message());
        }
        return {};
    }

    std::string name_;
    platform::AtomicFile file_;
    std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> state_;
    std::vector<std::uint8_t> out_;
    std::uint64_t packed_bytes_ = 0, text_bytes_ = 0, count_ = 0;
};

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
    int version = kVersion;
    std::uint64_t blocks = 0;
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
                       {"keys", s.key_count},
                       {"blocks", s.blocks}};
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
        const int version = j.is_object() ? j.value("version", 0) : 0;
        if (!j.is_object() || j.value("format", "") != kFormat ||
            (version != kVersion && version != kWholeDigest && version != kOneStream))
            return std::unexpected(std::string("not a kept export's record"));
        Stored s;
        s.version = version;
        if (version != kOneStream) s.blocks = j.at("blocks").get<std::uint64_t>();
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

constexpr std::size_t kMaxBlockBytes = std::size_t{64} << 20;
// Packed pieces in flight, as stored: room for the writer's own writes to
// wait on a disk busy with the download's without stalling the download.
constexpr std::size_t kPackedInFlight = std::size_t{32} << 20;

std::size_t worker_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4); }

// `in` compressed as one block, with its digest.
std::expected<Piece, std::string> pack_block(std::string_view in) {
    if (in.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(std::string("a piece too large for the kept export"));
    // Left uninitialised: only the pages the compressed bytes reach are touched.
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 64;
    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (!BrotliEncoderCompress(kQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                               reinterpret_cast<const std::uint8_t*>(in.data()), &size, out.get()))
        return std::unexpected(std::string("could not compress"));
    return Piece{std::string(reinterpret_cast<const char*>(out.get()), size), in.size(), block_digest(in)};
}

class DiskWriter final : public Writer {
public:
    DiskWriter(fs::path folder, std::string store, std::string id, std::string created, Bounds bounds,
               platform::AtomicFile data, KeysStream keys, std::size_t block_bytes)
        : folder_(std::move(folder)), store_(std::move(store)), id_(std::move(id)), created_(std::move(created)),
          bounds_(bounds), data_(std::move(data)), block_bytes_(block_bytes), max_in_flight_(worker_count() + 2),
          keys_stream_(std::move(keys)) {
        current_.reserve(block_bytes_);
        orderer_ = std::thread([this] { write_blocks(); });
    }
    ~DiskWriter() override { stop(false); }

    std::expected<void, std::string> append(std::string_view bytes) override {
        if (sealed_) return after_seal();
        while (!bytes.empty()) {
            const std::size_t take = std::min(bytes.size(), block_bytes_ - current_.size());
            current_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (current_.size() == block_bytes_)
                if (auto s = submit(); !s) return s;
        }
        return {};
    }

    std::expected<Piece, std::string> pack(std::string_view bytes) const override { return pack_block(bytes); }

    std::expected<void, std::string> append_piece(Piece piece) override {
        if (sealed_) return after_seal();
        if (!keys_given_) return std::unexpected(std::string("packed pieces come with their row keys"));
        if (piece.raw_bytes > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(std::string("a piece too large for the kept export"));
        // What was appended before, as a block of its own (a header line): small, packed here.
        if (!current_.empty()) {
            auto before = pack_block(current_);
            if (!before) return std::unexpected(before.error());
            current_.clear();
            if (auto q = queue_packed(std::move(*before)); !q) return q;
        }
        return queue_packed(std::move(piece));
    }

    void keys_from_caller() override { keys_given_ = true; }
    std::expected<void, std::string> append_keys(std::string lines) override {
        if (sealed_) return after_seal();
        if (keys_given_ && !lines.empty()) {
            std::lock_guard lock(mutex_);
            key_lines_.push_back(std::move(lines));
        }
        return {};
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
        seal();
        stop(true);
        if (failure_) return std::unexpected(*failure_);
        // A translations file has no row keys, whatever a scan of its bytes found.
        if (record.kind == Kind::Translations && keys_ && keys_->count != 0) {
            auto none = KeysStream::create(keys_path(folder_, id_));
            auto packed = none ? std::move(*none).finish() : std::unexpected(none.error());
            if (!packed) return std::unexpected(packed.error());
            keys_ = std::move(*packed);
        }
        if (auto p = data_.publish(); !p) return std::unexpected("could not publish the kept export: " + p.error().message());

        record.store = store_;
        record.id = id_;
        if (record.created.empty()) record.created = created_;
        const fs::path data = data_path(folder_, record.id);
        std::error_code ec;
        auto cleanup = [&] { remove_export(folder_, record.id); };

        if (!keys_) {
            cleanup();
            return std::unexpected(std::string("the kept export's row keys were not written"));
        }
        if (auto p = keys_->file.publish(); !p) {
            cleanup();
            return std::unexpected("could not publish " + keys_path(folder_, record.id).filename().string() + ": " +
                                   p.error().message());
        }
        Stored s{record, csv_bytes_, of_blocks_.value(), 0, keys_->packed_bytes, keys_->text_bytes, keys_->count};
        s.blocks = next_index_;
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
            for (std::size_t i = 0; i < worker_count(); ++i) workers_.emplace_back([this] { compress_blocks(); });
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
                auto packed = pack_block(block->raw);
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
                add_block_digest(of_blocks_, p.digest);
                std::string header;
                put_u32(header, block->index);
                put_u32(header, static_cast<std::uint32_t>(p.raw_bytes));
                put_u32(header, static_cast<std::uint32_t>(p.bytes.size()));
                auto h = data_.write(header);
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

    fs::path folder_;
    std::string store_;
    std::string id_;
    std::string created_;
    Bounds bounds_;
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
    Digest of_blocks_;              // the orderer's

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

bool valid_store_name(std::string_view store) {
    return !store.empty() && store.size() <= 255 && store.front() != '.' &&
           std::all_of(store.begin(), store.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }) &&
           store.find("..") == std::string_view::npos;
}

DiskStore::DiskStore(fs::path root, Bounds bounds, std::size_t block_bytes)
    : root_(std::move(root)), bounds_(bounds), block_bytes_(std::clamp<std::size_t>(block_bytes, 1, kMaxBlockBytes)) {}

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
    auto keys = KeysStream::create(keys_path(folder, id));
    if (!keys) return std::unexpected(keys.error());
    return std::make_unique<DiskWriter>(folder, std::string(store), std::move(id), std::move(created), bounds_,
                                        std::move(*data), std::move(*keys), block_bytes_);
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

namespace {

// The record of an export asked for by name; one that is not ours is skipped with a log line.
std::expected<Stored, std::string> load_asked(const fs::path& root, std::string_view store, std::string_view id) {
    if (!valid_store_name(store) || !valid_id(id)) return std::unexpected(std::string("no such kept export"));
    auto s = load(root / std::string(store), store, id);
    if (!s) {
        skip(store, id, s.error());
        return std::unexpected(std::string("no such kept export"));
    }
    return s;
}

}  // namespace

std::expected<std::string, std::string> DiskStore::read(std::string_view store, std::string_view id) const {
    auto s = load_asked(root_, store, id);
    if (!s) return std::unexpected(s.error());
    const fs::path folder = root_ / std::string(store);
    auto bytes = read_whole(data_path(folder, id));
    if (!bytes) return std::unexpected(bytes.error());
    Digest of_blocks;
    auto csv = s->version == kOneStream ? decompress(*bytes, s->csv_bytes)
                                        : decompress_blocks(*bytes, s->csv_bytes, s->blocks,
                                                            s->version == kVersion ? &of_blocks : nullptr);
    if (!csv || (s->version == kVersion ? of_blocks.value() : digest_of(*csv)) != s->csv_digest) {
        skip(store, id, csv ? "its contents do not match its record" : csv.error());
        return std::unexpected(std::string("the kept export is damaged"));
    }
    return std::move(*csv);
}

std::expected<std::vector<RowKey>, std::string> DiskStore::keys(std::string_view store, std::string_view id) const {
    auto s = load_asked(root_, store, id);
    if (!s) return std::unexpected(s.error());
    auto bytes = read_whole(keys_path(root_ / std::string(store), id));
    if (!bytes) return std::unexpected(bytes.error());
    auto text = decompress(*bytes, s->keys_text_bytes);
    auto damaged = [&] {
        skip(store, id, "its row keys are damaged");
        return std::unexpected(std::string("the kept export is damaged"));
    };
    if (!text) return damaged();
    auto out = row_keys::parse_lines(*text);
    if (!out || out->size() != s->key_count) return damaged();
    return std::move(*out);
}

std::expected<void, std::string> DiskStore::stream(std::string_view store, std::string_view id,
                                                   const std::function<bool(std::string_view)>& take) const {
    auto s = load_asked(root_, store, id);
    if (!s) return std::unexpected(s.error());
    // An export of one stream is read whole, as before blocks.
    if (s->version == kOneStream) return Store::stream(store, id, take);
    std::ifstream file(data_path(root_ / std::string(store), id), std::ios::binary);
    if (!file) return std::unexpected(std::string("cannot open the kept export"));
    const auto damaged = [&](std::string_view why) {
        skip(store, id, why);
        return std::unexpected(std::string("the kept export is damaged"));
    };
    // A frame at a time, each block decoded on its own; the whole is checked
    // once all are, so the reader goes on to the end even when the caller
    // has what it needs.
    std::string frame, packed_bytes, block;
    Digest of_blocks, whole;
    std::uint64_t index = 0, total = 0, read = 0;
    bool taking = true;
    const auto read_exact = [&](std::string& to, std::size_t n) {
        to.resize(n);
        file.read(to.data(), static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(file.gcount()) == n;
    };
    for (;; ++index) {
        if (file.peek() == std::char_traits<char>::eof()) break;
        if (!read_exact(frame, kFrameHeader)) return damaged("a block cut short");
        const std::uint32_t at = get_u32(frame), size = get_u32(std::string_view(frame).substr(4)),
                            packed = get_u32(std::string_view(frame).substr(8));
        if (at != index) return damaged("a block out of place");
        if (size > s->csv_bytes - total) return damaged("longer than its recorded size");
        read += kFrameHeader + std::uint64_t{packed};
        if (read > s->stored_bytes) return damaged("longer than its recorded size");
        if (!read_exact(packed_bytes, packed)) return damaged("a block cut short");
        block.clear();
        if (!decompress_onto(block, packed_bytes, size)) return damaged("a damaged block");
        total += block.size();
        if (s->version == kVersion) add_block_digest(of_blocks, block_digest(block));
        else whole.add(block);
        if (taking) taking = take(block);
    }
    if (file.bad()) return std::unexpected(std::string("cannot read the kept export"));
    if (index != s->blocks || total != s->csv_bytes) return damaged("shorter than its recorded size");
    if ((s->version == kVersion ? of_blocks.value() : whole.value()) != s->csv_digest)
        return damaged("its contents do not match its record");
    return {};
}

std::expected<void, std::string> DiskStore::each_key(
    std::string_view store, std::string_view id,
    const std::function<void(std::string_view id, std::string_view hash)>& take) const {
    auto s = load_asked(root_, store, id);
    if (!s) return std::unexpected(s.error());
    std::ifstream file(keys_path(root_ / std::string(store), id), std::ios::binary);
    if (!file) return std::unexpected(std::string("cannot open the kept export's row keys"));
    const auto damaged = [&] {
        skip(store, id, "its row keys are damaged");
        return std::unexpected(std::string("the kept export is damaged"));
    };
    // The keys' stream read and decoded a run at a time, each run's whole lines handed on.
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return damaged();
    std::string input(std::size_t{1} << 16, '\0'), lines;
    std::size_t in_left = 0;
    const std::uint8_t* next_in = nullptr;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    std::uint64_t text = 0, count = 0;
    bool bad = false;
    std::uint8_t buffer[1 << 16];
    while (!bad && result != BROTLI_DECODER_RESULT_SUCCESS && result != BROTLI_DECODER_RESULT_ERROR) {
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            file.read(input.data(), static_cast<std::streamsize>(input.size()));
            in_left = static_cast<std::size_t>(file.gcount());
            if (in_left == 0) break;
            next_in = reinterpret_cast<const std::uint8_t*>(input.data());
        }
        std::size_t out_left = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state.get(), &in_left, &next_in, &out_left, &next_out, nullptr);
        const std::size_t made = sizeof buffer - out_left;
        text += made;
        if (text > s->keys_text_bytes) break;
        lines.append(reinterpret_cast<const char*>(buffer), made);
        std::string_view rest = lines;
        for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
            const std::string_view line = rest.substr(0, nl);
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) {
                bad = true;
                break;
            }
            take(line.substr(0, tab), line.substr(tab + 1));
            ++count;
        }
        lines.erase(0, lines.size() - rest.size());
    }
    if (file.bad()) return std::unexpected(std::string("cannot read the kept export's row keys"));
    // Nothing may follow the stream.
    const bool trailing = in_left != 0 || file.peek() != std::char_traits<char>::eof();
    if (bad || result != BROTLI_DECODER_RESULT_SUCCESS || trailing || text != s->keys_text_bytes || !lines.empty() ||
        count != s->key_count)
        return damaged();
    return {};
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
