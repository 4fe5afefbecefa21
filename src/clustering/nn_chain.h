// Ward, average, complete and WPGMA linkage by the nearest-neighbour chain:
// follow nearest neighbours from the lowest active cluster until two clusters
// are each other's nearest neighbours, merge them, and go on from what is left
// of the chain. Valid for linkages whose updates never bring a merged cluster
// closer to the rest than its parts were (reducibility).
#pragma once

#include "clustering/merge_step.h"
#include "utils/interrupt.h"

#include <algorithm>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

// Policy is the tiled distance store (read through at and slot_of) or the
// projection policy of Ward under metric 4 (read through distance); both are
// updated through merge_clusters.
template <class Data, class Policy>
class NNChain {
public:
    // Builds the policy from the data: the tiled store from (X, use_mmap,
    // verbose, n_threads), the projection from (X, verbose, n_threads).
    NNChain(const Data& X, bool use_mmap, bool verbose, int n_threads)
        : n(X.cols()), policy(make_policy(X, use_mmap, verbose, n_threads)) {
        merges.reserve(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
        sizes.assign(static_cast<std::size_t>(n > 0 ? 2 * n - 1 : 0), 1);
        active.assign(sizes.size(), false);
        for (std::int64_t i = 0; i < n; ++i) active[i] = true;
    }

    // Makes the n - 1 merges, in creation order, into merges: the merge with
    // index m creates the cluster n + m. Throws std::runtime_error when a top
    // of the chain has no finite nearest neighbour and std::invalid_argument
    // when the chain outgrows 3n entries (a linkage without reducibility);
    // stops at the user's interrupt before any link of the chain.
    void cluster() {
        if (n <= 1) return;
        std::vector<std::int64_t> chain;
        chain.reserve(static_cast<std::size_t>(n));
        std::int64_t next_id = n;
        while (next_id < 2 * n - 1) {
            // The chain and the store are whole between two links.
            utils::interrupt::checkpoint();
            if (chain.empty()) chain.push_back(lowest_active(next_id));
            const std::int64_t top = chain.back();
            const auto [nn, best] = nearest(top, next_id);
            if (nn == -1) {
                throw std::runtime_error("NNChain: cluster " + std::to_string(top) +
                                         " has no nearest neighbour, since its distances are not finite; entries "
                                         "of the data near the largest double overflow them, so scale the data "
                                         "down.");
            }
            if (chain.size() >= 2 && chain[chain.size() - 2] == nn) {
                merge(top, nn, best, next_id);
                chain.pop_back();
                chain.pop_back();
                ++next_id;
                continue;
            }
            chain.push_back(nn);
            if (static_cast<std::int64_t>(chain.size()) > 3 * n) {
                throw std::invalid_argument(
                    "NNChain: chain exceeded 3*N \u2014 nearest-neighbor cycle detected. The distance update strategy "
                    "is not consistent with the reducibility property required by the NN-chain algorithm. Consider "
                    "switching to a metric-consistent linkage/metric pair.");
            }
        }
    }

    std::int64_t n;
    Policy policy;
    // The merges in creation order.
    std::vector<MergeStep> merges;
    // Items of every cluster id (2n - 1 entries), written when the id is made.
    std::vector<long long> sizes;
    // Whether each cluster id is live.
    std::vector<bool> active;

private:
    static constexpr bool tiled_store = std::is_constructible_v<Policy, const Data&, bool, bool, int>;

    static Policy make_policy(const Data& X, bool use_mmap, bool verbose, int n_threads) {
        if constexpr (tiled_store) {
            return Policy(X, use_mmap, verbose, n_threads);
        } else {
            static_cast<void>(use_mmap);
            return Policy(X, verbose, n_threads);
        }
    }

    // The nearest active cluster of top and its distance, the lowest id among
    // equal distances; never a NaN, +inf or the largest finite double (id -1
    // when nothing else is left). The store answers from top's row in memory
    // order; the projection is asked id by id.
    std::pair<std::int64_t, double> nearest(std::int64_t top, std::int64_t next_id) const {
        if constexpr (tiled_store) {
            return policy.nearest_active(top);
        } else {
            double best = std::numeric_limits<double>::max();
            std::int64_t nn = -1;
            for (std::int64_t j = 0; j < next_id; ++j) {
                if (!active[j] || j == top) continue;
                const double g = policy.distance(top, j);
                if (g < best) {
                    best = g;
                    nn = j;
                }
            }
            return {nn, best};
        }
    }

    std::int64_t lowest_active(std::int64_t next_id) const {
        std::int64_t id = 0;
        while (id < next_id && !active[id]) ++id;
        return id;
    }

    void merge(std::int64_t a, std::int64_t b, double height, std::int64_t new_id) {
        merges.push_back({std::min(a, b), std::max(a, b), height, sizes[a] + sizes[b]});
        active[a] = false;
        active[b] = false;
        active[new_id] = true;
        sizes[new_id] = sizes[a] + sizes[b];
        policy.merge_clusters({a, b, new_id}, sizes);
    }
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
