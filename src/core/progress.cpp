/*
 * Keeps the progress of running reads in one table under a mutex, for a poller to look up by id.
 * `start` enters a read and hands back the closure that updates it; once `end` has removed the
 * entry, the closure does nothing unless the id is started again. The closures hold the board's
 * address, so the board must outlive them.
 */
#include "core/progress.hpp"

#include <algorithm>
#include <cmath>

namespace quillnest::core::progress {

namespace {
// Ids come from the page; a page that never ends its reads cannot grow this for ever.
constexpr std::size_t kMostReads = 256;
constexpr std::size_t kLongestId = 200;
}  // namespace

Report Board::start(const std::optional<std::string>& id, std::shared_ptr<const pacing::Pacer> pacer) {
    if (!id || id->empty() || id->size() > kLongestId) return {};
    {
        std::lock_guard lock(mutex_);
        // A full table still takes an id it already holds, whose progress then begins again from
        // zero.
        if (reads_.size() >= kMostReads && !reads_.contains(*id)) return {};
        reads_.insert_or_assign(*id, Read{{}, std::move(pacer)});
    }
    return [this, key = *id](std::uint64_t done, std::uint64_t total) {
        std::lock_guard lock(mutex_);
        auto it = reads_.find(key);
        if (it == reads_.end()) return;
        // Never backwards: a report of a later step may count less.
        auto& p = it->second.progress;
        p.total = total;
        // After 40 of 100, a report of 10 of 100 still shows 40; the total caps the result.
        p.done = std::min(total, std::max(p.done, done));
    };
}

BulkNotice Board::bulk_notice(const std::optional<std::string>& id) {
    if (!id || id->empty() || id->size() > kLongestId) return {};
    return [this, key = *id](std::uint64_t minutes) {
        std::lock_guard lock(mutex_);
        if (auto it = reads_.find(key); it != reads_.end()) it->second.progress.bulkMinutes = minutes;
    };
}

void Board::end(const std::optional<std::string>& id) {
    if (!id) return;
    std::lock_guard lock(mutex_);
    reads_.erase(*id);
}

std::optional<ReadProgress> Board::find(const std::string& id) const {
    std::shared_ptr<const pacing::Pacer> pacer;
    ReadProgress out;
    {
        std::lock_guard lock(mutex_);
        auto it = reads_.find(id);
        if (it == reads_.end()) return std::nullopt;
        out = it->second.progress;
        // Copied out so the pacer is asked after the board's lock is released, and stays alive if
        // the read ends meanwhile.
        pacer = it->second.pacer;
    }
    if (pacer) {
        const double left = std::ceil(pacer->wait_left().count());
        if (left > 0) out.bucketWait = static_cast<std::uint64_t>(left);
    }
    return out;
}

}  // namespace quillnest::core::progress
