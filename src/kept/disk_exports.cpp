#include "kept/disk_exports.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <utility>

#include "kept/blocks.hpp"
#include "kept/disk_writer.hpp"
#include "kept/kept_files.hpp"
#include "kept/records.hpp"
#include "kept/row_keys.hpp"
#include "log/log.hpp"

namespace quillnest::kept::disk_exports {

namespace fs = std::filesystem;

namespace {

using kept_files::Folder;
using records::Stored;

constexpr std::string_view kTarget = "quillnest_lib::kept::exports";
const std::string kNoSuchExport = "no such kept export";
const std::string kDamaged = "the kept export is damaged";

// The exports folder, in the program's own cache folder; with `make`, made
// where missing. A refusal (a link another user owns on the way, a folder
// of another user's) is logged; a folder that is only missing is not.
std::optional<Folder> root_folder(const fs::path& root, bool make, platform::FileCalls& calls) {
    const fs::path app = root.has_parent_path() ? root.parent_path() : fs::path(".");
    auto folder = Folder::reach(app, make, calls);
    auto exports = folder ? folder->child(root.filename().string(), make) : std::unexpected(folder.error());
    if (exports) return std::move(*exports);
    if (!exports.error().missing || make)
        log::warn(kTarget, "kept exports folder refused", {log::field("reason", exports.error().text)});
    return std::nullopt;
}

std::optional<Folder> store_folder(const fs::path& root, std::string_view store, bool make, platform::FileCalls& calls) {
    if (!valid_store_name(store)) return std::nullopt;
    auto exports = root_folder(root, make, calls);
    if (!exports) return std::nullopt;
    auto folder = exports->child(store, make);
    if (folder) return std::move(*folder);
    if (!folder.error().missing || make)
        log::warn(kTarget, "kept exports folder refused", {log::field("store", store), log::field("reason", folder.error().text)});
    return std::nullopt;
}

// A call that meets something it cannot handle (memory above all) answers
// as for a damaged export, never with an exception.
template <class T, class Body>
T guarded(std::string_view store, std::string_view id, T failed, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        records::skip(store, id, "out of memory");
    } catch (const std::exception& e) {
        records::skip(store, id, e.what());
    }
    return failed;
}

// The record of an export asked for by name; one that is not ours is skipped with a log line.
std::expected<Stored, std::string> load_asked(const Folder& folder, std::string_view store, std::string_view id) {
    if (!records::valid_id(id)) return std::unexpected(kNoSuchExport);
    auto s = records::load(folder, store, id);
    if (!s) {
        records::skip(store, id, s.error());
        return std::unexpected(kNoSuchExport);
    }
    return s;
}

// An export's file, opened when it is still what its record says.
std::expected<kept_files::File, std::string> open_recorded(const Folder& folder, const std::string& name,
                                                           std::uint64_t size) {
    auto file = folder.open(name, size);
    if (!file) return std::unexpected(file.error().text);
    if (file->size() != size) return std::unexpected(name + " is not of its recorded size");
    return std::move(*file);
}

// The CSV of a record handed to `take` a block at a time (the first
// version's one stream at once), decoded within what the file can hold,
// each block checked as it comes and the whole against its record at the
// end. `take` answers false to stop early.
template <class Take>
std::expected<void, std::string> each_csv_block(const Folder& folder, const Stored& s, Take&& take) {
    auto file = open_recorded(folder, records::data_name(s.record.id), s.stored_bytes);
    if (!file) return std::unexpected(file.error());
    if (s.csv_bytes > records::kMaxCsvBytes) return std::unexpected(std::string("larger than a kept export is read"));
    std::string block;
    if (s.version == records::kOneStream) {
        if (auto d = blocks::decode_stream(*file, s.stored_bytes, block, s.csv_bytes); !d) return std::unexpected(d.error());
        if (block.size() != s.csv_bytes) return std::unexpected(std::string("shorter than its recorded size"));
        if (blocks::digest_of(block) != s.csv_digest) return std::unexpected(std::string("its contents do not match its record"));
        take(std::string_view(block));
        return {};
    }
    blocks::BlockReader reader(*file, {s.csv_bytes, s.blocks, s.version >= records::kFrameDigests});
    blocks::Digest whole;
    bool taking = true;
    while (true) {
        block.clear();
        auto more = reader.next(block);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (s.version == records::kWholeDigest) whole.add(block);
        if (taking) taking = take(std::string_view(block));
        // Blocks carry no digest of their own there: what was taken is checked at the end.
        if (!taking && s.version != records::kWholeDigest) return {};
    }
    const std::uint64_t digest = s.version == records::kWholeDigest ? whole.value() : reader.blocks_digest();
    if (digest != s.csv_digest) return std::unexpected(std::string("its contents do not match its record"));
    return {};
}

std::expected<std::string, std::string> decode_csv(const Folder& folder, const Stored& s) {
    std::string csv;
    auto read = each_csv_block(folder, s, [&](std::string_view block) {
        // Sized by what the file holds as much as by what its record says.
        if (csv.empty()) csv.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(s.csv_bytes, s.stored_bytes * 16)));
        csv.append(block);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    return csv;
}

// The row keys of a record handed on one at a time as they are read, so
// that they never wait whole in memory: packed and stored as they are from
// version 5 on, lines in one Brotli stream before.
std::expected<bool, std::string> each_key_of(const Folder& folder, const Stored& s,
                                             const std::function<void(const KeyView&)>& take) {
    auto file = open_recorded(folder, records::keys_name(s.record.id), s.keys_bytes);
    if (!file) return std::unexpected(file.error());
    if (s.keys_text_bytes > records::kMaxKeysTextBytes) return std::unexpected(std::string("row keys larger than are read"));
    const bool packed = s.version >= records::kPackedKeys;
    row_keys::KeyReader reader(packed);
    blocks::Digest digest;
    std::uint64_t text = 0;
    const auto piece = [&](std::string_view bytes) {
        text += bytes.size();
        digest.add(bytes);
        reader.feed(bytes, take);
    };
    if (packed) {
        std::string run;
        for (std::uint64_t left = s.keys_bytes; left > 0;) {
            run.clear();
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{1} << 20));
            if (auto r = file->read_exact(run, n); !r) return std::unexpected("its row keys: " + r.error());
            left -= n;
            piece(run);
        }
    } else if (auto decoded = blocks::decode_stream_each(*file, s.keys_bytes, s.keys_text_bytes, piece); !decoded) {
        return std::unexpected("its row keys: " + decoded.error());
    }
    if (text != s.keys_text_bytes || (s.version >= records::kFrameDigests && digest.value() != s.keys_digest))
        return std::unexpected(std::string("its row keys do not match its record"));
    if (!reader.finish() || reader.count() != s.key_count) return std::unexpected(std::string("its row keys are damaged"));
    return true;
}

