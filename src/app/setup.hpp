// What the application does once at start, after the window exists: logging,
// the start event, and the purge of stale translation buffers.
#pragma once

#include <optional>

#include "log/log.hpp"
#include "platform/folders.hpp"

namespace quillnest::app {

// Installs logging (files in the log folder, else standard output), logs the
// start event and purges stale translation buffers. Returns the log writer's
// guard, which the caller keeps for the life of the process.
std::optional<log::Guard> setup(const platform::Folders& folders);

}  // namespace quillnest::app
