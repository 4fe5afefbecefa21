// The parts of a sparse principal component that need no selection: its seed,
// its loading once its predictors are chosen (a ridge refit on them, or the
// ordinary loading cut to as many entries), its scores, and the variance the
// sparse components explain once their overlap is taken out. Sparse loadings
// are not orthogonal and their scores are correlated, so the plain variances
// of the scores would count shared variance more than once.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_spca {

using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
using ConstVectorRef = Eigen::Ref<const Eigen::VectorXd>;

struct ZelkSPCAResult {
    Eigen::MatrixXd Z;  // n x M sparse scores, column i = X_c V(:, i)
    Eigen::MatrixXd V;  // p x M loadings; every non-zero column has unit L2 norm
    // Per component, the selected predictors (0-based, ascending); empty when
    // the selection found none.
    std::vector<std::vector<std::int64_t>> active_sets;
    Eigen::VectorXd adjusted_ev;    // M
    Eigen::VectorXd cumulative_ev;  // M, a share of the total variance
};

// The seed of component i's selection: -1 (draw a random seed) for a negative
// driver seed, else the low 31 bits of mix_seed(seed, i), so every component
// gets its own reproducible dummies.
std::int32_t componentSeed(int seed, std::int64_t component);

// Writes into v (length p, zeroed first) the ridge coefficients of z on the
// columns S of X with penalty lambda, scaled to unit norm unless all zero,
// coefficient j at row S[j]. Throws std::invalid_argument for an index of S
// outside [0, p) or a v whose length is not p, and RidgeSolver's own errors.
void assembleActiveSetLoadings(const ConstMatrixRef& X, const ConstVectorRef& z, const std::vector<std::int64_t>& S,
                               double lambda, std::int32_t n_threads, Eigen::Ref<Eigen::VectorXd> v);

// Writes into v (zeroed first) the entries of u whose magnitude is at least the
// k-th largest magnitude, so ties at that magnitude keep more than k, scaled to
// unit norm unless all zero. Throws std::invalid_argument unless 1 <= k <=
// length of u, v has u's length and u is finite.
void assembleThresholdedLoadings(const ConstVectorRef& u, std::int64_t k, Eigen::Ref<Eigen::VectorXd> v);

// X v over the rows of v that are not 0 (a NaN loading counts), so the columns
// a loading leaves out are never read.
Eigen::VectorXd sparseScores(const ConstMatrixRef& X, const ConstVectorRef& v);

// adjusted_ev(j) = the squared length of what is left of score j (column j of
// result.Z) once the earlier scores are projected out, over n - 1: the
// variance of score j that the earlier scores do not explain, R(j, j)^2 / (n -
// 1) of a QR of Z that skips the scores already in the earlier ones' span.
// cumulative_ev(j) = the sum of the first j + 1 of them over the total
// variance of the centred X. Throws std::invalid_argument when Z and X do not
// have the same row count or X has fewer than 2 rows.
void adjustExplainedVariance(ZelkSPCAResult& result, const ConstMatrixRef& X);

}  // namespace zelk::zelk_selector_methods::ad::zelk_spca
