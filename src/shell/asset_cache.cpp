/*
 * Decompresses embedded files on demand and keeps each result in a slot parallel to the file
 * table. The optional worker and outside callers both go through get(), where the slot's once_flag
 * lets one thread decompress while others asking for the same file wait.
 */
#include "shell/asset_cache.hpp"

#include <algorithm>

namespace quillnest::shell {

namespace {

// The page first, then what it loads before anything shows.
int warm_rank(std::string_view path) {
    if (path.ends_with(".html")) return 0;
    if (path.ends_with(".js") || path.ends_with(".mjs")) return 1;
    if (path.ends_with(".css")) return 2;
    return 3;
}

}  // namespace

AssetCache::AssetCache(std::span<const EmbeddedFile> files, bool warm)
    : files_(files), slots_(std::make_unique<Slot[]>(files.size())) {
    if (!warm) return;
    worker_ = std::jthread([this](std::stop_token stop) {
        std::vector<const EmbeddedFile*> order;
        for (const auto& f : files_)
            if (warm_rank(f.path) < 3) order.push_back(&f);
        // The stable sort keeps table order among files of equal rank.
        std::stable_sort(order.begin(), order.end(),
                         [](auto* a, auto* b) { return warm_rank(a->path) < warm_rank(b->path); });
        for (const EmbeddedFile* f : order) {
            // A stop is noticed only between files, so destruction may wait for one decompression
            // to end.
            if (stop.stop_requested()) return;
            (void)get(*f);
        }
    });
}

AssetCache::~AssetCache() = default;  // the worker stops and joins first

AssetCache::Slot& AssetCache::slot(const EmbeddedFile& file) {
    // The index is the element's offset in the table, so a copy of an EmbeddedFile will not do;
    // get() checks the range first.
    return slots_[static_cast<std::size_t>(&file - files_.data())];
}

std::expected<std::string_view, std::string> AssetCache::get(const EmbeddedFile& file) {
    if (&file < files_.data() || &file >= files_.data() + files_.size())
        return std::unexpected("embedded file " + std::string(file.path) + " is not in the table");
    Slot& s = slot(file);
    // A decompression error is stored too, and later calls return it without trying again.
    std::call_once(s.once, [&] { s.body = decompress(file); });
    if (!s.body) return std::unexpected(s.body.error());
    return std::string_view(*s.body);
}

}  // namespace quillnest::shell
