// Median and centroid linkage. A merge can bring the union closer to a third
// cluster than any earlier distance (no reducibility), so the nearest-neighbour
// chain does not apply: every active cluster keeps its nearest neighbour among
// the clusters of higher id, the candidate pairs wait in a min-heap, and
// entries that a later merge made wrong are found out when they come up,
// instead of being removed when they go wrong.
#pragma once

#include "clustering/merge_step.h"
#include "utils/interrupt.h"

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
// cluster_distance, row_of and column_offset and updated through
// merge_clusters.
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
    // reached the largest finite double or are not finite). Stops at the
    // user's interrupt before any merge.
    void cluster() {
        if (n < 2) return;
        State state(n, store);
        for (std::int64_t i = 0; i + 1 < n; ++i) refresh_nearest(state, i);
        for (std::int64_t s = 0; s + 1 < n; ++s) {
            utils::interrupt::checkpoint();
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
        State(std::int64_t n, const Store& store)
            : active_ids(static_cast<std::size_t>(n)),
              active_offsets(static_cast<std::size_t>(n)),
              sizes(static_cast<std::size_t>(n), 1),
              nearest(static_cast<std::size_t>(n), -1),
              nearest_distance(static_cast<std::size_t>(n), std::numeric_limits<double>::max()),
              active(static_cast<std::size_t>(n), true) {
            std::iota(active_ids.begin(), active_ids.end(), std::int64_t{0});
            for (std::int64_t i = 0; i < n; ++i) active_offsets[i] = store.column_offset(i);
        }

        // Ids of the active clusters, ascending, and the places of their
        // slots in a row of the store.
        std::vector<std::int64_t> active_ids;
        std::vector<std::int64_t> active_offsets;
        // Items of every cluster, indexed by id; the store reads it too.
        std::vector<long long> sizes;
        // Nearest neighbour among higher ids (-1 for none) and its distance.
        std::vector<std::int64_t> nearest;
        std::vector<double> nearest_distance;
        std::vector<bool> active;
        Heap heap;
    };

    // Looks up the nearest active cluster above i, records it (or none) and
    // offers the pair. The ids are scanned in ascending order and only a
    // strictly smaller value replaces the kept one, so ties go to the lowest
    // id and NaN, +inf and the largest finite double are never chosen.
    void refresh_nearest(State& state, std::int64_t i) const {
        const double* row = store.row_of(i);
        const std::size_t count = state.active_ids.size();
        std::size_t nearest = count;
        double best = std::numeric_limits<double>::max();
        const std::size_t above = static_cast<std::size_t>(
            std::upper_bound(state.active_ids.begin(), state.active_ids.end(), i) - state.active_ids.begin());
        for (std::size_t p = above; p < count; ++p) {
            const double d = row[state.active_offsets[p]];
            if (d < best) {
                best = d;
                nearest = p;
            }
        }
        const std::int64_t neighbour = nearest == count ? -1 : state.active_ids[nearest];
        state.nearest[i] = neighbour;
        state.nearest_distance[i] = best;
        if (neighbour != -1) state.heap.push({i, neighbour, best});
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
        const auto place_of_i = std::lower_bound(state.active_ids.begin(), state.active_ids.end(), i);
        state.active_offsets.erase(state.active_offsets.begin() + (place_of_i - state.active_ids.begin()));
        state.active_ids.erase(place_of_i);
        // The update weighs the parts by their sizes before the merge.
        store.merge_clusters({i, j, j}, state.sizes);
        state.sizes[j] += state.sizes[i];
        const std::size_t place_of_j = static_cast<std::size_t>(
            std::lower_bound(state.active_ids.begin(), state.active_ids.end(), j) - state.active_ids.begin());
        state.active_offsets[place_of_j] = store.column_offset(j);
        // Read along j's row, which holds the same values as its column.
        const double* row_of_j = store.row_of(j);
        for (std::size_t p = 0; p < place_of_j; ++p) {
            const std::int64_t a = state.active_ids[p];
            // Whoever pointed at i points at the union now; whether its
            // recorded distance still holds is settled when its entry pops.
            if (a < i && state.nearest[a] == i) state.nearest[a] = j;
            const double w = row_of_j[state.active_offsets[p]];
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
