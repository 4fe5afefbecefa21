// One entry of the compressed penalty matrix K of the coordinate-descent nets,
// read without forming any column.
#pragma once

#include <Eigen/SparseCore>
#include <algorithm>
#include <cstdint>

namespace zelk::tsolvers::ad::linear_model::cd_based {

// K(row, col), 0 where nothing is stored: a binary search over the column's
// sorted row indices, after a look at its last entry (the diagonal of a lower
// triangle, and the usual query of the diagonal).
inline double sparseEntry(const Eigen::SparseMatrix<double, Eigen::ColMajor, std::int32_t>& K,
                          Eigen::Index row, Eigen::Index col) {
    const std::int32_t* rows = K.innerIndexPtr();
    const Eigen::Index begin = K.outerIndexPtr()[col];
    const Eigen::Index end = K.isCompressed() ? K.outerIndexPtr()[col + 1]
                                              : begin + K.innerNonZeroPtr()[col];
    if (begin == end) return 0.0;
    if (rows[end - 1] == row) return K.valuePtr()[end - 1];
    const std::int32_t* hit = std::lower_bound(rows + begin, rows + end, row);
    return hit != rows + end && *hit == row ? K.valuePtr()[hit - rows] : 0.0;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
