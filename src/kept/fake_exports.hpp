// Kept exports in memory, for tests: the same answers as the disk store,
// with a newest-first order by the order of `finish`, the same bounds, a
// way to place one with its record as given, and a way to spoil one (read
// answers it damaged, list no longer names it).
#pragma once

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <optional>

#include "kept/bounds.hpp"
#include "kept/disk_exports.hpp"
#include "kept/exports.hpp"
#include "kept/row_keys.hpp"

namespace quillnest::kept::fake_exports {

using exports::Kind;
using exports::Record;
using exports::RowKey;
using exports::Store;
using exports::Writer;

// Each method that reads or changes `kept_` takes `mutex_` itself; `find` and `keep_within_bounds`
// expect it held, as one thread cannot lock the mutex twice. Entries stand oldest first under
// their store.
class FakeStore final : public Store {
public:
    explicit FakeStore(disk_exports::Bounds bounds = {}) : bounds_(bounds) {}

    std::expected<std::unique_ptr<Writer>, std::string> begin(std::string_view store) override {
        if (!disk_exports::valid_store_name(store)) return std::unexpected("not a store domain: " + std::string(store));
        // The writer keeps a reference to this store and adds to it at `finish`, so the store must
        // outlive it.
        return std::make_unique<FakeWriter>(*this, std::string(store));
    }
    std::vector<Record> list(std::string_view store) const override {
        std::lock_guard lock(mutex_);
        std::vector<Record> out;
        auto it = kept_.find(std::string(store));
        if (it == kept_.end()) return out;
        for (auto e = it->second.rbegin(); e != it->second.rend(); ++e)
            if (!e->damaged) out.push_back(e->record);
        return out;
    }
    std::vector<std::string> stores() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        // `spoil` on an unknown name leaves an empty list behind, which is not a store with kept
        // exports. A store whose exports are all damaged is still named.
        for (const auto& [store, list] : kept_)
            if (!list.empty()) out.push_back(store);
        return out;
    }
    std::expected<std::string, std::string> read(std::string_view store, std::string_view id) const override {
        std::lock_guard lock(mutex_);
        const Entry* e = find(store, id);
        if (!e) return std::unexpected(std::string("no such kept export"));
        if (e->damaged) return std::unexpected(std::string("the kept export is damaged"));
        return e->csv;
    }
    std::expected<std::vector<RowKey>, std::string> keys(std::string_view store, std::string_view id) const override {
        std::lock_guard lock(mutex_);
        const Entry* e = find(store, id);
        if (!e) return std::unexpected(std::string("no such kept export"));
        if (e->damaged) return std::unexpected(std::string("the kept export is damaged"));
        // Answered before the keys are looked at, so a translations export has none even when the
        // caller handed some.
        if (e->record.kind == Kind::Translations) return std::vector<RowKey>{};
        // Keys the caller handed win over the CSV. An empty string still counts as handed, and is
        // parsed rather than the CSV scanned.
        if (e->keys) {
            auto keys = row_keys::parse_lines(*e->keys);
            if (!keys) return std::unexpected(std::string("the kept export is damaged"));
            return std::move(*keys);
        }
        return row_keys::scan(e->csv);
    }
    void forget(std::string_view store) override {
        std::lock_guard lock(mutex_);
        kept_.erase(std::string(store));
    }
    // Keeps the text under `store` with its record as given, id and store
    // untouched, within the same bounds: a record naming another store
    // stands for one the disk store would skip.
    void place(std::string_view store, Record record, std::string csv) {
        std::lock_guard lock(mutex_);
        auto& list = kept_[std::string(store)];
        list.push_back({std::move(record), std::move(csv), std::nullopt});
        keep_within_bounds(list);
    }
    // The export is kept but unreadable from now on.
    void spoil(std::string_view store, std::string_view id) {
        std::lock_guard lock(mutex_);
        for (auto& e : kept_[std::string(store)])
            if (e.record.id == id) e.damaged = true;
    }

private:
    struct Entry {
        Record record;
        std::string csv;
        std::optional<std::string> keys;  // as the caller handed them
        bool damaged = false;
    };
    // Gathers one export in memory of its own, so appending needs no lock; only `finish` touches
    // the store. Dropped before that, it leaves nothing in `kept_`.
    class FakeWriter final : public Writer {
    public:
        FakeWriter(FakeStore& owner, std::string store) : owner_(owner), store_(std::move(store)) {}
        std::expected<void, std::string> append(std::string_view bytes) override {
            if (sealed_) return after_seal();
            csv_.append(bytes);
            return {};
        }
        std::expected<exports::Piece, std::string> pack(std::string_view bytes) const override {
            // Nothing is compressed: the piece's bytes are the CSV's own, its digest is 0 and
            // `append_piece` does not look at it.
            return exports::Piece{std::string(bytes), bytes.size(), 0};
        }
        std::expected<void, std::string> append_piece(exports::Piece piece) override {
            if (sealed_) return after_seal();
            // The keys are not read out of pieces here, so `keys_from_caller` must have been said
            // first, or the piece is refused.
            if (!keys_) return std::unexpected(std::string("packed pieces come with their row keys"));
            csv_.append(piece.bytes);
            return {};
        }
        // A string that is present but empty is what marks the keys as the caller's. Said again,
        // it empties those gathered so far.
        void keys_from_caller() override { keys_.emplace(); }
        std::expected<void, std::string> append_keys(std::string lines) override {
            if (sealed_) return after_seal();
            if (keys_) keys_->append(lines);
            return {};
        }
        void seal() override { sealed_ = true; }
        std::expected<Record, std::string> finish(Record record) override {
            std::lock_guard lock(owner_.mutex_);
            record.store = store_;
            // One counter numbers the exports of all stores, padded to 20 digits so that ids sort
            // as text in the order of `finish`: the first is 00000000000000000001.
            record.id = fmt::format("{:020}", ++owner_.next_);
            // Only a record without a time gets one. Its seconds come round after 60 exports, so
            // the order rests on the list and not on this text.
            if (record.created.empty()) record.created = fmt::format("2026-01-01T00:00:{:02}.000Z", owner_.next_ % 60);
            auto& list = owner_.kept_[store_];
            // The record is copied, since it is also the answer; the text and keys are moved out,
            // which leaves the writer empty.
            list.push_back({record, std::move(csv_), std::move(keys_)});
            owner_.keep_within_bounds(list);
            return record;
        }

