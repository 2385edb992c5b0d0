// The exports the program downloaded, kept compressed under their store in
// the program's cache folder, so that an import can tell what the export
// wrote in each cell of the file it comes back as. A kept export is written
// beside the download as it streams and kept only once the download
// succeeded; a damaged, truncated or foreign kept file is never handed out.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillnest::kept::exports {

enum class Kind { Products, Collections, Translations };

// What a kept export is, as its record beside it says.
struct Record {
    std::string id;            // its name within its store's folder
    std::string operation_id;  // the bulk operation it was downloaded from
    Kind kind = Kind::Products;
    std::vector<std::string> columns;  // the CSV's header, in order
    std::string resource_type;         // translations only
    std::string locale;                // translations only
    std::string market;                // translations only; empty: no market
    std::string created;               // when it was downloaded, RFC 3339 UTC
    std::string store;                 // the store domain it came from
    std::uint64_t rows = 0;            // data rows
};

// A run of the CSV's bytes made ready for keeping on the thread that made
// them (compressed, for the disk), so that keeping costs the one thread
// that writes the download neither a copy of its bytes nor their compression.
struct Piece {
    std::string bytes;            // as the writer stores them
    std::uint64_t raw_bytes = 0;  // of the CSV
    std::uint64_t digest = 0;     // of the CSV's bytes, as the writer checks them
};

// One export being kept: the CSV's bytes as the download writes them.
// Nothing is kept unless `finish` succeeds; dropping a writer unfinished
// leaves no trace.
class Writer {
public:
    virtual ~Writer() = default;
    virtual std::expected<void, std::string> append(std::string_view bytes) = 0;
    // The bytes as `append_piece` takes them; on any thread, at once with others.
    virtual std::expected<Piece, std::string> pack(std::string_view bytes) const = 0;
    // The packed bytes, after everything appended before.
    virtual std::expected<void, std::string> append_piece(Piece piece) = 0;
    // The caller hands the row keys itself as it makes the rows, and none
    // are read from the bytes: said before the first append.
    virtual void keys_from_caller() = 0;
    // The keys of data rows appended, in file order, a line "<id>\t<HASH>\n"
    // each (see RowKey); ignored unless `keys_from_caller` was said. Taken
    // whole: the thread that made them has already paid for their memory.
    virtual std::expected<void, std::string> append_keys(std::string lines) = 0;
    // Everything is appended: the writer may ready the kept export on its
    // own threads while the caller publishes the download, so that `finish`
    // has only the naming left. Nothing may be appended after it.
    virtual void seal() = 0;
    // Publishes the kept export with its record (its `id` and `store` are
    // filled in here) and drops the oldest of its store past the bounds.
    virtual std::expected<Record, std::string> finish(Record record) = 0;
};

// What identifies one data row of a products or collections export: its
// `id` cell and its HASH cell (empty when the export has none).
struct RowKey {
    std::string id;
    std::string hash;
    bool operator==(const RowKey&) const = default;
};

// A row key as a reader that looks many of them up takes it: an id that
// ends in a number (row_keys::numbered) as the text before it and the
// number, a HASH of 16 hex digits as its value. Views hold until the next key.
struct KeyView {
    bool is_numbered = false;
    std::string_view id;      // not numbered: the id's text
    std::string_view prefix;  // numbered: the text before its number
    std::uint64_t number = 0;
    // Numbered, from packed keys: the prefix's place among those of its
    // export's keys, the same for each key of that prefix; else -1.
    std::int32_t prefix_place = -1;
    bool hashed = false;  // the HASH is `hash_value`
    std::uint64_t hash_value = 0;
    std::string_view hash;  // not hashed: the HASH's text (empty: none)
};

class Store {
public:
    virtual ~Store() = default;
    virtual std::expected<std::unique_ptr<Writer>, std::string> begin(std::string_view store) = 0;
    // The store's kept exports, newest first; unreadable ones are skipped.
    virtual std::vector<Record> list(std::string_view store) const = 0;
    // Every store that has kept exports.
    virtual std::vector<std::string> stores() const = 0;
    // One kept export's CSV text, checked whole.
    virtual std::expected<std::string, std::string> read(std::string_view store, std::string_view id) const = 0;
    // The ids and HASH cells of a kept export's rows, in file order, read
    // without the export itself; none for a translations export.
    virtual std::expected<std::vector<RowKey>, std::string> keys(std::string_view store, std::string_view id) const = 0;

    // The CSV text a run at a time, in order, each run checked as it is
    // decoded, so that a reader keeps only what it needs of a large export.
    // `take` answers false to stop early. An error when the export is
    // damaged, also after runs were taken: what was taken counts for nothing.
    virtual std::expected<void, std::string> stream(std::string_view store, std::string_view id,
                                                    const std::function<bool(std::string_view)>& take) const;
    // Each row key in file order, never all of them held at once; the
    // views hold until the next call. An error as for `stream`.
    virtual std::expected<void, std::string> each_key(
        std::string_view store, std::string_view id,
        const std::function<void(std::string_view id, std::string_view hash)>& take) const;
    // The same keys as KeyViews: on disk read as they are stored, without
    // making their text again.
    virtual std::expected<void, std::string> each_key_view(std::string_view store, std::string_view id,
                                                           const std::function<void(const KeyView&)>& take) const;
    // Removes everything kept for the store.
    virtual void forget(std::string_view store) = 0;
};

}  // namespace quillnest::kept::exports
