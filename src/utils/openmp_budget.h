// The thread budget: one rule for the team size of every parallel region, the
// process-wide default thread count that R sets, and a guard that lends Eigen's
// own product parallelism the caller's budget for one operation.
#pragma once

#include <atomic>
#include <cstdint>

namespace zelk::utils::openmp {

namespace detail {
// Process-wide default thread count; 1 from load (constant initialisation, no
// guard variable). Written only by the settings routine, never below 1.
inline std::atomic<int>& default_threads() {
    static std::atomic<int> value{1};
    return value;
}
}  // namespace detail

// Team size for a region with budget n and an estimate of its work in element
// operations: 1 for budgets below 2, work below 1e6 or a nested region; else n.
int threads_for(int n, double work);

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
