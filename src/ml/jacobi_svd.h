// The thin singular value decomposition of the learning methods, which stops
// at the user's interrupt. Eigen's two-sided Jacobi SVD runs its sweeps to
// convergence with no way out, and on a matrix of a few thousand columns that
// takes minutes; this one does the very same arithmetic, step for step (the
// column-pivoting QR that makes the problem square, the accumulation of its
// reflectors, the sweeps of 2 x 2 rotations, the signs and the ordering), so
// its results are those of Eigen::JacobiSVD<Eigen::MatrixXd>(A,
// Eigen::ComputeThinU | Eigen::ComputeThinV) to the last bit, and passes a
// checkpoint between two steps of the QR, two blocks of reflectors and two
// rows of a sweep.
#pragma once

#include <Eigen/Dense>

namespace zelk::ml_methods::decompositions {

struct ThinSvd {
    Eigen::MatrixXd U;  // rows x min(rows, cols)
    Eigen::VectorXd S;  // min(rows, cols) singular values, non-increasing
    Eigen::MatrixXd V;  // cols x min(rows, cols)
};

// A must have at least one entry. Throws whatever the checkpoint throws.
ThinSvd thinJacobiSvd(const Eigen::MatrixXd& A);

}  // namespace zelk::ml_methods::decompositions
