// The distance between two columns of a data view under one metric, with what
// the metric needs computed once up front: squared norms (metrics 0, 1, 3) and
// 64-bit SimHash signatures (metrics 3, 4). After construction the policy is
// read-only, and get_distance may be called from many threads at once.
#pragma once

#include "clustering/clustering_codes.h"
#include "clustering/simhash.h"
#include "utils/openmp_budget.h"

#include <Eigen/Core>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

template <class Data, DistanceMetric metric>
class DistancePolicy {
    static constexpr bool uses_norms = metric == DistanceMetric::SquaredEuclidean ||
                                       metric == DistanceMetric::Correlation ||
                                       metric == DistanceMetric::Correlation_LSH_Pruned;
    static constexpr bool uses_signatures = metric == DistanceMetric::Correlation_LSH_Pruned ||
                                            metric == DistanceMetric::Correlation_LSH_Approx;
    // Pairs of signatures further apart than this are uncorrelated for metric 3.
    static constexpr int kPruneBits = 14;

public:
    using data_type = Data;
    static constexpr DistanceMetric distance_metric = metric;

    // Prepares every column of X, which must outlive the policy. n_prepare is
    // -1 or the column count (both mean all columns); anything else is refused
    // rather than leaving columns half prepared. The preparation runs with
    // threads_for(n_threads, rows x columns) threads and gives the same values
    // for any thread count.
    DistancePolicy(const Data& X, std::int64_t n_prepare, int n_threads) : data(&X), n_threads(n_threads) {
        const std::int64_t n = items();
        if (n_prepare != -1 && n_prepare != n) {
            throw std::invalid_argument("DistancePolicy: n_prepare must be -1 or the column count (" +
                                        std::to_string(n) + "), got " + std::to_string(n_prepare) + ".");
        }
        const int threads = utils::openmp::threads_for(n_threads, static_cast<double>(features()) * static_cast<double>(n));
        if constexpr (uses_norms) {
            sq_norms.resize(n);
#pragma omp parallel for num_threads(threads) schedule(static)
            for (std::int64_t i = 0; i < n; ++i) sq_norms[i] = pair_sum(i, i);
        }
        if constexpr (uses_signatures) {
            signatures.assign(static_cast<std::size_t>(n), 0);
            hyperplanes = simhash::draw_hyperplanes(features());
#pragma omp parallel for num_threads(threads) schedule(static)
            for (std::int64_t i = 0; i < n; ++i) update_node(i);
        }
    }

    std::int64_t items() const { return data->cols(); }
    std::int64_t features() const { return data->rows(); }

    // Symmetric; 0 for i = j. Metrics 0 and 2 give [0, inf), the others [0, 1].
    double get_distance(std::int64_t i, std::int64_t j) const {
        if (i == j) return 0.0;
        if constexpr (metric == DistanceMetric::Correlation_LSH_Approx) {
            return simhash::hamming_correlation_distances()[hamming(i, j)];
        } else if constexpr (metric == DistanceMetric::Correlation_LSH_Pruned) {
            if (hamming(i, j) > kPruneBits) return 1.0;
        }
        return from_pair_sum(i, j, pair_sum(i, j));
    }

    // Recomputes the prepared values of column i (metric 3: squared norm and
    // signature; metric 4: signature). Calls for different columns touch
    // different entries only.
    template <bool defined = uses_signatures, std::enable_if_t<defined, int> = 0>
    void update_node(std::int64_t i) {
        if constexpr (metric == DistanceMetric::Correlation_LSH_Pruned) sq_norms[i] = pair_sum(i, i);
        // Without rows every projection is 0; Eigen's product kernels would be
        // handed the empty operands' null buffers.
        if (features() == 0) {
            signatures[i] = 0;
            return;
        }
        const simhash::Projection v = hyperplanes.transpose() * data->col(i);
        signatures[i] = simhash::signature_of(v);
    }

