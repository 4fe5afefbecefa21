// The running (sparse) coefficients, the recorded path and its readers:
// coefficients and intercepts in the caller's units, and Mallows' Cp.
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "solvers/base/mallows_cp.h"
#include "solvers/base/tsolver_base.h"
#include "utils/value_range.h"

namespace zelk::tsolvers::ad {

namespace mallows_cp = solver_utils::mallows_cp;

// The three containers describe one sparse vector and must change together: running_beta_pos_[j]
// is the slot at which running_beta_idx_ holds j and running_beta_val_ holds its coefficient.
void TSolver_Base::clearRunningBeta() {
    running_beta_idx_.clear();
    running_beta_val_.clear();
    running_beta_pos_.clear();
}

// A column without an entry reads as 0, and the lookup does not create one.
double TSolver_Base::runningBeta(std::size_t j) const {
    const auto found = running_beta_pos_.find(j);
    return found == running_beta_pos_.end() ? 0.0 : running_beta_val_[found->second];
}

// Creates the entry with value 0 if it is missing. The reference points into a vector, so adding
// or removing another column can invalidate it.
double& TSolver_Base::runningBetaRef(std::size_t j) {
    // The size before the push is the slot that the new entry will take.
    const auto [position, created] = running_beta_pos_.try_emplace(j, running_beta_idx_.size());
    if (created) {
        running_beta_idx_.push_back(j);
        running_beta_val_.push_back(0.0);
    }
    return running_beta_val_[position->second];
}

// Fills the gap with the last entry instead of shifting the rest, so the order of entries is not
// kept. Removing 5 from {5, 9, 2} gives {2, 9}, and the position of 2 changes from 2 to 0.
void TSolver_Base::removeRunningBeta(std::size_t j) {
    const auto found = running_beta_pos_.find(j);
    if (found == running_beta_pos_.end()) return;
    const std::size_t k = found->second;
    const std::size_t last = running_beta_idx_.size() - 1;
    if (k != last) {
        running_beta_idx_[k] = running_beta_idx_[last];
        running_beta_val_[k] = running_beta_val_[last];
        running_beta_pos_[running_beta_idx_[k]] = k;
    }
    running_beta_idx_.pop_back();
    running_beta_val_.pop_back();
    running_beta_pos_.erase(j);
}

// Needs one value per index and no repeated index, since the map can hold only one slot for a
// column.
void TSolver_Base::setRunningBeta(const std::vector<std::size_t>& indices,
                                  const Eigen::Ref<const Eigen::VectorXd>& values) {
    clearRunningBeta();
    running_beta_idx_ = indices;
    running_beta_val_.assign(values.data(), values.data() + values.size());
    running_beta_pos_.reserve(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) running_beta_pos_[indices[i]] = i;
}

// Step 0 is an empty entry, meaning all coefficients are zero. It pairs with the first values that
// startPath() puts into the RSS, R^2 and degrees of freedom.
void TSolver_Base::initBetaPathStorage() {
    clearRunningBeta();
    beta_path_.assign(1, SparseBetaStep{});
}

void TSolver_Base::recordBetaStep() {
    beta_path_.push_back(SparseBetaStep{running_beta_idx_, running_beta_val_});
}

// Works on copies, so beta_path_ stays in the units of the transformed columns and can be read
// again with another divisor.
SparseBetaPath TSolver_Base::makeScaledSparsePath(double divisor) const {
    SparseBetaPath path;
    path.total_columns = p_ + d_;
    path.steps = beta_path_;
    path.beyond_last = coefficientsBeyondLastStep();
    const auto scale = [&](SparseBetaStep& step) {
        for (std::size_t e = 0; e < step.indices.size(); ++e) {
            const std::size_t j = step.indices[e];
            double& v = step.values[e];
            // A stored 6 with divisor 2 and column scale 1.5 becomes 6 / 2 / 1.5 = 2. The column
            // was divided by its scale, so its coefficient must be divided too to fit the caller's
            // units.
            v /= divisor;
            if (!normalize_) continue;
            if (j < p_) {
                if (X_scales_.size() != 0) v /= X_scales_[static_cast<Eigen::Index>(j)];
            } else if (D_scales_.size() != 0) {
                v /= D_scales_[static_cast<Eigen::Index>(j - p_)];
            }
        }
    };
    for (SparseBetaStep& step : path.steps) scale(step);
    if (path.beyond_last) scale(*path.beyond_last);
    return path;
}

Eigen::VectorXd TSolver_Base::getBeta(int step) const { return scaledBeta(step, 1.0); }

Eigen::VectorXd TSolver_Base::scaledBeta(int step, double divisor) const {
    if (beta_path_.empty()) {
        throw std::runtime_error(solverTypeToString() + "::getBeta: No path available.");
    }
    const std::size_t last = beta_path_.size() - 1;
    // Any negative step reads the last one: with 5 recorded steps, -1 becomes 4.
    const std::size_t s = step < 0 ? last : static_cast<std::size_t>(step);
    if (s > last) {
        zelk::utils::refuseOutOfRange(step, zelk::utils::wholeRange(0, static_cast<double>(last),
                                                                    "; a negative one reads the last"),
                                      solverTypeToString() + "::getBeta", "step");
    }
    const auto p = static_cast<Eigen::Index>(p_);
    const auto d = static_cast<Eigen::Index>(d_);
    // Columns that the step does not list keep this zero.
    Eigen::VectorXd beta = Eigen::VectorXd::Zero(p + d);
    const SparseBetaStep& recorded = beta_path_[s];
    for (std::size_t e = 0; e < recorded.indices.size(); ++e) {
        beta[static_cast<Eigen::Index>(recorded.indices[e])] = recorded.values[e] / divisor;
    }
    if (normalize_) {
        if (X_scales_.size() != 0) beta.head(p).array() /= X_scales_.array();
        if (D_scales_.size() != 0) beta.tail(d).array() /= D_scales_.array();
    }
    return beta;
}

// getBeta() already returns the caller's units, which the stored means share. With a response mean
// of 10, one column of mean 4 and coefficient 2, the intercept is 10 - 2 * 4 = 2.
double TSolver_Base::getIntercept(int step) const {
    if (!intercept_) return 0.0;
    const Eigen::VectorXd beta = getBeta(step);
    double intercept = y_mean_;
    if (X_means_.size() != 0) intercept -= beta.head(static_cast<Eigen::Index>(p_)).dot(X_means_);
    if (D_means_.size() != 0) intercept -= beta.tail(static_cast<Eigen::Index>(d_)).dot(D_means_);
    return intercept;
}

SparseBetaPath TSolver_Base::getBetaPathSparse() const { return makeScaledSparsePath(1.0); }

std::vector<double> TSolver_Base::getCp() const {
    if (rss_path_.empty() || dof_path_.empty()) return {};
    // Turns n_eff_ back into the sample count, because dof_path_ already counts the intercept as
    // one.
    const std::size_t N = (intercept_ || precentered_) ? n_eff_ + 1 : n_eff_;
    const std::size_t steps = std::min(rss_path_.size(), dof_path_.size());
    double sigma2 = std::numeric_limits<double>::quiet_NaN();
    // Searches from the end for the fullest model that still leaves a residual. An RSS of 50 with
    // 100 samples and 5 degrees of freedom gives 50 / 95, about 0.526.
    for (std::size_t i = steps; i-- > 0;) {
        // The first condition also keeps the unsigned difference N - dof_path_[i] from wrapping or
        // being zero.
        if (dof_path_[i] < N && rss_path_[i] > 0.0) {
            sigma2 = rss_path_[i] / static_cast<double>(N - dof_path_[i]);
            break;
        }
    }
    if (!std::isfinite(sigma2)) {
        // No step left a residual to estimate the variance from; an exact
        // fit needs none, and any positive one gives its Cp.
        if (mallows_cp::fitsExactly(rss_path_, dof_path_, N)) {
            return mallows_cp::cpOfSteps(rss_path_, dof_path_, N, 1.0);
        }
        // Keeps one entry per recorded step, so callers can still match the result with the path.
        return std::vector<double>(rss_path_.size(), std::numeric_limits<double>::quiet_NaN());
    }
    return mallows_cp::cpOfSteps(rss_path_, dof_path_, N, sigma2);
}

std::vector<double> TSolver_Base::getCp(double sigma2) const {
    if (rss_path_.empty()) return {};
    const std::size_t N = (intercept_ || precentered_) ? n_eff_ + 1 : n_eff_;
    // Written as a negation so that a NaN variance is caught together with zero and negative ones.
    if (!(sigma2 > 0.0) || !std::isfinite(sigma2)) {
        return std::vector<double>(rss_path_.size(), std::numeric_limits<double>::quiet_NaN());
    }
    return mallows_cp::cpOfSteps(rss_path_, dof_path_, N, sigma2);
}

}  // namespace zelk::tsolvers::ad
