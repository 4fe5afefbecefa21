#include "utils/openmp_budget.h"

#include "utils/team_watch.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <omp.h>

namespace zelk::utils::openmp {

namespace {

// Why a region with budget n and this work would not start a team at all.
TeamLimit budgetLimit(int n, double work, double least_work) {
    if (n < 2) return TeamLimit::None;
    // NaN compares false and falls through.
    if (work < kLeastTeamWork || work < least_work) return TeamLimit::SmallWork;
    if (omp_in_parallel()) return TeamLimit::Nested;
    return TeamLimit::None;
}

int teamWithin(int n, double work, double least_work) {
    return budgetLimit(n, work, least_work) == TeamLimit::None && n >= 2 ? std::min(n, kMaxThreads) : 1;
}

}  // namespace

void requireThreadCount(long long n, const std::string& who, const std::string& what) {
    requireInRange(static_cast<double>(n), kThreadCounts, who, what);
}

namespace {

// A region below this many element operations takes a first answer from the
// run queue rather than wait kFirstInterval seconds for one from the ticks.
constexpr double kWorkWorthAWait = 1e8;
constexpr double kFirstInterval = 0.05;

std::mutex share_mutex;
bool share_overridden = false;    // guarded by share_mutex
processor_share::Share overriding_share;  // guarded by share_mutex

}  // namespace

detail::ShareOverride::ShareOverride(const processor_share::Share& share) {
    const std::lock_guard<std::mutex> lock(share_mutex);
    overriding_share = share;
    share_overridden = true;
}

detail::ShareOverride::~ShareOverride() {
    const std::lock_guard<std::mutex> lock(share_mutex);
    share_overridden = false;
}

processor_share::Share processor_share_now(double work) {
    static processor_share::ShareMeter meter;
    const std::lock_guard<std::mutex> lock(share_mutex);
    if (share_overridden) return overriding_share;
    const double at = processor_snapshot::now();
    if (meter.due(at)) meter.read(processor_snapshot::take(!meter.comparable(at)));
    if (meter.awaitingTicks() && work >= kWorkWorthAWait) {
        // The run queue counts the whole machine, and a region this large,
        // sized by it, can run for seconds on too few threads or on
        // processors others keep busy: it waits for the ticks of an interval.
        // The ticks come in hundredths of a second, so the interval takes a
        // few of them.
        const double wait = meter.lastAt() + kFirstInterval - processor_snapshot::now();
        if (wait > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        meter.read(processor_snapshot::take());
    }
    return meter.last();
}

Team detail::team_within(int n, double work, double least_work, const processor_share::Share& share) {
    Team team;
    team.asked = std::clamp(n, 1, kMaxThreads);
    team.threads = teamWithin(n, work, least_work);
    team.limit = budgetLimit(n, work, least_work);
    if (team.threads < 2) return team;
    team.share = share;
    if (team.share.free >= team.threads) return team;
    team.limit = team.share.free < team.share.processors ? TeamLimit::OtherWork : TeamLimit::Processors;
    team.threads = team.share.free;
    return team;
}

Team plan_team(int n, double work, double least_work) {
    // The share is read only for a region that could start a team.
    const bool sized = teamWithin(n, work, least_work) >= 2;
    return detail::team_within(n, work, least_work, sized ? processor_share_now(work) : processor_share::Share{});
}

int threads_for(int n, double work, double least_work) {
    const Team team = plan_team(n, work, least_work);
    team_watch::TeamWatch::noteRegion(team);
    return team.threads;
}

int combined_budget(int outer, int inner) {
    const long long a = std::max(1, outer);
    const long long b = std::max(1, inner);
    const long long ceiling = std::max({a, b, static_cast<long long>(omp_get_num_procs())});
    return static_cast<int>(std::min(a * b, ceiling));
}

EigenThreadBudgetGuard::EigenThreadBudgetGuard(int n)
    : active_(!omp_in_parallel()), savedThreads_(omp_get_max_threads()) {
    if (active_) omp_set_num_threads(std::max(1, n));
}

EigenThreadBudgetGuard::~EigenThreadBudgetGuard() {
    if (active_) omp_set_num_threads(savedThreads_);
}

}  // namespace zelk::utils::openmp
