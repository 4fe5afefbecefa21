// The Householder QR without pivoting of the learning methods, and the
// application of the orthogonal factor of any Householder QR, which stop at
// the user's interrupt. They do, step for step, the arithmetic of
// Eigen::HouseholderQR<Eigen::MatrixXd> (by blocks of 48 columns) and of its
// HouseholderSequence's applyThisOnTheLeft (by blocks of 48 reflectors, the
// last first, once there are that many), so results equal Eigen's to the last
// bit, and pass a checkpoint between two blocks; Eigen's own classes factor a
// matrix of some hundred thousand rows with no way out.
#pragma once

#include <Eigen/Dense>

#include "utils/interrupt.h"

namespace zelk::ml_methods::decompositions {

// a = Q R in place: R on and above the diagonal, the reflectors that make Q
// below it, their coefficients in coeffs (min(rows, cols) of them).
void householderQrInPlace(Eigen::MatrixXd& a, Eigen::VectorXd& coeffs, utils::interrupt::WorkCheckpoint& interrupt);

// dst = Q dst, Q the product of the reflectors stored below the diagonal of
// qr with coefficients coeffs (as householderQrInPlace or a pivoted QR leaves
// them); dst has qr's row count or more, and Q acts on its last rows.
void applyHouseholderQ(Eigen::MatrixXd& qr, const Eigen::VectorXd& coeffs, Eigen::MatrixXd& dst,
                       utils::interrupt::WorkCheckpoint& interrupt);

}  // namespace zelk::ml_methods::decompositions
