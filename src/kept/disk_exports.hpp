// The kept exports on disk: one folder a store (mode 0700) under the
// program's cache folder, and for each export three files (mode 0600), each
// published whole: the CSV as framed Brotli blocks, its row keys as one
// stream, and last the record that makes the other two count. Everything
// under the folder is read as outside input (kept_files.hpp, blocks.hpp):
// a file that is not one of ours is skipped with a log line, and no call
// fails its caller for it, nor throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "kept/bounds.hpp"
#include "kept/exports.hpp"
#include "platform/file_calls.hpp"
#include "platform/folders.hpp"

namespace quillnest::kept::disk_exports {

using bounds::Bounds;
using exports::KeyView;
using exports::Kind;
using exports::Piece;
using exports::Record;
using exports::RowKey;
using exports::Store;
using exports::Writer;

inline constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

class DiskStore final : public Store {
public:
    // `root`: the exports folder; the folder it is in is the program's own
    // too. `block_bytes`: how much of the CSV each independently compressed
    // block holds. `calls`: whose files these are (tests).
    explicit DiskStore(std::filesystem::path root, Bounds bounds = {}, std::size_t block_bytes = kBlockBytes,
                       platform::FileCalls& calls = platform::system_file_calls());
    std::expected<std::unique_ptr<Writer>, std::string> begin(std::string_view store) override;
    std::vector<Record> list(std::string_view store) const override;
    std::vector<std::string> stores() const override;
    std::expected<std::string, std::string> read(std::string_view store, std::string_view id) const override;
    // A block at a time: a large export is never held whole.
    std::expected<void, std::string> stream(std::string_view store, std::string_view id,
                                            const std::function<bool(std::string_view)>& take) const override;
    std::expected<std::vector<RowKey>, std::string> keys(std::string_view store, std::string_view id) const override;
    std::expected<void, std::string> each_key(
        std::string_view store, std::string_view id,
        const std::function<void(std::string_view id, std::string_view hash)>& take) const override;
    std::expected<void, std::string> each_key_view(std::string_view store, std::string_view id,
                                                   const std::function<void(const KeyView&)>& take) const override;
    void forget(std::string_view store) override;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    Bounds bounds_;
    std::size_t block_bytes_;
    platform::FileCalls* calls_;
};

// <cache folder>/exports; none when the program has no cache folder.
std::optional<std::filesystem::path> exports_root(const platform::Folders& folders);
// The store the program keeps its exports in; null when it has no cache folder.
std::shared_ptr<Store> open_store(const platform::Folders& folders, Bounds bounds = {});

// A store domain as a folder name: lower-case letters, digits, '-' and '.',
// not starting with '.'; anything else is no store of ours.
bool valid_store_name(std::string_view store);

}  // namespace quillnest::kept::disk_exports
