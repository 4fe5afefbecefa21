// The thread budget: one rule for the team size of every parallel region, the
// process-wide default thread count that R sets, and a guard that lends Eigen's
// own product parallelism the calling thread's budget for one operation.
#pragma once

#include "utils/processor_share.h"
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
}  // namespace detail

// Below this many element operations a region runs on one thread: starting a
// team would cost more than it gives.
inline constexpr double kLeastTeamWork = 1e6;

// Why a region's team is smaller than its budget: the first that holds.
enum class TeamLimit : std::uint8_t {
    None,        // the whole budget (a budget of 1 included)
    SmallWork,   // under 1e6 element operations: starting a team costs more
    Nested,      // inside another parallel region, whose team has the processors
    Processors,  // the process may run on fewer processors than the budget
    OtherWork,   // other work keeps some of those processors busy
};

// The team of one region and what it was measured against.
struct Team {
    int threads = 1;
    int asked = 1;  // the budget, in [1, kMaxThreads]
    TeamLimit limit = TeamLimit::None;
    processor_share::Share share;  // read for Processors and OtherWork only
};

// What other work leaves of the processors this process may use
// (utils/processor_share.h), for a region of `work` element operations, from
// a snapshot at most every 0.1 s; between snapshots the last answer serves.
// Until two snapshots at most a second apart can be compared, the answer is
// judged by the run queue; a region of 1e8 element operations or more waits
// 0.05 s for a second snapshot instead (once at the start, and again after a
// second or more without regions).
processor_share::Share processor_share_now(double work = 0.0);

// The team a region starts: 1 for budgets below 2, work below kLeastTeamWork
// or a nested region; else the budget (never more than kMaxThreads), capped at
// the processors this process may use that other work leaves free, with the
// reason when that is below the budget. A region whose team waits at its
// closing barrier for a thread that the scheduler has parked behind other
// processes, or that a CPU quota throttles, runs slower than one thread
// would; a team that fits the idle processors never waits so. Every region
// splits its work so that results do not depend on the team size.
// A caller whose regions come in quick succession may ask more work of a
// team: below least_work (never below kLeastTeamWork) the region runs on one
// thread, for SmallWork.
Team plan_team(int n, double work, double least_work = kLeastTeamWork);

// The one rule for the thread count of every parallel region of the package:
// plan_team(n, work, least_work).threads, also noted by the team watch open
// at the time (utils/team_watch.h). Callers pass the budget they were given
// and the region's work in element operations (n x p for a pass over the
// columns of an n x p matrix).
int threads_for(int n, double work, double least_work = kLeastTeamWork);

// Runs body(i) for every i in [0, count), split in static chunks over a team
// of `threads` (from threads_for). A team of one runs in the calling thread:
// the runtime's region costs a system call even then, and the solvers of
// small designs open hundreds of thousands of regions that a team would not
// repay. Each i is run by one thread, as a region's own loop would.
template <class Index, class Body>
void parallel_for(int threads, Index count, const Body& body) {
    if (threads <= 1) {
        for (Index i = 0; i < count; ++i) body(i);
        return;
    }
#pragma omp parallel for schedule(static) num_threads(threads)
    for (Index i = 0; i < count; ++i) body(i);
}

namespace detail {
// While one lives, processor_share_now() answers its share instead of reading
// the system, so that a test can pin team sizes whatever the machine's load.
// One at a time, made and ended outside parallel regions.
class ShareOverride {
public:
    explicit ShareOverride(const processor_share::Share& share);
    ~ShareOverride();
    ShareOverride(const ShareOverride&) = delete;
    ShareOverride& operator=(const ShareOverride&) = delete;
};

// plan_team against the given share, which only a team of two or more reads.
Team team_within(int n, double work, double least_work, const processor_share::Share& share);
}  // namespace detail

// Budget of work that a loop of `outer` threads, each with an inner budget of
// `inner`, hands over to run outside that loop: outer x inner, but no more than
// the larger of the two counts and the processors of this process.
int combined_budget(int outer, int inner);

// Gives Eigen's products on the calling thread max(1, n) threads for the
// guard's lifetime when built outside any parallel region; inside a region it
// changes nothing. The count is the calling thread's OpenMP thread count,
// which Eigen reads (Eigen::nbThreads()) as long as no one sets Eigen's own
// process-wide count, and the package never does: two calls on two threads,
// or a decomposition left running aside (utils/interrupt_aside.h) beside the
// next call, each keep their own count, and a guard puts back exactly what
// its thread had, whatever other threads do meanwhile.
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
