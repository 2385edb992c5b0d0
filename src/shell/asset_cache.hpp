// The embedded interface files, each decompressed once. A worker starts on
// the files the first screen needs (the page, scripts, styles) while the
// window and its web process start; a request for a file the worker has not
// reached yet decompresses it at once.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/assets.hpp"

namespace quillnest::shell {

class AssetCache {
public:
    // `files` must outlive the cache. `warm`: start the worker.
    explicit AssetCache(std::span<const EmbeddedFile> files, bool warm = true);
    ~AssetCache();
    AssetCache(const AssetCache&) = delete;
    AssetCache& operator=(const AssetCache&) = delete;

    std::span<const EmbeddedFile> files() const { return files_; }

    // The bytes of `file` (an element of files()), valid as long as the cache.
    std::expected<std::string_view, std::string> get(const EmbeddedFile& file);

private:
    struct Slot {
        std::once_flag once;
        std::expected<std::string, std::string> body;
    };
    Slot& slot(const EmbeddedFile& file);

    std::span<const EmbeddedFile> files_;
    std::unique_ptr<Slot[]> slots_;
    std::jthread worker_;
};

}  // namespace quillnest::shell
