// Aggregation of a cross-validation's per-fold errors and the two picks that
// every cross-validated estimator of the learning methods reports.
#pragma once

#include <Eigen/Dense>

#include <cstdint>

namespace zelk::ml_methods::model_selection {

struct CvSummary {
    Eigen::VectorXd mean;      // per level, over the folds (unweighted)
    Eigen::VectorXd std_error; // standard error of that mean
};

// errors: levels x folds, at least two folds. Finite errors have a finite
// mean and standard error, also where their sum would overflow, or the
// squares of their deviations from the mean would overflow, or all underflow
// to 0.
CvSummary summarise_folds(const Eigen::MatrixXd& errors);

// The first strict minimum; NaN is never taken; 0 when nothing is.
std::int64_t first_minimum(const Eigen::VectorXd& mean);

// Levels whose mean error is within one standard error of the minimum: the
// first of them from the start of the grid, or the last; index_min when the
// threshold is NaN.
std::int64_t first_within_one_se(const Eigen::VectorXd& mean, const Eigen::VectorXd& std_error,
                                 std::int64_t index_min);
std::int64_t last_within_one_se(const Eigen::VectorXd& mean, const Eigen::VectorXd& std_error,
                                std::int64_t index_min);

// The one-standard-error pick on a grid of ascending_penalty_grid with that
// ratio: the largest penalty within one standard error of the minimum, the
// last such level when the grid ascends (ratio > 1), the first when it
// descends.
std::int64_t largest_penalty_within_one_se(const CvSummary& summary, std::int64_t index_min, double grid_ratio);

}  // namespace zelk::ml_methods::model_selection
