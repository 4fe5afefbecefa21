/*
 * Picks a ridge penalty by cross-validation on a log-spaced grid. fit() validates its input,
 * anchors the grid on the moments of all rows, and then sends each fold through one of two routes
 * that return a held-out mean squared error per penalty: a thin SVD of the standardized training
 * rows, or an eigen-decomposition of their kernel matrix. Both routes take means and scales from
 * the training rows alone and reuse a single decomposition for the whole grid. The fold errors are
 * then summarised into the two picks, which the accessors look up in the stored grid.
 */
#include "ml/ridge_cv.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "ml/cv_picks.h"
#include "ml/enet_path.h"
#include "ml/fold_shuffle.h"
#include "ml/fold_split.h"
#include "ml/penalty_grid.h"
#include "utils/binary_scale.h"
#include "utils/disk_space.h"
#include "utils/interrupt.h"
#include "utils/interrupt_aside.h"
#include "utils/interrupt_pieces.h"
#include "utils/openmp_budget.h"
#include "utils/scalable_columns.h"
#include "utils/value_range.h"

namespace zelk::ml_methods::model_selection {

namespace {

// Shared by both fold routes for a standardized training set with no direction above the rank
// tolerance. The number in the message is the loop index of fit(), so it counts from 0.
std::runtime_error rank_zero(std::int32_t fold) {
    return std::runtime_error("ridge_cv_svd::fit: SVD rank is zero in training fold " + std::to_string(fold));
}

// The scales come from the raw sums of squares of the columns. Where none of
// them reaches the smallest normal double they have lost their digits (and
// are 0 from about 1e-162 down), every column is left unscaled, and a y that
// X fits would pass for one orthogonal to it. The first column that reaches
// it ends the search, so data of ordinary scale cost one column.
void require_squarable_columns(const ridge_cv_svd::MatrixView& X) {
    bool varies = false;
    double largest_norm = 0.0;
    for (Eigen::Index j = 0; j < X.cols(); ++j) {
        const auto column = X.col(j);
        // NaN, which fails the comparison, is left to the anchor's refusal.
        if (!(column.squaredNorm() < std::numeric_limits<double>::min())) return;
        // The comparison with the first entry is exact, so a column of identical tiny values does
        // not count as varying. It needs at least one row, which check_fit has established by
        // requiring 2 <= n_folds <= n.
        varies = varies || (column.array() != column(0)).any();
        // Entries near 1e-170 have squares that round to 0, so a norm taken from plain squares
        // would report 0 in the message.
        largest_norm = std::max(largest_norm, utils::binary_scale::norm(column));
    }
    // Rescaling cannot help an X whose columns are all constant, so that case passes through here.
    if (!varies) return;
    // It shows the largest column norm, as the other refusals of a scale show theirs.
    throw std::invalid_argument(
        "ridge_cv_svd::fit: X is not constant, but its scale underflows (the sum of squares of every column is "
        "below the smallest normal double): multiply X by a power of ten before fitting the cross-validation. "
        "Got: " +
        utils::numberText(largest_norm) + ".");
}

}  // namespace

// The process-wide default is read once, at construction; a later change to it does not reach this
// object, but set_num_threads does.
ridge_cv_svd::ridge_cv_svd(bool use_kernel)
    : n_threads_(utils::openmp::detail::default_threads().load()), use_kernel_(use_kernel) {}

// The check precedes the assignment, so a refused count leaves the earlier one in force.
void ridge_cv_svd::set_num_threads(int n_threads) {
    zelk::utils::openmp::requireThreadCount(n_threads, "ridge_cv_svd::set_num_threads");
    n_threads_ = n_threads;
}

double ridge_cv_svd::lambda_min() const {
    if (!fitted_) throw std::runtime_error("ridge_cv_svd: call fit() before using this method");
    return lambdas_(index_min_);
}

double ridge_cv_svd::lambda_1se() const {
    if (!fitted_) throw std::runtime_error("ridge_cv_svd: call fit() before using this method");
    return lambdas_(index_1se_);
}

// Does not throw before a fit, unlike the penalty accessors: an empty grid gives last = -1 and the
// answer false. A grid of one penalty answers true, since its only index is both ends.
bool ridge_cv_svd::selection_at_grid_edge() const {
    const std::int64_t last = lambdas_.size() - 1;
    if (last < 0) return false;
    return index_min_ == 0 || index_min_ == last || index_1se_ == 0 || index_1se_ == last;
}

// The order matters: the shape and count checks come first because the later ones read entries,
// divide by counts or cast them to unsigned.
void ridge_cv_svd::check_fit(const MatrixView& X, const VectorView& y, std::int32_t n_folds,
                             std::int64_t n_lambda, double lambda_ratio) const {
    const std::int64_t n = X.rows();
    const std::int64_t p = X.cols();
    if (n != y.size()) throw std::invalid_argument("ridge_cv_svd::fit: X.rows() != y.size()");
    if (!kFoldCounts.contains(n_folds)) throw std::invalid_argument("ridge_cv_svd::fit: n_folds must be >= 2");
    if (n_folds > n) throw std::invalid_argument("ridge_cv_svd::fit: n_folds must be <= n_samples");
    if (n_lambda < 1) throw std::invalid_argument("ridge_cv_svd::fit: n_lambda must be positive");
    // Negated so that NaN is refused too. A ratio below 1 is accepted and turns the grid round:
    // 0.1 makes it run from ten times the anchor down to the anchor.
    if (!(lambda_ratio > 0.0)) throw std::invalid_argument("ridge_cv_svd::fit: lambda_ratio must be positive");
    if (lambda_ratio == 1.0 && n_lambda > 1) {
        throw std::invalid_argument(
            "ridge_cv_svd::fit: lambda_ratio = 1 makes a grid of n_lambda copies of one penalty; give lambda_ratio "
            "other than 1, or n_lambda = 1. Got: n_lambda = " + std::to_string(n_lambda) + ".");
    }
    if (p == 0) throw std::invalid_argument("ridge_cv_svd::fit: X has no columns");
    // For n = 1000, p = 50 and 10 folds, each penalty counts for (10 + 50 + 1000 + 3) x 8 = 8504
    // bytes.
    require_penalty_grid_storage(n, p, n_folds, n_lambda, "ridge_cv_svd::fit", "");
    // The anchor and every fold's standardization form the raw sums of squares,
    // and every held-out error is on y's squared scale about its mean, where
    // a y too small to square would pass for one orthogonal to X.
    namespace check = zelk::utils::scalable_columns;
    check::requireMeasurableColumns(X, false, check::Spread::L2, n_threads_, "ridge_cv_svd::fit",
                                    "fitting the cross-validation");
    check::requireResponseScale(y, true, "ridge_cv_svd::fit", "fitting the cross-validation");
    require_squarable_columns(X);
}

void ridge_cv_svd::fit(const MatrixView& X, const VectorView& y, std::int32_t n_folds, std::int64_t n_lambda,
                       double lambda_ratio, std::uint32_t seed) {
    utils::openmp::EigenThreadBudgetGuard guard(n_threads_);
    check_fit(X, y, n_folds, n_lambda, lambda_ratio);
    const std::int64_t n = X.rows();
    const std::int64_t p = X.cols();

    // Anchor, from the raw moments of all rows; a non-finite one (NaN or
    // infinite data) is refused like a vanishing one.
    const double dn = static_cast<double>(n);
    Eigen::VectorXd mean = X.colwise().sum().transpose() / dn;
    const Eigen::VectorXd squares = X.colwise().squaredNorm().transpose();
    // The centred sum of squares is the raw one less n times the squared mean: for 1, 2, 3 it is
    // 14 - 3 x 4 = 2. Rounding can push this slightly below 0 for a nearly constant column, and
    // the root would then be NaN, hence the max.
    Eigen::VectorXd scale = (squares.array() - dn * mean.array().square()).max(0.0).sqrt();
    // Must precede the division by scale below, where a constant column would otherwise give 0 /
    // 0.
    floor_scales(scale, rows_unit(squares, dn));
    const double y_mean = y.sum() / dn;
    // Inner products of the standardized columns with the centred y, without a centred copy of X.
    // For x = 1, 2, 3 and y = 2, 4, 6 the numerator is 28 - 3 x 2 x 4 = 4, and dividing by sqrt(2)
    // gives about 2.83.
    const Eigen::VectorXd c =
        ((X.transpose() * y).array() - dn * mean.array() * y_mean) / scale.array();
    const double c_max = detail::max_abs(c);
    // The negated comparison catches NaN and isfinite catches infinity; the grid takes log10 of
    // this value, so it must be positive and finite.
    if (!(c_max > 1e-12) || !std::isfinite(c_max))
        throw std::runtime_error("ridge_cv_svd::fit: y is (nearly) orthogonal to X; lambda grid anchor c_max ≈ 0.");

    // An anchor of 100 with ratio 1e4 and five penalties gives 0.01, 0.1, 1, 10, 100. Every fold
    // uses this same grid, so a row of errors refers to one penalty throughout.
    Eigen::VectorXd grid = ascending_penalty_grid(c_max, lambda_ratio, n_lambda);

    const std::vector<std::int64_t> perm = fold_permutation(n, seed);
    // n / n_folds rounded up: 103 rows in 10 folds give 11, which leaves 92 training rows, so the
    // flag below is set from p = 92 on.
    const std::int64_t largest_fold = (n + n_folds - 1) / n_folds;
    const bool interpolates = p >= n - largest_fold;

    Eigen::MatrixXd errors(n_lambda, n_folds);
    for (std::int32_t k = 0; k < n_folds; ++k) {
        utils::interrupt::checkpoint();
        // Flags are indexed by row of X, not by position in perm.
        std::vector<char> in_test(static_cast<std::size_t>(n), 0);
        const std::vector<std::int64_t> fold = fold_rows(perm, n_folds, k);
        for (const std::int64_t r : fold) in_test[r] = 1;
        const auto n_test = static_cast<std::int64_t>(fold.size());
        // The kernel route decomposes an n_train x n_train matrix whatever p is, which suits X
        // with far more columns than rows.
        errors.col(k) = use_kernel_ ? fold_mse_kernel_(X, y, grid, in_test, n - n_test, n_test, k)
                                    : fold_mse_svd_(X, y, grid, in_test, n - n_test, n_test, k);
    }

    CvSummary summary = summarise_folds(errors);
    const std::int64_t best = first_minimum(summary.mean);
    // The ratio decides which way the grid runs: above 1 a larger penalty has a higher index,
    // below 1 a lower one.
    const std::int64_t one_se = largest_penalty_within_one_se(summary, best, lambda_ratio);

    // Results are stored only after every fold and both picks are done, so an exception or
    // interrupt before this point leaves those of an earlier fit intact.
    lambdas_ = std::move(grid);
    cv_errors_ = std::move(summary.mean);
    cv_std_ = std::move(summary.std_error);
    index_min_ = best;
    index_1se_ = one_se;
    interpolates_ = interpolates;
    fitted_ = true;
}

// With Xs = U S V', the coefficients for a penalty are V diag(S / (S^2 + penalty)) U'y, so only
// the diagonal changes along the grid.
Eigen::VectorXd ridge_cv_svd::fold_mse_svd_(const MatrixView& X, const VectorView& y, const Eigen::VectorXd& grid,
                                            const std::vector<char>& in_test, std::int64_t n_train,
                                            std::int64_t n_test, std::int32_t fold) const {
    const FoldSplit split = split_fold(X, y, in_test, n_test);
    const Eigen::MatrixXd& train = split.train_X;
    const Eigen::MatrixXd& test = split.test_X;
    const Eigen::VectorXd& train_y = split.train_y;
    const Eigen::VectorXd& test_y = split.test_y;
    Eigen::VectorXd mu, s;
    column_moments(train, mu, s);
    const double y_bar = train_y.mean();
    Eigen::MatrixXd Xs = (train.rowwise() - mu.transpose()).array().rowwise() / s.transpose().array();

    // Taken before the next statement moves Xs into the callable, after which its dimensions can
    // no longer be relied on.
    const double svd_work = utils::interrupt::decompositionWork(Xs.rows(), Xs.cols());
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd = utils::interrupt::runAside(svd_work, [Xs = std::move(Xs)] {
        return Eigen::JacobiSVD<Eigen::MatrixXd>(Xs, Eigen::ComputeThinU | Eigen::ComputeThinV);
    });
    const Eigen::VectorXd& sigma = svd.singularValues();
    // Centring removes a dimension, so with p >= n_train the last singular value is only rounding
    // noise; the rank cut drops such directions.
    const Eigen::Index r = leading_rank(sigma, n_train);
    if (r == 0) throw rank_zero(fold);

    const Eigen::VectorXd z = svd.matrixU().leftCols(r).transpose() * (train_y.array() - y_bar).matrix();
    // One column per penalty. With sigma = 2, z = 3 and a penalty of 4 the entry is 6 / 8 = 0.75,
    // against 1.5 unpenalised.
    Eigen::MatrixXd shrunk(r, grid.size());
    for (Eigen::Index l = 0; l < grid.size(); ++l)
        shrunk.col(l) = sigma.head(r).array() * z.array() / (sigma.head(r).array().square() + grid(l));
    // The coefficients of thousands of penalties take seconds: they are made
    // and read a piece of the grid at a time.
    const auto V = svd.matrixV().leftCols(r);
    Eigen::MatrixXd predictions(n_test, grid.size());
    // Multiplications per penalty: p x r for the coefficients, p x n_test for the predictions, and
    // p for the unscaling.
    const double per_penalty = static_cast<double>(X.cols()) * static_cast<double>(r + n_test + 1);
    utils::interrupt::inPieces(grid.size(), per_penalty, [&](std::int64_t begin, std::int64_t size) {
        Eigen::MatrixXd beta = V * shrunk.middleCols(begin, size);
        // Back to raw units before the intercept is formed, so that the test rows need no
        // standardizing. With s = 2, mu = 4, y_bar = 10 and a coefficient of 3, the slope is 1.5
        // and the intercept 4; x = 6 predicts 13, the same as 10 + 3 x (6 - 4) / 2.
        beta.array().colwise() /= s.array();
        const Eigen::RowVectorXd intercepts = y_bar - (mu.transpose() * beta).array();
        auto piece = predictions.middleCols(begin, size);
        piece.noalias() = test * beta;
        piece.rowwise() += intercepts;
    });
    return (predictions.colwise() - test_y).colwise().squaredNorm().transpose() / static_cast<double>(n_test);
}

// Solves the same ridge problem in its dual form: with K = Xs Xs' and C the test-by-training
// products, the predictions are C (K + penalty I)^-1 y_c + y_bar. Coefficients of length p are
// never formed.
Eigen::VectorXd ridge_cv_svd::fold_mse_kernel_(const MatrixView& X, const VectorView& y,
                                               const Eigen::VectorXd& grid, const std::vector<char>& in_test,
                                               std::int64_t n_train, std::int64_t n_test,
                                               std::int32_t fold) const {
    const std::int64_t n = X.rows();
    const std::int64_t p = X.cols();
    std::vector<Eigen::Index> train_rows, test_rows;
    train_rows.reserve(static_cast<std::size_t>(n_train));
    test_rows.reserve(static_cast<std::size_t>(n_test));
    for (std::int64_t r = 0; r < n; ++r) (in_test[r] ? test_rows : train_rows).push_back(r);
    Eigen::VectorXd train_y(n_train), test_y(n_test);
    for (std::int64_t i = 0; i < n_train; ++i) train_y(i) = y(train_rows[i]);
    for (std::int64_t i = 0; i < n_test; ++i) test_y(i) = y(test_rows[i]);
    const double y_bar = train_y.mean();
    const Eigen::VectorXd y_c = train_y.array() - y_bar;

    Eigen::VectorXd mu(p), s(p), squares(p);
    for (std::int64_t j = 0; j < p; ++j) {
        double sum = 0.0;
        double raw = 0.0;
        for (const Eigen::Index r : train_rows) {
            sum += X(r, j);
            raw += X(r, j) * X(r, j);
        }
        mu(j) = sum / static_cast<double>(n_train);
        squares(j) = raw;
        double ss = 0.0;
        // A second pass about the mean, unlike column_moments, which subtracts raw moments; the
        // scales of the two routes can therefore differ by rounding.
        for (const Eigen::Index r : train_rows) ss += (X(r, j) - mu(j)) * (X(r, j) - mu(j));
        s(j) = std::sqrt(ss);
    }
    floor_scales(s, rows_unit(squares, static_cast<double>(n_train)));

    const std::int64_t w_raw = 4000000 / std::max<std::int64_t>(n, 1);
    // Keeps a block of all n rows within 4,000,000 doubles, between 16 and 512 columns: n = 1000
    // gives 512 and n = 50000 gives 80. Above n = 250000 the floor of 16 wins and the block grows
    // past that size.
    const std::int64_t width = w_raw > 1 ? std::clamp<std::int64_t>(w_raw, 16, 512) : 16;
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n_train, n_train);
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(n_test, n_train);
    Eigen::MatrixXd block_train, block_test;
    for (std::int64_t j0 = 0; j0 < p; j0 += width) {
        utils::interrupt::checkpoint();
        const std::int64_t w = std::min(width, p - j0);
        block_train.resize(n_train, w);
        block_test.resize(n_test, w);
        for (std::int64_t c = 0; c < w; ++c) {
            const std::int64_t j = j0 + c;
            for (std::int64_t i = 0; i < n_train; ++i) block_train(i, c) = (X(train_rows[i], j) - mu(j)) / s(j);
            // Test rows use the training means and scales, so nothing about the held-out rows
            // enters the standardization.
            for (std::int64_t i = 0; i < n_test; ++i) block_test(i, c) = (X(test_rows[i], j) - mu(j)) / s(j);
        }
        // Only the lower triangle of K is filled, and that is the one Eigen's self-adjoint solver
        // reads. Any other use of K would have to mirror it first.
        K.selfadjointView<Eigen::Lower>().rankUpdate(block_train);
        C.noalias() += block_test * block_train.transpose();
    }

