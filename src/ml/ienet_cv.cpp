/*
 * Fits a penalised regression over a lambda2 by lambda1 grid, scores it on held-out rows and keeps
 * the outcome in one Results record. run_cv derives both grids from one anchor, fits all rows to
 * learn how far each lambda1 path goes, refits that length in each fold and reduces the error
 * table to two picks. Both stages go through fit_one_, which applies the constructor's penalty and
 * the current thread count. The accessors throw until a run has completed.
 */
#include "ml/ienet_cv.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "ml/cv_picks.h"
#include "ml/data_units.h"
#include "ml/enet_path.h"
#include "ml/fold_shuffle.h"
#include "ml/fold_split.h"
#include "ml/penalty_grid.h"
#include "utils/binary_scale.h"
#include "utils/checked_arith.h"
#include "utils/disk_space.h"
#include "utils/interrupt.h"
#include "utils/openmp_budget.h"

namespace zelk::ml_methods::model_selection {

namespace {

// The stop rules of the all-rows profiles: relative deviance gain, explained
// deviance; the folds refit without either.
constexpr double kProfileMinRelDevChange = 1e-5;
constexpr double kProfileMaxDevRatio = 0.999;

// The largest |inner product| of a standardized column (root of the centred
// sum of squares, from the raw moments) with the centred y; 0 without
// columns, NaN on NaN data. Every column is read in its unit and y in its
// own, so that neither the sums nor the floor of the scale depend on them.
double grid_anchor(const ienet_cv_ccd::MatrixView& X, const ienet_cv_ccd::VectorView& y, double y_unit) {
    namespace bs = zelk::utils::binary_scale;
    const double n = static_cast<double>(X.rows());
    const Eigen::VectorXd mean = X.colwise().sum().transpose() / n;
    const Eigen::VectorXd products = X.transpose() * (y / y_unit);
    const double y_mean = y.sum() / n / y_unit;
    Eigen::VectorXd c(X.cols());
    for (Eigen::Index j = 0; j < X.cols(); ++j) {
        const double unit = bs::unitOf(X.col(j));
        const double centre = mean(j) / unit;
        // Rounding can leave a nearly constant column with a slightly negative difference, hence
        // the clamp at 0. The operand order matters: std::max returns its first argument when that
        // is NaN, so NaN data reach the caller's check instead of becoming 0.
        const double scale = std::sqrt(std::max((X.col(j) / unit).squaredNorm() - n * (centre * centre), 0.0));
        // The centred inner product comes from raw sums: for x = (1, 2, 3) and y = (1, 2, 6) with
        // both units 1, it is 23 - 3 * 2 * 3 = 5, over the scale sqrt(14 - 12) = 1.41, giving
        // about 3.54.
        c(j) = (products(j) / unit - n * centre * y_mean) / bs::spreadOrUnit(scale, 1.0, kConstantNorm);
    }
    return y_unit * detail::max_abs(c);
}

// (n_lambda1 x (n_folds + 3) + 4) doubles, or the largest count when that
// overflows, which the memory test then refuses as such.
std::uint64_t per_lambda2_bytes(std::int64_t n_lambda1, std::int32_t n_folds) {
    using utils::checked_arith::saturating_mul;
    // For 100 lambda1 values and 10 folds this is 100 * 13 * 8 = 10400 bytes, and the four doubles
    // added below make it 10432.
    const std::uint64_t bytes = saturating_mul(
        saturating_mul(static_cast<std::uint64_t>(n_lambda1), static_cast<std::uint64_t>(n_folds) + 3), sizeof(double));
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    // Tested before adding, because an unsigned sum past the maximum would wrap to a small number
    // and pass the memory test.
    return bytes > kLargest - 4 * sizeof(double) ? kLargest : bytes + 4 * sizeof(double);
}

}  // namespace

ienet_cv_ccd::ienet_cv_ccd(Eigen::VectorXi groups)
    : n_threads_(utils::openmp::detail::default_threads().load()), use_groups_(true), groups_(std::move(groups)) {}

ienet_cv_ccd::ienet_cv_ccd(SparseMatrix K)
    : n_threads_(utils::openmp::detail::default_threads().load()), use_groups_(false), K_(std::move(K)) {}

void ienet_cv_ccd::set_num_threads(int n_threads) {
    utils::openmp::requireThreadCount(n_threads, "ienet_cv_ccd::set_num_threads");
    n_threads_ = n_threads;
}

void ienet_cv_ccd::require_grid_storage(std::int64_t n, std::int64_t p, std::int32_t n_folds, std::int64_t n_lambda2,
                                        std::int64_t n_lambda1, const std::string& who,
                                        const std::string& key_prefix) {
    // Leaving early also protects the casts below: a negative count turned into an unsigned one
    // would look enormous and be reported as a memory problem.
    if (n_lambda2 < 1 || n_lambda1 < 1 || !kFoldCounts.contains(n_folds) || n_folds > n) return;
    const std::string lambda1 = key_prefix + "n_lambda1";
    const std::string lambda2 = key_prefix + "n_lambda2";
    utils::physical_memory::requireCountFitsInMemory(
        who, lambda1, static_cast<std::uint64_t>(n_lambda1), static_cast<std::uint64_t>(3 * p + 4) * sizeof(double),
        "per-lambda_1 storage (" + lambda1 + " x (3 p + 4) doubles)");
    utils::physical_memory::requireCountFitsInMemory(
        who, lambda2, static_cast<std::uint64_t>(n_lambda2), per_lambda2_bytes(n_lambda1, n_folds),
        "per-lambda_2 storage (" + lambda2 + " x (" + lambda1 + " x (" + key_prefix + "n_folds + 3) + 4) doubles)");
}

// Takes a model through one complete fit and leaves the path in it for the caller to read. The
// penalty and the preprocessed data are in place before the warm start and the solve, and the
// guard lives until the solve is done.
void ienet_cv_ccd::fit_one_(ien_gaussian& model, const MatrixView& X, const VectorView& y, double lambda2,
                            const VectorView& lambda1s, const Eigen::MatrixXd* warm, std::int32_t max_iter,
                            double tol, double min_rel_dev_change, double max_dev_ratio, std::int64_t dfmax) const {
    model.set_num_threads(n_threads_);
    utils::openmp::EigenThreadBudgetGuard guard(n_threads_);
    ien_gaussian::validate(X, y, lambda2, lambda1s);
    if (use_groups_) model.setup_group_penalty(groups_, X.cols());
    else model.setup_sparse_penalty(K_, X.cols());
    model.preprocess(X, y);
    if (warm) model.set_warm_start(*warm);
    model.solve(lambda2, lambda1s, max_iter, tol, min_rel_dev_change, max_dev_ratio, dfmax);
}

// One run makes n_lambda2 * (n_folds + 1) inner fits: 20 lambda2 values and 10 folds give 220.
// Results build up in the local r, and the members are written only in the last two statements.
void ienet_cv_ccd::run_cv(const MatrixView& X, const VectorView& y, std::int32_t n_folds, std::int64_t n_lambda2,
                          double lambda2_ratio, std::int64_t n_lambda1, double lambda1_ratio, std::uint32_t seed,
                          std::int32_t max_iter, double tol, double dfmax_ratio) {
    // Over the whole run, not only the inner fits: the anchor's and the
    // predictions' products would otherwise start a team of Eigen's default
    // size, which on a busy machine waits far longer than it computes.
    utils::openmp::EigenThreadBudgetGuard guard(n_threads_);
    const std::int64_t n = X.rows();
    const std::int64_t p = X.cols();
    if (n != y.size()) throw std::invalid_argument("ienet_cv_ccd::fit: X.rows() != y.size()");
    utils::requireInCappedRange(n_folds, kFoldCounts, static_cast<double>(n), "n", "ienet_cv_ccd::fit", "n_folds");
    utils::requireInRange(static_cast<double>(n_lambda2), kGridLengths, "ienet_cv_ccd::fit", "n_lambda2");
    utils::requireInRange(static_cast<double>(n_lambda1), kGridLengths, "ienet_cv_ccd::fit", "n_lambda1");
    // Written as a negation so that NaN, which fails every ordered comparison, is refused too.
    if (!(lambda2_ratio > 0.0)) throw std::invalid_argument("ienet_cv_ccd::fit: lambda2_ratio must be positive");
    require_grid_storage(n, p, n_folds, n_lambda2, n_lambda1, "ienet_cv_ccd::fit", "");
    // Every fit centres the columns and measures their spread; a column
    // constant at its own scale has none, whatever its magnitude.
    detail::require_measurable_columns(X, true, n_threads_, "ienet_cv_ccd::fit", "fitting the cross-validation");

    const double y_unit = zelk::utils::binary_scale::unitOf(y);
    const double c_max = grid_anchor(X, y, y_unit);
    // NaN fails the comparison and infinity fails isfinite; both have to stop here, because the
    // logarithms of the lambda1 grid need a positive, finite anchor.
    if (!(c_max > detail::kSmallestAnchor * y_unit) || !std::isfinite(c_max))
        throw std::runtime_error("ienet_cv_ccd::fit: y is (nearly) orthogonal to X; grid anchor c_max ~ 0.");

    Results r;
    r.lambda2s = ascending_penalty_grid(c_max, lambda2_ratio, n_lambda2);

    if (dfmax_ratio > 0.0) {
        // The subtracted term is n / n_folds rounded up. With n = 103, 10 folds and dfmax_ratio =
        // 0.5 it is 11, so 92 rows remain and the cap is 46; with p = 40 that makes the run
        // low-dimensional.
        const std::int64_t smallest_train = n - (n + n_folds - 1) / n_folds;
        // A ratio small enough to truncate to 0 still gets a cap of 1.
        r.support_cap = std::max<std::int64_t>(
            1, static_cast<std::int64_t>(std::trunc(static_cast<double>(smallest_train) * dfmax_ratio)));
        r.low_dimensional = r.support_cap >= p;
    }
    r.dfmax_ratio = dfmax_ratio;

    const double ratio1 = lambda1_ratio > 0.0 ? lambda1_ratio : 0.01;
    r.lambda1s.resize(n_lambda1);
    // The general formula would divide 0 by 0 for a single point.
    if (n_lambda1 == 1) r.lambda1s(0) = c_max;
    else {
        // Equal steps in the logarithm: c_max = 10, ratio 0.01 and three points give 10, 1 and
        // 0.1.
        const double hi = std::log(c_max);
        const double lo = std::log(ratio1 * c_max);
        for (std::int64_t k = 0; k < n_lambda1; ++k)
            r.lambda1s(k) = std::exp(hi - static_cast<double>(k) * (hi - lo) / static_cast<double>(n_lambda1 - 1));
    }

    // Drawn once per run, so every lambda2 is scored on the same folds and their errors can be
    // compared.
    const std::vector<std::int64_t> perm = fold_permutation(n, seed);

    r.profile_length.resize(n_lambda2);
    r.profile_at_support_cap.assign(static_cast<std::size_t>(n_lambda2), 0);
    {
        Eigen::MatrixXd previous;
        for (std::int64_t m = 0; m < n_lambda2; ++m) {
            utils::interrupt::checkpoint();
            ien_gaussian model;
            fit_one_(model, X, y, r.lambda2s(m), r.lambda1s, m > 0 ? &previous : nullptr, max_iter, tol,
                     kProfileMinRelDevChange, kProfileMaxDevRatio, r.support_cap);
            r.profile_length(m) = static_cast<int>(model.n_fitted());
            r.profile_at_support_cap[m] = model.dfmax_reached() ? 1 : 0;
            previous = model.path();
        }
    }

    // errors(m + L2 k, f): fold f's held-out error at (lambda2 m, lambda1 k).
    Eigen::MatrixXd errors(n_lambda2 * n_lambda1, n_folds);
    for (std::int32_t f = 0; f < n_folds; ++f) {
        const std::vector<std::int64_t> fold = fold_rows(perm, n_folds, f);
        std::vector<char> in_test(static_cast<std::size_t>(n), 0);
        for (const std::int64_t row : fold) in_test[row] = 1;
        const FoldSplit split = split_fold(X, y, in_test, static_cast<std::int64_t>(fold.size()));
        Eigen::MatrixXd previous;
        for (std::int64_t m = 0; m < n_lambda2; ++m) {
            utils::interrupt::checkpoint();
            const std::int64_t length = r.profile_length(m);
            ien_gaussian model;
            // The limits 0.0, 1.0 and -1 switch the early stops off, so a fold yields one column
            // for each of the first `length` lambda1 values, which the indexing of mse below
            // counts on.
            fit_one_(model, split.train_X, split.train_y, r.lambda2s(m), r.lambda1s.head(length),
                     m > 0 ? &previous : nullptr, max_iter, tol, 0.0, 1.0, -1);
            Eigen::MatrixXd predictions = split.test_X * model.coef();
            predictions.rowwise() += model.intercepts().transpose();
            const Eigen::VectorXd mse = (predictions.colwise() - split.test_y).colwise().squaredNorm().transpose() /
                                        static_cast<double>(split.test_y.size());
            // Past the end of the profile its last error is repeated: with length 3 and n_lambda1
            // = 5, k = 3 and k = 4 both take mse(2).
            for (std::int64_t k = 0; k < n_lambda1; ++k) errors(m + n_lambda2 * k, f) = mse(std::min(k, length - 1));
            previous = model.path();
        }
    }

    const CvSummary summary = summarise_folds(errors);
    // errors runs through lambda2 fastest, which is Eigen's column-major order, so the flat mean
    // maps to a matrix without reordering: with n_lambda2 = 20, row 43 is m = 3, k = 2. cv_errors
    // is a copy, while se only views summary.
    r.cv_errors = Eigen::Map<const Eigen::MatrixXd>(summary.mean.data(), n_lambda2, n_lambda1);
    const Eigen::Map<const Eigen::MatrixXd> se(summary.std_error.data(), n_lambda2, n_lambda1);

    r.best_cv.resize(n_lambda2);
    r.best_se.resize(n_lambda2);
    r.best_lambda1.resize(n_lambda2);
    r.profile_at_edge.assign(static_cast<std::size_t>(n_lambda2), 0);
    for (std::int64_t m = 0; m < n_lambda2; ++m) {
        const std::int64_t k = first_minimum(r.cv_errors.row(m).transpose());
        r.best_cv(m) = r.cv_errors(m, k);
        r.best_se(m) = se(m, k);
        r.best_lambda1(m) = r.lambda1s(k);
        // The repeated tail ties with the error at length - 1, so this test relies on the smallest
        // index winning: with length 3 an edge minimum is k = 2.
        if (k + 1 == r.profile_length(m)) {
            r.profile_at_edge[m] = 1;
            ++r.n_profile_at_edge;
        }
    }
    r.index_min = first_minimum(r.best_cv);
    r.index_1se = last_within_one_se(r.best_cv, r.best_se, r.index_min);

    r_ = std::move(r);
    fitted_ = true;
}

void ienet_cv_ccd::ensure_fitted_() const {
    if (!fitted_) throw std::runtime_error("ienet_cv_ccd: call fit() before using this method");
}

// The comma operator runs the check before r_ is read. The returned reference is bound to the
// member, so it shows new values after the next completed run.
const Eigen::VectorXd& ienet_cv_ccd::lambda2s() const { return ensure_fitted_(), r_.lambda2s; }
const Eigen::VectorXd& ienet_cv_ccd::lambda1s() const { return ensure_fitted_(), r_.lambda1s; }
const Eigen::VectorXd& ienet_cv_ccd::best_cv() const { return ensure_fitted_(), r_.best_cv; }
const Eigen::VectorXd& ienet_cv_ccd::best_se() const { return ensure_fitted_(), r_.best_se; }
const Eigen::VectorXd& ienet_cv_ccd::best_lambda1() const { return ensure_fitted_(), r_.best_lambda1; }
const Eigen::MatrixXd& ienet_cv_ccd::cv_errors() const { return ensure_fitted_(), r_.cv_errors; }
const Eigen::VectorXi& ienet_cv_ccd::profile_length() const { return ensure_fitted_(), r_.profile_length; }
std::int64_t ienet_cv_ccd::index_min() const { return ensure_fitted_(), r_.index_min; }
std::int64_t ienet_cv_ccd::index_1se() const { return ensure_fitted_(), r_.index_1se; }
std::int64_t ienet_cv_ccd::n_profile_at_edge() const { return ensure_fitted_(), r_.n_profile_at_edge; }
const std::vector<char>& ienet_cv_ccd::profile_at_edge() const { return ensure_fitted_(), r_.profile_at_edge; }
// Set from the all-rows fits alone, as the folds run without a cap.
const std::vector<char>& ienet_cv_ccd::profile_at_support_cap() const {
    return ensure_fitted_(), r_.profile_at_support_cap;
}
std::int64_t ienet_cv_ccd::support_cap() const { return ensure_fitted_(), r_.support_cap; }
double ienet_cv_ccd::dfmax_ratio() const { return ensure_fitted_(), r_.dfmax_ratio; }
bool ienet_cv_ccd::low_dimensional() const { return ensure_fitted_(), r_.low_dimensional; }

}  // namespace zelk::ml_methods::model_selection