std::expected<std::vector<RowKey>, std::string> decode_keys(const Folder& folder, const Stored& s) {
    std::vector<RowKey> out;
    std::string id, hash;
    auto read = each_key_of(folder, s, [&](const KeyView& k) {
        out.push_back({std::string(row_keys::id_text(k, id)), std::string(row_keys::hash_text(k, hash))});
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

// What `decode` reads of an export asked for by name: any failure to read
// it is skipped with a log line and answers as a damaged export.
template <class T, class Decode>
std::expected<T, std::string> read_kept(const fs::path& root, platform::FileCalls& calls, std::string_view store,
                                        std::string_view id, Decode&& decode) {
    using Read = std::expected<T, std::string>;
    return guarded(store, id, Read(std::unexpected(kDamaged)), [&]() -> Read {
        auto folder = store_folder(root, store, false, calls);
        if (!folder) return std::unexpected(kNoSuchExport);
        auto s = load_asked(*folder, store, id);
        if (!s) return std::unexpected(s.error());
        auto out = decode(*folder, *s);
        if (!out) {
            records::skip(store, id, out.error());
            return std::unexpected(kDamaged);
        }
        return std::move(*out);
    });
}

}  // namespace

bool valid_store_name(std::string_view store) {
    return !store.empty() && store.size() <= 255 && store.front() != '.' &&
           std::all_of(store.begin(), store.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }) &&
           store.find("..") == std::string_view::npos;
}

DiskStore::DiskStore(fs::path root, Bounds bounds, std::size_t block_bytes, platform::FileCalls& calls)
    : root_(std::move(root)), bounds_(bounds), block_bytes_(block_bytes), calls_(&calls) {}

std::expected<std::unique_ptr<Writer>, std::string> DiskStore::begin(std::string_view store) {
    using Begun = std::expected<std::unique_ptr<Writer>, std::string>;
    if (!valid_store_name(store)) return std::unexpected("not a store domain: " + std::string(store));
    return guarded(store, "", Begun(std::unexpected(std::string("out of memory"))), [&]() -> Begun {
        auto folder = store_folder(root_, store, true, *calls_);
        if (!folder) return std::unexpected("the kept exports folder of " + std::string(store) + " is refused (see the log)");
        return disk_writer::begin(std::move(*folder), std::string(store), bounds_, block_bytes_);
    });
}

std::vector<Record> DiskStore::list(std::string_view store) const {
    return guarded(store, "", std::vector<Record>{}, [&] {
        std::vector<Record> out;
        auto folder = store_folder(root_, store, false, *calls_);
        if (!folder) return out;
        for (auto& s : records::load_all(*folder, store)) out.push_back(std::move(s.record));
        return out;
    });
}

std::vector<std::string> DiskStore::stores() const {
    return guarded("", "", std::vector<std::string>{}, [&] {
        std::vector<std::string> out;
        auto root = root_folder(root_, false, *calls_);
        auto entries = root ? root->entries() : std::unexpected(std::string());
        if (!entries) return out;
        for (const auto& e : *entries)
            if (valid_store_name(e.name) && !list(e.name).empty()) out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    });
}

std::expected<std::string, std::string> DiskStore::read(std::string_view store, std::string_view id) const {
    return read_kept<std::string>(root_, *calls_, store, id, decode_csv);
}

std::expected<void, std::string> DiskStore::stream(std::string_view store, std::string_view id,
                                                   const std::function<bool(std::string_view)>& take) const {
    auto done = read_kept<bool>(root_, *calls_, store, id, [&](const Folder& folder, const Stored& s) {
        auto read = each_csv_block(folder, s, take);
        return read ? std::expected<bool, std::string>(true) : std::unexpected(std::move(read.error()));
    });
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<std::vector<RowKey>, std::string> DiskStore::keys(std::string_view store, std::string_view id) const {
    return read_kept<std::vector<RowKey>>(root_, *calls_, store, id, decode_keys);
}

std::expected<void, std::string> DiskStore::each_key(
    std::string_view store, std::string_view id,
    const std::function<void(std::string_view id, std::string_view hash)>& take) const {
    std::string id_text, hash_text;
    return each_key_view(store, id, [&](const KeyView& k) {
        take(row_keys::id_text(k, id_text), row_keys::hash_text(k, hash_text));
    });
}

std::expected<void, std::string> DiskStore::each_key_view(std::string_view store, std::string_view id,
                                                          const std::function<void(const KeyView&)>& take) const {
    auto read = read_kept<bool>(root_, *calls_, store, id,
                                [&](const Folder& folder, const Stored& s) { return each_key_of(folder, s, take); });
    if (!read) return std::unexpected(read.error());
    return {};
}

// Only the program's own files go, by name within the folder, never what a
// link leads to; the folder goes when nothing else is left in it.
void DiskStore::forget(std::string_view store) {
    guarded(store, "", 0, [&] {
        auto folder = store_folder(root_, store, false, *calls_);
        if (!folder) return 0;
        auto entries = folder->entries();
        if (!entries) {
            log::warn(kTarget, "could not remove a store's kept exports", {log::field("store", store), log::field("error", entries.error())});
            return 0;
        }
        // Records first: without its record an export counts for nothing.
        std::stable_partition(entries->begin(), entries->end(), [](const auto& e) { return e.name.ends_with(".json"); });
        for (const auto& e : *entries)
            if (records::own_name(e.name)) folder->remove_file(e.name);
        auto root = root_folder(root_, false, *calls_);
        if (root && !root->remove_folder(store))
            log::warn(kTarget, "a store's kept exports folder is left: it holds what is not the program's own",
                      {log::field("store", store), log::field("folder", folder->path().string())});
        return 0;
    });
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
