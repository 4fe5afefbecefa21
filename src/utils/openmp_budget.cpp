#include "utils/openmp_budget.h"

#include "utils/team_watch.h"

#include <Eigen/Core>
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

int threads_for(int n, double work) { return teamWithin(n, work, kLeastTeamWork); }

namespace {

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

processor_share::Share processor_share_now() {
    static processor_share::ShareMeter meter;
    static bool first = true;
    const std::lock_guard<std::mutex> lock(share_mutex);
    if (share_overridden) return overriding_share;
    if (first) {
        // Ticks tell nothing without an interval, and a first team sized
        // blind can be a region of seconds on processors others keep busy:
        // the first reading waits for one, once per process. The ticks come
        // in hundredths of a second, so it takes a few of them.
        first = false;
        meter.read(processor_snapshot::take());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return meter.read(processor_snapshot::take());
    }
    if (!meter.due(processor_snapshot::now())) return meter.last();
    return meter.read(processor_snapshot::take());
}

int free_processors() { return processor_share_now().free; }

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
    return detail::team_within(n, work, least_work, sized ? processor_share_now() : processor_share::Share{});
}

int team_size(int n, double work, double least_work) {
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
    : active_(!omp_in_parallel()), savedThreads_(Eigen::nbThreads()) {
    if (active_) Eigen::setNbThreads(std::max(1, n));
}

EigenThreadBudgetGuard::~EigenThreadBudgetGuard() {
    if (active_) Eigen::setNbThreads(savedThreads_);
}

}  // namespace zelk::utils::openmp
