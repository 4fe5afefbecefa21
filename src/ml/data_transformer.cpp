#include "ml/data_transformer.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "utils/openmp_budget.h"
#include "utils/scalable_columns.h"

namespace zelk::ml_methods::scaler_methods {

namespace {

// The team of a column loop over an n x p matrix.
int columnTeam(int n_threads, Eigen::Index n, Eigen::Index p) {
    return utils::openmp::threads_for(n_threads, static_cast<double>(n) * static_cast<double>(p));
}

}  // namespace

DataTransformer::DataTransformer(bool center, bool scale, int threads)
    : with_center(center), with_scale(scale), n_threads(threads) {
    zelk::utils::openmp::requireThreadCount(threads, "DataTransformer");
}

void DataTransformer::checkFitPreconditions(Eigen::Index) const {}

DataTransformer& DataTransformer::fit(const ConstMatrixRef& X, double tol) {
    const Eigen::Index n = X.rows();
    const Eigen::Index p = X.cols();
    if (n == 0 || p == 0) throw std::invalid_argument(get_name() + "::fit: Empty matrix provided");
    checkFitPreconditions(n);
    // An overflowing sum would give the column an infinite or NaN centre or
    // scale, and its transform would leave values that no inverse gives back.
    if (with_center || with_scale) {
        namespace check = zelk::utils::scalable_columns;
        check::requireMeasurableColumns(X, with_center, with_scale ? scaleSpread() : check::Spread::None, n_threads,
                                        get_name() + "::fit", "fitting the scaler");
    }

    // The new state is built beside the old one and replaces it only when
    // complete, so a fit that fails part-way (for want of memory) leaves the
    // previous fit intact.
    Eigen::VectorXd new_centers(p);
    Eigen::VectorXd new_scales(p);
    std::vector<std::uint64_t> new_dropped;
    new_dropped.reserve(static_cast<std::size_t>(p));
    const double rows = static_cast<double>(n);

    // Static schedule: contiguous column blocks, one per thread. Each thread
    // lists its dropped columns privately and appends them once; the sort
    // below makes the order independent of which thread finished first. An
    // exception must not leave the region (it would end R) nor skip the loop's
    // barrier, so the first one is kept and rethrown after the region.
    std::exception_ptr failure;
    const auto keepFirst = [&failure] {
#pragma omp critical(zelk_scaler_fit_error)
        if (!failure) failure = std::current_exception();
    };
#pragma omp parallel num_threads(columnTeam(n_threads, n, p))
    {
        std::vector<std::uint64_t> dropped_here;
#pragma omp for schedule(static)
        for (Eigen::Index j = 0; j < p; ++j) {
            try {
                const auto column = X.col(j);
                const double center = with_center ? column.sum() / rows : 0.0;
                new_centers[j] = center;
                double scale = 1.0;
                if (with_scale) {
                    const double statistic = computeScaleStat(column, center);
                    if (tol > statistic) {
                        dropped_here.push_back(static_cast<std::uint64_t>(j));
                    } else {
                        scale = statistic;
                    }
                }
                new_scales[j] = scale;
            } catch (...) {
                keepFirst();
            }
        }
        // Cannot reallocate: the list was reserved for every column.
#pragma omp critical
        new_dropped.insert(new_dropped.end(), dropped_here.begin(), dropped_here.end());
    }
    if (failure) std::rethrow_exception(failure);
    std::sort(new_dropped.begin(), new_dropped.end());

    centers.swap(new_centers);
    scales.swap(new_scales);
    dropped_indices.swap(new_dropped);
    fitted = true;
    return *this;
}

template <class ColumnOperation>
void DataTransformer::forEachColumn(Eigen::Map<Eigen::MatrixXd>& X, const char* operation,
                                    ColumnOperation apply) const {
    if (!fitted) throw std::logic_error(get_name() + "::" + operation + ": Not fitted");
    if (X.cols() != scales.size()) {
        throw std::invalid_argument(get_name() + "::" + operation + ": Expected " +
                                    std::to_string(scales.size()) + " features, got " +
                                    std::to_string(X.cols()));
    }
    const Eigen::Index p = X.cols();
#pragma omp parallel for schedule(static) num_threads(columnTeam(n_threads, X.rows(), p))
    for (Eigen::Index j = 0; j < p; ++j) apply(X.col(j).array(), centers[j], scales[j]);
}

void DataTransformer::transform_inplace(Eigen::Map<Eigen::MatrixXd>& X) const {
    forEachColumn(X, "transform_inplace", [this](auto column, double center, double scale) {
        if (with_center) column -= center;
        if (with_scale) column /= scale;
    });
}

void DataTransformer::inverse_transform_inplace(Eigen::Map<Eigen::MatrixXd>& X) const {
    forEachColumn(X, "inverse_transform_inplace", [this](auto column, double center, double scale) {
        if (with_scale) column *= scale;
        if (with_center) column += center;
    });
}

void DataTransformer::swap_state(DataTransformer& other) noexcept {
    centers.swap(other.centers);
    scales.swap(other.scales);
    std::swap(with_center, other.with_center);
    std::swap(with_scale, other.with_scale);
    dropped_indices.swap(other.dropped_indices);
    std::swap(fitted, other.fitted);
}

}  // namespace zelk::ml_methods::scaler_methods
