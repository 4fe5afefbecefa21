#include "utils/scalable_columns.h"

#include "utils/binary_scale.h"
#include "utils/openmp_budget.h"
#include "utils/value_range.h"

#include <cmath>
#include <limits>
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

namespace {

// The scale a refusal shows after "Got:", so that the caller sees how far
// to rescale.
std::string got(double scale) { return " Got: " + utils::numberText(scale) + "."; }

// subject is what has the entries, and the words after it name it again.
std::string overflowSentence(const std::string& who, const std::string& subject, const std::string& again,
                             const std::string& next, double scale) {
    return who + ": " + subject + " has finite entries, but its scale overflows (a sum over " + again +
           " exceeds the largest double): rescale " + again + " before " + next + "." + got(scale);
}

}  // namespace

std::string scaleOverflowMessage(const std::string& who,
                                 const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X,
                                 Eigen::Index column, const std::string& name, const std::string& next) {
    return overflowSentence(who, "column " + std::to_string(column + 1) + " of " + name, "the column", next,
                            binary_scale::norm(X.col(column)));
}

std::string responseOverflowMessage(const std::string& who, const Eigen::Ref<const Eigen::VectorXd>& y,
                                    const std::string& next) {
    return overflowSentence(who, "y", "y", next, binary_scale::rootMeanSquare(y));
}

std::string responseUnderflowMessage(const std::string& who, const Eigen::Ref<const Eigen::VectorXd>& y,
                                     bool centred, const std::string& next) {
    const std::string what = centred ? "is not constant, but its scale underflows (the sum of squares of its "
                                       "deviations from its mean"
                                     : "is not zero, but its scale underflows (the sum of its squares";
    return who + ": y " + what + " is below the smallest normal double): multiply y by a power of ten before " +
           next + "." + got(binary_scale::rootMeanSquare(y));
}

void requireMeasurableColumns(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X, bool centred,
                              Spread spread, int n_threads, const std::string& who, const std::string& next) {
    const Eigen::Index column = findColumnFaults(X, centred, spread, n_threads).overflow_col;
    if (column >= 0) throw std::invalid_argument(scaleOverflowMessage(who, X, column, "X", next));
}

void requireMeasurableResponse(const Eigen::Ref<const Eigen::VectorXd>& y, bool centred, const std::string& who,
                               const std::string& next) {
    if (y.size() == 0 || !y.allFinite() || measurable(y, centred, Spread::L2)) return;
    throw std::invalid_argument(responseOverflowMessage(who, y, next));
}

void requireResponseScale(const Eigen::Ref<const Eigen::VectorXd>& y, bool centred, const std::string& who,
                          const std::string& next) {
    requireMeasurableResponse(y, centred, who, next);
    if (y.size() == 0 || !y.allFinite()) return;
    // Below the smallest normal double a sum of squares has lost its digits,
    // and a share of it (a variance per degree of freedom) can round to 0.
    const double centre = centred ? y.mean() : 0.0;
    if ((y.array() - centre).matrix().squaredNorm() >= std::numeric_limits<double>::min()) return;
    // The mean of a constant y need not round to its value.
    const double level = centred ? y(0) : 0.0;
    if ((y.array() == level).all()) return;
    throw std::invalid_argument(responseUnderflowMessage(who, y, centred, next));
}

}  // namespace zelk::utils::scalable_columns
