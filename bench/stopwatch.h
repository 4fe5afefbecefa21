// Wall time of the part of a benchmark that a counter reports on its own, and
// the CPU time beside it: a loaded machine stretches the first, while the
// second still counts only the work done.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <ctime>

namespace bench_stopwatch {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds spent so far by every thread of this process.
inline double processCpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The part of processCpuSeconds() spent in the kernel on the process's behalf,
// mostly faulting in freshly allocated pages: it follows the machine's memory
// state as much as the work.
inline double processKernelSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_stime.tv_usec);
}

}  // namespace bench_stopwatch
