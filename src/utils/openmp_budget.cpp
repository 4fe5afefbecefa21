#include "utils/openmp_budget.h"

#include <Eigen/Core>
#include <algorithm>
#include <omp.h>

namespace zelk::utils::openmp {

int threads_for(int n, double work) {
    if (n < 2) return 1;
    if (work < 1e6) return 1;  // NaN compares false and falls through
    if (omp_in_parallel()) return 1;
    return n;
}

EigenThreadBudgetGuard::EigenThreadBudgetGuard(int n)
    : active_(!omp_in_parallel()), savedThreads_(Eigen::nbThreads()) {
    if (active_) Eigen::setNbThreads(std::max(1, n));
}

EigenThreadBudgetGuard::~EigenThreadBudgetGuard() {
    if (active_) Eigen::setNbThreads(savedThreads_);
}

}  // namespace zelk::utils::openmp
