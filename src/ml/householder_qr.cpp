/*
 * Factors a matrix, and applies the orthogonal factor, in blocks whose estimated work is charged
 * to the interrupt checkpoint before they are touched; a short or single-column application goes
 * to Eigen whole. householderQrInPlace leaves the reflectors and coefficients in the form
 * applyHouseholderQ reads. Block size and block order decide the rounding, so altering either can
 * change the last bits of a result.
 */
#include "ml/householder_qr.h"

#include <algorithm>

namespace zelk::ml_methods::decompositions {

namespace {

using Eigen::Index;

// Eigen factors, and applies reflectors, by blocks of this many.
constexpr Index kBlock = 48;

}  // namespace

void householderQrInPlace(Eigen::MatrixXd& a, Eigen::VectorXd& coeffs, utils::interrupt::WorkCheckpoint& interrupt) {
    const Index rows = a.rows();
    const Index cols = a.cols();
    const Index size = std::min(rows, cols);
    coeffs.resize(size);
    Eigen::VectorXd temp(cols);
    const Index block = std::min(kBlock, size);
    for (Index k = 0; k < size; k += block) {
        const Index bs = std::min(size - k, block);
        const Index trailing = cols - k - bs;
        const Index block_rows = rows - k;
        interrupt.add(2.0 * static_cast<double>(block_rows) * static_cast<double>(bs) *
                      static_cast<double>(cols - k));
        Eigen::Block<Eigen::MatrixXd, Eigen::Dynamic, Eigen::Dynamic> panel(a, k, k, block_rows, bs);
        Eigen::Block<Eigen::VectorXd, Eigen::Dynamic, 1> panel_coeffs(coeffs, k, 0, bs, 1);
        Eigen::internal::householder_qr_inplace_unblocked(panel, panel_coeffs, temp.data());
        if (trailing > 0) {
            Eigen::Block<Eigen::MatrixXd, Eigen::Dynamic, Eigen::Dynamic> rest(a, k, k + bs, block_rows, trailing);
            // With false the panel's reflectors act first to last, that is as Q transposed, which
            // the later columns need before their own panel is factored. A wide matrix still has
            // such columns after its last block.
            Eigen::internal::apply_block_householder_on_the_left(rest, panel, panel_coeffs, false);
        }
    }
}

void applyHouseholderQ(Eigen::MatrixXd& qr, const Eigen::VectorXd& coeffs, Eigen::MatrixXd& dst,
                       utils::interrupt::WorkCheckpoint& interrupt) {
    const Index length = coeffs.size();
    if (length < kBlock || dst.cols() <= 1) {
        Eigen::VectorXd workspace;
        Eigen::HouseholderSequence<Eigen::MatrixXd, Eigen::VectorXd>(qr, coeffs).applyThisOnTheLeft(dst, workspace);
        return;
    }
    const Index rows = qr.rows();
    for (Index i = 0; i < length; i += kBlock) {
        const Index end = length - i;
        // Blocks are counted from the end, so they need not match those of the factorization: 100
        // reflectors go as 52 .. 99, 4 .. 51 and 0 .. 3.
        const Index k = std::max<Index>(0, end - kBlock);
        const Index count = end - k;
        interrupt.add(4.0 * static_cast<double>(rows - k) * static_cast<double>(dst.cols()) * static_cast<double>(count));
        Eigen::Block<Eigen::MatrixXd, Eigen::Dynamic, Eigen::Dynamic> reflectors(qr, k, k, rows - k, count);
        // Row k of qr lines up with the last rows of dst: with 100 rows in qr, 120 in dst and k =
        // 52, the part starts at row 72.
        Eigen::Block<Eigen::MatrixXd, Eigen::Dynamic, Eigen::Dynamic> part(dst, dst.rows() - rows + k, 0, rows - k,
                                                                           dst.cols());
        Eigen::internal::apply_block_householder_on_the_left(part, reflectors, coeffs.segment(k, count), true);
    }
}

}  // namespace zelk::ml_methods::decompositions
