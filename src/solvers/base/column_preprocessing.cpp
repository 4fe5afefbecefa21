/*
 * Centres and scales matrix columns in place and can undo it, with a matching pair for the mean of
 * a response vector. The means and scales written by preprocessMatStatistics are what
 * restoreMatStatistics needs, so the caller must keep them and pass the same flags. Columns with
 * almost no spread are divided by a floor value and their indices collected in a list. The fault
 * checks are separate and are not run by the transformation.
 */
#include "solvers/base/column_preprocessing.h"

#include <algorithm>
#include <cmath>

#include "utils/scalable_columns.h"

namespace zelk::tsolvers::ad::solver_utils::preprocessing {

namespace {

bool listedIn(const std::size_t* first, std::size_t count, std::size_t j) {
    return std::find(first, first + count, j) != first + count;
}

}  // namespace

Eigen::Index firstNonFinite(const Eigen::Ref<const Eigen::VectorXd>& v) {
    for (Eigen::Index i = 0; i < v.size(); ++i) {
        if (!std::isfinite(v[i])) return i;
    }
    return -1;
}

ColumnFault findColumnFault(const MatrixRef& M, bool center, bool scale, int n_threads) {
    namespace check = zelk::utils::scalable_columns;
    const check::ColumnFaults faults =
        check::findColumnFaults(M, center, scale ? check::Spread::L2 : check::Spread::None, std::max(1, n_threads));
    // A non-finite entry is reported ahead of an overflow. An overflow concerns a whole column,
    // hence row -1.
    if (faults.nonfinite_col >= 0)
        return {ColumnFault::Kind::NON_FINITE_ENTRY, faults.nonfinite_row, faults.nonfinite_col};
    if (faults.overflow_col >= 0) return {ColumnFault::Kind::SCALE_OVERFLOW, -1, faults.overflow_col};
    return {};
}

void preprocessMatStatistics(MatrixRef M, bool center, bool scale, double eps,
                             Eigen::VectorXd& means, Eigen::VectorXd& scales,
                             std::vector<std::size_t>& dropped, ScalingMode mode, int n_threads) {
    const Eigen::Index n = M.rows();
    const Eigen::Index m = M.cols();
    if (center) means.resize(m);
    if (scale) scales.resize(m);
    // Room for every column up front: the region below appends without ever
    // reallocating, so the entries present before the call stay where the
    // threads read them for the duplicate test.
    if (scale) dropped.reserve(dropped.size() + static_cast<std::size_t>(m));
    const std::size_t* prior = dropped.data();
    const std::size_t prior_count = dropped.size();

    const double nd = static_cast<double>(n);
    // Under ZSCORE a centred column's scale becomes its sample standard deviation: norm 6 with n =
    // 10 gives 6 / 3 = 2. A single row keeps divisor 1, as n - 1 would be 0.
    const double divisor = (mode == ScalingMode::ZSCORE && n > 1) ? std::sqrt(nd - 1.0) : 1.0;
    const double base_threshold = eps * std::sqrt(nd);
    const int threads = std::max(1, n_threads);

#pragma omp parallel for schedule(static) num_threads(threads)
    for (Eigen::Index j = 0; j < m; ++j) {
        auto column = M.col(j);
        if (center) {
            means[j] = n > 0 ? column.sum() / nd : 0.0;
            column.array() -= means[j];
        }
        if (scale) {
            const double norm = std::sqrt(column.squaredNorm());
            double threshold = base_threshold;
            // Centring leaves rounding residue that grows with the mean, so a large constant
            // column could pass the base threshold. With n = 100, eps = 1e-12 and mean 1e6 the
            // threshold rises from 1e-11 to 1e-4.
            if (center) threshold = std::max(threshold, eps * nd * std::abs(means[j]));
            double value = norm;
            if (norm < threshold) {
                // For a positive threshold this avoids dividing a constant column by zero and
                // keeps the scale invertible for the restore.
                value = threshold;
                const auto index = static_cast<std::size_t>(j);
                // Each j is visited once, so only entries from before the call can be duplicates.
                if (!listedIn(prior, prior_count, index)) {
#pragma omp critical
                    dropped.push_back(index);
                }
            }
            scales[j] = value / divisor;
            column /= scales[j];
        }
    }

    // Threads append in no fixed order; sorting makes the list independent of the thread count.
    if (scale && !dropped.empty()) std::sort(dropped.begin(), dropped.end());
}

void restoreMatStatistics(MatrixRef M, bool center, const Eigen::VectorXd& means, bool scale,
                          const Eigen::VectorXd& scales, int n_threads) {
    const Eigen::Index m = M.cols();
    const int threads = std::max(1, n_threads);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (Eigen::Index j = 0; j < m; ++j) {
        auto column = M.col(j);
        // Undoes the steps in reverse order: 7 with mean 3 and scale 2 became 2, and 2 * 2 + 3 is
        // 7 again, while adding first would give 10. Values return only up to rounding.
        if (scale) column *= scales[j];
        if (center) column.array() += means[j];
    }
}

void centerResponse(Eigen::Ref<Eigen::VectorXd> v, double& mean) {
    // An empty vector gets mean 0 instead of 0 / 0.
    mean = v.size() > 0 ? v.sum() / static_cast<double>(v.size()) : 0.0;
    v.array() -= mean;
}

void restoreResponse(Eigen::Ref<Eigen::VectorXd> v, double mean) { v.array() += mean; }

}  // namespace zelk::tsolvers::ad::solver_utils::preprocessing
