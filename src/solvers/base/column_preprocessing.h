// In-place centring and scaling of matrix columns with the statistics needed to
// undo it, and centring of a response vector. The solvers work on views of the
// caller's matrices and must not copy them, so the transformation happens in
// the caller's storage and is reversed on restore.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk::tsolvers::ad::solver_utils::preprocessing {

// L2: unit Euclidean norm per column. ZSCORE: unit sample standard deviation
// (norm divided by sqrt(n - 1); with one row the divisor is 1).
enum class ScalingMode : std::int32_t { L2 = 0, ZSCORE = 1 };

using MatrixRef = Eigen::Ref<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

// Centres (when center) and scales (when scale) every column of M in place.
// means is resized to M.cols() only when centring, scales only when scaling.
// A column whose norm after centring is below t = eps * sqrt(n) (or, after
// centring, max(t, eps * n * |mean|)) is degenerate: it is divided by t instead
// of its norm and its index is added to dropped unless already listed. When
// scaling, dropped is sorted ascending afterwards, prior entries included.
//
// Everything that may allocate happens before the first element of M changes,
// so a failed allocation leaves M untouched. Work is split into contiguous
// blocks of columns over max(1, n_threads) threads.
void preprocessMatStatistics(MatrixRef M, bool center, bool scale, double eps,
                             Eigen::VectorXd& means, Eigen::VectorXd& scales,
                             std::vector<std::size_t>& dropped, ScalingMode mode, int n_threads);

// What stops M from being preprocessed in place, looked for before anything
// is claimed or changed: a NaN or infinite entry, or, when either step is on,
// a column whose L2 norm about its centre (the mean when centring, else 0) is
// not finite although its entries are, because a sum of them overflows (the
// check of utils/scalable_columns.h). Either would leave values that no restore can
// undo; with neither step on, a non-finite entry still makes every path over
// M NaN. The column with the smallest index is reported, a non-finite entry
// before an overflow, so the answer does not depend on n_threads.
struct ColumnFault {
    enum class Kind { NONE, NON_FINITE_ENTRY, SCALE_OVERFLOW } kind = Kind::NONE;
    Eigen::Index row = -1;  // the first non-finite row of the column
    Eigen::Index col = -1;
};
ColumnFault findColumnFault(const MatrixRef& M, bool center, bool scale, int n_threads);

// The first non-finite entry of v, or -1.
Eigen::Index firstNonFinite(const Eigen::Ref<const Eigen::VectorXd>& v);

// The inverse: every column multiplied by its scale, then its mean added back.
// Exact up to floating-point rounding, never bit for bit.
void restoreMatStatistics(MatrixRef M, bool center, const Eigen::VectorXd& means, bool scale,
                          const Eigen::VectorXd& scales, int n_threads);

// mean = average of v (0 for an empty v); subtracts it from every element.
void centerResponse(Eigen::Ref<Eigen::VectorXd> v, double& mean);

// Adds mean back to every element.
void restoreResponse(Eigen::Ref<Eigen::VectorXd> v, double mean);

}  // namespace zelk::tsolvers::ad::solver_utils::preprocessing
