// The Cholesky factor of a large symmetric matrix, where the user's interrupt
// is seen between two blocks: a factor of thousands of columns takes seconds.
#pragma once

#include <Eigen/Core>

namespace zelk::utils::interrupt {

// Overwrites the lower triangle of a (read as symmetric from it) with its
// lower Cholesky factor L, a = L L^T, block by block as Eigen::LLT does (the
// same blocks and the same operations, hence the same bits), with a
// checkpoint before each block. Returns false when a is not positive
// definite; the upper triangle is neither read nor written.
bool lowerCholeskyInPlace(Eigen::MatrixXd& a);

}  // namespace zelk::utils::interrupt
