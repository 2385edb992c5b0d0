/*
 * Finds, for each row of an edited file, the kept export row it started from. `Bases::find` has a
 * `Finder` index the file's ids and make a pass over the current store's exports, then one over
 * other stores' for rows still not found. A pass scans row keys into versions, settles what HASH
 * or fingerprint can, reads the kept rows still needed and lets their cells decide the rest; a
 * damaged export is dropped and the pass made again. Last, each based row is attributed to one
 * export. The outcome lives in `Bases`, from which `base_cells` and `old_values` answer.
 */
#include "kept/file_bases.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "kept/id_index.hpp"
#include "kept/row_keys.hpp"
#include "log/log.hpp"
#include "text/number_rewrite.hpp"
#include "text/text.hpp"

namespace quillnest::kept::file_bases {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::kept::exports";
// Marks no slot, no version and the end of a chain, where 0 would be a real index.
constexpr std::uint32_t kNone = 0xffffffffu;
// The exports one pass asks: each is a bit of a version's mask.
constexpr std::size_t kMaxExports = 64;
// The thread that calls `in_parallel` is one of these.
constexpr unsigned kThreads = 4;

// Columns whose cells tell one kept row from another.
bool compared(std::string_view h) { return h != "TYPE" && h != "id" && h != "HASH" && h != "COMMAND"; }
// Columns the fingerprint leaves out of the data cells.
bool meta(std::string_view h) { return !compared(h) || h == "ORDER"; }

// Padded to the 16 digits of a HASH: 255 gives 00000000000000ff.
std::string hash_text(std::uint64_t v) { return fmt::format("{:016x}", v); }


// Compared exactly, so case counts. Any kind but Collections takes the product types.
bool of_kind(exports::Kind kind, std::string_view type) {
    if (kind == exports::Kind::Collections) return type == "COLLECTION";
    return type == "PRODUCT" || type == "PRODUCT_VARIANT";
}

// f(0) … f(n-1) on a few threads; what one throws is thrown here once all are done.
template <class F>
void in_parallel(std::size_t n, F&& f) {
    // `hardware_concurrency` may answer 0 when it does not know, hence the 1. Three items on an
    // eight-core machine give three workers: two threads and the caller.
    const unsigned workers = static_cast<unsigned>(
        std::min<std::size_t>({n, kThreads, std::max(1u, std::thread::hardware_concurrency())}));
    if (workers <= 1) {
        for (std::size_t i = 0; i < n; ++i) f(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failed;
    std::mutex failed_lock;
    // Lets nothing that `f` throws out of a thread, where it would end the program; the first
    // exception is held for the caller instead.
    auto work = [&] {
        try {
            for (std::size_t i; (i = next++) < n;) f(i);
        } catch (...) {
            std::lock_guard lock(failed_lock);
            if (!failed) failed = std::current_exception();
            // Indexes not yet taken are given up; calls already running on other workers end by
            // themselves before the join.
            next = n;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    if (failed) std::rethrow_exception(failed);
}

using id_index::IdIndex;

// The kept rows of an id that are alike: one HASH of one header, held by
// the exports of its mask. A row of an export without HASH is a version of
// its own export alone.
struct Version {
    std::uint64_t hash = 0;
    std::uint64_t exports = 0;  // bits of the pass's exports
    // The next version of the same slot: an index into its shard's versions during the scan, into
    // `versions_` after it.
    std::uint32_t next = kNone;
    std::uint32_t kept = kNone;  // into Bases::kept_, once read
    // The number of its header: rows of two headers are never one version, even with the same
    // HASH.
    std::uint16_t signature = 0;
    bool hashed = false;
};

}  // namespace

// The working state of one search. A file row leads to a slot (one for each distinct id), the slot
// through `first_` to a chain of versions, and a version to the exports that hold it and, once
// read, to its kept row. Results go straight into `out_`. The store, the rows and `out_` are held
// by reference and must outlive `run`.
class Finder {
public:
    Finder(const exports::Store& store, std::string_view current, exports::Kind kind, FileRows& rows, Bases& out)
        : store_(store), current_(current), kind_(kind), rows_(rows), out_(out) {}

    void run() {
        const auto& headers = out_.headers_;
        for (std::size_t c = 0; c < headers.size(); ++c) {
            // Of columns with the same name the first counts.
            if (!type_ && headers[c] == "TYPE") type_ = c;
            if (!id_ && headers[c] == "id") id_ = c;
            if (!hash_ && headers[c] == "HASH") hash_ = c;
            if (!order_ && headers[c] == "ORDER") order_ = c;
        }
        out_.rows_.assign(rows_.size(), Bases::Row{});
        // Without TYPE or id no row can be looked up. The rows were laid out above, so each still
        // has its default answer.
        if (!type_ || !id_) return;
        index_file();

        std::vector<exports::Record> here;
        // A record that names another store than its folder's is no export of it.
        for (auto& r : store_.list(current_))
            if (r.kind == kind_ && r.store == current_) here.push_back(std::move(r));
        pass(std::move(here), false);

        // Rows no export of this store has may be of another store's file.
        bool any = false;
        // A row whose id this store has but whose HASH it has not is `HashNotKept` by now, and is
        // not looked for in other stores.
        for (std::size_t i = 0; i < rows_.size() && !any; ++i)
            any = slot_of_[i] != kNone && out_.rows_[i].base.why == row_base::Why::NotKept;
        if (any) {
            std::vector<exports::Record> others;
            for (const auto& s : store_.stores()) {
                if (s == current_) continue;
                // Gathered store by store, in the order each store lists its own; where the older
                // of two exports is to be chosen, the later one in this list is taken.
                for (auto& r : store_.list(s))
                    if (r.kind == kind_ && r.store == s) others.push_back(std::move(r));
            }
            pass(std::move(others), true);
        }
        // Done once, after both passes, since it weighs the exports of both against each other.
        attribute();
    }

private:
    // Its place in the pass's list is its bit in the masks, so leaving one out shifts the bits of
    // those after it.
    struct PassExport {
        std::uint32_t exported;  // into out_.exports_
        std::uint16_t signature;
        // Empty when the header is not known yet or the file lacks one of its columns; no
        // fingerprint is made then.
        std::optional<std::vector<std::size_t>> items;  // the fingerprint's items as file columns
        bool failed = false;
    };

    void index_file() {
        slot_of_.assign(rows_.size(), kNone);
        // Offset and length within `file_hashes_`, which stay right while that string grows: HASH
        // cells of 16 digits in the first two rows give {0, 16} and {16, 16}.
        hash_at_.assign(rows_.size(), {0, 0});
        typed_.assign(rows_.size(), 0);
        ids_.reserve(rows_.size());
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const auto cells = rows_.row(i);
            const auto at = [&](std::size_t c) { return c < cells.size() ? text::trim(cells[c]) : std::string_view{}; };
            if (!of_kind(kind_, at(*type_))) continue;
            // Set before the id is looked at: a row of the right type without an id has no slot,
            // but `attribute` still counts it as store-only.
            typed_[i] = 1;
            const std::string_view id = at(*id_);
            if (id.empty()) continue;
            slot_of_[i] = ids_.add(id);
            if (hash_) {
                const std::string_view h = at(*hash_);
                hash_at_[i] = {static_cast<std::uint64_t>(file_hashes_.size()), static_cast<std::uint32_t>(h.size())};
                file_hashes_.append(h);
            }
        }
        // By slot and not by row, so sized only now that the file's ids are all in.
        first_.assign(ids_.size(), kNone);
        asked_.assign(ids_.size(), 0);
    }
    std::string_view file_hash(std::size_t i) const {
        return std::string_view(file_hashes_).substr(hash_at_[i].first, hash_at_[i].second);
    }

    // The export as a pass asks it; its header decides its signature.
    PassExport add_export(exports::Record record, bool other) {
        PassExport p;
        // The index is taken before the export is added. `header_read_` below grows together with
        // `exports_`, so this one index serves both.
        p.exported = static_cast<std::uint32_t>(out_.exports_.size());
        Bases::Export& e = out_.exports_.emplace_back();
        e.record = std::move(record);
        e.other_store = other;
        // A record that does not give the whole header (TYPE and id among
        // it) has its header read with its rows.
        const auto& cols = e.record.columns;
        const bool whole = std::find(cols.begin(), cols.end(), "id") != cols.end() &&
                           std::find(cols.begin(), cols.end(), "TYPE") != cols.end();
        if (whole) set_header(e, cols);
        else e.column.assign(out_.headers_.size(), std::nullopt);
        header_read_.push_back(!whole);
        if (!whole) {
            // A number no other header has, so that its versions merge with none of another
            // export: with two known headers the first such export gets 2 + 0 + 1000. Known
            // headers count up from 0 and, with two passes of at most 64 exports, stay below 1000.
            p.signature = static_cast<std::uint16_t>(signatures_.size() + unknown_headers_++ + 1000);
        } else {
            // Exports with the same columns in the same order share a number, which stays theirs
            // over both passes.
            auto [it, fresh] = signatures_.try_emplace(e.record.columns, signatures_.size());
            p.signature = static_cast<std::uint16_t>(it->second);
            p.items = items_of(e.record.columns);
        }
        return p;
    }
    void set_header(Bases::Export& e, const std::vector<std::string>& header) const {
        const auto& headers = out_.headers_;
        // Each file column gets its place in the export's header, or none: for file columns id,
        // Title, Price and an export with id, Price, Title this is none, 2, 1. The id has a field
        // of its own, as `compared` leaves it out.
        e.column.assign(headers.size(), std::nullopt);
        e.id_column.reset();
        for (std::size_t k = 0; k < header.size(); ++k)
            if (header[k] == "id" && !e.id_column) e.id_column = k;
        for (std::size_t c = 0; c < headers.size(); ++c) {
            if (!compared(headers[c])) continue;
            for (std::size_t k = 0; k < header.size(); ++k)
                if (header[k] == headers[c]) {
                    e.column[c] = k;
                    break;
                }
        }
    }
    // The export's data columns in its order, then ORDER for products, as
    // the file's columns; none when the file lacks one of them.
    std::optional<std::vector<std::size_t>> items_of(const std::vector<std::string>& header) const {
        const auto& headers = out_.headers_;
        const auto find = [&](std::string_view name) -> std::optional<std::size_t> {
            for (std::size_t c = 0; c < headers.size(); ++c)
                if (headers[c] == name) return c;
            return std::nullopt;
        };
        // Follows the order of the export's header and not the file's: an export of TYPE, id,
        // HASH, ORDER, Title, Price and a file of TYPE, id, Price, Title, ORDER give the file
        // columns 3, 2, 4.
        std::vector<std::size_t> items;
        for (const auto& h : header) {
            if (meta(h)) continue;
            auto c = find(h);
            if (!c) return std::nullopt;
            items.push_back(*c);
        }
        if (kind_ == exports::Kind::Products) {
            // ORDER goes last wherever it stands in the export, and the file must have it even
            // when the export's header does not name it.
            if (!order_) return std::nullopt;
            items.push_back(*order_);
        }
        return items;
    }

    // One pass over a list of exports (newest first) for the rows not yet
    // found; an export that turns out damaged is left out and the pass made again.
    void pass(std::vector<exports::Record> records, bool other) {
        // A mask has one bit for each export, so those past the first 64 of the list are not
        // asked.
        if (records.size() > kMaxExports) records.resize(kMaxExports);
        std::fill(asked_.begin(), asked_.end(), 0);
        bool any = false;
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (slot_of_[i] != kNone && out_.rows_[i].base.why == row_base::Why::NotKept) {
                // Rows of one id share the slot, so a single row not yet found has the id asked
                // for all of them.
                asked_[slot_of_[i]] = 1;
                any = true;
            }
        if (!any || records.empty()) return;
        std::vector<PassExport> exports;
        for (auto& r : records) exports.push_back(add_export(std::move(r), other));
        // Counted by passes made: when this store has no exports, the pass over other stores is
        // number 0.
        pass_ = static_cast<std::uint8_t>(passes_.size());
        passes_.emplace_back();
        // This ends, since each failed attempt marks at least one export, which is then dropped;
        // with none left an attempt finds nothing and succeeds.
        while (true) {
            // Laid out anew for each attempt, as the bits move when an export is dropped.
            passes_.back().clear();
            for (const auto& p : exports) passes_.back().push_back(p.exported);
            if (attempt(exports)) {
                // This marks rows whose id was found but whose HASH was not as well. `asked_`
                // keeps out the rows that the current store's exports already answered.
                if (other)
                    for (std::size_t i = 0; i < rows_.size(); ++i)
                        if (slot_of_[i] != kNone && asked_[slot_of_[i]] &&
                            out_.rows_[i].base.why != row_base::Why::NotKept)
                            out_.rows_[i].base.other_store = true;
                return;
            }
            std::erase_if(exports, [](const PassExport& e) { return e.failed; });
            // What the failed attempt wrote may name a dropped export, so the rows asked for start
            // again from the default.
            for (std::size_t i = 0; i < rows_.size(); ++i)
                if (slot_of_[i] != kNone && asked_[slot_of_[i]]) out_.rows_[i] = Bases::Row{};
        }
    }

    // False when an export failed on the way (marked so).
    bool attempt(std::vector<PassExport>& exports) {
        // Chains and masks of an earlier attempt use other bits and cannot be carried over. Each
        // step then needs the one before: the keys give the versions, the versions say which kept
        // rows to read, and their cells decide what is left.
        versions_.clear();
        std::fill(first_.begin(), first_.end(), kNone);
        if (!scan_keys(exports)) return false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> needs;  // (row, version)
        decide_without_cells(exports, needs);
        if (!read(exports, needs)) return false;
        decide_with_cells(exports);
        return true;
    }

    // Fills `versions_` and `first_` from the exports' row keys. An export that cannot be read
    // does not stop the others, so one attempt marks all that fail here.
    bool scan_keys(std::vector<PassExport>& exports) {
        struct Hit {
            std::uint64_t hash;
            std::uint32_t slot;
            bool hashed;
        };
        // The slots are merged in shards of their own, so that workers
        // seldom wait on each other; a shard's chains link its own versions.
        constexpr std::size_t kShards = 8;
        // Hits are handed over this many at a time, so a shard's lock is taken once for a run and
        // not for each row.
        constexpr std::size_t kRun = 2048;
        // Slots go to shards in blocks of 1024: 0 to 1023 to shard 0, 1024 to 2047 to shard 1, and
        // 8192 is back at shard 0.
        const auto shard_of = [](std::uint32_t slot) { return (slot >> 10) & (kShards - 1); };
        struct Shard {
            std::mutex lock;
            std::vector<Version> versions;
        };
        std::array<Shard, kShards> shards;
        std::atomic<bool> ok{true};
        in_parallel(exports.size(), [&](std::size_t bit) {
            PassExport& p = exports[bit];
            const exports::Record& r = out_.exports_[p.exported].record;
            std::array<std::vector<Hit>, kShards> hits;
            const auto merge = [&](std::size_t k) {
                // The lock also guards `first_` for this shard's slots, which `add_version`
                // writes; a slot belongs to one shard, so no other lock is needed.
                std::lock_guard lock(shards[k].lock);
                for (const Hit& h : hits[k]) add_version(shards[k].versions, h.slot, p.signature, h.hashed, h.hash, bit);
                hits[k].clear();
            };
            IdIndex::Finder finder(ids_);
            auto scanned = store_.each_key_view(r.store, r.id, [&](const exports::KeyView& key) {
                const std::uint32_t slot = finder.find(key);
                // Passes over keys of ids the file does not have and of ids this pass has no need
                // to find.
                if (slot == kNone || !asked_[slot]) return;
                auto& run = hits[shard_of(slot)];
                run.push_back({key.hashed ? key.hash_value : 0, slot, key.hashed});
                if (run.size() == kRun) merge(shard_of(slot));
            });
            // An export that fails part way is dropped whole by the pass made again.
            for (std::size_t k = 0; k < kShards; ++k) merge(k);
            if (!scanned) {
                p.failed = true;
                ok = false;
            }
        });
        // The shards laid end to end, their links moved with them.
        std::array<std::uint32_t, kShards> offset{};
        std::size_t total = 0;
        for (std::size_t k = 0; k < kShards; ++k) {
            // Shards of 3 and 2 versions get offsets 0 and 3, so a link to 1 within the second
            // becomes 4.
            offset[k] = static_cast<std::uint32_t>(total);
            total += shards[k].versions.size();
        }
        versions_.reserve(total);
        for (std::size_t k = 0; k < kShards; ++k) {
            for (Version v : shards[k].versions) {
                if (v.next != kNone) v.next += offset[k];
                versions_.push_back(v);
            }
            // The swap frees the shard's memory at once, where `clear` would hold it until the
            // end.
            std::vector<Version>().swap(shards[k].versions);
        }
        for (std::size_t slot = 0; slot < first_.size(); ++slot)
            if (first_[slot] != kNone) first_[slot] += offset[shard_of(static_cast<std::uint32_t>(slot))];
        return ok;
    }

    // `versions`: those of the slot's shard.
    void add_version(std::vector<Version>& versions, std::uint32_t slot, std::uint16_t signature, bool hashed,
                     std::uint64_t hash, std::size_t bit) {
        const std::uint64_t mask = std::uint64_t{1} << bit;
        // Points at the link to follow, in `first_` or in a version, so the end of the chain is
        // where a new version is hung. That link is written before `push_back`, which may move the
        // versions and leave the pointer dangling.
        std::uint32_t* link = &first_[slot];
        for (; *link != kNone; link = &versions[*link].next) {
            Version& v = versions[*link];
            if (v.signature != signature) continue;
            // One export's row once; rows without HASH are each their own.
            if (v.exports & mask) return;
            // Exports 0 and 2 with the same HASH under one header become one version with mask 1 +
            // 4 = 5.
            if (hashed && v.hashed && v.hash == hash) {
                v.exports |= mask;
                return;
            }
        }
        *link = static_cast<std::uint32_t>(versions.size());
        Version v;
        v.hash = hash;
        v.hashed = hashed;
        v.signature = signature;
        v.exports = mask;
        versions.push_back(v);
    }

    // The oldest export of a mask: ties never go to the newer.
    static std::size_t oldest(std::uint64_t mask) { return 63 - static_cast<std::size_t>(std::countl_zero(mask)); }
    // One export can speak for the version, as those of its mask share a header. The mask is never
    // zero, which `oldest` relies on; for 5 it gives 63 - 61 = 2.
    const PassExport& of_version(const std::vector<PassExport>& exports, const Version& v) const {
        return exports[oldest(v.exports)];
    }

    // The row's versions, oldest export first.
    void versions_of(std::uint32_t slot, std::vector<std::uint32_t>& out) const {
        out.clear();
        for (std::uint32_t k = first_[slot]; k != kNone; k = versions_[k].next) out.push_back(k);
        // The chain stands in the order the workers happened to merge, so the order by age is made
        // here. Callers that take the first match rely on it.
        std::stable_sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) {
            return oldest(versions_[a].exports) > oldest(versions_[b].exports);
        });
    }

    // `row`: the file row whose `cells` these are; its fingerprint under
    // each export header is made once.
    bool as_exported(const std::vector<PassExport>& exports, const Version& v, std::uint32_t row,
                     std::span<const std::string_view> cells) {
        // True when the fingerprint of the file's cells equals the version's HASH, so that the row
        // counts as unchanged and need not be read for its old values. Without a HASH, a known
        // header or a fingerprint rule nothing can be proven, and the answer is false.
        const PassExport& p = of_version(exports, v);
        if (!v.hashed || !p.items || !rules().fingerprint) return false;
        if (row != fingerprinted_row_) {
            fingerprinted_row_ = row;
            fingerprints_.clear();
        }
        // A fingerprint without a value is remembered as well and answers false. Header numbers do
        // not change between attempts, so what is held stays right for the row.
        for (const auto& [signature, value] : fingerprints_)
            if (signature == p.signature) return value && *value == v.hash;
        items_.clear();
        // A row shorter than the header counts as having empty cells there.
        for (std::size_t c : *p.items) items_.push_back(c < cells.size() ? cells[c] : std::string_view{});
        const auto value = row_keys::hash_value(rules().fingerprint(items_));
        fingerprints_.emplace_back(p.signature, value);
        return value && *value == v.hash;
    }

    // Whether the row fills a column its base's export lacks that another
    // version's export has: those versions are read to compare it with.
    void added_columns(const std::vector<PassExport>& exports, std::uint32_t row, std::uint32_t base,
                       std::span<const std::string_view> cells, const std::vector<std::uint32_t>& versions,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>>& needs) {
        const auto& headers = out_.headers_;
        const Bases::Export& be = out_.exports_[of_version(exports, versions_[base]).exported];
        for (std::uint32_t other : versions) {
            // The same header has the same columns and so can add none.
            if (other == base || versions_[other].signature == versions_[base].signature) continue;
            const Bases::Export& oe = out_.exports_[of_version(exports, versions_[other]).exported];
            // If the base's export has no Tags column, the other version's has one and the file
            // row fills it, that version is needed. One such column is enough, so the version is
            // added once.
            for (std::size_t c = 0; c < headers.size() && c < cells.size(); ++c)
                if (!be.column[c] && oe.column[c] && !text::trim(cells[c]).empty()) {
                    needs.emplace_back(row, other);
                    break;
                }
        }
    }

    void decide_without_cells(const std::vector<PassExport>& exports,
                              std::vector<std::pair<std::uint32_t, std::uint32_t>>& needs) {
        std::vector<std::uint32_t> versions;
        std::vector<std::uint32_t> hashed;
        std::vector<std::array<char, 16>> digits;
        std::vector<std::string_view> hash_views;
        pending_.clear();
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const std::uint32_t slot = slot_of_[i];
            if (slot == kNone || !asked_[slot]) continue;
            versions_of(slot, versions);
            Bases::Row& row = out_.rows_[i];
            // Each asked row is written from the start, so an id without versions leaves no answer
            // of an earlier attempt behind.
            row.base = RowBase{};
            row_version_[i] = kNone;
            if (versions.empty()) continue;
            const auto cells = rows_.row(i);
            const auto row_index = static_cast<std::uint32_t>(i);
            const auto need_all = [&] {
                for (std::uint32_t v : versions) needs.emplace_back(row_index, v);
                pending_.push_back(row_index);
            };
            const auto settle = [&](std::uint32_t v, row_base::Why why, bool exact) {
                row.base.why = why;
                row.base.source = 0;  // proven; attributed at the end
                row.base.as_exported = exact;
                row_version_[i] = v;
                // An exact row needs no reading: its file cells are the base's cells, and
                // `base_cells` answers with them. Any other is read for what it had before.
                if (!exact) needs.emplace_back(row_index, v);
                added_columns(exports, row_index, v, cells, versions, needs);
            };
            const std::string_view fh = hash_ ? file_hash(i) : std::string_view{};
            if (!fh.empty()) {
                hashed.clear();
                for (std::uint32_t v : versions)
                    if (versions_[v].hashed) hashed.push_back(v);
                // Sized before the views are taken, as they point into these digits and a later
                // growth would move them.
                digits.resize(hashed.size());
                hash_views.clear();
                for (std::size_t k = 0; k < hashed.size(); ++k)
                    hash_views.push_back(row_keys::hash_digits(versions_[hashed[k]].hash, digits[k]));
                const auto m = row_base::hash_matches(fh, hash_views, rewritten);
                if (m.rows.empty()) {
                    // Not based on any export: the kept rows are read for its old values.
                    row.base.why = row_base::Why::HashNotKept;
                    for (std::uint32_t v : versions) needs.emplace_back(row_index, v);
                } else if (m.one_hash()) {
                    // Of one HASH under several headers: the oldest export's.
                    const std::uint32_t v = hashed[m.rows.front()];
                    settle(v, m.exact ? row_base::Why::HashMatched : row_base::Why::HashRewritten,
                           as_exported(exports, versions_[v], row_index, cells));
                } else {
                    // The file's HASH fits kept rows of more than one HASH, so those are read and
                    // their cells choose. The matches are indexes into `hashed`, not into
                    // `versions`.
                    for (std::size_t k : m.rows) needs.emplace_back(row_index, hashed[k]);
                    pending_.push_back(row_index);
                }
                continue;
            }
            // Without HASH: a row exactly as a kept export wrote it is that export's.
            std::optional<std::uint32_t> exact;
            // The versions come oldest first, so where the row fits two of them the older export's
            // is taken.
            for (std::uint32_t v : versions)
                if (as_exported(exports, versions_[v], row_index, cells)) {
                    exact = v;
                    break;
                }
            if (exact) {
                settle(*exact, versions.size() == 1 ? row_base::Why::AllAlike : row_base::Why::CellsAgree, true);
                continue;
            }
            // With one version there is nothing to choose between: it is the base, whether cells
            // were changed or no fingerprint could be made.
            if (versions.size() == 1) {
                settle(versions.front(), row_base::Why::AllAlike, false);
                continue;
            }
            // Several versions, none proven by a fingerprint: all are read, and
            // `decide_with_cells` compares them with the row.
            need_all();
        }
    }

