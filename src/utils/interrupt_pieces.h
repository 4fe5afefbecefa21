// Single operations too long to run without a look at the user's interrupt:
// the fill of a store of one column per penalty level, the product of a basis
// with thousands of such columns. Each is cut along its columns into
// consecutive pieces of about kPieceWork multiply-adds (or writes), with a
// checkpoint before each piece, so that the interrupt is seen within
// milliseconds whatever the sizes.
//
// A product cut this way has the bits of the whole product. Eigen blocks a
// product's depth by the depth alone, so every piece sums in the same order;
// but it gives the columns beyond the last multiple of its register width to
// another kernel, and a single column to its matrix-vector kernel, so every
// piece but the last starts at a multiple of kAlign columns, none is narrower
// than kNarrowest, and the last piece takes whatever remains.
#pragma once

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "utils/interrupt.h"

namespace zelk::utils::interrupt {

// About ten milliseconds of one core's work.
inline constexpr double kPieceWork = 1 << 23;

// Runs body(begin, size) over consecutive pieces that cover 0 .. count-1,
// with a checkpoint before each; work_per_column is the work one column
// costs. Outside parallel regions only.
template <class Body>
void inPieces(std::int64_t count, double work_per_column, const Body& body) {
    constexpr std::int64_t kAlign = 8;
    constexpr std::int64_t kNarrowest = 32;
    const double wanted = std::ceil(kPieceWork / std::max(work_per_column, 1.0));
    std::int64_t width = count;
    if (wanted < static_cast<double>(count)) {
        width = std::max(kNarrowest, static_cast<std::int64_t>(wanted));
        width = (width + kAlign - 1) / kAlign * kAlign;
    }
    for (std::int64_t begin = 0; begin < count;) {
        checkpoint();
        const std::int64_t size = count - begin < 2 * width ? count - begin : width;
        body(begin, size);
        begin += size;
    }
}

// out = lhs rhs (out already lhs.rows() x rhs.cols()), cut along the columns
// of rhs.
template <class Lhs, class Rhs>
void assignProduct(Eigen::Ref<Eigen::MatrixXd> out, const Lhs& lhs, const Rhs& rhs) {
    const double per_column = static_cast<double>(lhs.rows()) * static_cast<double>(lhs.cols());
    inPieces(rhs.cols(), per_column, [&](std::int64_t begin, std::int64_t size) {
        out.middleCols(begin, size).noalias() = lhs * rhs.middleCols(begin, size);
    });
}

// out = Zero, cut along its columns.
inline void setZero(Eigen::Ref<Eigen::MatrixXd> out) {
    inPieces(out.cols(), static_cast<double>(out.rows()),
             [&](std::int64_t begin, std::int64_t size) { out.middleCols(begin, size).setZero(); });
}

}  // namespace zelk::utils::interrupt
