// The kept exports on disk: one folder a store (mode 0700) under the
// program's cache folder, and for each export three files (mode 0600), each
// published whole: the CSV as framed Brotli blocks, its row keys as one
// stream, and last the record that makes the other two count. Pieces packed
// by the caller are written in order as they come; other bytes are cut into
// blocks compressed on a few threads of the writer's own; it waits only
// while a bounded number of blocks is in flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "kept/exports.hpp"
#include "platform/folders.hpp"

namespace quillnest::kept::disk_exports {

using exports::Kind;
using exports::Piece;
using exports::Record;
using exports::RowKey;
using exports::Store;
using exports::Writer;

struct Bounds {
    std::size_t max_exports = 30;                 // a store
    std::uint64_t max_bytes = std::uint64_t{2} << 30;  // a store, as stored (compressed)
};

inline constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

class DiskStore final : public Store {
public:
    // `block_bytes`: how much of the CSV each independently compressed block holds.
    explicit DiskStore(std::filesystem::path root, Bounds bounds = {}, std::size_t block_bytes = kBlockBytes);
    std::expected<std::unique_ptr<Writer>, std::string> begin(std::string_view store) override;
    std::vector<Record> list(std::string_view store) const override;
    std::vector<std::string> stores() const override;
    std::expected<std::string, std::string> read(std::string_view store, std::string_view id) const override;
    std::expected<std::vector<RowKey>, std::string> keys(std::string_view store, std::string_view id) const override;
    std::expected<void, std::string> stream(std::string_view store, std::string_view id,
                                            const std::function<bool(std::string_view)>& take) const override;
    std::expected<void, std::string> each_key(
        std::string_view store, std::string_view id,
        const std::function<void(std::string_view id, std::string_view hash)>& take) const override;
    void forget(std::string_view store) override;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    Bounds bounds_;
    std::size_t block_bytes_;
};

// <cache folder>/exports; none when the program has no cache folder.
std::optional<std::filesystem::path> exports_root(const platform::Folders& folders);
// The store the program keeps its exports in; null when it has no cache folder.
std::shared_ptr<Store> open_store(const platform::Folders& folders, Bounds bounds = {});

// A store domain as a folder name: lower-case letters, digits, '-' and '.',
// not starting with '.'; anything else is no store of ours.
bool valid_store_name(std::string_view store);

}  // namespace quillnest::kept::disk_exports
