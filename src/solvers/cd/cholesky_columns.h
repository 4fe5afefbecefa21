// Deleting rows and columns of a symmetric positive definite matrix through
// its Cholesky factor, without forming the matrix again.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

namespace zelk::tsolvers::ad::linear_model::cd_based {

// L holds in the lower triangle of its leading m x m block the factor of
// H = L L^T. Deletes the positions flagged in `removed` (one flag per
// position): afterwards the leading block of the kept count holds the factor
// of H with those rows and columns deleted, the kept positions in their
// order. Returns the kept positions. Each deletion costs O((m - i)^2) for
// position i; nothing else of L is read or written.
std::vector<Eigen::Index> removeCholeskyColumns(Eigen::MatrixXd& L, Eigen::Index m,
                                                const std::vector<std::uint8_t>& removed);

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
