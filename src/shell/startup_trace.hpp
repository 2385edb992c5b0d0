// Start-up timestamps on stderr for measuring where the window's start-up
// time goes; silent unless QUILLNEST_TRACE_STARTUP is set in the environment.
#pragma once

#include <string_view>

namespace quillnest::shell {

bool startup_trace_enabled();

// One line "quillnest-startup <wall-clock ms since the epoch> <event>".
void startup_trace(std::string_view event);

}  // namespace quillnest::shell
