#include "ml/jacobi_svd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ml/householder_qr.h"
#include "utils/interrupt.h"

namespace zelk::ml_methods::decompositions {

namespace {

using Eigen::Index;
using utils::interrupt::WorkCheckpoint;

struct PivotedQr {
    Eigen::MatrixXd qr;      // R on and above the diagonal, the reflectors below
    Eigen::VectorXd coeffs;  // the reflectors' coefficients
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic> permutation;
};

// The Householder QR of a with column pivoting: at each step the column of
// largest remaining norm, the norms downdated as LAPACK's xGEQPF does and
// measured afresh once the downdate has lost too much.
PivotedQr pivotedQr(Eigen::MatrixXd a, WorkCheckpoint& interrupt) {
    PivotedQr out{std::move(a), Eigen::VectorXd(), {}};
    Eigen::MatrixXd& qr = out.qr;
    const Index rows = qr.rows();
    const Index cols = qr.cols();
    const Index size = std::min(rows, cols);
    out.coeffs.resize(size);
    Eigen::RowVectorXd workspace(cols);
    Eigen::Matrix<Index, 1, Eigen::Dynamic> transpositions(cols);
    Eigen::RowVectorXd norms_updated(cols);
    Eigen::RowVectorXd norms_direct(cols);
    for (Index k = 0; k < cols; ++k) {
        norms_direct(k) = qr.col(k).norm();
        norms_updated(k) = norms_direct(k);
    }
    const double downdate_floor = std::sqrt(std::numeric_limits<double>::epsilon());

    for (Index k = 0; k < size; ++k) {
        interrupt.add(static_cast<double>(rows - k) * static_cast<double>(cols - k));
        Index biggest = 0;
        norms_updated.tail(cols - k).maxCoeff(&biggest);
        biggest += k;
        transpositions(k) = biggest;
        if (k != biggest) {
            qr.col(k).swap(qr.col(biggest));
            std::swap(norms_updated(k), norms_updated(biggest));
            std::swap(norms_direct(k), norms_direct(biggest));
        }
        double beta = 0.0;
        qr.col(k).tail(rows - k).makeHouseholderInPlace(out.coeffs.coeffRef(k), beta);
        qr.coeffRef(k, k) = beta;
        qr.bottomRightCorner(rows - k, cols - k - 1)
            .applyHouseholderOnTheLeft(qr.col(k).tail(rows - k - 1), out.coeffs.coeffRef(k), &workspace.coeffRef(k + 1));
        for (Index j = k + 1; j < cols; ++j) {
            if (norms_updated(j) == 0.0) continue;
            double kept = std::abs(qr.coeffRef(k, j)) / norms_updated(j);
            kept = (1.0 + kept) * (1.0 - kept);
            kept = kept < 0.0 ? 0.0 : kept;
            const double ratio = norms_updated(j) / norms_direct(j);
            if (kept * (ratio * ratio) <= downdate_floor) {
                norms_direct(j) = qr.col(j).tail(rows - k - 1).norm();
                norms_updated(j) = norms_direct(j);
            } else {
                norms_updated(j) *= std::sqrt(kept);
            }
        }
    }
    out.permutation.setIdentity(cols);
    for (int k = 0; k < size; ++k) out.permutation.applyTranspositionOnTheRight(k, static_cast<int>(transpositions(k)));
    return out;
}

}  // namespace

ThinSvd thinJacobiSvd(const Eigen::MatrixXd& A) {
    WorkCheckpoint interrupt;
    const Index rows = A.rows();
    const Index cols = A.cols();
    const Index diag = std::min(rows, cols);
    // Sweeps stop at twice the unit roundoff: the last bit can take
    // unreasonably many more, and only loses precision in U and V.
    const double precision = 2.0 * std::numeric_limits<double>::epsilon();
    const double consider_as_zero = std::numeric_limits<double>::min();
    double scale = A.cwiseAbs().maxCoeff();
    if (scale == 0.0) scale = 1.0;

    // The square problem: R of the QR of A (or of its transpose) when A is not
    // square, with Q and the pivoting folded into U and V.
    ThinSvd out;
    Eigen::MatrixXd work;
    if (rows > cols) {
        PivotedQr f = pivotedQr(A / scale, interrupt);
        work = f.qr.block(0, 0, cols, cols).triangularView<Eigen::Upper>();
        out.U.setIdentity(rows, cols);
        applyHouseholderQ(f.qr, f.coeffs, out.U, interrupt);
        out.V = f.permutation;
    } else if (cols > rows) {
        PivotedQr f = pivotedQr((A / scale).transpose(), interrupt);
        work = f.qr.block(0, 0, rows, rows).triangularView<Eigen::Upper>().adjoint();
        out.V.setIdentity(cols, rows);
        applyHouseholderQ(f.qr, f.coeffs, out.V, interrupt);
        out.U = f.permutation;
    } else {
        work = A.block(0, 0, diag, diag) / scale;
        out.U.setIdentity(rows, diag);
        out.V.setIdentity(cols, diag);
    }

    // Sweeps of 2 x 2 SVDs until every off-diagonal pair is negligible; NaN
    // compares false and ends them.
    double max_diag = work.cwiseAbs().diagonal().maxCoeff();
    const double row_work = 6.0 * static_cast<double>(2 * diag + rows + cols);
    bool finished = false;
    while (!finished) {
        finished = true;
        for (Index p = 1; p < diag; ++p) {
            interrupt.add(static_cast<double>(p) * row_work);
            for (Index q = 0; q < p; ++q) {
                const double threshold = std::max(consider_as_zero, precision * max_diag);
                if (!(std::abs(work.coeff(p, q)) > threshold || std::abs(work.coeff(q, p)) > threshold)) continue;
                finished = false;
                Eigen::JacobiRotation<double> left;
                Eigen::JacobiRotation<double> right;
                Eigen::internal::real_2x2_jacobi_svd(work, p, q, &left, &right);
                work.applyOnTheLeft(p, q, left);
                out.U.applyOnTheRight(p, q, left.transpose());
                work.applyOnTheRight(p, q, right);
                out.V.applyOnTheRight(p, q, right);
                max_diag = std::max(max_diag, std::max(std::abs(work.coeff(p, p)), std::abs(work.coeff(q, q))));
            }
        }
    }

    out.S.resize(diag);
    for (Index i = 0; i < diag; ++i) {
        const double a = work.coeff(i, i);
        out.S.coeffRef(i) = std::abs(a);
        if (a < 0.0) out.U.col(i) = -out.U.col(i);
    }
    out.S *= scale;

    // Descending order, by a selection that stops at the first zero.
    for (Index i = 0; i < diag; ++i) {
        Index pos = 0;
        const double largest = out.S.tail(diag - i).maxCoeff(&pos);
        if (largest == 0.0) break;
        if (pos == 0) continue;
        pos += i;
        std::swap(out.S.coeffRef(i), out.S.coeffRef(pos));
        out.U.col(pos).swap(out.U.col(i));
        out.V.col(pos).swap(out.V.col(i));
    }
    return out;
}

}  // namespace zelk::ml_methods::decompositions
