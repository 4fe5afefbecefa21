#include "ml/cholesky.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "utils/interrupt.h"

namespace zelk::ml_methods::decompositions {

namespace {

using Eigen::Dynamic;
using Eigen::Index;
using Matrix = Eigen::Ref<Eigen::MatrixXd>;
using Column = Eigen::Block<Matrix, Dynamic, 1>;
using Row = Eigen::Block<Matrix, 1, Dynamic>;
using Panel = Eigen::Block<Matrix, Dynamic, Dynamic>;

// Swaps row and column k with row and column other > k, reading and writing
// the lower triangle only.
void swapLower(Matrix& m, Index k, Index other) {
    const Index trailing = m.rows() - other - 1;
    m.row(k).head(k).swap(m.row(other).head(k));
    m.col(k).tail(trailing).swap(m.col(other).tail(trailing));
    std::swap(m.coeffRef(k, k), m.coeffRef(other, other));
    for (Index i = k + 1; i < other; ++i) std::swap(m.coeffRef(i, k), m.coeffRef(other, i));
}

}  // namespace

// Unblocked below 32 rows; above, panels of a sixteen-multiple near an eighth
// of the size (8 to 128 columns): the panel factored, the block below it
// solved against it and the trailing matrix updated by its rank.
bool lltInPlace(Matrix G) {
    using Unblocked = Eigen::internal::llt_inplace<double, Eigen::Lower>;
    const Index size = G.rows();
    if (size < 32) return Unblocked::unblocked(G) == -1;
    Index width = size / 8;
    width = (width / 16) * 16;
    width = std::min(std::max(width, Index(8)), Index(128));
    utils::interrupt::WorkCheckpoint interrupt;
    for (Index k = 0; k < size; k += width) {
        const Index bs = std::min(width, size - k);
        const Index rs = size - k - bs;
        interrupt.add(static_cast<double>(rs + bs) * static_cast<double>(rs + bs) * static_cast<double>(bs));
        Panel A11(G, k, k, bs, bs);
        Panel A21(G, k + bs, k, rs, bs);
        Panel A22(G, k + bs, k + bs, rs, rs);
        if (Unblocked::unblocked(A11) >= 0) return false;
        if (rs > 0) A11.adjoint().triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(A21);
        if (rs > 0) A22.selfadjointView<Eigen::Lower>().rankUpdate(A21, -1.0);
    }
    return true;
}

Eigen::VectorXd lltSolve(const Matrix& G, const Eigen::VectorXd& rhs) {
    using Traits = Eigen::internal::LLT_Traits<Matrix, Eigen::Lower>;
    Eigen::VectorXd x = rhs;
    Traits::getL(G).solveInPlace(x);
    Traits::getU(G).solveInPlace(x);
    return x;
}

Ldlt ldltInPlace(Matrix G) {
    const Index size = G.rows();
    Ldlt out;
    out.transpositions.resize(size);
    if (size <= 1) {
        out.transpositions.setIdentity();
        return out;
    }
    Eigen::VectorXd temp(size);
    utils::interrupt::WorkCheckpoint interrupt;
    bool found_zero_pivot = false;
    for (Index k = 0; k < size; ++k) {
        const Index rs = size - k - 1;
        interrupt.add(static_cast<double>(rs + 1) * static_cast<double>(k + 1));
        Index biggest = 0;
        G.diagonal().tail(size - k).cwiseAbs().maxCoeff(&biggest);
        biggest += k;
        out.transpositions.coeffRef(k) = static_cast<int>(biggest);
        if (k != biggest) swapLower(G, k, biggest);

        Column A21(G, k + 1, k, rs, 1);
        Row A10(G, k, 0, 1, k);
        Panel A20(G, k + 1, 0, rs, k);
        if (k > 0) {
            temp.head(k) = G.diagonal().real().head(k).asDiagonal() * A10.adjoint();
            G.coeffRef(k, k) -= (A10 * temp.head(k)).value();
            if (rs > 0) A21.noalias() -= A20 * temp.head(k);
        }

        // A zero pivot is kept (D's pseudo-inverse skips it) as long as its
        // column is zero and no valid pivot follows it.
        const double pivot = G.coeffRef(k, k);
        const bool valid = std::abs(pivot) > 0.0;
        if (k == 0 && !valid) {
            for (Index j = 0; j < size; ++j) {
                out.transpositions.coeffRef(j) = static_cast<int>(j);
                out.ok = out.ok && (G.col(j).tail(size - j - 1).array() == 0.0).all();
            }
            return out;
        }
        if (rs > 0 && valid) {
            A21 /= pivot;
        } else if (rs > 0) {
            out.ok = out.ok && (A21.array() == 0.0).all();
        }
        if (found_zero_pivot && valid) {
            out.ok = false;
        } else if (!valid) {
            found_zero_pivot = true;
        }
    }
    return out;
}

Eigen::VectorXd ldltSolve(const Matrix& G, const Ldlt& factor, const Eigen::VectorXd& rhs) {
    using Traits = Eigen::internal::LDLT_Traits<Matrix, Eigen::Lower>;
    Eigen::VectorXd x = factor.transpositions * rhs;
    Traits::getL(G).solveInPlace(x);
    // Below the smallest normal number a pivot counts as zero, against
    // overflow from denormals.
    const double tolerance = std::numeric_limits<double>::min();
    const auto d = G.diagonal();
    for (Index i = 0; i < d.size(); ++i) {
        if (std::abs(d(i)) > tolerance) {
            x.row(i) /= d(i);
        } else {
            x.row(i).setZero();
        }
    }
    Traits::getU(G).solveInPlace(x);
    return factor.transpositions.transpose() * x;
}

}  // namespace zelk::ml_methods::decompositions
