// Truncated SVD: the M leading singular triplets of a dense matrix that is only
// read. The method follows the shape: an eigendecomposition of the n x n Gram
// matrix for very wide X, a randomised block Krylov method with a fixed seed
// for large X and few components, and a thin Jacobi SVD of a copy otherwise.
#pragma once

#include <Eigen/Dense>
#include <cstdint>

#include "utils/value_range.h"

namespace zelk::ml_methods::svd {

struct SVDResult {
    Eigen::MatrixXd U;  // n x M left singular vectors
    Eigen::VectorXd S;  // M singular values, non-increasing
    Eigen::MatrixXd V;  // p x M right singular vectors
};

// No state between calls; the fields are the settings of every compute.
// The component counts M a decomposition (and a PCA, a sparse PCA) takes,
// at most min(n, p); and the widths of the blocked products.
inline constexpr zelk::utils::ValueRange kComponentCounts = zelk::utils::wholeAtLeast(1);
inline constexpr zelk::utils::ValueRange kBlockWidths = zelk::utils::wholeAtLeast(1);
// The side below which the randomised route is not taken: any whole number,
// one below 1 leaving the choice to M alone.
inline constexpr zelk::utils::ValueRange kRouteThresholds = zelk::utils::wholeNumber();
// The passes over X that the randomised method takes at most: generous, as a
// spectrum with a gap after the M-th value settles within ten or twenty.
inline constexpr std::int64_t kRandomizedMaxPasses = 1000;

struct SVDSolver {
    using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

    // Throws std::invalid_argument for n_threads < 1 or block_rows < 1.
    SVDSolver(std::int64_t min_dim_for_randomized, std::int64_t block_rows, std::int32_t n_threads);

    // Eigen runs with n_threads for the duration of the call. Throws
    // std::invalid_argument "SVDSolver: M must be a whole number from 1 to
    // <min(n, p)>. Got: <M>." (utils::requireInCappedRange); std::runtime_error
    // "Eigendecomposition failed." when the Gram method's eigensolver fails. X
    // is never written.
    SVDResult compute(const ConstMatrixRef& X, std::int64_t M) const;

    // The methods below assume 1 <= M <= min(n, p).

    // Columns of V whose singular value is at or below 1e-12 units of X are
    // zero, the unit being the power of two nearest X's root mean square (1
    // for X of zeros), so that X times any c has the V of X.
    SVDResult compute_gram_svd(const ConstMatrixRef& X, std::int64_t M) const;

    // A sketch of l = M + oversample Gaussian directions (at most min(n, p);
    // seed 42, the same for every thread count), grown into a block Krylov
    // basis of X X^T by one block of l columns per pass over X and restarted
    // from its l leading Ritz vectors every four blocks (fewer where
    // min(n, p) < 4 l). It stops at the first pass after which each of the M
    // leading Ritz values differs from the pass before by at most 1e-10 of
    // itself, or by at most 1e-13 of the largest; it then returns the exact
    // triplets to about that tolerance, apart from values too close to their
    // neighbours to tell in that many passes. Reaching max_passes instead
    // warns on the console and returns that pass's triplets. Besides the
    // blocked reads of X it holds about 2 n x 4 l and 3 p x 4 l doubles.
    SVDResult compute_redsvd(const ConstMatrixRef& X, std::int64_t M, std::int64_t oversample,
                             std::int64_t max_passes = kRandomizedMaxPasses) const;

    std::int64_t min_dim_for_randomized;
    // Width of the column blocks of X in the blocked products.
    std::int64_t block_rows;
    std::int32_t n_threads;
};

}  // namespace zelk::ml_methods::svd
