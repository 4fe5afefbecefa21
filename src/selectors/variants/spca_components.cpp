#include "selectors/variants/spca_components.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ml/ridge_solver.h"
#include "selectors/variants/seed_mixing.h"

namespace zelk::zelk_selector_methods::ad::zelk_spca {

namespace {

void requireLength(const Eigen::Ref<Eigen::VectorXd>& v, Eigen::Index p, const char* who) {
    if (v.size() != p)
        throw std::invalid_argument(std::string(who) + ": the loading column has length " + std::to_string(v.size()) +
                                    ", expected " + std::to_string(p) + ".");
}

// A score whose part outside the earlier scores' span is below this share of
// its length lies in that span up to rounding.
constexpr double kDependent = 1e-10;

void normalise(Eigen::Ref<Eigen::VectorXd> v) {
    const double squared = v.squaredNorm();
    if (squared > 0.0) v /= std::sqrt(squared);
}

}  // namespace

std::int32_t componentSeed(int seed, std::int64_t component) {
    if (seed < 0) return -1;
    const std::uint32_t mixed =
        variants::mix_seed(static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(component));
    return static_cast<std::int32_t>(mixed & 0x7FFFFFFFu);
}

void assembleActiveSetLoadings(const ConstMatrixRef& X, const ConstVectorRef& z, const std::vector<std::int64_t>& S,
                               double lambda, std::int32_t n_threads, Eigen::Ref<Eigen::VectorXd> v) {
    const char* who = "ZelkSPCA::assembleActiveSetLoadings";
    requireLength(v, X.cols(), who);
    Eigen::MatrixXd X_S(X.rows(), static_cast<Eigen::Index>(S.size()));
    for (std::size_t j = 0; j < S.size(); ++j) {
        if (S[j] < 0 || S[j] >= X.cols())
            throw std::invalid_argument(std::string(who) + ": active index " + std::to_string(S[j]) +
                                        " is outside [0, " + std::to_string(X.cols()) + ").");
        X_S.col(static_cast<Eigen::Index>(j)) = X.col(static_cast<Eigen::Index>(S[j]));
    }
    Eigen::VectorXd b = ml_methods::ridge::RidgeSolver::solve(X_S, z, lambda, n_threads);
    normalise(b);
    v.setZero();
    for (std::size_t j = 0; j < S.size(); ++j) v(static_cast<Eigen::Index>(S[j])) = b(static_cast<Eigen::Index>(j));
}

void assembleThresholdedLoadings(const ConstVectorRef& u, std::int64_t k, Eigen::Ref<Eigen::VectorXd> v) {
    const char* who = "ZelkSPCA::assembleThresholdedLoadings";
    requireLength(v, u.size(), who);
    if (k < 1 || k > u.size())
        throw std::invalid_argument(std::string(who) + ": k must lie in [1, " + std::to_string(u.size()) +
                                    "]. Got: " + std::to_string(k) + ".");
    // A NaN would break the ordering that the partial sort relies on.
    if (!u.allFinite()) throw std::invalid_argument(std::string(who) + ": the PCA loading is not finite.");
    std::vector<double> magnitudes(static_cast<std::size_t>(u.size()));
    for (Eigen::Index j = 0; j < u.size(); ++j) magnitudes[static_cast<std::size_t>(j)] = std::abs(u(j));
    const auto kth = magnitudes.end() - k;
    std::nth_element(magnitudes.begin(), kth, magnitudes.end());
    const double d = *kth;
    v = (u.array().abs() >= d).select(u, 0.0);
    normalise(v);
}

Eigen::VectorXd sparseScores(const ConstMatrixRef& X, const ConstVectorRef& v) {
    Eigen::VectorXd z = Eigen::VectorXd::Zero(X.rows());
    for (Eigen::Index j = 0; j < v.size(); ++j)
        if (v(j) != 0.0) z.noalias() += v(j) * X.col(j);
    return z;
}

void adjustExplainedVariance(ZelkSPCAResult& result, const ConstMatrixRef& X) {
    const Eigen::Index n = X.rows();
    if (result.Z.rows() != n)
        throw std::invalid_argument("ZelkSPCA::adjustExplainedVariance: Z has " + std::to_string(result.Z.rows()) +
                                    " rows, X has " + std::to_string(n) + ".");
    if (n < 2) throw std::invalid_argument("ZelkSPCA::adjustExplainedVariance: needs at least 2 rows.");
    const Eigen::Index M = result.Z.cols();
    const double scale = static_cast<double>(n - 1);
    const double total = X.squaredNorm() / scale;
    result.adjusted_ev.resize(M);
    result.cumulative_ev.resize(M);
    // An orthonormal basis of the scores so far. A score already in their span
    // (an empty component, or one that repeats an earlier score) adds no
    // direction: a Householder step on its rounding noise would remove a
    // random direction from every later score.
    Eigen::MatrixXd basis(n, std::min(n, M));
    Eigen::Index rank = 0;
    double cumulative = 0.0;
    for (Eigen::Index j = 0; j < M; ++j) {
        Eigen::VectorXd r = result.Z.col(j);
        // Projected twice: once leaves rounding of the size of the projection.
        for (int pass = 0; pass < 2 && rank > 0; ++pass)
            r.noalias() -= basis.leftCols(rank) * (basis.leftCols(rank).transpose() * r);
        const double residual = r.norm();
        if (rank < basis.cols() && residual > kDependent * result.Z.col(j).norm()) basis.col(rank++) = r / residual;
        result.adjusted_ev(j) = residual * residual / scale;
        cumulative += result.adjusted_ev(j);
        result.cumulative_ev(j) = cumulative / total;
    }
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_spca
