// K-fold cross-validation of a ridge penalty on standardized columns (root of
// the centred sum of squares) with an unpenalised intercept, over a log-spaced
// grid from c_max / lambda_ratio to c_max, c_max the largest inner product of
// a standardized column with the centred y: ascending when lambda_ratio > 1,
// descending when it is below 1. lambda_ratio = 1 is refused unless the grid
// has one value, which it would repeat. Every penalty of a fold comes from
// one decomposition of that fold:
//  - SVD route: a thin SVD of a standardized copy of the training rows;
//  - kernel route: an eigendecomposition of the n_train x n_train training
//    kernel, built from blocks of columns so that only one standardized block
//    exists at a time (suits wide or memory-mapped X).
// Both give the same errors up to rounding. Rows go to folds by
// fold_permutation(n, seed).
//
// A fit stops at the user's interrupt between two folds (and between two
// column blocks of a kernel). It commits its results only when it completes:
// one that throws anywhere leaves every result of the previous fit as it was.
// Not for concurrent use.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <string>
#include <vector>

#include "utils/value_range.h"

namespace zelk::ml_methods::model_selection {

// The ratio between the ends of the grid. Its anchor c_max lies above 1e-12
// and, from unit-norm columns, at most the norm of y; a ratio within 100
// decades of 1 keeps both ends of the grid normal doubles, where a larger one
// rounds c_max / lambda_ratio to 0 or Inf and the grid to NaN.
inline constexpr zelk::utils::ValueRange kRidgeLambdaRatios = zelk::utils::closedRange(1e-100, 1e+100);

class ridge_cv_svd {
public:
    using MatrixView = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
    using VectorView = Eigen::Ref<const Eigen::VectorXd>;

    explicit ridge_cv_svd(bool use_kernel);

    void set_num_threads(int n_threads);
    std::int32_t num_threads() const { return n_threads_; }

    // Refuses, after its argument checks and before anything is computed, a
    // column of finite entries whose sum of squares overflows
    // ("ridge_cv_svd::fit: column <j + 1> of X has finite entries, but
    // its scale overflows ..."), a y whose sum of squares about its mean
    // does ("ridge_cv_svd::fit: y has finite entries, but its scale
    // overflows ...") or underflows although y is not constant
    // ("ridge_cv_svd::fit: y is not constant, but its scale underflows ..."),
    // and an X with a column that varies but without a column whose sum of
    // squares reaches the smallest normal double ("ridge_cv_svd::fit: X is not
    // constant, but its scale underflows ..."), whose columns the raw moments
    // cannot scale to unit norm.
    void fit(const MatrixView& X, const VectorView& y, std::int32_t n_folds, std::int64_t n_lambda,
             double lambda_ratio, std::uint32_t seed);

    // The refusals of fit, in its order, without fitting: a caller that hands
    // fit a y of its own making (the R routines hand y in its unit,
    // ml/cv_response.h) checks the y it was given with them first.
    void check_fit(const MatrixView& X, const VectorView& y, std::int32_t n_folds, std::int64_t n_lambda,
                   double lambda_ratio) const;

    // The penalties at the two picks; refused before a fit.
    double lambda_min() const;
    double lambda_1se() const;

    // No fit check: 0, false or empty before a fit. index_1se is the level of
    // the largest penalty within one standard error of the minimum, whichever
    // way the grid runs.
    std::int64_t index_min() const { return index_min_; }
    std::int64_t index_1se() const { return index_1se_; }
    Eigen::VectorXd get_lambdas() const { return lambdas_; }
    Eigen::VectorXd get_cv_errors() const { return cv_errors_; }
    // Standard error of the mean over the folds, not their spread.
    Eigen::VectorXd get_cv_std() const { return cv_std_; }
    // Whether the smallest training set has no more rows than X has columns.
    bool interpolates() const { return interpolates_; }
    // Whether either pick is the first or the last penalty of the grid.
    bool selection_at_grid_edge() const;
    bool fitted() const { return fitted_; }

private:
    // Mean squared held-out error of one fold at every penalty of grid.
    Eigen::VectorXd fold_mse_svd_(const MatrixView& X, const VectorView& y, const Eigen::VectorXd& grid,
                                  const std::vector<char>& in_test, std::int64_t n_train, std::int64_t n_test,
                                  std::int32_t fold) const;
    Eigen::VectorXd fold_mse_kernel_(const MatrixView& X, const VectorView& y, const Eigen::VectorXd& grid,
                                     const std::vector<char>& in_test, std::int64_t n_train, std::int64_t n_test,
                                     std::int32_t fold) const;

    std::int32_t n_threads_;
    bool fitted_ = false;
    Eigen::VectorXd lambdas_;
    Eigen::VectorXd cv_errors_;
    Eigen::VectorXd cv_std_;
    std::int64_t index_min_ = 0;
    std::int64_t index_1se_ = 0;
    bool interpolates_ = false;
    bool use_kernel_;
};

}  // namespace zelk::ml_methods::model_selection