    // Reads the versions the rows need, from as few exports as hold them.
    bool read(std::vector<PassExport>& exports, std::vector<std::pair<std::uint32_t, std::uint32_t>>& needs) {
        std::vector<std::uint32_t> wanted;
        // Many rows may need the same version, which is read once.
        for (const auto& [row, v] : needs) wanted.push_back(v);
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        // Where this attempt's kept rows begin, so that a failure can cut back to here.
        kept_mark_ = out_.kept_.size();
        if (wanted.empty()) return true;
        // Which export each version is read from: the one that holds most of
        // those left, the older of two that hold as many.
        std::vector<std::int32_t> from(versions_.size(), -1);
        std::vector<std::uint32_t> left = wanted;
        while (!left.empty()) {
            // Versions held by exports {0, 1}, {1} and {2} give the counts 1, 2, 1: export 1
            // serves the first two, then export 2 the last, and export 0 is not read. `m &= m - 1`
            // clears the lowest bit, so the inner loop visits each export of a mask once.
            std::array<std::size_t, kMaxExports> count{};
            for (std::uint32_t v : left)
                for (std::uint64_t m = versions_[v].exports; m; m &= m - 1) ++count[std::countr_zero(m)];
            std::size_t best = 0;
            for (std::size_t b = 0; b < exports.size(); ++b)
                if (count[b] >= count[best]) best = b;
            std::erase_if(left, [&](std::uint32_t v) {
                if (!(versions_[v].exports >> best & 1)) return false;
                from[v] = static_cast<std::int32_t>(best);
                return true;
            });
        }
        // Per export: the slots wanted from it.
        std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> asked(exports.size());  // (slot, version)
        // A version does not hold its slot, so the chains are walked once to give the way back.
        std::vector<std::uint32_t> slot_of_version(versions_.size(), kNone);
        for (std::size_t s = 0; s < ids_.size(); ++s)
            for (std::uint32_t k = first_[s]; k != kNone; k = versions_[k].next)
                slot_of_version[k] = static_cast<std::uint32_t>(s);
        for (std::uint32_t v : wanted) asked[static_cast<std::size_t>(from[v])].emplace_back(slot_of_version[v], v);
        struct Read {
            std::optional<named_rows::Picked> picked;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> order;  // (version, place)
        };
        std::vector<Read> reads(exports.size());
        std::atomic<bool> ok{true};
        // Each worker writes to the entries of its own export, so they need no lock; the flag they
        // share is atomic.
        in_parallel(exports.size(), [&](std::size_t bit) {
            if (asked[bit].empty()) return;
            PassExport& p = exports[bit];
            const exports::Record& r = out_.exports_[p.exported].record;
            // The places of the slots asked of it, from its row keys.
            std::vector<std::pair<std::uint32_t, std::uint32_t>> slot_version(asked[bit]);
            std::sort(slot_version.begin(), slot_version.end());
            std::vector<std::pair<std::uint32_t, std::uint32_t>> places;  // (place, version)
            std::uint32_t place = 0;
            std::vector<char> seen(slot_version.size(), 0);
            IdIndex::Finder finder(ids_);
            auto scanned = store_.each_key_view(r.store, r.id, [&](const exports::KeyView& key) {
                // Counted for each key before any is passed over, as it is the row's place in the
                // export itself.
                const std::uint32_t here = place++;
                const std::uint32_t slot = finder.find(key);
                if (slot == kNone) return;
                auto it = std::lower_bound(slot_version.begin(), slot_version.end(),
                                           std::pair<std::uint32_t, std::uint32_t>{slot, 0});
                for (; it != slot_version.end() && it->first == slot; ++it) {
                    const auto k = static_cast<std::size_t>(it - slot_version.begin());
                    // The first row of an id gives the place; later rows of the same id are passed
                    // over.
                    if (seen[k]) continue;
                    seen[k] = 1;
                    places.emplace_back(here, it->second);
                }
            });
            // The scan saw each of these slots in this export's keys, so one missing now means
            // that the keys no longer read the same, and the export is dropped as if damaged.
            if (!scanned || std::find(seen.begin(), seen.end(), 0) != seen.end()) {
                p.failed = true;
                ok = false;
                return;
            }
            // `order[k]` must speak of the k-th place handed to `pick`, because the loop that
            // checks the records takes both by the same k.
            std::sort(places.begin(), places.end());
            std::vector<std::uint32_t> at;
            for (const auto& [pl, v] : places) at.push_back(pl);
            auto picked = named_rows::pick(store_, r.store, r.id, at);
            if (!picked) {
                log::warn(kTarget, "a kept export could not be read for a file's rows",
                          {log::field("store", r.store), log::field("id", r.id), log::field("error", picked.error())});
                p.failed = true;
                ok = false;
                return;
            }
            reads[bit].picked = std::move(*picked);
            reads[bit].order = std::move(places);
        });
        // Asked only when all workers are done, so exports that failed side by side are dropped
        // together.
        if (!ok) return false;
        // Each record checked to be the row of its id, then kept.
        for (std::size_t bit = 0; bit < exports.size(); ++bit) {
            if (!reads[bit].picked) continue;
            Bases::Export& e = out_.exports_[exports[bit].exported];
            named_rows::Picked& picked = *reads[bit].picked;
            // Until now such an export had no columns to compare. They have to be set before the
            // id check below, which reads `id_column`, and before `cells_of` is used on its rows.
            if (header_read_[exports[bit].exported]) {
                std::vector<std::string_view> cells;
                csv_records::Arena arena;
                csv_records::read_record(picked.header, 0, cells, arena);
                set_header(e, std::vector<std::string>(cells.begin(), cells.end()));
            }
            // The index the picked rows get when they are added after the loop. Kept rows hold
            // indexes and not views, so that move does not disturb them.
            const auto pick_index = static_cast<std::uint32_t>(out_.picked_.size());
            std::vector<std::string_view> cells;
            csv_records::Arena arena;
            for (std::size_t k = 0; k < reads[bit].order.size(); ++k) {
                const std::uint32_t v = reads[bit].order[k].second;
                cells.clear();
                arena.clear();
                csv_records::read_record(picked.record(k), 0, cells, arena);
                const std::string_view id = e.id_column && *e.id_column < cells.size() ? cells[*e.id_column] : "";
                // The place came from the row keys and the record from the CSV; where the two
                // disagree on the id, the export's places cannot be used.
                if (id != ids_.text(slot_of_version[v])) {
                    log::warn(kTarget, "a kept export's rows do not match its row keys",
                              {log::field("store", e.record.store), log::field("id", e.record.id)});
                    exports[bit].failed = true;
                    // Takes back the kept rows this attempt added from other exports too, so the
                    // next one starts from the same mark.
                    out_.kept_.resize(kept_mark_);
                    return false;
                }
                versions_[v].kept = static_cast<std::uint32_t>(out_.kept_.size());
                out_.kept_.push_back(Bases::Kept{exports[bit].exported, pick_index, static_cast<std::uint32_t>(k),
                                                 versions_[v].hash, versions_[v].hashed});
            }
            out_.picked_.push_back(std::move(picked));
        }
        return true;
    }

