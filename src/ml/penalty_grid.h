// What the cross-validations of a quadratic penalty share: the column
// standardization of their folds, the log-spaced penalty grid and the rank of
// a thin SVD that they keep.
#pragma once

#include <Eigen/Dense>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ml/fold_shuffle.h"
#include "utils/binary_scale.h"
#include "utils/disk_space.h"

namespace zelk::ml_methods::model_selection {

// The number of points of a penalty grid.
inline constexpr utils::ValueRange kGridLengths = utils::wholeAtLeast(1);

// Refuses a grid of n_lambda penalties whose storage cannot fit in memory,
// before any of it is allocated: every penalty holds its grid value, mean
// error and standard error, an error per fold and, inside a fold, a
// coefficient per column and a prediction or residual per row. who names the
// caller and key_prefix the prefix of its keys: a fit refuses as
// "ridge_cv_svd::fit: n_lambda = ...", a selector that reads the counts from
// its list passes its own name and "cv_". A count below 1 and a fold count
// outside [2, n] are left to the fits' own refusals.
inline void require_penalty_grid_storage(std::int64_t n, std::int64_t p, std::int32_t n_folds, std::int64_t n_lambda,
                                         const std::string& who, const std::string& key_prefix) {
    if (n_lambda < 1 || !kFoldCounts.contains(n_folds) || n_folds > n) return;
    const std::string key = key_prefix + "n_lambda";
    utils::physical_memory::requireCountFitsInMemory(
        who, key, static_cast<std::uint64_t>(n_lambda),
        static_cast<std::uint64_t>(n_folds + p + n + 3) * sizeof(double),
        "per-penalty storage (" + key + " x (" + key_prefix + "n_folds + p + n + 3) doubles)");
}

// The unit of m rows of X, from the raw sums of squares of their columns: the
// power of two nearest the root mean square of their entries (1 for zeros).
inline double rows_unit(const Eigen::VectorXd& raw_squares, double m) {
    const Eigen::VectorXd column_root_mean_squares = (raw_squares / m).cwiseSqrt();
    return utils::binary_scale::unitOf(column_root_mean_squares);
}

// A column scale far below the largest is treated as no scale at all, so that
// a (nearly) constant column is not blown up to unit norm by rounding noise:
// it becomes `unit`, the unit of the rows' entries (rows_unit), which keeps
// such a column as small beside the others, and a constant's residue at
// rounding size, whatever the scale of X (and is 1 for X of unit scale).
inline void floor_scales(Eigen::VectorXd& scale, double unit) {
    const double s_max = scale.size() ? scale.maxCoeff() : 0.0;
    for (Eigen::Index j = 0; j < scale.size(); ++j)
        if (!(s_max > 0.0) || scale(j) < s_max * 1e-10) scale(j) = unit;
}

// Means and roots of the centred sums of squares of the given rows' columns,
// the latter from the raw moments, floored as above.
inline void column_moments(const Eigen::Ref<const Eigen::MatrixXd>& rows, Eigen::VectorXd& mean,
                           Eigen::VectorXd& scale) {
    const double m = static_cast<double>(rows.rows());
    mean = rows.colwise().sum().transpose() / m;
    const Eigen::VectorXd squares = rows.colwise().squaredNorm().transpose();
    scale = (squares.array() - m * mean.array().square()).max(0.0).sqrt();
    floor_scales(scale, rows_unit(squares, m));
}

// n values spaced evenly in log10 from anchor / ratio up to anchor; one value:
// the geometric middle of that range.
inline Eigen::VectorXd ascending_penalty_grid(double anchor, double ratio, std::int64_t n) {
    const double top = std::log10(anchor);
    const double bottom = std::log10(anchor / ratio);
    Eigen::VectorXd grid(n);
    if (n == 1) grid(0) = std::pow(10.0, (top + bottom) / 2.0);
    else
        for (std::int64_t k = 0; k < n; ++k)
            grid(k) = std::pow(10.0, bottom + static_cast<double>(k) * (top - bottom) / static_cast<double>(n - 1));
    return grid;
}

// Leading singular values (descending) above machine epsilon times the first
// times sqrt(rows); counting stops at the first that is not.
inline Eigen::Index leading_rank(const Eigen::VectorXd& sigma, std::int64_t rows) {
    if (sigma.size() == 0) return 0;
    const double tol = std::numeric_limits<double>::epsilon() * sigma(0) * std::sqrt(static_cast<double>(rows));
    Eigen::Index r = 0;
    while (r < sigma.size() && sigma(r) > tol) ++r;
    return r;
}

}  // namespace zelk::ml_methods::model_selection
