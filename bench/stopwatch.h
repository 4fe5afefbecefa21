// Wall time of the part of a benchmark that a counter reports on its own, and
// the CPU time beside it: a loaded machine stretches the first, while the
// second still counts only the work done.
#pragma once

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

}  // namespace bench_stopwatch