    // Each row's kept rows that were read, its base among them where its
    // own cells did not settle it.
    void decide_with_cells(const std::vector<PassExport>& exports) {
        // The kept rows read of each slot, laid out once, in the order of its versions.
        std::vector<std::uint32_t> versions;
        // The versions read for a slot are copied as one run to the end of `kept_`, and the rows
        // of that id share it as a begin and a count. With ten entries there already, a first slot
        // with two gets 10 and 2, and the next begins at 12.
        std::vector<std::uint32_t> slot_begin(ids_.size(), 0), slot_count(ids_.size(), 0);
        std::vector<char> laid(ids_.size(), 0);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const std::uint32_t slot = slot_of_[i];
            if (slot == kNone || !asked_[slot]) continue;
            Bases::Row& row = out_.rows_[i];
            if (!laid[slot]) {
                laid[slot] = 1;
                versions_of(slot, versions);
                slot_begin[slot] = static_cast<std::uint32_t>(out_.kept_.size());
                for (std::uint32_t v : versions)
                    if (versions_[v].kept != kNone) {
                        out_.kept_.push_back(out_.kept_[versions_[v].kept]);
                        ++slot_count[slot];
                    }
            }
            row.kept_begin = slot_begin[slot];
            row.kept_count = slot_count[slot];
            const std::uint32_t v = row_version_[i];
            // Not found, with a HASH that is not kept, or left to the cells further down.
            if (v == kNone) continue;
            // A row exactly as exported may have had nothing read, and then keeps no kept row as
            // its base.
            if (versions_[v].kept != kNone) row.base_kept = static_cast<std::int32_t>(find_kept(row, versions_[v].kept));
            // Only the oldest of the exports that hold the version; the others share its header,
            // so its columns also fit a record read from one of them. The mask below leaves the
            // final choice to `attribute`.
            row.exported = of_version(exports, versions_[v]).exported;
            row_pass_[i] = pass_;
            row_mask_[i] = versions_[v].exports;
        }
        // Rows whose cells decide among their kept rows.
        std::vector<std::vector<std::optional<std::string_view>>> kept_cells;
        std::vector<row_base::KeptCells> spans;
        std::vector<std::string> hashes;
        std::vector<std::string_view> hash_views, file;
        csv_records::Arena arena;
        for (const std::uint32_t i : pending_) {
            Bases::Row& row = out_.rows_[i];
            arena.clear();
            // Sized before the spans are taken, since they point into these vectors. The arena is
            // emptied for each row, as the views are used only within its turn.
            kept_cells.assign(row.kept_count, {});
            spans.clear();
            hashes.clear();
            for (std::uint32_t k = 0; k < row.kept_count; ++k) {
                const Bases::Kept& kept = out_.kept_[row.kept_begin + k];
                out_.cells_of(kept, kept_cells[k], arena);
                spans.emplace_back(kept_cells[k]);
                hashes.push_back(kept.hashed ? hash_text(kept.hash) : std::string());
            }
            hash_views.assign(hashes.begin(), hashes.end());
            const auto cells = rows_.row(i);
            file.assign(cells.begin(), cells.end());
            // A short row is filled up with empty cells, so that there is one for each header.
            file.resize(std::max(file.size(), out_.headers_.size()));
            const std::string_view fh = hash_ ? file_hash(i) : std::string_view{};
            const row_base::Choice c = !fh.empty()
                                           ? row_base::by_hash(fh, hash_views, file, spans, rewritten, rules().same)
                                           : row_base::by_cells(file, spans, rules().same);
            row.base.why = c.why;
            // Left without a base, the row keeps its reason and its run of kept rows, from which
            // `old_values` answers.
            if (!c.base) continue;
            const std::uint32_t k = row.kept_begin + static_cast<std::uint32_t>(*c.base);
            const Bases::Kept& kept = out_.kept_[k];
            row.base.source = 0;
            row.base_kept = static_cast<std::int32_t>(k);
            row.exported = kept.exported;
            // Attributed to the export it was read from.
            const auto& bits = passes_[pass_];
            row_pass_[i] = pass_;
            // The pass lists its exports by bit, so the place in that list is the bit: with
            // exports 3, 4, 5 and a row read from 5 the mask is 1 << 2 = 4.
            row_mask_[i] = std::uint64_t{1}
                           << static_cast<std::size_t>(std::find(bits.begin(), bits.end(), kept.exported) - bits.begin());
        }
    }

    // Finds the copy of a kept row inside the row's own run, known by the picked rows and the
    // place both point to. Without one the original index serves, as it stands for the same
    // record.
    std::uint32_t find_kept(const Bases::Row& row, std::uint32_t original) const {
        const Bases::Kept& k = out_.kept_[original];
        for (std::uint32_t j = 0; j < row.kept_count; ++j) {
            const Bases::Kept& c = out_.kept_[row.kept_begin + j];
            if (c.picked == k.picked && c.at == k.at) return row.kept_begin + j;
        }
        return original;
    }

    // The export of the lowest bit of a row's mask.
    std::uint32_t export_of_bit(std::size_t row, std::uint64_t mask) const {
        // A bit has a meaning only within its pass, so the row's own pass is looked up first.
        return passes_[row_pass_[row]][static_cast<std::size_t>(std::countr_zero(mask))];
    }

    // The kept value comes first and the file's second. Handed to `hash_matches` and `by_hash` as
    // their test for a HASH that a spreadsheet wrote differently.
    static bool rewritten(std::string_view kept, std::string_view file) {
        return text::number_rewrite::is_spreadsheet_rewrite(kept, file);
    }
    const Rules& rules() const { return out_.rules_; }

    // Each based row to one export: the one that holds most of the rows
    // left, the older of two that hold as many.
    void attribute() {
        std::vector<std::uint32_t> left;
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (out_.rows_[i].base.proven()) left.push_back(static_cast<std::uint32_t>(i));
        std::vector<std::int64_t> to(rows_.size(), -1);
        std::vector<std::uint64_t> count(out_.exports_.size());  // per export: rows left it holds
        // Rows held by exports {0, 1}, {1} and {2} give the counts 1, 2, 1: export 1 takes the
        // first two rows, export 2 the last, and export 0 is no source. Each based row has a bit
        // set, so every round takes at least one and the loop ends.
        while (!left.empty()) {
            std::fill(count.begin(), count.end(), 0);
            for (std::uint32_t i : left)
                for (std::uint64_t m = row_mask_[i]; m; m &= m - 1) ++count[export_of_bit(i, m)];
            std::uint32_t best = 0;
            while (count[best] == 0) ++best;
            // A later index stands for the older export, so equal counts go to it: 3 and 3 for
            // exports 0 and 1 choose 1.
            for (std::uint32_t e = best; e < count.size(); ++e)
                if (count[e] > count[best] || (count[e] == count[best] && e > best)) best = e;
            std::erase_if(left, [&](std::uint32_t i) {
                for (std::uint64_t m = row_mask_[i]; m; m &= m - 1)
                    if (export_of_bit(i, m) == best) {
                        to[i] = best;
                        return true;
                    }
                return false;
            });
        }
        // Sources are numbered as rows first use them: the first based row's export is source 0,
        // and an export that no row went to is not listed.
        std::map<std::uint32_t, std::int32_t> index;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            Bases::Row& row = out_.rows_[i];
            // Rows of the right type count here even without an id; rows of other types are in
            // neither count.
            if (typed_[i] && !row.base.proven()) ++out_.store_only_;
            if (!row.base.proven()) continue;
            const auto e = static_cast<std::uint32_t>(to[i]);
            auto [it, fresh] = index.try_emplace(e, static_cast<std::int32_t>(out_.sources_.size()));
            if (fresh) {
                const Bases::Export& ex = out_.exports_[e];
                out_.sources_.push_back(Source{ex.record, ex.other_store, 0});
            }
            // Replaces the 0 that until now said only that a base was found.
            row.base.source = it->second;
            ++out_.sources_[static_cast<std::size_t>(it->second)].rows;
        }
        std::uint64_t based = 0;
        for (const auto& s : out_.sources_) based += s.rows;
        log::info(kTarget, "file rows compared with kept exports",
                  {log::field("based", based), log::field("store_only", out_.store_only_),
                   log::field("exports", static_cast<std::uint64_t>(out_.sources_.size()))});
    }

    const exports::Store& store_;
    std::string_view current_;
    exports::Kind kind_;
    FileRows& rows_;
    Bases& out_;
    std::optional<std::size_t> type_, id_, hash_, order_;

    IdIndex ids_;
    // By file row: its slot, or `kNone` for a row of another type or without an id.
    std::vector<std::uint32_t> slot_of_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> hash_at_;
    std::string file_hashes_;
    // `typed_` goes by file row, `asked_` by slot.
    std::vector<char> typed_, asked_;
    // By slot: the head of its chain of versions.
    std::vector<std::uint32_t> first_;
    std::vector<Version> versions_;
    // Kept over attempts and passes, as versions and fingerprints tell headers apart by these
    // numbers.
    std::map<std::vector<std::string>, std::size_t> signatures_;
    std::size_t unknown_headers_ = 0;
    std::vector<char> header_read_;  // per export: its header comes with its rows
    // The rows of this attempt whose cells have to decide.
    std::vector<std::uint32_t> pending_;
    std::size_t kept_mark_ = 0;
    std::vector<std::string_view> items_;
    // Fingerprints are held for one row at a time, as the rows are gone through in order.
    std::uint32_t fingerprinted_row_ = kNone;
    std::vector<std::pair<std::uint16_t, std::optional<std::uint64_t>>> fingerprints_;  // per header of that row
    // Each pass's exports, by bit; per based row its version, its pass and
    // the exports (bits of that pass) that hold its base row.
    std::vector<std::vector<std::uint32_t>> passes_;
    std::uint8_t pass_ = 0;
    // These take their size from `rows_`, which is declared before them and so already set.
    std::vector<std::uint32_t> row_version_ = std::vector<std::uint32_t>(rows_.size(), kNone);
    std::vector<std::uint8_t> row_pass_ = std::vector<std::uint8_t>(rows_.size(), 0);
    std::vector<std::uint64_t> row_mask_ = std::vector<std::uint64_t>(rows_.size(), 0);
};

