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
//
// One call at a time runs aside in the whole process. Each holds a copy of its
// data (the whole matrix, for an SVD), so repeated interrupts would otherwise
// pile up copies and teams that nobody waits for; a call that would go aside
// while another still runs there waits for it, at checkpoints.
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
#include "utils/openmp_budget.h"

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

namespace detail {

// The right to run a call aside, held from before its thread starts until its
// work object, with the copies it owns, is gone. Movable, so that the thread
// takes it along; ending a holder hands the right on.
class AsideTurn {
public:
    AsideTurn() = default;
    AsideTurn(AsideTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    AsideTurn& operator=(AsideTurn&&) = delete;
    AsideTurn(const AsideTurn&) = delete;
    ~AsideTurn() { release(); }
    void release() noexcept;

private:
    friend AsideTurn awaitAsideTurn();
    bool held_ = false;
};

// Waits until no call runs aside, running checkpoint() every 20 ms, and takes
// the turn.
AsideTurn awaitAsideTurn();

// Whether the calling thread is the one a call runs aside on: a call it makes
// runs in place, as it would never get the turn its own call holds.
bool onAsideThread() noexcept;
void markAsideThread() noexcept;

// The Eigen thread count of a call run aside for a caller whose count is
// `caller_threads`: the team that rule of every region gives its work
// (openmp::plan_team), but two at least where the caller's count is two or
// more. Eigen's products cut their depth differently on one thread than on
// several (and alike for every count above one), so the floor keeps the
// call's bits those it has in place whatever other work takes.
int asideThreads(int caller_threads, double estimated_work);

}  // namespace detail

// Returns work(), run aside when `estimated_work` reaches kAsideWork. Work
// must own everything it reads (capture by value or by move); take the
// estimate from the data before moving them into it, since the order in
// which a call's arguments are made is unspecified. Inside a
// parallel region it runs in place: there the team's own checkpoint decides
// when to stop. Aside, Eigen's products take detail::asideThreads of the
// caller's count, on that thread alone.
template <class Work>
auto runAside(double estimated_work, Work work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    if (!(estimated_work >= kAsideWork) || omp_in_parallel() || detail::onAsideThread()) return work();
    checkpoint();
    detail::AsideTurn turn = detail::awaitAsideTurn();
    const int threads = detail::asideThreads(omp_get_max_threads(), estimated_work);
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    try {
        std::thread([task, threads, turn = std::move(turn)]() mutable {
            detail::markAsideThread();
            {
                const openmp::EigenThreadBudgetGuard eigen_threads(threads);
                (*task)();
            }
            // The work object and its copies go before the next call may
            // start; a result nobody waits for goes with them.
            task.reset();
            turn.release();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the call runs in place, as a short one does.
        (*task)();
        return result.get();
    }
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) checkpoint();
    return result.get();
}

}  // namespace zelk::utils::interrupt
