// A store folder's kept exports as their records describe them: the three
// files of an export and their names, the record itself (what it is and
// what it says of its files, written last so that it makes them count),
// reading every record of a folder as outside input, and keeping the folder
// within its bounds.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "kept/bounds.hpp"
#include "kept/exports.hpp"
#include "kept/kept_files.hpp"

namespace quillnest::kept::records {

// Record versions: the CSV as one stream (1); framed blocks checked by the
// whole CSV's digest (2), by the digest of their digests (3); frames that
// carry their block's digest, with a digest of the row keys (4); and the
// row keys packed and stored as they are (5: row_keys::Packer), where
// earlier ones are text lines in one Brotli stream.
inline constexpr int kOneStream = 1;
inline constexpr int kWholeDigest = 2;
inline constexpr int kBlocksDigest = 3;
inline constexpr int kFrameDigests = 4;
inline constexpr int kPackedKeys = 5;
inline constexpr int kVersion = kPackedKeys;

// Far past any record's columns: a larger one is not read at all.
inline constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{64} << 20;
// The most of a kept CSV and of its row keys ever decoded.
inline constexpr std::uint64_t kMaxCsvBytes = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kMaxKeysTextBytes = std::uint64_t{1} << 30;

std::string data_name(std::string_view id);
std::string keys_name(std::string_view id);
std::string record_name(std::string_view id);
// A kept export's id as the writer makes it.
bool valid_id(std::string_view id);
// One of the files of a kept export, or a partial one a crash left: the
// program's own names in a store folder.
bool own_name(std::string_view name);

// A record and what it says of its files.
struct Stored {
    exports::Record record;
    std::uint64_t csv_bytes = 0;
    std::uint64_t csv_digest = 0;
    std::uint64_t stored_bytes = 0;
    std::uint64_t keys_bytes = 0;
    std::uint64_t keys_text_bytes = 0;
    std::uint64_t key_count = 0;
    std::uint64_t keys_digest = 0;  // of the keys' text, from version 4 on
    int version = kVersion;
    std::uint64_t blocks = 0;
};

json::Value to_json(const Stored& s);

// The record of `id` in `folder`, checked against the folder, its name and
// the files beside it; an error says why it is not one of ours.
std::expected<Stored, std::string> load(const kept_files::Folder& folder, std::string_view store, std::string_view id);
// Every record of the folder that is one of ours, newest first; the others skipped with a log line.
std::vector<Stored> load_all(const kept_files::Folder& folder, std::string_view store);

// The log line of a kept export that is not handed out.
void skip(std::string_view store, std::string_view id, std::string_view why);

// Removes an export's files, its record first.
void remove_export(const kept_files::Folder& folder, std::string_view id);
// Drops the oldest past the bounds, and the files a crash left without a
// record once they are an hour old.
void prune(const kept_files::Folder& folder, std::string_view store, const bounds::Bounds& bounds);

}  // namespace quillnest::kept::records
