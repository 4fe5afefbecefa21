#include "ml/svd_solver.h"

#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "ml/blocked_products.h"
#include "utils/binary_scale.h"
#include "utils/console.h"
#include "utils/interrupt_aside.h"
#include "utils/logging.h"
#include "utils/openmp_budget.h"

namespace zelk::ml_methods::svd {

namespace {

namespace products = zelk::ml_methods::blocked_products;
using zelk::utils::openmp::EigenThreadBudgetGuard;
using ConstMatrixRef = SVDSolver::ConstMatrixRef;

// A singular value at or below this many units of X (the power of two
// nearest its root mean square) is taken for 0.
constexpr double kZeroSingularValue = 1e-12;
constexpr std::uint32_t kRandomizedSeed = 42;
constexpr std::int64_t kOversample = 10;
constexpr double kSettleTolerance = 1e-10;
constexpr const char* kSettleToleranceText = "1e-10";
constexpr double kRoundingFloor = 1e-13;
constexpr Eigen::Index kKrylovDepth = 4;

// Calls f(j, w) for the column blocks [j, j + w) of p columns.
template <class F>
void forEachBlock(Eigen::Index p, std::int64_t width, F&& f) {
    for (Eigen::Index j = 0; j < p; j += width) f(j, std::min<Eigen::Index>(width, p - j));
}

// A pass whose M leading Ritz values each move by at most kSettleTolerance of
// themselves ends the passes. Values at the rounding level of the largest
// cannot settle relatively; they count as settled within kRoundingFloor of it.
bool settled(const Eigen::VectorXd& S, const Eigen::VectorXd& previous) {
    const double floor = kRoundingFloor * S(0);
    return ((S - previous).cwiseAbs().array() <= (kSettleTolerance * S.array()).max(floor)).all();
}

void warnUnsettled(std::int64_t M, std::int64_t passes) {
    if (!zelk::utils::logging::warningsEnabledFlag().load()) return;
    zelk::utils::console::err("[SVDSolver] [WARNING] randomised SVD: the M = " + std::to_string(M) +
                              " leading singular values still moved by more than " + kSettleToleranceText +
                              " of themselves in pass " + std::to_string(passes) +
                              " over X; they may be too small, and their vectors inexact.\n");
}

// Q.middleCols(m, l) = an orthonormal basis of Z's columns orthogonal to the
// first m columns of Q, which are orthonormal. One Householder QR of both
// keeps the new columns orthogonal to the old ones even where Z lies (nearly)
// within their span, as it does once X's rank is exhausted.
void appendOrthonormal(Eigen::MatrixXd& Q, Eigen::Index m, const Eigen::MatrixXd& Z) {
    const Eigen::Index n = Q.rows();
    const Eigen::Index l = Z.cols();
    Eigen::MatrixXd both(n, m + l);
    both.leftCols(m) = Q.leftCols(m);
    both.rightCols(l) = Z;
    const Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(both);
    Q.middleCols(m, l) = qr.householderQ() * Eigen::MatrixXd::Identity(n, m + l).rightCols(l);
}

SVDResult compute_thin_svd(const ConstMatrixRef& X, std::int64_t M) {
    using Svd = Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::ColPivHouseholderQRPreconditioner>;
    const Svd svd = utils::interrupt::runAside(utils::interrupt::decompositionWork(X.rows(), X.cols()),
                                               [copy = Eigen::MatrixXd(X)] {
                                                   return Svd(copy, Eigen::ComputeThinU | Eigen::ComputeThinV);
                                               });
    return SVDResult{svd.matrixU().leftCols(M), svd.singularValues().head(M), svd.matrixV().leftCols(M)};
}

}  // namespace

SVDSolver::SVDSolver(std::int64_t min_dim_for_randomized_, std::int64_t block_rows_, std::int32_t n_threads_)
    : min_dim_for_randomized(min_dim_for_randomized_), block_rows(block_rows_), n_threads(n_threads_) {
    zelk::utils::openmp::requireThreadCount(n_threads, "SVDSolver");
    // The blocked products advance by block_rows; below 1 they would never end.
    utils::requireInRange(static_cast<double>(block_rows), kBlockWidths, "SVDSolver", "block_rows");
}

SVDResult SVDSolver::compute(const ConstMatrixRef& X, std::int64_t M) const {
    const zelk::utils::openmp::EigenThreadBudgetGuard guard(n_threads);
    const std::int64_t n = X.rows();
    const std::int64_t p = X.cols();
    const std::int64_t smaller = std::min(n, p);
    utils::requireInCappedRange(static_cast<double>(M), kComponentCounts, static_cast<double>(smaller), "min(n, p)",
                                "SVDSolver", "M");
    if (2 * n < p) return compute_gram_svd(X, M);
    if (smaller > min_dim_for_randomized && M < smaller / 10) return compute_redsvd(X, M, kOversample);
    return compute_thin_svd(X, M);
}

SVDResult SVDSolver::compute_gram_svd(const ConstMatrixRef& X, std::int64_t M) const {
    // The blocked products share out their own tiles; Eigen stays sequential
    // so that the result does not depend on the thread count.
    const EigenThreadBudgetGuard sequential(1);
    const Eigen::Index n = X.rows();
    Eigen::MatrixXd G = Eigen::MatrixXd::Zero(n, n);
    forEachBlock(X.cols(), block_rows, [&](Eigen::Index j, Eigen::Index w) {
        products::addLowerGram(G, X.middleCols(j, w), n_threads);
    });
    // G's trace is X's sum of squares: X's unit comes without another pass
    // over X.
    const double unit = zelk::utils::binary_scale::powerOfTwoNear(
        std::sqrt(G.diagonal().sum() / (static_cast<double>(n) * static_cast<double>(X.cols()))));
    using EigenSolver = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>;
    const EigenSolver eigen = utils::interrupt::runAside(
        utils::interrupt::decompositionWork(n, n),
        [G = std::move(G)] { return EigenSolver(G, Eigen::ComputeEigenvectors); });
    if (eigen.info() != Eigen::Success) throw std::runtime_error("Eigendecomposition failed.");

    // The eigensolver orders ascending; the leading triplets are at the end.
    SVDResult result;
    result.S = eigen.eigenvalues().tail(M).reverse().cwiseMax(0.0).cwiseSqrt();
    result.U = eigen.eigenvectors().rightCols(M).rowwise().reverse();
    const Eigen::VectorXd inverse =
        (result.S.array() > kZeroSingularValue * unit).select(result.S.array().inverse(), 0.0);
    const Eigen::MatrixXd W = result.U * inverse.asDiagonal();
    result.V.resize(X.cols(), M);
    forEachBlock(X.cols(), block_rows, [&](Eigen::Index j, Eigen::Index w) {
        products::setTransposedProduct(result.V.middleRows(j, w), X.middleCols(j, w), W, n_threads);
    });
    return result;
}

SVDResult SVDSolver::compute_redsvd(const ConstMatrixRef& X, std::int64_t M, std::int64_t oversample,
                                    std::int64_t max_passes) const {
    const EigenThreadBudgetGuard sequential(1);  // see compute_gram_svd
    const Eigen::Index n = X.rows();
    const Eigen::Index p = X.cols();
    const Eigen::Index smaller = std::min(n, p);
    const Eigen::Index l = std::min<std::int64_t>(smaller, M + oversample);
    const Eigen::Index depth = std::max<Eigen::Index>(1, std::min<Eigen::Index>(kKrylovDepth, smaller / l));

    // Filled sequentially from a fresh engine, so the test matrix is the same
    // on every call and for every thread count.
    std::mt19937 engine(kRandomizedSeed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd W(p, l);
    for (Eigen::Index c = 0; c < l; ++c) {
        for (Eigen::Index r = 0; r < p; ++r) W(r, c) = normal(engine);
    }

    // Q holds an orthonormal basis of the block Krylov space of X X^T from X W,
    // one block of l columns per pass, and G = X^T Q; the Ritz triplets of X on
    // Q come from the SVD of G. The Krylov space draws the leading directions
    // out of a slowly falling spectrum far faster than repeated products
    // alone. After `depth` blocks the basis restarts from the l leading right
    // Ritz vectors, which bounds the memory at depth n x l and p x l blocks.
    Eigen::MatrixXd Q(n, depth * l);
    Eigen::MatrixXd G(p, depth * l);
    Eigen::MatrixXd Z(n, l);
    Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::ColPivHouseholderQRPreconditioner> ritz;
    Eigen::VectorXd previous;
    Eigen::Index m = 0;  // columns of Q in use
    for (std::int64_t pass = 1;; ++pass) {
        // A fresh basis starts from X W, a growing one from X X^T of its last
        // block, whose X^T product is G's last block.
        const ConstMatrixRef from = m == 0 ? ConstMatrixRef(W) : ConstMatrixRef(G.middleCols(m - l, l));
        Z.setZero();
        forEachBlock(p, block_rows, [&](Eigen::Index j, Eigen::Index w) {
            products::addProduct(Z, X.middleCols(j, w), from.middleRows(j, w), n_threads);
        });
        appendOrthonormal(Q, m, Z);
        forEachBlock(p, block_rows, [&](Eigen::Index j, Eigen::Index w) {
            products::setTransposedProduct(G.block(j, m, w, l), X.middleCols(j, w), Q.middleCols(m, l), n_threads);
        });
        m += l;
        ritz.compute(G.leftCols(m), Eigen::ComputeThinU | Eigen::ComputeThinV);
        const Eigen::VectorXd S = ritz.singularValues().head(M);
        if (pass > 1 && (settled(S, previous) || !S.allFinite())) break;
        if (pass >= max_passes) {
            warnUnsettled(M, pass);
            break;
        }
        previous = S;
        if (m == depth * l) {
            W = ritz.matrixU().leftCols(l);
            m = 0;
        }
    }
    return SVDResult{Q.leftCols(m) * ritz.matrixV().leftCols(M), ritz.singularValues().head(M),
                     ritz.matrixU().leftCols(M)};
}

}  // namespace zelk::ml_methods::svd
