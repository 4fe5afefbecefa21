// The incremental upper-triangular factor R of the Gram matrix of the active
// columns: grown by one column with a collinearity test, shrunk by Givens
// rotations, and solved with in both directions. No Gram matrix is formed.
#include <cmath>

#include "solvers/base/tsolver_base.h"

namespace zelk::tsolvers::ad {

Eigen::MatrixXd TSolver_Base::updateR(const Eigen::Ref<const Eigen::VectorXd>& x,
                                      double threshold) {
    Eigen::VectorXd w(static_cast<Eigen::Index>(active_set_.size()));
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        w[static_cast<Eigen::Index>(i)] = getColumn(active_set_[i]).dot(x);
    }
    return growFactor(x.squaredNorm(), w, threshold);
}

Eigen::MatrixXd TSolver_Base::growFactor(double s, const Eigen::Ref<const Eigen::VectorXd>& w,
                                         double threshold) {
    if (R_.size() == 0 || active_set_.empty()) {
        R_size_ = 1;
        return Eigen::MatrixXd::Constant(1, 1, std::sqrt(s));
    }
    const Eigen::Index k = R_.rows();
    const Eigen::VectorXd z = backsolveT(R_, w);
    // Squared norm of the part of x outside the span of the active columns; a
    // NaN passes as independent.
    const double e = s - z.squaredNorm();
    const bool collinear = e < s * threshold;

    Eigen::MatrixXd grown = Eigen::MatrixXd::Zero(k + 1, k + 1);
    grown.topLeftCorner(k, k) = R_;
    grown.col(k).head(k) = z;
    grown(k, k) = collinear ? threshold : std::sqrt(e);
    R_size_ = static_cast<std::int32_t>(collinear ? k : k + 1);
    return grown;
}

Eigen::MatrixXd TSolver_Base::downdateR(const FactorRef& R, std::size_t k, double threshold) {
    const Eigen::Index m = R.rows();
    const Eigen::Index g = R.cols();
    if (m == 1) return Eigen::MatrixXd(0, 0);
    const auto removed = static_cast<Eigen::Index>(k);

    Eigen::MatrixXd M(m, g - 1);
    M.leftCols(removed) = R.leftCols(removed);
    M.rightCols(g - 1 - removed) = R.rightCols(g - 1 - removed);

    for (Eigen::Index i = removed; i <= m - 2 && i < g - 1; ++i) {
        const double a = M(i, i);
        const double b = M(i + 1, i);
        const double r = std::hypot(a, b);
        if (r > threshold) {
            const double c = a / r;
            const double s = -b / r;
            for (Eigen::Index j = i; j <= g - 2; ++j) {
                const double u = M(i, j);
                const double v = M(i + 1, j);
                M(i, j) = c * u - s * v;
                M(i + 1, j) = s * u + c * v;
            }
        } else {
            M(i, i) = threshold;
        }
    }
    return M.topRows(m - 1);
}

Eigen::VectorXd TSolver_Base::backsolve(const FactorRef& R,
                                        const Eigen::Ref<const Eigen::VectorXd>& b) {
    Eigen::VectorXd x = b;
    if (R.cols() > 0) R.triangularView<Eigen::Upper>().solveInPlace(x);
    return x;
}

Eigen::VectorXd TSolver_Base::backsolveT(const FactorRef& R,
                                         const Eigen::Ref<const Eigen::VectorXd>& b) {
    Eigen::VectorXd x = b;
    if (R.rows() > 0) R.transpose().triangularView<Eigen::Lower>().solveInPlace(x);
    return x;
}

}  // namespace zelk::tsolvers::ad
