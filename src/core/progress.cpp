#include "core/progress.hpp"

#include <algorithm>

namespace quillnest::core::progress {

namespace {
// Ids come from the page; a page that never ends its reads cannot grow this for ever.
constexpr std::size_t kMostReads = 256;
constexpr std::size_t kLongestId = 200;
}  // namespace

Report Board::start(const std::optional<std::string>& id) {
    if (!id || id->empty() || id->size() > kLongestId) return {};
    {
        std::lock_guard lock(mutex_);
        if (reads_.size() >= kMostReads && !reads_.contains(*id)) return {};
        reads_.insert_or_assign(*id, ReadProgress{});
    }
    return [this, key = *id](std::uint64_t done, std::uint64_t total) {
        std::lock_guard lock(mutex_);
        auto it = reads_.find(key);
        if (it == reads_.end()) return;
        // Never backwards: a report of a later step may count less.
        it->second.total = total;
        it->second.done = std::min(total, std::max(it->second.done, done));
    };
}

BulkNotice Board::bulk_notice(const std::optional<std::string>& id) {
    if (!id || id->empty() || id->size() > kLongestId) return {};
    return [this, key = *id](std::uint64_t minutes) {
        std::lock_guard lock(mutex_);
        if (auto it = reads_.find(key); it != reads_.end()) it->second.bulkMinutes = minutes;
    };
}

void Board::end(const std::optional<std::string>& id) {
    if (!id) return;
    std::lock_guard lock(mutex_);
    reads_.erase(*id);
}

std::optional<ReadProgress> Board::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = reads_.find(id);
    if (it == reads_.end()) return std::nullopt;
    return it->second;
}

}  // namespace quillnest::core::progress
