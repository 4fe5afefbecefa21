// The resident memory of this process as Linux reports it in /proc/self.
#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace bench_memory {

// "5" in clear_refs resets the peak resident set (VmHWM) to the current one.
inline void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A "Key:" line of /proc/self/status in MiB; 0 when it is missing.
inline double statusMiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            double kib = 0.0;
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(4096, '\n');
    }
    return 0.0;
}

// The peak resident set since the last reset.
inline double peakMemoryMiB() {
    return statusMiB("VmHWM:");
}

// Page faults this process has taken so far that needed no disk read: for
// freshly allocated memory, one per page on first touch.
inline double minorPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

}  // namespace bench_memory
