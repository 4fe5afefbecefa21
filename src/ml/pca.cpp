#include "ml/pca.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ml/svd_solver.h"
#include "solvers/base/buffer_registry.h"
#include "utils/binary_scale.h"
#include "utils/openmp_budget.h"
#include "utils/scalable_columns.h"

namespace zelk::ml_methods::pca {

namespace {

namespace buffer_registry = zelk::tsolvers::ad::solver_utils::buffer_registry;

// A column's centred norm at or below this many units of the column as given
// is a constant's rounding residue.
constexpr double kZeroNorm = 1e-10;
constexpr std::int64_t kMinDimForRandomized = 10000;
constexpr std::int64_t kBlockRows = 1024;

const char* const kClaimMessage =
    "PCA: the input matrix X is already held by another live PCA, Zelk selector or T-solver that "
    "centres or scales it in place. A second in-place transformation is not idempotent and would "
    "corrupt X for both. Restore the holder first (pca_restore, tsolver_restore or the selector's "
    "restore), give this PCA its own copy of X, or build it with center and scale off on data "
    "prepared beforehand.";

// The squared singular values add up to the sum of squares of every entry
// the SVD is handed (about its column's mean when centred): where that sum
// overflows, so can the explained variances, even though no column's own
// sum does. Unit columns add up to p.
void requireMeasurableTotal(const Eigen::Ref<Eigen::MatrixXd>& X, bool center) {
    double total = 0.0;
    for (Eigen::Index j = 0; j < X.cols(); ++j) {
        const double centre = center ? X.col(j).mean() : 0.0;
        total += (X.col(j).array() - centre).matrix().squaredNorm();
    }
    if (std::isfinite(total) || !X.allFinite()) return;
    throw std::invalid_argument(
        std::string("PCA: X has finite entries, but its scale overflows (the sum of squares of its entries") +
        (center ? " about their column means" : "") +
        ", which the explained variances add up to, exceeds the largest double): rescale X before creating the "
        "PCA.");
}

}  // namespace

PCA::PCA(Eigen::Ref<Eigen::MatrixXd> X, std::int64_t M, bool center, bool scale, std::int32_t n_threads)
    : X_(X.data(), X.rows(), X.cols(), Eigen::OuterStride<>(X.outerStride())),
      M_(M),
      center_(center),
      scale_(scale),
      n_threads_(n_threads) {
    zelk::utils::openmp::requireThreadCount(n_threads, "PCA");
    // Refused here, not only by fit(): by then X would be centred and scaled
    // for a PCA that can never fit.
    zelk::utils::requireInCappedRange(static_cast<double>(M), svd::kComponentCounts,
                                      static_cast<double>(std::min<std::int64_t>(X.rows(), X.cols())), "min(n, p)",
                                      "PCA", "M");
    if (X.rows() < 2) throw std::invalid_argument(kTooFewSamples);
    // Centring or scaling a column whose sum overflows leaves values that no
    // write-back gives back; without scaling the explained variances are on
    // the squared scale of the columns the SVD is handed. Scaling forms the
    // norms without squares that overflow, and hands the SVD unit columns, so
    // that it takes a column of any magnitude, a constant one too.
    namespace columns = zelk::utils::scalable_columns;
    columns::requireMeasurableColumns(X, center, scale ? columns::Spread::RescaledL2 : columns::Spread::L2,
                                      n_threads, "PCA", "creating the PCA");
    if (!scale) requireMeasurableTotal(X, center);
    // Allocated before the claim, so nothing after it can fail.
    means_ = Eigen::VectorXd::Zero(X.cols());
    norms_ = Eigen::VectorXd::Ones(X.cols());
    if (center_ || scale_) {
        buffer_registry::claimOrThrow(X_.data(), kClaimMessage, "PCA");
        claimed_ = true;
    } else {
        share_ = buffer_registry::ReadShare(X_.data(), "PCA");
    }
    preprocess_(X_);
}

PCA::~PCA() { write_back_(); }

void PCA::preprocess_(MatrixView& X) {
    namespace binary_scale = zelk::utils::binary_scale;
    if (center_) {
        means_ = X.colwise().sum().transpose() / static_cast<double>(X.rows());
        X.rowwise() -= means_.transpose();
        centered_ = true;
    }
    if (scale_) {
        const double root_n = std::sqrt(static_cast<double>(X.rows()));
        for (Eigen::Index j = 0; j < X.cols(); ++j) {
            // Neither squared beyond the range of doubles nor lost below it,
            // for finite entries; others give the plain norm, NaN or Inf.
            const double s = X.col(j).allFinite() ? binary_scale::norm(X.col(j)) : X.col(j).norm();
            // The column's unit as given, in which its centred norm tells a
            // constant of any magnitude from a column that varies: the power
            // of two nearest its root mean square, sqrt(mean^2 + s^2 / n).
            const double unit = binary_scale::powerOfTwoNear(std::hypot(means_(j), s / root_n));
            // A constant column is divided by its unit, a power of two: its
            // residue stays at rounding size and the write-back is exact. A
            // NaN norm stays NaN, so bad data shows.
            norms_(j) = std::isnan(s) ? s : binary_scale::spreadOrUnit(s, unit, kZeroNorm);
            X.col(j) /= norms_(j);
        }
        scaled_ = true;
    }
}

void PCA::write_back_() noexcept {
    if (X_.data() == nullptr) return;
    if (scaled_) {
        X_ *= norms_.asDiagonal();
        scaled_ = false;
    }
    if (centered_) {
        X_.rowwise() += means_.transpose();
        centered_ = false;
    }
    if (claimed_) {
        buffer_registry::release(X_.data());
        claimed_ = false;
    }
}

void PCA::restore(const Eigen::Ref<const Eigen::MatrixXd>& X) {
    if (!centered_ && !scaled_) return;
    if (X.rows() != X_.rows() || X.cols() != X_.cols() || X.data() != X_.data())
        throw std::invalid_argument("PCA::restore(): X is not the matrix this PCA was constructed on.");
    write_back_();
    given_back_ = true;
}

PCAFitResult PCA::fit() {
    const zelk::utils::openmp::EigenThreadBudgetGuard guard(n_threads_);
    if (fitted_) throw std::runtime_error("PCA::fit() called on an already-fitted instance.");
    if (given_back_) {
        throw std::runtime_error(
            "PCA::fit(): pca_restore gave X back in its original units, so this PCA no longer holds the "
            "preprocessed data it was created to fit. Create a new PCA.");
    }
    const svd::SVDSolver solver(kMinDimForRandomized, kBlockRows,
                                zelk::utils::openmp::detail::default_threads().load());
    svd::SVDResult svd = solver.compute(X_, M_);
    loadings_ = std::move(svd.V);
    explained_variance_ = svd.S.array().square() / static_cast<double>(X_.rows() - 1);
    fitted_ = true;
    share_ = buffer_registry::ReadShare();
    return PCAFitResult{svd.U * svd.S.asDiagonal(), loadings_, explained_variance_};
}

Eigen::MatrixXd PCA::transform(const Eigen::Ref<const Eigen::MatrixXd>& Xnew) const {
    if (!fitted_) throw std::runtime_error("PCA::transform() called before fit().");
    if (Xnew.cols() != X_.cols()) {
        throw std::invalid_argument("PCA::transform(): expected " + std::to_string(X_.cols()) + " columns, got " +
                                    std::to_string(Xnew.cols()) + ".");
    }
    const zelk::utils::openmp::EigenThreadBudgetGuard guard(n_threads_);
    Eigen::MatrixXd T = Xnew.rowwise() - means_.transpose();
    T.array().rowwise() /= norms_.transpose().array();
    return T * loadings_;
}

Eigen::MatrixXd PCA::getLoadings() const {
    if (!fitted_) throw std::runtime_error("PCA::getLoadings() called before fit().");
    return loadings_;
}

Eigen::VectorXd PCA::getExplainedVariance() const {
    if (!fitted_) throw std::runtime_error("PCA::getExplainedVariance() called before fit().");
    return explained_variance_;
}

}  // namespace zelk::ml_methods::pca
