// The process entry of the window program: `run` assembles the shell and
// hands the main thread to its event loop; `setup` runs once when the loop
// is ready, after the window exists.
#pragma once

#include <optional>

#include "log/log.hpp"
#include "platform/folders.hpp"

namespace quillnest::shell {

// Exits with status 101 on the fatal start-up paths. Returns the process's
// exit status when the window is closed. "--automation" lets WebKitWebDriver
// drive the window.
int run(int argc, char** argv);

// Installs logging (files in the log folder, else standard output), logs the
// start event and purges stale translation buffers. Returns the log writer's
// guard, which the caller keeps for the life of the process.
std::optional<log::Guard> setup(const platform::Folders& folders);

}  // namespace quillnest::shell