Bases Bases::find(const exports::Store& store, std::string_view current_store, exports::Kind kind,
                  std::span<const std::string> headers, FileRows& rows, const Rules& rules) {
    Bases out;
    out.headers_ = headers;
    out.rules_ = rules;
    out.size_ = rows.size();
    // The finder writes into `out` and is gone at the end of this statement, its index of the file
    // with it.
    Finder(store, current_store, kind, rows, out).run();
    return out;
}

Bases Bases::none(std::size_t rows) {
    // `rows_` stays empty, so `old_values` answers nothing and `base_cells` gives no value, while
    // the counts still cover the whole file.
    Bases out;
    out.size_ = rows;
    out.store_only_ = rows;
    return out;
}

bool Bases::other_store() const {
    // Looks at the exports that rows were attributed to; a row that only had its id met in another
    // store does not count.
    return std::any_of(sources_.begin(), sources_.end(), [](const Source& s) { return s.other_store; });
}

void Bases::cells_of(const Kept& k, std::vector<std::optional<std::string_view>>& out,
                     csv_records::Arena& arena) const {
    // No value means that the export lacks the column or that it is not a compared one; an empty
    // value means that the cell was blank or the record too short. Views may rest on the arena,
    // which has to last as long as they are used.
    const Export& e = exports_[k.exported];
    std::vector<std::string_view> cells;
    csv_records::read_record(picked_[k.picked].record(k.at), 0, cells, arena);
    out.assign(headers_.size(), std::nullopt);
    for (std::size_t c = 0; c < headers_.size(); ++c)
        if (e.column[c]) out[c] = *e.column[c] < cells.size() ? cells[*e.column[c]] : std::string_view{};
}

