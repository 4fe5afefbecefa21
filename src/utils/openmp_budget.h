// The thread budget: one rule for the team size of every parallel region, the
// process-wide default thread count that R sets, and a guard that lends Eigen's
// own product parallelism the caller's budget for one operation.
#pragma once

#include "utils/value_range.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace zelk::utils::openmp {

// The most threads any count may ask for. The OpenMP runtime sizes its team
// tables from the count before it starts a thread, and a count near 2^31
// aborts the process in an allocation no caller can catch; no machine this
// package runs on has more processors than this.
inline constexpr int kMaxThreads = 1024;

// The thread counts every routine accepts.
inline constexpr ValueRange kThreadCounts = wholeRange(1, kMaxThreads);

// The one check of a thread count that enters from outside: throws
// std::invalid_argument "<who>: <what> must be a whole number from 1 to 1024.
// Got: <n>." for a count outside kThreadCounts.
void requireThreadCount(long long n, const std::string& who, const std::string& what = "n_threads");

namespace detail {
// Process-wide default thread count; 1 from load (constant initialisation, no
// guard variable). Written only by the settings routine, never below 1.
inline std::atomic<int>& default_threads() {
    static std::atomic<int> value{1};
    return value;
}

// Processors left to this process when the machine's load average (runnable
// threads, averaged over the last minute) is `load` and this process's own
// share of it is `own`: processors minus the others' demand, rounded, in
// [1, processors].
int processors_left(int processors, double load, double own);
}  // namespace detail

// Team size for a region with budget n and an estimate of its work in element
// operations: 1 for budgets below 2, work below 1e6 or a nested region; else n,
// but never more than kMaxThreads.
int threads_for(int n, double work);

// Processors that other processes leave to this one (at least 1, at most the
// processors of this process): the threads of other processes waiting for or
// holding a processor, taken from the run queue and averaged over about a
// second, so a burst of other work shrinks the next teams within seconds.
// Where the system shows no run queue, the one-minute load average less this
// process's processor time per second (averaged as the load average is) stands
// in. Readings are at least 0.1 s apart; where the system keeps neither, every
// processor counts as free.
int free_processors();

// The team actually started for a region: threads_for(n, work), capped at the
// free processors. A region whose team waits at its closing barrier for a
// thread that the scheduler has parked behind other processes runs slower than
// one thread would; a team that fits the idle processors never waits so. Every
// region splits its work so that results do not depend on the team size.
int team_size(int n, double work);

// Budget of work that a loop of `outer` threads, each with an inner budget of
// `inner`, hands over to run outside that loop: outer x inner, but no more than
// the larger of the two counts and the processors of this process.
int combined_budget(int outer, int inner);

// Sets Eigen's thread count to max(1, n) for the guard's lifetime when built
// outside any parallel region; inside a region it leaves Eigen untouched so
// that parallel experiments never race on the process-wide setting.
class EigenThreadBudgetGuard {
public:
    explicit EigenThreadBudgetGuard(int n);
    ~EigenThreadBudgetGuard();
    EigenThreadBudgetGuard(const EigenThreadBudgetGuard&) = delete;
    EigenThreadBudgetGuard& operator=(const EigenThreadBudgetGuard&) = delete;

private:
    bool active_;
    std::int32_t savedThreads_;
};

}  // namespace zelk::utils::openmp