    // out[j] = get_distance(i, j) for j in [begin, end). Threads may fill
    // disjoint ranges of one row at once. On a file seen through a transpose
    // the sums run over the rows in the same order as in get_distance, so the
    // values are identical.
    void fill_row(std::int64_t i, std::int64_t begin, std::int64_t end, double* out) const {
        if constexpr (strided_items_v<Data> && !uses_signatures) {
            // Items in blocks whose partial sums stay in cache, walking each of
            // the file's columns contiguously instead of striding across it
            // once per pair.
            constexpr std::int64_t kBlock = 256;
            const auto& file = data->nestedExpression();
            const Eigen::Index m = file.cols();
            const Eigen::VectorXd xi = file.row(i).transpose();
            Eigen::Array<double, kBlock, 1> block_sums;
            for (std::int64_t first = begin; first < end; first += kBlock) {
                const std::int64_t len = std::min(kBlock, end - first);
                auto sums = block_sums.head(len);
                sums.setZero();
                for (Eigen::Index r = 0; r < m; ++r) {
                    const auto column = file.col(r).segment(first, len).array();
                    if constexpr (metric == DistanceMetric::Manhattan) {
                        sums += (column - xi[r]).abs();
                    } else {
                        sums += column * xi[r];
                    }
                }
                for (std::int64_t t = 0; t < len; ++t) {
                    const std::int64_t j = first + t;
                    out[j] = j == i ? 0.0 : from_pair_sum(i, j, sums[t]);
                }
            }
        } else {
            for (std::int64_t j = begin; j < end; ++j) out[j] = get_distance(i, j);
        }
    }

    // The view; not owned.
    const Data* data;
    // Squared Euclidean norm of every column (metrics 0, 1, 3; else empty).
    Eigen::VectorXd sq_norms;
    // SimHash signature of every column (metrics 3, 4; else empty).
    std::vector<std::uint64_t> signatures;
    // The hyperplane normals as columns (metrics 3, 4; else no rows).
    simhash::Hyperplanes hyperplanes;
    // Thread budget of the preparation and of the engines built on the policy.
    int n_threads;

private:
    int hamming(std::int64_t i, std::int64_t j) const {
        return static_cast<int>(std::bitset<simhash::kBits>(signatures[i] ^ signatures[j]).count());
    }

    // The metric's sum over the rows: the dot product, or for metric 2 the sum
    // of absolute differences. Contiguous columns use Eigen's vectorised
    // reductions; strided ones a plain loop in row order.
    double pair_sum(std::int64_t i, std::int64_t j) const {
        if constexpr (strided_items_v<Data>) {
            const auto& file = data->nestedExpression();
            const double* xi = file.data() + i;
            const double* xj = file.data() + j;
            const Eigen::Index stride = file.outerStride();
            double sum = 0.0;
            for (Eigen::Index r = 0, offset = 0; r < file.cols(); ++r, offset += stride) {
                sum += term(xj[offset], xi[offset]);
            }
            return sum;
        } else if constexpr (metric == DistanceMetric::Manhattan) {
            return (data->col(i) - data->col(j)).cwiseAbs().sum();
        } else {
            return data->col(i).dot(data->col(j));
        }
    }

    static double term(double item_value, double other) {
        if constexpr (metric == DistanceMetric::Manhattan) {
            return std::abs(item_value - other);
        } else {
            return item_value * other;
        }
    }

    double from_pair_sum(std::int64_t i, std::int64_t j, double sum) const {
        if constexpr (metric == DistanceMetric::SquaredEuclidean) {
            const double d = sq_norms[i] + sq_norms[j] - 2.0 * sum;
            return d > 0.0 ? d : 0.0;
        } else if constexpr (metric == DistanceMetric::Manhattan) {
            return sum;
        } else {
            const double s = std::sqrt(sq_norms[i] * sq_norms[j]);
            if (s <= 0.0) return 1.0;
            return 1.0 - std::min(1.0, std::abs(sum) / s);
        }
    }
};

extern template class DistancePolicy<DenseData, DistanceMetric::SquaredEuclidean>;
extern template class DistancePolicy<DenseData, DistanceMetric::Correlation>;
extern template class DistancePolicy<DenseData, DistanceMetric::Manhattan>;
extern template class DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Pruned>;
extern template class DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Approx>;
extern template class DistancePolicy<FileRowsData, DistanceMetric::SquaredEuclidean>;
extern template class DistancePolicy<FileRowsData, DistanceMetric::Correlation>;
extern template class DistancePolicy<FileRowsData, DistanceMetric::Manhattan>;
extern template class DistancePolicy<FileRowsData, DistanceMetric::Correlation_LSH_Pruned>;
extern template class DistancePolicy<FileRowsData, DistanceMetric::Correlation_LSH_Approx>;
extern template class DistancePolicy<MappedData, DistanceMetric::Correlation>;

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
