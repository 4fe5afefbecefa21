#include "solvers/base/tikhonov_validation.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zelk::tsolvers::ad::solver_utils::tikhonov {

namespace {

using SparseMatrix = Eigen::SparseMatrix<double>;

std::string position(Eigen::Index row, Eigen::Index column) {
    return "(" + std::to_string(row) + ", " + std::to_string(column) + ").";
}

// Largest absolute stored value; throws at the first non-finite entry.
double largestFiniteEntry(const SparseMatrix& K, const std::string& name) {
    double largest = 0.0;
    for (Eigen::Index col = 0; col < K.outerSize(); ++col) {
        for (SparseMatrix::InnerIterator it(K, col); it; ++it) {
            if (!std::isfinite(it.value())) {
                throw std::invalid_argument(name + ": Tikhonov matrix has a non-finite entry at " +
                                            position(it.row(), it.col()));
            }
            largest = std::max(largest, std::abs(it.value()));
        }
    }
    return largest;
}

void requireSymmetric(const SparseMatrix& K, const std::string& name, double t) {
    const SparseMatrix transposed = K.transpose();
    const SparseMatrix difference = K - transposed;
    for (Eigen::Index col = 0; col < difference.outerSize(); ++col) {
        for (SparseMatrix::InnerIterator it(difference, col); it; ++it) {
            if (std::abs(it.value()) > t) {
                throw std::invalid_argument(
                    name + ": Tikhonov matrix is not symmetric within tolerance at " +
                    position(it.row(), it.col()));
            }
        }
    }
}

void requirePositiveSemiDefinite(const SparseMatrix& K, const std::string& name, double t) {
    if (K.rows() == 0) return;
    SparseMatrix identity(K.rows(), K.cols());
    identity.setIdentity();
    const SparseMatrix shifted = K + t * identity;
    Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt(shifted);
    if (ldlt.info() != Eigen::Success || ldlt.vectorD().minCoeff() < -t) {
        throw std::invalid_argument(name +
                                    ": Tikhonov matrix is not positive semi-definite within "
                                    "tolerance (LDLT pivot below the -tol bound).");
    }
}

}  // namespace

void validateTikhonovK(const SparseMatrix& K, const std::string& name, double tol) {
    if (K.rows() != K.cols()) {
        throw std::invalid_argument(name + ": Tikhonov matrix must be square; got " +
                                    std::to_string(K.rows()) + "x" + std::to_string(K.cols()) +
                                    ".");
    }
    const double scale = std::max(1.0, largestFiniteEntry(K, name));
    const double t = tol * scale;
    requireSymmetric(K, name, t);
    requirePositiveSemiDefinite(K, name, t);
}

}  // namespace zelk::tsolvers::ad::solver_utils::tikhonov
