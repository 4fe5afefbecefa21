// Median and centroid linkage. A merge can bring the union closer to a third
// cluster than any earlier distance (no reducibility), so the nearest-neighbour
// chain does not apply: every active cluster keeps its nearest neighbour among
// the clusters of higher id, the candidate pairs wait in a min-heap, and
// entries that a later merge made wrong are found out when they come up,
// instead of being removed when they go wrong.
#pragma once

#include "clustering/merge_step.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

// Store is the tiled distance store over Data whose linkage (median or
// centroid) gives the update coefficients; it is read through
// cluster_distance and nearest_active and updated through merge_clusters.
template <class Data, class Store>
class GenericLinkage {
public:
    // A candidate pair: cluster i and the neighbour j it had when pushed.
    struct QueueElement {
        std::int64_t i;
        std::int64_t j;
        double distance;

        bool operator>(const QueueElement& other) const { return distance > other.distance; }
    };

    // Builds and fills the store from (X, use_mmap, verbose, n_threads), item
    // i in slot i.
    GenericLinkage(const Data& X, bool use_mmap, bool verbose, int n_threads)
        : n(X.cols()), store(X, use_mmap, verbose, n_threads) {
        merges.reserve(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
    }

    // Appends the n - 1 merges, in the order made, to merges: merge (i, j, f,
    // size) with i < j two ids below n, after which the union is known as j;
    // f need not grow from one merge to the next. Throws std::runtime_error
    // when no candidate pair is left before the last merge (distances that
    // reached the largest finite double or are not finite).
    void cluster() {
        if (n < 2) return;
        State state(n);
        for (std::int64_t i = 0; i + 1 < n; ++i) refresh_nearest(state, i);
        for (std::int64_t s = 0; s + 1 < n; ++s) {
            const QueueElement pair = next_pair(state, s);
            merge(state, pair.i, pair.j, pair.distance);
        }
    }

    std::int64_t n;
    Store store;
    // The merges in the order made.
    std::vector<MergeStep> merges;

private:
    using Heap = std::priority_queue<QueueElement, std::vector<QueueElement>, std::greater<QueueElement>>;

    struct State {
        explicit State(std::int64_t n)
            : active_ids(static_cast<std::size_t>(n)),
              sizes(static_cast<std::size_t>(n), 1),
              nearest(static_cast<std::size_t>(n), -1),
              nearest_distance(static_cast<std::size_t>(n), std::numeric_limits<double>::max()),
              active(static_cast<std::size_t>(n), true) {
            std::iota(active_ids.begin(), active_ids.end(), std::int64_t{0});
        }

        // Ids of the active clusters, ascending.
        std::vector<std::int64_t> active_ids;
        // Items of every cluster, indexed by id; the store reads it too.
        std::vector<long long> sizes;
        // Nearest neighbour among higher ids (-1 for none) and its distance.
        std::vector<std::int64_t> nearest;
        std::vector<double> nearest_distance;
        std::vector<bool> active;
        Heap heap;
    };

    // Looks up the nearest active cluster above i, records it (or none) and
    // offers the pair.
    void refresh_nearest(State& state, std::int64_t i) const {
        const auto [neighbour, distance] = store.nearest_active(i, i + 1);
        state.nearest[i] = neighbour;
        state.nearest_distance[i] = distance;
        if (neighbour != -1) state.heap.push({i, neighbour, distance});
    }

    // The closest pair still valid, after s merges. An entry is dropped when
    // its cluster is gone or now has a nearer neighbour on record; it is
    // accepted when the recorded neighbour is active and still exactly at the
    // entry's distance; otherwise the cluster's neighbour is looked up again.
    QueueElement next_pair(State& state, std::int64_t s) const {
        for (;;) {
            if (state.heap.empty()) {
                throw std::runtime_error("GenericLinkage: no candidate pair left after " + std::to_string(s) +
                                         " of " + std::to_string(n - 1) +
                                         " merges; the distances overflow or are not finite.");
            }
            const QueueElement top = state.heap.top();
            state.heap.pop();
            const std::int64_t i = top.i;
            if (!state.active[i] || top.distance > state.nearest_distance[i]) continue;
            const std::int64_t j = state.nearest[i];
            if (j != -1 && state.active[j] && store.cluster_distance(i, j) == top.distance) {
                return {i, j, top.distance};
            }
            refresh_nearest(state, i);
        }
    }

    // Retires i and continues the union as j.
    void merge(State& state, std::int64_t i, std::int64_t j, double height) {
        state.active[i] = false;
        merges.push_back({i, j, height, state.sizes[i] + state.sizes[j]});
        state.active_ids.erase(std::lower_bound(state.active_ids.begin(), state.active_ids.end(), i));
        // The update weighs the parts by their sizes before the merge.
        store.merge_clusters({i, j, j}, state.sizes);
        state.sizes[j] += state.sizes[i];
        for (const std::int64_t a : state.active_ids) {
            if (a >= j) break;
            // Whoever pointed at i points at the union now; whether its
            // recorded distance still holds is settled when its entry pops.
            if (a < i && state.nearest[a] == i) state.nearest[a] = j;
            // Read along j's row, which holds the same values as its column.
            const double w = store.cluster_distance(j, a);
            if (w < state.nearest_distance[a]) {
                state.nearest[a] = j;
                state.nearest_distance[a] = w;
                state.heap.push({a, j, w});
            }
        }
        refresh_nearest(state, j);
    }
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
