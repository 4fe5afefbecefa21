// Wall time of the part of a benchmark that a counter reports on its own.
#pragma once

#include <chrono>

namespace bench_stopwatch {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace bench_stopwatch
