// Recording of one path step of TCDLASSO_Solver from the current iterate.
#include <unordered_set>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

void TCDLASSO_Solver::recordCrossingStep(double lambda) {
    ++num_steps_;
    lambda_path_.push_back(lambda);
    // A driver of dummy entries sets what its step ends on afterwards.
    beyond_last_.reset();

    // Actions: columns that joined since the previous recorded step, in
    // working-set order, then those that left, in the previous step's order.
    const std::unordered_set<std::size_t> previous(running_beta_idx_.begin(),
                                                   running_beta_idx_.end());
    const std::unordered_set<std::size_t> current(active_set_.begin(), active_set_.end());
    std::vector<std::int32_t> entries;
    for (const std::size_t j : active_set_) {
        if (previous.count(j) != 0) continue;
        entries.push_back(static_cast<std::int32_t>(j + 1));
        ++num_additions_;
    }
    for (const std::size_t j : running_beta_idx_) {
        if (current.count(j) != 0) continue;
        entries.push_back(~static_cast<std::int32_t>(j));
        ++removals_;
    }
    actions_.push_back(std::move(entries));

    Eigen::VectorXd values(static_cast<Eigen::Index>(active_set_.size()));
    for (std::size_t k = 0; k < active_set_.size(); ++k) {
        values[static_cast<Eigen::Index>(k)] = beta_cd_[static_cast<Eigen::Index>(active_set_[k])];
    }
    setRunningBeta(active_set_, values);
    recordBetaStep();

    if (residual_stale_) refreshResidualCd();
    const double rss = residual_.squaredNorm();
    rss_path_.push_back(rss);
    r2_path_.push_back(1.0 - rss / rss_path_.front());

    count_active_dummies_ = countActiveDummiesCd();
    updateDummyTracking();
    dof_path_.push_back(active_set_.size() + (intercept_ || precentered_ ? 1 : 0));

    inactive_dirty_ = true;
    updateInactiveSet();
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
