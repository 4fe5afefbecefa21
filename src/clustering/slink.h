// Single linkage by Sibson's SLINK: the pointer representation of the
// dendrogram is built one item at a time from the distances of each new item
// to all earlier ones, so memory stays linear in the number of items and each
// distance is computed once.
#pragma once

#include "utils/interrupt.h"
#include "utils/openmp_budget.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

// A distance together with the pair of items it belongs to. Equal distances
// are ordered by the pair (smaller item first, then larger item), so two
// distinct pairs never tie and the tree does not depend on evaluation order.
// A NaN distance is never smaller than anything.
struct TieAwareDistance {
    double distance = 0.0;
    std::int64_t first = 0;
    std::int64_t second = 0;
};

inline bool operator<(const TieAwareDistance& x, const TieAwareDistance& y) {
    if (x.distance != y.distance) return x.distance < y.distance;
    const std::int64_t x_low = std::min(x.first, x.second);
    const std::int64_t y_low = std::min(y.first, y.second);
    if (x_low != y_low) return x_low < y_low;
    return std::max(x.first, x.second) < std::max(y.first, y.second);
}

// Policy is a DistancePolicy over Data: get_distance, fill_row, features() and
// its thread budget n_threads are what the engine uses.
template <class Data, class Policy>
class SLINK {
    static_assert(std::is_same_v<typename Policy::data_type, Data>, "the policy must measure the same data view");

public:
    // n items, all three vectors sized to n. The policy must outlive the engine.
    SLINK(const Policy& policy, std::int64_t n)
        : policy(policy),
          n(n),
          pi(static_cast<std::size_t>(n)),
          lambda(static_cast<std::size_t>(n)),
          row(static_cast<std::size_t>(n)) {}

    // Fills pi and lambda: for j < n - 1, lambda[j] is the lowest height at
    // which j stops being the highest item of its cluster and pi[j] > j the
    // highest item of the cluster it joins there; pi[n - 1] = n - 1 with the
    // largest finite double as its height. Needs n >= 1. Stops at the user's
    // interrupt before any item is added.
    void cluster() {
        std::vector<TieAwareDistance> M(static_cast<std::size_t>(n));
        pi[0] = 0;
        lambda[0] = unmerged(0);
        for (std::int64_t i = 1; i < n; ++i) {
            utils::interrupt::checkpoint();
            pi[i] = i;
            lambda[i] = unmerged(i);
            fill_row(i);
            for (std::int64_t j = 0; j < i; ++j) M[j] = {row[j], j, i};
            for (std::int64_t j = 0; j < i; ++j) {
                const std::int64_t p = pi[j];
                if (lambda[j] < M[j]) {
                    if (M[j] < M[p]) M[p] = M[j];
                } else {
                    if (lambda[j] < M[p]) M[p] = lambda[j];
                    lambda[j] = M[j];
                    pi[j] = i;
                }
            }
            for (std::int64_t j = 0; j < i; ++j) {
                if (!(lambda[j] < lambda[pi[j]])) pi[j] = i;
            }
        }
    }

    const Policy& policy;
    std::int64_t n;
    std::vector<std::int64_t> pi;
    std::vector<TieAwareDistance> lambda;
    // Distances of the newest item to every earlier one.
    std::vector<double> row;

private:
    static TieAwareDistance unmerged(std::int64_t i) { return {std::numeric_limits<double>::max(), i, i}; }

    // row[0 .. i) in equal contiguous blocks, one per thread, the first i mod T
    // blocks one longer; every thread writes its own entries only. One region
    // per item, each a few milliseconds long: a team larger than the idle
    // processors waits at every closing barrier for a parked thread, which
    // made a loaded machine's clustering many times slower than one thread.
    void fill_row(std::int64_t i) {
        const int threads = utils::openmp::team_size(
            policy.n_threads, static_cast<double>(policy.features()) * static_cast<double>(i));
        if (threads <= 1) {
            policy.fill_row(i, 0, i, row.data());
            return;
        }
#pragma omp parallel num_threads(threads)
        {
            const std::int64_t team = omp_get_num_threads();
            const std::int64_t t = omp_get_thread_num();
            const std::int64_t base = i / team;
            const std::int64_t extra = i % team;
            const std::int64_t begin = t * base + std::min(t, extra);
            const std::int64_t end = begin + base + (t < extra ? 1 : 0);
            policy.fill_row(i, begin, end, row.data());
        }
    }
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
