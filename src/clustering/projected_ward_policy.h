// Ward linkage under the approximate SimHash correlation without a distance
// matrix: every column is projected onto the same 64 Gaussian directions as
// the metric's signatures, each cluster keeps its projected mean and the
// signature of that mean, and the Ward distance of two clusters comes from
// their signatures and sizes. Merging averages the projected means by size;
// since the projection is linear that is the projection of the cluster mean.
#pragma once

#include "clustering/clustering_codes.h"
#include "clustering/merge_step.h"
#include "clustering/simhash.h"
#include "utils/console.h"
#include "utils/openmp_budget.h"

#include <Eigen/Core>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

template <class Data, class Distances, LinkageMethod linkage>
class ProjectedGeometricUpdatePolicy {
    static_assert(Distances::distance_metric == DistanceMetric::Correlation_LSH_Approx && linkage == LinkageMethod::Ward,
                  "the projection serves Ward under the approximate SimHash correlation only");
    static constexpr std::int64_t kBlockColumns = 5000;

public:
    // Projects every column of X (at least 2). The projection runs in blocks
    // of 5000 columns handed out dynamically to threads_for(n_threads,
    // rows x 64 x columns) threads; H is drawn on the calling thread, so the
    // result does not depend on the thread count. verbose prints the size of
    // the projected means.
    ProjectedGeometricUpdatePolicy(const Data& X, bool verbose, int n_threads) : n(X.cols()), n_threads(n_threads) {
        centroids.resize(simhash::kBits, n);
        signatures.assign(static_cast<std::size_t>(n), 0);
        id_to_slot.assign(static_cast<std::size_t>(2 * n - 1), -1);
        for (std::int64_t i = 0; i < n; ++i) id_to_slot[i] = i;
        sizes.assign(static_cast<std::size_t>(2 * n - 1), 1);
        const int threads = utils::openmp::threads_for(
            n_threads, static_cast<double>(X.rows()) * 64.0 * static_cast<double>(n));
        const simhash::Hyperplanes H = simhash::draw_hyperplanes(X.rows());
        if (verbose) {
            utils::console::out("  -> [Backend] Projecting data to 64D (" +
                                std::to_string((static_cast<unsigned long long>(n) * 512ULL) >> 20) +
                                " MB RAM)...\n");
        }
        const std::int64_t blocks = (n + kBlockColumns - 1) / kBlockColumns;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
        for (std::int64_t block = 0; block < blocks; ++block) {
            const std::int64_t first = block * kBlockColumns;
            const std::int64_t len = std::min(kBlockColumns, n - first);
            const Eigen::Matrix<double, simhash::kBits, Eigen::Dynamic> projected =
                H.transpose() * X.middleCols(first, len);
            centroids.middleCols(first, len) = projected;
        }
#pragma omp parallel for num_threads(threads) schedule(static)
        for (std::int64_t s = 0; s < n; ++s) signatures[s] = simhash::signature_of(centroids.col(s));
    }

    // Ward distance w (1 - cos(h pi / 64)) with w = n_a n_b / (n_a + n_b) and h
    // the differing signature bits, not in absolute value: opposite clusters
    // are far apart. The largest finite double for an id without a slot.
    double distance(std::int64_t id_a, std::int64_t id_b) const {
        const std::int64_t s_a = id_to_slot[id_a], s_b = id_to_slot[id_b];
        if (s_a == -1 || s_b == -1) return std::numeric_limits<double>::max();
        const auto h = static_cast<double>(std::bitset<simhash::kBits>(signatures[s_a] ^ signatures[s_b]).count());
        const double c = std::cos(h * 3.141592653589793 * 0.015625);
        const double n_a = static_cast<double>(sizes[id_a]);
        const double n_b = static_cast<double>(sizes[id_b]);
        const double w = (n_a * n_b) / (n_a + n_b);
        return 1.0 - c > 0.0 ? w * (1.0 - c) : 0.0;
    }

    // new_id = id_a + id_b takes over id_a's slot with the size-weighted mean
    // of the two projected means; sizes are the engine's, by id.
    void merge_clusters(const MergeClustersArgs& args, const std::vector<long long>& engine_sizes) {
        const std::int64_t s = id_to_slot[args.id_a], t = id_to_slot[args.id_b];
        const double n_a = static_cast<double>(engine_sizes[args.id_a]);
        const double n_b = static_cast<double>(engine_sizes[args.id_b]);
        for (int k = 0; k < simhash::kBits; ++k) {
            centroids(k, s) = (n_a * centroids(k, s) + n_b * centroids(k, t)) / (n_a + n_b);
        }
        signatures[s] = simhash::signature_of(centroids.col(s));
        id_to_slot[args.new_id] = s;
        sizes[args.new_id] = engine_sizes[args.id_b] + engine_sizes[args.id_a];
        if (args.id_a != args.new_id) id_to_slot[args.id_a] = -1;
        if (args.id_b != args.new_id) id_to_slot[args.id_b] = -1;
    }

    // Projected mean of the cluster in each slot (64 x n).
    Eigen::Matrix<double, simhash::kBits, Eigen::Dynamic> centroids;
    std::vector<std::uint64_t> signatures;
    // Slot of every cluster id (2n - 1 entries), -1 for none.
    std::vector<std::int64_t> id_to_slot;
    // Items of every cluster id (2n - 1 entries).
    std::vector<std::int64_t> sizes;
    std::int64_t n;
    int n_threads;
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
