#include "utils/scalable_columns.h"

#include "utils/openmp_budget.h"

#include <cmath>
#include <stdexcept>

namespace zelk::utils::scalable_columns {

ColumnFaults findColumnFaults(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X, bool centred,
                              Spread spread, int n_threads) {
    ColumnFaults found;
    if (X.rows() == 0) return found;
    const int threads = openmp::threads_for(n_threads, static_cast<double>(X.rows()) * static_cast<double>(X.cols()));
    // Each record keeps its smallest column, whichever thread finds it.
#pragma omp parallel for schedule(static) num_threads(threads)
    for (Eigen::Index c = 0; c < X.cols(); ++c) {
        const auto column = X.col(c);
        // A non-finite entry always makes the measure fail, so a measurable
        // column is read no further; only a faulty one is read again, to tell
        // a non-finite entry from an overflowing sum.
        if (measurable(column, centred, spread)) continue;
        Eigen::Index r = 0;
        while (r < column.size() && std::isfinite(column(r))) ++r;
        if (r < column.size()) {
#pragma omp critical(zelk_scalable_columns)
            if (found.nonfinite_col < 0 || c < found.nonfinite_col) {
                found.nonfinite_col = c;
                found.nonfinite_row = r;
            }
        } else {
#pragma omp critical(zelk_scalable_columns)
            if (found.overflow_col < 0 || c < found.overflow_col) found.overflow_col = c;
        }
    }
    return found;
}

std::string scaleOverflowMessage(const std::string& who, Eigen::Index column, const std::string& name,
                                 const std::string& next) {
    return who + ": column " + std::to_string(column + 1) + " of " + name +
           " has finite entries, but its scale overflows (a sum over the column exceeds the largest double): "
           "rescale the column before " + next + ".";
}

void requireMeasurableColumns(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X, bool centred,
                              Spread spread, int n_threads, const std::string& who, const std::string& next) {
    const Eigen::Index column = findColumnFaults(X, centred, spread, n_threads).overflow_col;
    if (column >= 0) throw std::invalid_argument(scaleOverflowMessage(who, column, "X", next));
}

}  // namespace zelk::utils::scalable_columns
