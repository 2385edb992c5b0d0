// This process's own figures, read where a benchmark measures a step:
// resident memory in MiB (current, or the peak since the last reset) and
// processor time.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace quillnest::bench {

// "VmRSS:" or "VmHWM:" of /proc/self/status, in MiB; 0 when unknown.
inline double status_mib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::string(key).size(), nullptr) / 1024.0;
    return 0;
}

// The peak starts again from what is resident now.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// User and system seconds of the process so far, every thread's.
inline double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace quillnest::bench