void Bases::base_cells(std::size_t row, std::span<const std::string_view> file,
                       std::vector<std::optional<std::string_view>>& out, csv_records::Arena& arena) const {
    out.assign(headers_.size(), std::nullopt);
    if (row >= rows_.size()) return;
    const Row& r = rows_[row];
    // Without a base nothing is known of what the row had, so no column gets a value.
    if (!r.base.proven()) return;
    const Export& e = exports_[r.exported];
    const auto file_cell = [&](std::size_t c) { return c < file.size() ? file[c] : std::string_view{}; };
    if (r.base_kept >= 0) {
        cells_of(kept_[static_cast<std::size_t>(r.base_kept)], out, arena);
    } else {
        // No kept row was read because the row is exactly as exported, so the file's own cells
        // stand for the base.
        for (std::size_t c = 0; c < headers_.size(); ++c)
            if (e.column[c]) out[c] = file_cell(c);
    }
    // A column its export lacks: the kept value of another export the file holds.
    std::vector<std::optional<std::string_view>> other;
    for (std::uint32_t k = 0; k < r.kept_count; ++k) {
        const Kept& kept = kept_[r.kept_begin + k];
        bool lacking = false;
        // The kept row is parsed only when its export has a column that the base's lacks.
        for (std::size_t c = 0; c < headers_.size() && !lacking; ++c)
            lacking = !e.column[c] && exports_[kept.exported].column[c];
        if (!lacking) continue;
        cells_of(kept, other, arena);
        for (std::size_t c = 0; c < headers_.size(); ++c) {
            // Filled only where the file agrees: with a kept value of red, a file cell of red
            // gives red, while blue leaves the column without a value. The kept rows run oldest
            // first, and the first that agrees stands.
            if (e.column[c] || out[c] || !other[c]) continue;
            const std::string_view f = file_cell(c);
            if (f == *other[c] || (rules_.same && rules_.same(c, *other[c], f))) out[c] = other[c];
        }
    }
}

std::vector<std::size_t> Bases::old_values(std::size_t row, std::span<const std::string_view> file,
                                           const std::function<bool(std::size_t column)>& differs_from_store,
                                           csv_records::Arena& arena) const {
    if (row >= rows_.size()) return {};
    const Row& r = rows_[row];
    // Meant for rows without a base whose id has kept rows that were read; a row with a base has
    // its old cells from `base_cells`.
    if (r.base.proven() || r.kept_count == 0) return {};
    // At full length from the start, so the spans taken in the loop point at vectors that do not
    // move.
    std::vector<std::vector<std::optional<std::string_view>>> cells(r.kept_count);
    std::vector<row_base::KeptCells> spans;
    for (std::uint32_t k = 0; k < r.kept_count; ++k) {
        cells_of(kept_[r.kept_begin + k], cells[k], arena);
        spans.emplace_back(cells[k]);
    }
    std::vector<std::string_view> full(file.begin(), file.end());
    // Filled up with empty cells as in `decide_with_cells`, so that a short row still has one for
    // each header.
    full.resize(std::max(full.size(), headers_.size()));
    return row_base::old_values(full, spans, differs_from_store, rules_.same);
}

}  // namespace quillnest::kept::file_bases
