// The Cholesky factorisations of the ridge solver, which stop at the user's
// interrupt. They do, in place on the lower triangle of a symmetric matrix
// and step for step, the arithmetic of Eigen's LLT and LDLT over an
// Eigen::Ref<Eigen::MatrixXd> with Eigen::Lower (so results equal Eigen's to
// the last bit), and pass a checkpoint between two blocks of columns (LLT) or
// two columns (LDLT); Eigen's own classes factor a matrix of some thousands
// of rows with no way out.
#pragma once

#include <Eigen/Dense>

namespace zelk::ml_methods::decompositions {

// G = L L^T, L in G's lower triangle (the strict upper triangle is neither
// read nor written). False when a pivot is not positive, G then part-way.
bool lltInPlace(Eigen::Ref<Eigen::MatrixXd> G);

// G^{-1} rhs from the factor lltInPlace left in G.
Eigen::VectorXd lltSolve(const Eigen::Ref<Eigen::MatrixXd>& G, const Eigen::VectorXd& rhs);

// G = P^T L D L^T P with symmetric pivoting on the largest remaining diagonal
// entry: L (unit diagonal) below G's diagonal, D on it, P the transpositions.
struct Ldlt {
    Eigen::Transpositions<Eigen::Dynamic> transpositions;
    // False when a zero pivot is followed by a non-zero one, or leaves a
    // column that is not zero: the factor is then not to be used.
    bool ok = true;
};
Ldlt ldltInPlace(Eigen::Ref<Eigen::MatrixXd> G);

// G^{-1} rhs from ldltInPlace's factor, with the pseudo-inverse of D (0
// where a pivot vanished).
Eigen::VectorXd ldltSolve(const Eigen::Ref<Eigen::MatrixXd>& G, const Ldlt& factor, const Eigen::VectorXd& rhs);

}  // namespace zelk::ml_methods::decompositions
