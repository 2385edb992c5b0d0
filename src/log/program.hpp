// The program's logging, the same for the window and the command tool.
#pragma once

#include <filesystem>
#include <optional>

#include "log/log.hpp"

namespace quillnest::log {

// Installs the filter from QUILLNEST_LOG (the default when it is unset or
// invalid, with a WARN line naming the invalid directives), hourly files in
// `directory` (the console when there is none), and GLib's messages routed
// into both. Returns the file writer's guard.
std::optional<Guard> install_program_logging(std::optional<std::filesystem::path> directory,
                                             Console console = Console::Stdout);

}  // namespace quillnest::log
