#include "ml/symmetric_eigen.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <limits>
#include <utility>

#include "utils/interrupt.h"

namespace zelk::ml_methods::decompositions {

namespace {

using Eigen::Index;
using utils::interrupt::WorkCheckpoint;

// QL steps allowed per row before the iterations give up.
constexpr Index kMaxIterationsPerRow = 30;

// A = Q T Q^T in place (Golub and Van Loan, algorithm 8.3.1): T's diagonal
// and subdiagonal on and below A's diagonal, the reflectors that make Q below
// the subdiagonal with their coefficients in coeffs. Reads A's lower triangle.
void tridiagonalize(Eigen::MatrixXd& a, Eigen::VectorXd& coeffs, WorkCheckpoint& interrupt) {
    const Index n = a.rows();
    for (Index i = 0; i < n - 1; ++i) {
        const Index rest = n - i - 1;
        interrupt.add(2.0 * static_cast<double>(rest) * static_cast<double>(rest));
        double beta = 0.0;
        double h = 0.0;
        a.col(i).tail(rest).makeHouseholderInPlace(h, beta);
        a.col(i).coeffRef(i + 1) = 1;
        coeffs.tail(rest).noalias() =
            (a.bottomRightCorner(rest, rest).selfadjointView<Eigen::Lower>() * (h * a.col(i).tail(rest)));
        coeffs.tail(rest) += (h * -0.5 * (coeffs.tail(rest).dot(a.col(i).tail(rest)))) * a.col(i).tail(rest);
        a.bottomRightCorner(rest, rest).selfadjointView<Eigen::Lower>().rankUpdate(a.col(i).tail(rest),
                                                                                    coeffs.tail(rest), -1.0);
        a.col(i).coeffRef(i + 1) = beta;
        coeffs.coeffRef(i) = h;
    }
}

// Overwrites the packed reflectors with Q itself, the last reflector first.
void formQ(Eigen::MatrixXd& a, const Eigen::VectorXd& coeffs, WorkCheckpoint& interrupt) {
    const Index n = a.rows();
    const Eigen::MatrixXd& reflectors = a;
    Eigen::VectorXd workspace(n);
    a.diagonal().setOnes();
    a.triangularView<Eigen::StrictlyUpper>().setZero();
    for (Index k = n - 2; k >= 0; --k) {
        const Index corner = n - k - 1;
        interrupt.add(4.0 * static_cast<double>(corner) * static_cast<double>(corner));
        const Eigen::Block<const Eigen::MatrixXd, Eigen::Dynamic, 1> essential(reflectors, k + 2, k, n - k - 2, 1);
        a.bottomRightCorner(corner, corner).applyHouseholderOnTheLeft(essential, coeffs.coeff(k), workspace.data());
        a.col(k).tail(n - k - 1).setZero();
    }
    a.col(0).tail(n - 1).setZero();
}

// Implicit symmetric QL steps on the unreduced block at the end of the
// tridiagonal matrix until every subdiagonal entry is negligible, each
// rotation applied to q; then the values ascending with their vectors.
// False when the steps exceed their allowance.
bool diagonalize(Eigen::VectorXd& diag, Eigen::VectorXd& subdiag, Eigen::MatrixXd& q, WorkCheckpoint& interrupt) {
    const Index n = diag.size();
    const double consider_as_zero = std::numeric_limits<double>::min();
    const double precision = 2.0 * std::numeric_limits<double>::epsilon();
    Index end = n - 1;
    Index start = 0;
    Index iterations = 0;
    while (end > 0) {
        for (Index i = start; i < end; ++i) {
            if (Eigen::internal::isMuchSmallerThan(std::abs(subdiag[i]), (std::abs(diag[i]) + std::abs(diag[i + 1])),
                                                   precision) ||
                std::abs(subdiag[i]) <= consider_as_zero)
                subdiag[i] = 0;
        }
        while (end > 0 && subdiag[end - 1] == 0.0) end--;
        if (end <= 0) break;
        iterations++;
        if (iterations > kMaxIterationsPerRow * n) return false;
        start = end - 1;
        while (start > 0 && subdiag[start - 1] != 0) start--;
        interrupt.add(6.0 * static_cast<double>(end - start) * static_cast<double>(n));
        Eigen::internal::tridiagonal_qr_step<Eigen::ColMajor>(diag.data(), subdiag.data(), start, end, q.data(), n);
    }
    for (Index i = 0; i < n - 1; ++i) {
        Index k = 0;
        diag.segment(i, n - i).minCoeff(&k);
        if (k > 0) {
            std::swap(diag[i], diag[k + i]);
            q.col(i).swap(q.col(k + i));
        }
    }
    return true;
}

}  // namespace

SymmetricEigen symmetricEigen(const Eigen::MatrixXd& A) {
    SymmetricEigen out;
    const Index n = A.cols();
    out.values.resize(n);
    if (n == 1) {
        out.values(0) = A(0, 0);
        out.vectors.setOnes(1, 1);
        return out;
    }
    WorkCheckpoint interrupt;
    // Scaled into [-1, 1] against overflow and underflow.
    Eigen::MatrixXd& a = out.vectors;
    a = A.triangularView<Eigen::Lower>();
    double scale = a.cwiseAbs().maxCoeff();
    if (scale == 0.0) scale = 1.0;
    a.triangularView<Eigen::Lower>() /= scale;
    Eigen::VectorXd coeffs(n - 1);
    tridiagonalize(a, coeffs, interrupt);
    out.values = a.diagonal();
    Eigen::VectorXd subdiag = a.diagonal<-1>();
    formQ(a, coeffs, interrupt);
    out.converged = diagonalize(out.values, subdiag, a, interrupt);
    out.values *= scale;
    return out;
}

}  // namespace zelk::ml_methods::decompositions
