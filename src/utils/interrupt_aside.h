// A single library call that cannot stop on its own, such as Eigen's Jacobi
// SVD of a whole training block, which can run for seconds without a point
// where a checkpoint could go. Where such a call is long, it runs on a thread
// of its own while the calling thread waits at checkpoints: on an interrupt
// the caller leaves at once, and the call finishes aside on the data it owns
// (its work object holds copies, never views of the caller's data) and its
// result is dropped. Short calls run in place: a thread costs tens of
// microseconds.
//
// The call on the other thread is the same code on the same data, so its
// result has the bits it would have in place. It never touches R: only the
// waiting thread runs the checkpoint.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "utils/interrupt.h"

namespace zelk::utils::interrupt {

// Calls whose work, in multiply-adds, is below this run in place: a few
// milliseconds of a decomposition, where a thread's start would begin to
// count.
inline constexpr double kAsideWork = 1e7;

// About the multiply-adds of a dense decomposition (SVD, eigen, QR) of a
// rows x cols matrix.
inline double decompositionWork(std::int64_t rows, std::int64_t cols) {
    return static_cast<double>(rows) * static_cast<double>(cols) * static_cast<double>(std::min(rows, cols));
}

// Returns work(), run aside when `estimated_work` reaches kAsideWork. Work
// must own everything it reads (capture by value or by move); take the
// estimate from the data before moving them into it, since the order in
// which a call's arguments are made is unspecified. Inside a
// parallel region it runs in place: there the team's own checkpoint decides
// when to stop.
template <class Work>
auto runAside(double estimated_work, Work work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    if (!(estimated_work >= kAsideWork) || omp_in_parallel()) return work();
    checkpoint();
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    try {
        std::thread([task] { (*task)(); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the call runs in place, as a short one does.
        (*task)();
        return result.get();
    }
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) checkpoint();
    return result.get();
}

}  // namespace zelk::utils::interrupt
