/*
 * Both functions walk rss and dof together up to the shorter length and pass over steps with dof_k
 * >= N.
 */
#include "solvers/base/mallows_cp.h"

#include <limits>

namespace zelk::tsolvers::ad::solver_utils::mallows_cp {

std::vector<double> cpOfSteps(const std::vector<double>& rss, const std::vector<std::size_t>& dof, std::size_t N,
                              double sigma2) {
    std::vector<double> cp(rss.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t k = 0; k < rss.size() && k < dof.size(); ++k) {
        if (dof[k] < N) {
            // RSS 20, sigma2 2, N 10 and dof 3 give 10 - 10 + 6 = 6.
            cp[k] = rss[k] / sigma2 - static_cast<double>(N) + 2.0 * static_cast<double>(dof[k]);
        }
    }
    return cp;
}

bool fitsExactly(const std::vector<double>& rss, const std::vector<std::size_t>& dof, std::size_t N) {
    bool any = false;
    for (std::size_t k = 0; k < rss.size() && k < dof.size(); ++k) {
        if (dof[k] >= N) continue;
        if (rss[k] != 0.0) return false;
        any = true;
    }
    // False for an empty path and when no step has dof_k below N.
    return any;
}

}  // namespace zelk::tsolvers::ad::solver_utils::mallows_cp
