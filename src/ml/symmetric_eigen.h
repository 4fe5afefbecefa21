// The symmetric eigendecomposition of the learning methods, which stops at the
// user's interrupt. Eigen's solver runs its tridiagonalisation, the forming of
// its orthogonal factor and its QL iterations with no way out, and on a matrix
// of some thousands of rows that takes minutes; this one does the very same
// arithmetic, step for step, so its results are those of
// Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(A) to the last bit, and
// passes a checkpoint between two columns of the first two stages and two
// QL steps of the last.
#pragma once

#include <Eigen/Dense>

namespace zelk::ml_methods::decompositions {

struct SymmetricEigen {
    Eigen::VectorXd values;   // ascending when converged
    Eigen::MatrixXd vectors;  // one unit eigenvector per column, in the order of values
    // False when the QL iterations gave up (Eigen's NoConvergence); values and
    // vectors are then not to be used.
    bool converged = true;
};

// Reads the lower triangle of the square A, which must have at least one row.
// Throws whatever the checkpoint throws.
SymmetricEigen symmetricEigen(const Eigen::MatrixXd& A);

}  // namespace zelk::ml_methods::decompositions
