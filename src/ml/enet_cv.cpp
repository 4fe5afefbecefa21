/*
 * Checks the arguments, lets a temporary elastic net on all rows build the penalty grid, and hands
 * that grid to fold_errors_ once per fold. Each call fills one column of a level-by-fold error
 * matrix, which is then reduced to a mean and a standard error per level and to two picked
 * indices. The work stays in locals until the end of fit, where the members that lambda_min and
 * lambda_1se read are written together.
 */
#include "ml/enet_cv.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "ml/cv_picks.h"
#include "ml/data_units.h"
#include "ml/fold_shuffle.h"
#include "ml/fold_split.h"
#include "utils/disk_space.h"
#include "utils/interrupt.h"
#include "utils/openmp_budget.h"

namespace zelk::ml_methods::model_selection {

enet_cv_ccd::enet_cv_ccd(bool use_raw, int n_threads) : use_raw_(use_raw) { set_num_threads(n_threads); }

void enet_cv_ccd::set_num_threads(int n_threads) {
    zelk::utils::openmp::requireThreadCount(n_threads, "enet_cv_ccd::set_num_threads");
    n_threads_ = n_threads;
}

double enet_cv_ccd::lambda_min() const {
    // Before a fit lambdas_ is empty, so even the initial index 0 would read past its end.
    if (!fitted_) throw std::runtime_error("enet_cv_ccd: call fit() first");
    return lambdas_(index_min_);
}

double enet_cv_ccd::lambda_1se() const {
    if (!fitted_) throw std::runtime_error("enet_cv_ccd: call fit() first");
    return lambdas_(index_1se_);
}

// Every level holds, in the full-data fit and in a fold's, a coefficient and a
// solver value per column with its penalty, intercept and deviance ratio, then
// a prediction per held-out row, an error per fold and their mean and standard
// error.
void enet_cv_ccd::require_grid_storage(std::int64_t n, std::int64_t p, std::int32_t n_folds, std::int64_t n_lambda,
                                       const std::string& who, const std::string& key_prefix) {
    // Also keeps a negative n_lambda from becoming a huge unsigned count in the cast below.
    if (n_lambda < 1 || n_folds < 2 || n_folds > n) return;
    const std::string key = key_prefix + "n_lambda";
    // With p = 10, n = 100 and 5 folds a level takes 20 + 100 + 5 + 5 = 130 doubles, 1040 bytes.
    utils::physical_memory::requireCountFitsInMemory(
        who, key, static_cast<std::uint64_t>(n_lambda),
        static_cast<std::uint64_t>(2 * p + n + n_folds + 5) * sizeof(double),
        "per-penalty storage (" + key + " x (2 p + n + " + key_prefix + "n_folds + 5) doubles)");
}

void enet_cv_ccd::fit(const MatrixView& X, const VectorView& y, double alpha, std::int32_t n_folds,
                      std::int64_t n_lambda, double lambda_min_ratio, std::uint32_t seed, bool standardize,
                      bool fit_intercept, std::int32_t max_iter, double tol) {
    // Held for the whole fit: fit_owned, which the copying route calls per fold, sets no budget
    // itself.
    utils::openmp::EigenThreadBudgetGuard guard(n_threads_);
    const std::int64_t n = X.rows();
    if (n != y.size()) throw std::invalid_argument("enet_cv_ccd::fit: X.rows() != y.size()");
    if (!kFoldCounts.contains(n_folds)) throw std::invalid_argument("enet_cv_ccd::fit: n_folds >= 2");
    if (n < n_folds) throw std::invalid_argument("enet_cv_ccd::fit: n_folds <= n");
    if (n_lambda < 1) throw std::invalid_argument("enet_cv_ccd::fit: n_lambda > 0");
    require_grid_storage(n, X.cols(), n_folds, n_lambda, "enet_cv_ccd::fit", "");
    // What the full fit and every fold's fit form of a column (a fold's sum of
    // squares about its own centre never exceeds the whole column's), refused
    // in this routine's name rather than the inner fit's.
    detail::require_measurable_columns(X, fit_intercept, n_threads_, "enet_cv_ccd::fit", "fitting the cross-validation");

    Eigen::VectorXd grid;
    {
        // Scoped so that this model and its full path are freed before the folds are fitted.
        enet_gaussian full(use_raw_, n_threads_);
        full.fit(X, y, alpha, n_lambda, lambda_min_ratio, standardize, fit_intercept, false, max_iter, tol);
        grid = full.get_lambdas();
    }

    const std::vector<std::int64_t> perm = fold_permutation(n, seed);
    // Sized by the grid's own length, since an early stop can leave fewer than n_lambda levels.
    Eigen::MatrixXd errors(grid.size(), n_folds);
    for (std::int32_t f = 0; f < n_folds; ++f) {
        utils::interrupt::checkpoint();
        errors.col(f) = fold_errors_(X, y, grid, fold_rows(perm, n_folds, f), alpha, standardize, fit_intercept,
                                     max_iter, tol);
    }

    CvSummary summary = summarise_folds(errors);
    const std::int64_t best = first_minimum(summary.mean);
    const std::int64_t one_se = first_within_one_se(summary.mean, summary.std_error, best);

    // Nothing below allocates, so the results change together or not at all.
    lambdas_ = std::move(grid);
    cv_errors_ = std::move(summary.mean);
    cv_std_ = std::move(summary.std_error);
    index_min_ = best;
    index_1se_ = one_se;
    n_lambda_ = n_lambda;
    fitted_ = true;
}

Eigen::VectorXd enet_cv_ccd::fold_errors_(const MatrixView& X, const VectorView& y, const Eigen::VectorXd& grid,
                                          const std::vector<std::int64_t>& fold, double alpha, bool standardize,
                                          bool fit_intercept, std::int32_t max_iter, double tol) const {
    const std::int64_t n = X.rows();
    const auto m = static_cast<std::int64_t>(fold.size());
    Eigen::VectorXd held_out(m);
    Eigen::MatrixXd predictions;
    if (use_raw_) {
        // Taken in fold order, the order in which predict_rows returns its rows, so that row i of
        // both is the same observation.
        for (std::int64_t i = 0; i < m; ++i) held_out(i) = y(fold[i]);
        Eigen::VectorXd weights = Eigen::VectorXd::Ones(n);
        for (const std::int64_t r : fold) weights(r) = 0.0;
        enet_gaussian model(true, n_threads_);
        model.fit_masked(X, y, weights, grid, alpha, standardize, fit_intercept, false, max_iter, tol);
        predictions = model.predict_rows(X, fold);
    } else {
        std::vector<char> in_fold(static_cast<std::size_t>(n), 0);
        for (const std::int64_t r : fold) in_fold[r] = 1;
        FoldSplit split = split_fold(X, y, in_fold, m);
        // The split gets only a mask, which carries no fold order, so the responses must come from
        // it along with test_X.
        held_out = split.test_y;
        enet_gaussian model(false, n_threads_);
        // train_X is given up here: the fit centres and scales it in place instead of holding a
        // second copy.
        model.fit_owned(std::move(split.train_X), split.train_y, grid, alpha, standardize, fit_intercept, false,
                        max_iter, tol);
        predictions = split.test_X * model.get_coef();
        predictions.rowwise() += model.get_intercepts().transpose();
    }
    // One error per level: residuals 1 and -3 in a fold of two rows give (1 + 9) / 2 = 5.
    return (predictions.colwise() - held_out).colwise().squaredNorm().transpose() / static_cast<double>(m);
}

}  // namespace zelk::ml_methods::model_selection
