// One export being kept on disk, written beside the download as it
// streams: the CSV's blocks in order into an unnamed file (pieces packed by
// the caller as they come, other bytes cut into blocks compressed on a few
// threads of the writer's own, waiting only while a bounded number of
// blocks is in flight), the row keys packed into another, and at
// `finish` both published and then the record that makes them count.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "kept/bounds.hpp"
#include "kept/exports.hpp"
#include "kept/kept_files.hpp"

namespace quillnest::kept::disk_writer {

// The most of the CSV one block compressed by the writer holds.
inline constexpr std::size_t kMaxBlockBytes = std::size_t{64} << 20;

// A writer of a new export in the store's folder, which it keeps within
// `bounds` once the export is kept.
std::expected<std::unique_ptr<exports::Writer>, std::string> begin(kept_files::Folder folder, std::string store,
                                                                   bounds::Bounds bounds, std::size_t block_bytes);

}  // namespace quillnest::kept::disk_writer
