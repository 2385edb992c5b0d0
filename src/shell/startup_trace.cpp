/*
 * Prints start-up events to stderr, after an environment check made once and kept for later calls.
 */
#include "shell/startup_trace.hpp"

#include <cstdio>
#include <cstdlib>

#include <glib.h>

namespace quillnest::shell {

bool startup_trace_enabled() {
    static const bool enabled = std::getenv("QUILLNEST_TRACE_STARTUP") != nullptr;
    return enabled;
}

void startup_trace(std::string_view event) {
    if (!startup_trace_enabled()) return;
    // Microseconds: 1700000000123456 / 1000 gives 1700000000123, and % 1000 gives 456, printed as
    // .456.
    gint64 now = g_get_real_time();
    std::fprintf(stderr, "quillnest-startup %lld.%03lld %.*s\n", static_cast<long long>(now / 1000),
                 static_cast<long long>(now % 1000), static_cast<int>(event.size()), event.data());
    std::fflush(stderr);
}

}  // namespace quillnest::shell
