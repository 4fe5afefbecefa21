/*
 * Picks a ridge-type penalty by cross-validation when part of the coefficient space is left
 * unpenalized. A fit checks its arguments, turns the grouping or K into a penalized and a contrast
 * basis, and hands over to run_cv_, which anchors its grid on the full data and then loops over
 * the folds. There the training rows are standardized, projected on both bases, freed of the
 * contrast part and solved for the whole grid. The bases must therefore exist before run_cv_
 * starts, and its results are stored after the last fold.
 */
#include "ml/tikhonov_cv.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ml/cv_picks.h"
#include "ml/fold_shuffle.h"
#include "ml/fold_split.h"
#include "ml/penalty_grid.h"
#include "utils/disk_space.h"
#include "utils/interrupt.h"
#include "utils/interrupt_aside.h"
#include "utils/interrupt_pieces.h"
#include "utils/openmp_budget.h"
#include "utils/scalable_columns.h"

namespace zelk::ml_methods::model_selection {

namespace {

using Svd = Eigen::JacobiSVD<Eigen::MatrixXd>;

// A block's thin SVD, which no checkpoint can enter, run aside where long.
Svd thinSvd(const Eigen::MatrixXd& block) {
    // The block is captured by value, so the work owns its input and does not refer to the
    // caller's matrix.
    return utils::interrupt::runAside(utils::interrupt::decompositionWork(block.rows(), block.cols()),
                                      [block] { return Svd(block, Eigen::ComputeThinU | Eigen::ComputeThinV); });
}

// The penalized block with the contrast block profiled out: a ridge of
// weight eps on Z applied as the square root of its residual operator, so
// that a plain ridge of y' on A' minimizes the whole objective over the
// penalized coefficients. Keeps Z's decomposition to recover the contrast
// coefficients afterwards.
struct ProfiledBlock {
    Eigen::MatrixXd A;
    Eigen::VectorXd y;
    Eigen::MatrixXd U_Z;
    Eigen::MatrixXd V_Z;
    Eigen::VectorXd s_Z;
};

// With Z = U S V', the part of A and y along a left vector is multiplied by 1 - phi = sqrt(eps /
// (s^2 + eps)). For eps = 0.001 and s^2 = 0.003 the quotient is 0.25, so the part is halved and
// its square quartered, which is the cost left after the best contrast coefficients.
ProfiledBlock profile_contrast_block(const Eigen::MatrixXd& A, const Eigen::MatrixXd& Z, const Eigen::VectorXd& y_c,
                                     double eps) {
    if (Z.cols() == 0) return {A, y_c, Eigen::MatrixXd(y_c.size(), 0), Eigen::MatrixXd(), Eigen::VectorXd()};
    const Svd svd = thinSvd(Z);
    // Directions past the numerical rank are dropped: with eps = 0 a singular value of 0 would
    // make phi, and later the weight in run_cv_, 0 / 0.
    const Eigen::Index r = leading_rank(svd.singularValues(), Z.rows());
    ProfiledBlock out{A, y_c, svd.matrixU().leftCols(r), svd.matrixV().leftCols(r), svd.singularValues().head(r)};
    const Eigen::VectorXd phi = 1.0 - (eps / (out.s_Z.array().square() + eps)).sqrt();
    // eps = 0 with s > 0 gives phi = 1: the plain projection.
    const Eigen::MatrixXd weighted = out.U_Z * phi.asDiagonal();
    // Both products read the arguments, not out, as noalias requires. Forming the inner product
    // first avoids an n x n operator.
    out.A.noalias() -= weighted * (out.U_Z.transpose() * A);
    out.y.noalias() -= weighted * (out.U_Z.transpose() * y_c);
    return out;
}

const char* const kDegenerateAnchor =
    "tikhonov_cv_svd::fit: lambda2 grid anchor is degenerate (profiled penalized block carries no correlation "
    "with y; for p - M >= n_train with eps = 0 the contrast block interpolates and prediction-CV cannot identify "
    "lambda2 \u2014 see contrast_interpolates()).";

}  // namespace

tikhonov_cv_svd::tikhonov_cv_svd() : n_threads_(utils::openmp::detail::default_threads().load()) {}

void tikhonov_cv_svd::set_num_threads(int n_threads) {
    utils::openmp::requireThreadCount(n_threads, "tikhonov_cv_svd::set_num_threads");
    n_threads_ = n_threads;
}

// fitted_ is not cleared when a later fit begins, so after one that throws this still answers from
// the last that completed.
double tikhonov_cv_svd::lambda_min() const {
    if (!fitted_) throw std::runtime_error("tikhonov_cv_svd: call fit() before using this method");
    return lambdas_(index_min_);
}

double tikhonov_cv_svd::lambda_1se() const {
    if (!fitted_) throw std::runtime_error("tikhonov_cv_svd: call fit() before using this method");
    return lambdas_(index_1se_);
}

void tikhonov_cv_svd::check_fit_arguments_(const MatrixView& X, const VectorView& y, std::int32_t n_folds,
                                           std::int64_t n_lambda, double lambda_ratio) const {
    if (X.rows() != y.size()) throw std::invalid_argument("tikhonov_cv_svd::fit: X.rows() != y.size()");
    // The cap is the row count: more folds than rows would leave a fold empty, and run_cv_ divides
    // by the fold's size.
    utils::requireInCappedRange(n_folds, kFoldCounts, static_cast<double>(X.rows()), "n", "tikhonov_cv_svd::fit",
                                "n_folds");
    utils::requireInRange(static_cast<double>(n_lambda), kGridLengths, "tikhonov_cv_svd::fit", "n_lambda");
    // A ratio that is not positive would make the grid NaN and still end
    // fitted, with index 0.
    if (!(lambda_ratio > 0.0)) throw std::invalid_argument("tikhonov_cv_svd::fit: lambda_ratio must be positive");
    require_penalty_grid_storage(X.rows(), X.cols(), n_folds, n_lambda, "tikhonov_cv_svd::fit", "");
    // The standardization of the anchor and of every fold forms the raw sums of
    // squares.
    namespace check = zelk::utils::scalable_columns;
    check::requireMeasurableColumns(X, false, check::Spread::L2, n_threads_, "tikhonov_cv_svd::fit",
                                    "fitting the cross-validation");
}

void tikhonov_cv_svd::fit(const MatrixView& X, const VectorView& y, const Eigen::VectorXi& groups,
                          std::int32_t n_folds, std::int64_t n_lambda, double lambda_ratio, std::uint32_t seed,
                          double eps) {
    utils::openmp::EigenThreadBudgetGuard guard(n_threads_);
    check_fit_arguments_(X, y, n_folds, n_lambda, lambda_ratio);
    build_group_basis(groups, X.cols());
    run_cv_(X, y, n_folds, n_lambda, lambda_ratio, seed, eps);
}

void tikhonov_cv_svd::fit(const MatrixView& X, const VectorView& y, const SparseMatrix& K, std::int32_t n_folds,
                          std::int64_t n_lambda, double lambda_ratio, std::uint32_t seed, double eps) {
    utils::openmp::EigenThreadBudgetGuard guard(n_threads_);
    check_fit_arguments_(X, y, n_folds, n_lambda, lambda_ratio);
    // The grouping overload gets this refusal from build_group_basis, where p = 0 gives G = 0.
    if (X.cols() == 0) throw std::invalid_argument("tikhonov_cv_svd: X has no columns");
    build_general_basis(K, X.cols());
    run_cv_(X, y, n_folds, n_lambda, lambda_ratio, seed, eps);
}

void tikhonov_cv_svd::build_group_basis(const Eigen::VectorXi& groups, std::int64_t p) {
    if (groups.size() != p) throw std::invalid_argument("tikhonov_cv_svd: groups.size() != X.cols()");
    // The largest id fixes G, so a gap shows up as an empty group: ids 0 and 2 give G = 3, and
    // group 1 is refused below.
    const std::int64_t G = p > 0 ? static_cast<std::int64_t>(groups.maxCoeff()) + 1 : 0;
    if (G <= 0) throw std::invalid_argument("tikhonov_cv_svd: empty grouping");
    std::vector<std::vector<std::int64_t>> members(static_cast<std::size_t>(G));
    for (std::int64_t j = 0; j < p; ++j) {
        if (groups(j) < 0) throw std::invalid_argument("tikhonov_cv_svd: group ids must be 0-based contiguous");
        members[groups(j)].push_back(j);
    }
    for (const auto& group : members)
        if (group.empty())
            throw std::invalid_argument(
                "tikhonov_cv_svd: group ids must be 0-based contiguous (empty group id encountered)");

    Eigen::MatrixXd penalized = Eigen::MatrixXd::Zero(p, G);
    Eigen::MatrixXd contrast = Eigen::MatrixXd::Zero(p, p - G);
    Eigen::Index next = 0;
    for (std::int64_t g = 0; g < G; ++g) {
        const auto& l = members[g];
        const double size = static_cast<double>(l.size());
        for (const std::int64_t j : l) penalized(j, g) = 1.0 / std::sqrt(size);
        // Normalised Helmert contrasts: the first t members against member t.
        for (std::size_t t = 1; t < l.size(); ++t, ++next) {
            // Three members get (1, -1, 0) / sqrt(2) and (1, 1, -2) / sqrt(6): orthonormal and
            // summing to 0, so they leave the group sum alone. A group of one adds no column.
            const double norm = std::sqrt(static_cast<double>(t * (t + 1)));
            for (std::size_t i = 0; i < t; ++i) contrast(l[i], next) = 1.0 / norm;
            contrast(l[t], next) = -static_cast<double>(t) / norm;
        }
    }
    // Stored after the last check, so a refused grouping keeps the earlier bases.
    p_ = p;
    M_ = G;
    penalized_basis_ = std::move(penalized);
    contrast_basis_ = std::move(contrast);
}

void tikhonov_cv_svd::build_general_basis(const SparseMatrix& K, std::int64_t p) {
    if (K.rows() != p || K.cols() != p)
        throw std::invalid_argument("tikhonov_cv_svd: K must be p x p, p being the number of columns of X");
    Eigen::MatrixXd D(K);
    const double asymmetry = p > 0 ? (D - D.transpose()).cwiseAbs().maxCoeff() : 0.0;
    const double largest = p > 0 ? D.cwiseAbs().maxCoeff() : 0.0;
    if (asymmetry > (largest + 1.0) * 1e-10) throw std::invalid_argument("tikhonov_cv_svd: K is not symmetric");
    using EigenSolver = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>;
    // D is moved into the work, so the size is taken from p: the arguments of one call have no
    // fixed left-to-right order.
    const EigenSolver eig = utils::interrupt::runAside(utils::interrupt::decompositionWork(p, p),
                                                       [D = std::move(D)] { return EigenSolver(D); });
    if (eig.info() != Eigen::Success) throw std::runtime_error("tikhonov_cv_svd: eigendecomposition of K failed");
    const Eigen::VectorXd& values = eig.eigenvalues();
    // No columns, or NaN entries, count as a zero K.
    const double lambda_max = p > 0 ? values(p - 1) : 0.0;
    if (!(lambda_max > 0.0)) throw std::invalid_argument("tikhonov_cv_svd: K is zero/negative");
    // Rounding may push a zero eigenvalue slightly below 0. With lambda_max = 2 the limit is
    // -2e-10, so -1e-10 passes and joins the null space.
    if (values(0) < -1e-10 * lambda_max) throw std::invalid_argument("tikhonov_cv_svd: K is not PSD");
    // The eigenvalues ascend, so the count runs down from the top: for (0, 1e-11, 1, 2) the cut is
    // 2e-10 and M = 2, the first two vectors becoming contrasts.
    std::int64_t M = 0;
    while (M < p && values(p - 1 - M) > 1e-10 * lambda_max) ++M;
    p_ = p;
    M_ = M;
    contrast_basis_ = eig.eigenvectors().leftCols(p - M);
    // Dividing by the root of the eigenvalue turns the penalty into |a|^2: for eigenvalue 4 the
    // column is v / 2, and 4 (a / 2)^2 = a^2.
    penalized_basis_ = eig.eigenvectors().rightCols(M).array().rowwise() / values.tail(M).transpose().array().sqrt();
}

// Mean and scale come from X alone and are applied unchanged to the held-out rows, which so have
// no influence on the training. Centring y stands in for an intercept, and run_cv_ adds y_mean
// back. A null held_out, as for the grid anchor, leaves the held-out matrices empty.
tikhonov_cv_svd::Projection tikhonov_cv_svd::standardize_and_project_(const Eigen::Ref<const Eigen::MatrixXd>& X,
                                                                      const Eigen::VectorXd& y,
                                                                      const Eigen::MatrixXd* held_out) const {
    Eigen::VectorXd mean, scale;
    column_moments(X, mean, scale);
    Projection out;
    {
        const Eigen::MatrixXd Xs = (X.rowwise() - mean.transpose()).array().rowwise() / scale.transpose().array();
        out.A = Xs * penalized_basis_;
        out.Z = Xs * contrast_basis_;
    }
    out.y_mean = y.mean();
    out.y_c = y.array() - out.y_mean;
    if (held_out) {
        const Eigen::MatrixXd Hs =
            (held_out->rowwise() - mean.transpose()).array().rowwise() / scale.transpose().array();
        out.A_held_out = Hs * penalized_basis_;
        out.Z_held_out = Hs * contrast_basis_;
    }
    return out;
}

void tikhonov_cv_svd::run_cv_(const MatrixView& X, const VectorView& y, std::int32_t n_folds,
                              std::int64_t n_lambda, double lambda_ratio, std::uint32_t seed, double eps) {
    const std::int64_t n = X.rows();
    // With n = 10 and 3 folds the largest fold has 4 rows and the smallest training set 6, so 6 or
    // more contrasts interpolate.
    const bool interpolates = contrasts_interpolate(p_ - M_, n, n_folds);
    // An explicit 0 is kept even where the contrasts interpolate; the anchor test below may then
    // refuse the fit.
    if (!(eps >= 0.0)) eps = interpolates ? 0.001 : 0.0;

    double c_max;
    {
        const Projection all = standardize_and_project_(X, y, nullptr);
        const ProfiledBlock profiled = profile_contrast_block(all.A, all.Z, all.y_c, eps);
        c_max = profiled.A.size() ? (profiled.A.transpose() * profiled.y).cwiseAbs().maxCoeff() : 0.0;
    }
    if (!(c_max > 1e-12) || !std::isfinite(c_max)) throw std::runtime_error(kDegenerateAnchor);
    // One grid serves the whole run, so a row of errors stands for the same penalty in each fold
    // and can be averaged across them.
    Eigen::VectorXd grid = ascending_penalty_grid(c_max, lambda_ratio, n_lambda);

    const std::vector<std::int64_t> perm = fold_permutation(n, seed);
    Eigen::MatrixXd errors = Eigen::MatrixXd::Zero(n_lambda, n_folds);
    for (std::int32_t k = 0; k < n_folds; ++k) {
        utils::interrupt::checkpoint();
        const std::vector<std::int64_t> fold = fold_rows(perm, n_folds, k);
        std::vector<char> in_test(static_cast<std::size_t>(n), 0);
        for (const std::int64_t row : fold) in_test[row] = 1;
        const FoldSplit split = split_fold(X, y, in_test, static_cast<std::int64_t>(fold.size()));
        const Projection f = standardize_and_project_(split.train_X, split.train_y, &split.test_X);
        const ProfiledBlock profiled = profile_contrast_block(f.A, f.Z, f.y_c, eps);

        // Penalized coefficients for every lambda from one SVD; a rank-0
        // block leaves them at 0.
        const Svd svd = profiled.A.size() ? thinSvd(profiled.A) : Svd();
        const Eigen::Index rank = profiled.A.size() ? leading_rank(svd.singularValues(), split.train_X.rows()) : 0;
        Eigen::MatrixXd shrunk(rank, n_lambda);
        if (rank > 0) {
            const Eigen::VectorXd sigma = svd.singularValues().head(rank);
            const Eigen::VectorXd z = svd.matrixU().leftCols(rank).transpose() * profiled.y;
            // The ridge solution in the singular basis: sigma = 2, z = 3 and a penalty of 2 give 6
            // / 6 = 1, against 1.5 unpenalized. The penalty is weighed against the plain residual
            // sum of squares, not its mean.
            for (std::int64_t l = 0; l < n_lambda; ++l)
                shrunk.col(l) = sigma.array() * z.array() / (sigma.array().square() + grid(l));
        }
        // The ridge weights that recover the contrast coefficients; with eps = 0 they are 1 / s,
        // the plain least-squares inverse.
        const Eigen::VectorXd weights = profiled.s_Z.array() / (profiled.s_Z.array().square() + eps);
        // Thousands of penalties take seconds of products: they are made a
        // piece of the grid at a time.
        Eigen::MatrixXd predictions(split.test_y.size(), n_lambda);
        // The first term counts V times shrunk and the products of a with the training and
        // held-out rows, which together number n.
        const double per_penalty = static_cast<double>(M_) * static_cast<double>(rank + X.rows()) +
                                   static_cast<double>(profiled.V_Z.size() + profiled.U_Z.size());
        utils::interrupt::inPieces(n_lambda, per_penalty, [&](std::int64_t begin, std::int64_t size) {
            Eigen::MatrixXd a = Eigen::MatrixXd::Zero(M_, size);
            // With rank 0 the coefficients stay 0 and the predictions rest on the contrasts and
            // the mean of y.
            if (rank > 0) a.noalias() = svd.matrixV().leftCols(rank) * shrunk.middleCols(begin, size);
            auto piece = predictions.middleCols(begin, size);
            piece.noalias() = f.A_held_out * a;
            if (profiled.s_Z.size()) {
                // The contrast coefficients that minimize the objective given a.
                const Eigen::MatrixXd residual = (-(f.A * a)).colwise() + f.y_c;
                // The residual is taken from the original A and y_c, not the profiled ones, in
                // which the contrast directions are already shrunk.
                const Eigen::MatrixXd b =
                    profiled.V_Z * (weights.asDiagonal() * (profiled.U_Z.transpose() * residual));
                piece.noalias() += f.Z_held_out * b;
            }
        });
        predictions.array() += f.y_mean;
        // Dividing by the fold's own size puts folds of unequal size on one scale.
        errors.col(k) = (predictions.colwise() - split.test_y).colwise().squaredNorm().transpose() /
                        static_cast<double>(split.test_y.size());
    }

    // run_cv_ writes no member before this point, so an interrupt or a throw in the folds keeps
    // the previous results.
    lambdas_ = std::move(grid);
    contrast_eps_ = eps;
    contrast_interpolates_ = interpolates;
    aggregate_and_select(errors, n_folds, lambda_ratio);
    fitted_ = true;
}

void tikhonov_cv_svd::aggregate_and_select(const Eigen::MatrixXd& errors, std::int32_t n_folds,
                                           double lambda_ratio) {
    // The fold count of the standard error is the caller's; the mean is over
    // the columns given.
    CvSummary summary = summarise_folds(errors);
    const double K = static_cast<double>(errors.cols());
    // Replaces a divisor of K (K - 1) by n_folds (n_folds - 1), so n_folds must be at least 2.
    // From run_cv_ the two counts agree and the factor is 1; 3 columns with n_folds = 5 give
    // sqrt(6 / 20), about 0.55.
    summary.std_error *= std::sqrt(K * (K - 1.0) / (static_cast<double>(n_folds) * (n_folds - 1.0)));
    index_min_ = first_minimum(summary.mean);
    // Needs the rescaled standard error and the minimum's index, and must run before the summary's
    // vectors are moved out.
    index_1se_ = largest_penalty_within_one_se(summary, index_min_, lambda_ratio);
    cv_errors_ = std::move(summary.mean);
    cv_std_ = std::move(summary.std_error);
}

}  // namespace zelk::ml_methods::model_selection
