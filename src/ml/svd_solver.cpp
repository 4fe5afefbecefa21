#include "ml/svd_solver.h"

#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <algorithm>
#include <random>
#include <stdexcept>

#include "ml/blocked_products.h"
#include "utils/openmp_budget.h"

namespace zelk::ml_methods::svd {

namespace {

namespace products = zelk::ml_methods::blocked_products;
using zelk::utils::openmp::EigenThreadBudgetGuard;
using ConstMatrixRef = SVDSolver::ConstMatrixRef;

constexpr double kZeroSingularValue = 1e-12;
constexpr std::uint32_t kRandomizedSeed = 42;
constexpr std::int64_t kOversample = 10;

// Calls f(j, w) for the column blocks [j, j + w) of p columns.
template <class F>
void forEachBlock(Eigen::Index p, std::int64_t width, F&& f) {
    for (Eigen::Index j = 0; j < p; j += width) f(j, std::min<Eigen::Index>(width, p - j));
}

SVDResult compute_thin_svd(const ConstMatrixRef& X, std::int64_t M) {
    const Eigen::MatrixXd copy = X;
    Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::ColPivHouseholderQRPreconditioner> svd(
        copy, Eigen::ComputeThinU | Eigen::ComputeThinV);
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
    if (!kComponentCounts.contains(static_cast<double>(M))) throw std::invalid_argument("M must be at least 1");
    if (M > smaller) throw std::invalid_argument("M must not exceed min(n, p)");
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
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(G, Eigen::ComputeEigenvectors);
    if (eigen.info() != Eigen::Success) throw std::runtime_error("Eigendecomposition failed.");

    // The eigensolver orders ascending; the leading triplets are at the end.
    SVDResult result;
    result.S = eigen.eigenvalues().tail(M).reverse().cwiseMax(0.0).cwiseSqrt();
    result.U = eigen.eigenvectors().rightCols(M).rowwise().reverse();
    const Eigen::VectorXd inverse =
        (result.S.array() > kZeroSingularValue).select(result.S.array().inverse(), 0.0);
    const Eigen::MatrixXd W = result.U * inverse.asDiagonal();
    result.V.resize(X.cols(), M);
    forEachBlock(X.cols(), block_rows, [&](Eigen::Index j, Eigen::Index w) {
        products::setTransposedProduct(result.V.middleRows(j, w), X.middleCols(j, w), W, n_threads);
    });
    return result;
}

SVDResult SVDSolver::compute_redsvd(const ConstMatrixRef& X, std::int64_t M, std::int64_t oversample) const {
    const EigenThreadBudgetGuard sequential(1);  // see compute_gram_svd
    const Eigen::Index n = X.rows();
    const Eigen::Index p = X.cols();
    const Eigen::Index l = std::min<std::int64_t>(std::min(n, p), M + oversample);

    // Filled sequentially from a fresh engine, so the test matrix is the same
    // on every call and for every thread count.
    std::mt19937 engine(kRandomizedSeed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd omega(p, l);
    for (Eigen::Index c = 0; c < l; ++c) {
        for (Eigen::Index r = 0; r < p; ++r) omega(r, c) = normal(engine);
    }

    Eigen::MatrixXd Y = Eigen::MatrixXd::Zero(n, l);
    forEachBlock(p, block_rows, [&](Eigen::Index j, Eigen::Index w) {
        products::addProduct(Y, X.middleCols(j, w), omega.middleRows(j, w), n_threads);
    });
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(Y);
    const Eigen::MatrixXd Q = qr.householderQ() * Eigen::MatrixXd::Identity(n, l);

    Eigen::MatrixXd Bt(p, l);
    forEachBlock(p, block_rows, [&](Eigen::Index j, Eigen::Index w) {
        products::setTransposedProduct(Bt.middleRows(j, w), X.middleCols(j, w), Q, n_threads);
    });
    Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::ColPivHouseholderQRPreconditioner> svd(
        Bt, Eigen::ComputeThinU | Eigen::ComputeThinV);
    return SVDResult{Q * svd.matrixV().leftCols(M), svd.singularValues().head(M), svd.matrixU().leftCols(M)};
}

}  // namespace zelk::ml_methods::svd