    private:
        FakeStore& owner_;
        std::string store_;
        static std::unexpected<std::string> after_seal() { return std::unexpected(std::string("appended after the seal")); }
        std::string csv_;
        std::optional<std::string> keys_;
        bool sealed_ = false;
    };

    // As the disk store drops them, the CSV's size standing for what is stored.
    void keep_within_bounds(std::vector<Entry>& list) const {
        std::vector<bounds::Kept> newest_first;
        for (auto e = list.rbegin(); e != list.rend(); ++e) newest_first.push_back({&e->record, e->csv.size()});
        // `goes` follows the newest-first order, so entry i of the list is its item size - 1 - i:
        // of three entries the newest, i = 2, is item 0. `newest_first` points into the list, so
        // nothing is moved out before this answer.
        const auto goes = bounds::past_bounds(newest_first, bounds_);
        std::vector<Entry> kept;
        for (std::size_t i = list.size(); i-- > 0;)
            if (!goes[list.size() - 1 - i]) kept.push_back(std::move(list[i]));
        // Gathered newest first, so turned back to the oldest-first order the other methods read.
        std::reverse(kept.begin(), kept.end());
        list = std::move(kept);
    }

    const Entry* find(std::string_view store, std::string_view id) const {
        auto it = kept_.find(std::string(store));
        if (it == kept_.end()) return nullptr;
        for (const auto& e : it->second)
            if (e.record.id == id) return &e;
        return nullptr;
    }

    disk_exports::Bounds bounds_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Entry>> kept_;  // oldest first
    std::uint64_t next_ = 0;
};

}  // namespace quillnest::kept::fake_exports
