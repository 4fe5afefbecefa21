/*
 * Computes two summaries of how strongly a design's columns correlate, one row by row and one
 * column by column, skipping rows or columns whose size is not above eps.
 */
#include "selectors/variants/correlation_estimates.h"

#include <cmath>

namespace zelk::zelk_selector_methods::ad::utils::correlation_estimates {

double lagOneCorrelation(const ColumnsView& X, double eps) {
    double sum = 0.0;
    const Eigen::Index cols = X.cols();
    for (Eigen::Index i = 0; i < X.rows(); ++i) {
        const auto row = X.row(i);
        const double s2 = row.squaredNorm();
        // The negated test also skips a NaN norm. A skipped row still counts in the divisor:
        // ratios 0.5 and skipped average to 0.25.
        if (!(s2 > eps)) continue;
        const double s1 = cols > 1 ? row.head(cols - 1).dot(row.tail(cols - 1)) : 0.0;
        sum += s1 / s2;
    }
    return std::abs(sum / static_cast<double>(X.rows()));
}

UnitColumnSum unitColumnSum(const ColumnsView& X, double eps) {
    UnitColumnSum out;
    out.sum = Eigen::VectorXd::Zero(X.rows());
    for (Eigen::Index j = 0; j < X.cols(); ++j) {
        const double norm = X.col(j).norm();
        if (!(norm > eps)) continue;
        out.sum += X.col(j) / norm;
        ++out.used;
    }
    return out;
}

}  // namespace zelk::zelk_selector_methods::ad::utils::correlation_estimates
