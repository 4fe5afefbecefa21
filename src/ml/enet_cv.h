// K-fold cross-validation of the elastic net (enet_gaussian): the path is
// fitted once on all rows to fix the penalty grid, then once per fold without
// the fold's rows on exactly that grid (no screening, no early stop), and the
// held-out mean squared errors are averaged over the folds. Reports the level
// of the smallest mean error and the largest penalty within one standard
// error of it.
//
// Rows are assigned to folds by fold_permutation(n, seed), so a seed gives the
// same folds on every run and with every thread count. The route (copying or
// raw) is handed to every elastic net the fit builds: the copying route copies
// each fold's training and test rows, the raw route reads X in place with the
// fold weighted 0.
//
// A fit stops at the user's interrupt between two folds and two sweeps of an
// elastic net. It commits its results only when it completes: one that throws
// anywhere leaves every result of the previous fit as it was. Not for
// concurrent use.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <string>

#include "ml/enet_gaussian.h"

namespace zelk::ml_methods::model_selection {

class enet_cv_ccd {
public:
    using MatrixView = enet_gaussian::MatrixView;
    using VectorView = enet_gaussian::VectorView;

    enet_cv_ccd(bool use_raw, int n_threads);

    void set_num_threads(int n_threads);
    std::int32_t num_threads() const { return n_threads_; }

    // lambda_min_ratio, standardize, fit_intercept, max_iter and tol mean what
    // they mean to enet_gaussian::fit; its refusals pass through. A column of
    // finite entries whose sum of squares (about its mean when fit_intercept)
    // overflows is refused after the argument checks, before anything is
    // fitted ("enet_cv_ccd::fit: column <j + 1> of X has finite entries,
    // but its scale overflows ...").
    void fit(const MatrixView& X, const VectorView& y, double alpha, std::int32_t n_folds, std::int64_t n_lambda,
             double lambda_min_ratio, std::uint32_t seed, bool standardize, bool fit_intercept,
             std::int32_t max_iter, double tol);

    // Refuses a grid of n_lambda levels whose storage cannot fit in memory,
    // before any of it is allocated. who names the caller and key_prefix the
    // prefix of its keys: fit refuses as "enet_cv_ccd::fit: n_lambda = ...", a
    // selector that reads the counts from its list passes its own name and
    // "cv_". A count below 1 and a fold count outside [2, n] are left to fit's
    // own refusals.
    static void require_grid_storage(std::int64_t n, std::int64_t p, std::int32_t n_folds, std::int64_t n_lambda,
                                     const std::string& who, const std::string& key_prefix);

    // The penalties at the two picks; refused before a fit.
    double lambda_min() const;
    double lambda_1se() const;

    // No fit check: 0 or empty before a fit.
    std::int64_t index_min() const { return index_min_; }
    std::int64_t index_1se() const { return index_1se_; }
    // The requested grid length; the grid itself is shorter when the
    // full-data path stopped early.
    std::int64_t get_n_lambda() const { return n_lambda_; }
    Eigen::VectorXd get_lambdas() const { return lambdas_; }
    Eigen::VectorXd get_cv_errors() const { return cv_errors_; }
    // Standard error of the mean over the folds, not their spread.
    Eigen::VectorXd get_cv_std() const { return cv_std_; }
    bool fitted() const { return fitted_; }

private:
    // Mean squared held-out error of one fold at every level of the grid.
    Eigen::VectorXd fold_errors_(const MatrixView& X, const VectorView& y, const Eigen::VectorXd& grid,
                                 const std::vector<std::int64_t>& fold, double alpha, bool standardize,
                                 bool fit_intercept, std::int32_t max_iter, double tol) const;

    std::int32_t n_threads_ = 1;
    bool fitted_ = false;
    bool use_raw_ = false;
    Eigen::VectorXd lambdas_;
    Eigen::VectorXd cv_errors_;
    Eigen::VectorXd cv_std_;
    std::int64_t index_min_ = 0;
    std::int64_t index_1se_ = 0;
    std::int64_t n_lambda_ = 0;
};

}  // namespace zelk::ml_methods::model_selection
