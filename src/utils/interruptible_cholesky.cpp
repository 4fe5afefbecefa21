/*
 * Factors a diagonal block, solves the panel below it, then subtracts that panel's product from
 * the trailing triangle, so the next block starts with earlier columns already applied.
 */
#include "utils/interruptible_cholesky.h"

#include <Eigen/Cholesky>
#include <algorithm>

#include "utils/interrupt.h"

namespace zelk::utils::interrupt {

bool lowerCholeskyInPlace(Eigen::MatrixXd& a) {
    using Steps = Eigen::internal::llt_inplace<double, Eigen::Lower>;
    const Eigen::Index size = a.rows();
    // unblocked returns -1 on success, otherwise the index of the failing pivot.
    if (size < 32) return Steps::unblocked(a) < 0;
    // Eigen's own block size for this size.
    Eigen::Index block = size / 8;
    // For 1000 rows, 125 rounds down to 112; for 100, 12 rounds to 0 and becomes 8.
    block = std::min<Eigen::Index>(std::max<Eigen::Index>(block / 16 * 16, 8), 128);
    for (Eigen::Index k = 0; k < size; k += block) {
        checkpoint();
        const Eigen::Index bs = std::min(block, size - k);
        const Eigen::Index rs = size - k - bs;
        Eigen::Block<Eigen::MatrixXd> A11(a, k, k, bs, bs);
        Eigen::Block<Eigen::MatrixXd> A21(a, k + bs, k, rs, bs);
        Eigen::Block<Eigen::MatrixXd> A22(a, k + bs, k + bs, rs, rs);
        // Failure here leaves a partly overwritten.
        if (Steps::unblocked(A11) >= 0) return false;
        if (rs > 0) A11.adjoint().triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(A21);
        if (rs > 0) A22.selfadjointView<Eigen::Lower>().rankUpdate(A21, -1.0);
    }
    return true;
}

}  // namespace zelk::utils::interrupt
