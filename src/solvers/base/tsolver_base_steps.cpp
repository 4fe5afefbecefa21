// The frame that the greedy path solvers share: the start of a path, the stop
// rules checked before each step, the records of a step and the admission of
// a column through the triangular factor.
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "solvers/base/tsolver_base.h"

namespace zelk::tsolvers::ad {

void TSolver_Base::beginPath(bool split_features) {
    prepareColumns();
    logPathSummary(split_features, "");
    startPath();
}

void TSolver_Base::prepareColumns() {
    const std::size_t columns = p_ + d_;
    // Action entries are int32 (j + 1 or ~j), so a column index must fit them.
    if (columns > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 1) {
        throw std::invalid_argument(solverTypeToString() + ": p + d = " + std::to_string(columns) +
                                    " columns exceed the int32 range of the path's action "
                                    "entries; split the problem.");
    }
    dropped_.clear();
    if (normalize_ || intercept_) preprocess();
    initializeInactives();
    max_active_ = std::min(n_eff_, columns - dropped_.size());
    max_steps_ = 8 * max_active_;
}

void TSolver_Base::logPathSummary(bool split_features, const std::string& extra_line) const {
    const std::size_t columns = p_ + d_;
    const std::string split = " (" + std::to_string(p_) + " real + " + std::to_string(d_) + " dummies)";
    logInfo(solverTypeToString() + " sequence\n" + "  Samples (n): " + std::to_string(y_.size()) +
            "\n" + "  Features (p): " + std::to_string(columns) + (split_features ? split : "") +
            "\n" + extra_line + "  Max steps: " + std::to_string(max_steps_) + "\n");
}

void TSolver_Base::startPath() {
    residual_ = y_;
    initBetaPathStorage();
    const bool counts_intercept = intercept_ || precentered_;
    rss_path_.push_back(y_.squaredNorm());
    r2_path_.push_back(0.0);
    dof_path_.push_back(counts_intercept ? 1 : 0);
    // Every step adds or drops a column, so 8 steps per usable column bound
    // what a path records even when its step limit is larger.
    dummies_per_step_.reserve(std::min(max_steps_, 8 * max_active_) + 1);
    dummies_per_step_.push_back(0);
    initializeCorrelations();
}

bool TSolver_Base::stepAllowed(std::size_t T_stop, bool early_stop) const {
    return !inactive_set_.empty() && activeSizeAndDummiesAllow(T_stop, early_stop);
}

bool TSolver_Base::activeSizeAndDummiesAllow(std::size_t T_stop, bool early_stop) const {
    const bool dummy_limit = early_stop && T_stop > 0;
    return active_set_.size() < activeSetBound() && !(dummy_limit && count_active_dummies_ >= T_stop);
}

void TSolver_Base::recordStepStatistics() {
    const double rss = residual_.squaredNorm();
    rss_path_.push_back(rss);
    r2_path_.push_back(1.0 - rss / rss_path_.front());
    updateDummyTracking();
    const bool counts_intercept = intercept_ || precentered_;
    dof_path_.push_back(active_set_.size() + (counts_intercept ? 1 : 0));
}

std::int32_t TSolver_Base::admitColumn(std::size_t j) {
    const auto code = static_cast<std::int32_t>(j);
    if (!growFactor(j)) return ~code;
    if (j >= dummy_start_ && runningBeta(j) == 0.0) ++count_active_dummies_;
    joinActiveSet(j);
    ++num_additions_;
    return code + 1;
}

bool TSolver_Base::growFactor(std::size_t j) {
    const std::int32_t rank_before = R_size_;
    const std::size_t k = active_set_.size();
    Eigen::MatrixXd grown = growFactorFor(j, eps_);
    if (R_size_ == static_cast<std::int32_t>(k)) {
        R_size_ = rank_before;
        dropped_.push_back(j);
        inactive_dirty_ = true;
        logWarning("Variable " + std::to_string(j) + " collinear; dropped.");
        return false;
    }
    R_ = std::move(grown);
    return true;
}

void TSolver_Base::joinActiveSet(std::size_t j) {
    active_set_.push_back(j);
    const auto it = std::find(inactive_set_.begin(), inactive_set_.end(), j);
    if (it != inactive_set_.end()) inactive_set_.erase(it);
}

}  // namespace zelk::tsolvers::ad