    const double eigen_work = utils::interrupt::decompositionWork(n_train, n_train);
    using EigenSolver = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>;
    const EigenSolver eig = utils::interrupt::runAside(eigen_work, [K = std::move(K)] { return EigenSolver(K); });
    if (eig.info() != Eigen::Success)
        throw std::runtime_error("ridge_cv_svd::fit: eigen-decomposition of the training kernel failed in fold " +
                                 std::to_string(fold));
    const Eigen::VectorXd& d = eig.eigenvalues();
    // Eigen returns the eigenvalues in ascending order, so the largest is last. They are squared
    // singular values: their roots put the tolerance on the scale leading_rank uses, and the max
    // keeps a slightly negative one from giving NaN.
    const double sigma_max = std::sqrt(std::max(d(n_train - 1), 0.0));
    const double tol = sigma_max * std::numeric_limits<double>::epsilon() * std::sqrt(static_cast<double>(n_train));
    Eigen::Index r = 0;
    while (r < n_train && std::sqrt(std::max(d(n_train - 1 - r), 0.0)) > tol) ++r;
    if (r == 0) throw rank_zero(fold);

    // The kept directions are the last r, and d.tail(r) pairs with them in order. Q is a view into
    // eig, not a copy, so eig must outlive it.
    const auto Q = eig.eigenvectors().rightCols(r);
    const Eigen::VectorXd kept = d.tail(r);
    const Eigen::VectorXd z = Q.transpose() * y_c;
    Eigen::MatrixXd dual(r, grid.size());
    for (Eigen::Index l = 0; l < grid.size(); ++l) dual.col(l) = z.array() / (kept.array() + grid(l));
    Eigen::MatrixXd predictions(n_test, grid.size());
    const double per_penalty = static_cast<double>(n_train) * static_cast<double>(r + n_test);
    utils::interrupt::inPieces(grid.size(), per_penalty, [&](std::int64_t begin, std::int64_t size) {
        // The parentheses fix the cost that per_penalty counts: n_train x r for the dual weights,
        // then n_test x n_train for C. Without them C * Q would be formed again for each piece.
        predictions.middleCols(begin, size).noalias() = C * (Q * dual.middleCols(begin, size));
    });
    // The mean of y is the whole intercept here, because C is built from rows already centred on
    // the training means.
    predictions.array() += y_bar;
    return (predictions.colwise() - test_y).colwise().squaredNorm().transpose() / static_cast<double>(n_test);
}

}  // namespace zelk::ml_methods::model_selection
