// Truncated SVD: the M leading singular triplets of a dense matrix that is only
// read. The method follows the shape: an eigendecomposition of the n x n Gram
// matrix for very wide X, a randomised range finder with a fixed seed for large
// X and few components, and a thin Jacobi SVD of a copy otherwise.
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

struct SVDSolver {
    using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

    // Throws std::invalid_argument for n_threads < 1 or block_rows < 1.
    SVDSolver(std::int64_t min_dim_for_randomized, std::int64_t block_rows, std::int32_t n_threads);

    // Eigen runs with n_threads for the duration of the call. Throws
    // std::invalid_argument "M must be at least 1" or "M must not exceed
    // min(n, p)"; std::runtime_error "Eigendecomposition failed." when the Gram
    // method's eigensolver fails. X is never written.
    SVDResult compute(const ConstMatrixRef& X, std::int64_t M) const;

    // The methods below assume 1 <= M <= min(n, p).

    // Columns of V whose singular value is at or below 1e-12 are zero.
    SVDResult compute_gram_svd(const ConstMatrixRef& X, std::int64_t M) const;

    // M + oversample random directions (at most min(n, p)), no power
    // iterations: exact when the rank of X is within that many directions.
    SVDResult compute_redsvd(const ConstMatrixRef& X, std::int64_t M, std::int64_t oversample) const;

    std::int64_t min_dim_for_randomized;
    // Width of the column blocks of X in the blocked products.
    std::int64_t block_rows;
    std::int32_t n_threads;
};

}  // namespace zelk::ml_methods::svd
