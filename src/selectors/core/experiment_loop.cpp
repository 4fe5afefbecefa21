/*
 * Runs a callable once for each index on an OpenMP team and carries failures out of the parallel
 * region, which no exception may leave directly. Each iteration catches what its experiment
 * throws, and a shared flag turns the iterations still to come into no-ops. The stored exception
 * is rethrown on the calling thread once the team has joined.
 */
#include "selectors/core/experiment_loop.h"

#include <atomic>
#include <exception>

#include "utils/console.h"
#include "utils/interrupt.h"
#include "utils/team_watch.h"
#include "utils/warning_tally.h"

namespace zelk::zelk_selector_methods::ad::utils::experiment_runner {

void runExperimentLoop(std::uint64_t K, int threads,
                       const std::function<void(std::uint64_t)>& body) {
    std::exception_ptr first_error;
    // Read outside the critical section by every iteration, hence atomic.
    std::atomic<bool> abort{false};
    const auto count = static_cast<std::int64_t>(K);
    const int team = threads < 1 ? 1 : threads;
    zelk::utils::team_watch::TeamWatch::noteLoop(team);
    // Clears what an earlier interrupted loop left and asks once up front.
    zelk::utils::interrupt::checkpoint();
    zelk::utils::logging::SelectionWarnings* const tally = zelk::utils::logging::SelectionWarnings::open();
    const std::uint64_t loop = tally != nullptr ? tally->beginLoop() : 0;

#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (std::int64_t k = 0; k < count; ++k) {
        // OpenMP allows no break out of a worksharing loop, so after an abort the remaining
        // indices are still handed out and skipped here.
        if (abort.load(std::memory_order_acquire) || zelk::utils::interrupt::requested()) continue;
        try {
            zelk::utils::interrupt::checkpoint();
            const zelk::utils::logging::ExperimentWarnings warnings(tally, loop, static_cast<std::uint64_t>(k));
            body(static_cast<std::uint64_t>(k));
        } catch (const zelk::utils::interrupt::Interrupted&) {
            // R's thread saw the interrupt and reports it with its own exception.
            abort.store(true, std::memory_order_release);
        } catch (...) {
#pragma omp critical(zelk_runner_error)
            {
                if (!first_error) first_error = std::current_exception();
                abort.store(true, std::memory_order_release);
            }
        }
    }

    // Comes before the rethrow, so that text the experiments wrote is also flushed when one of
    // them failed.
    zelk::utils::console::flushPending();
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace zelk::zelk_selector_methods::ad::utils::experiment_runner
