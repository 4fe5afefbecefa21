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
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

// Store is the tiled distance store over Data whose linkage (median or
// centroid) gives the update coefficients; it is read through
// cluster_distance, occupied_minimum and first_occupied_at and updated through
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
        State state(n);
        for (std::int64_t i = 0; i + 1 < n; ++i) refresh_nearest(state, i, true);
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
        explicit State(std::int64_t n)
            : sizes(static_cast<std::size_t>(n), 1),
              nearest(static_cast<std::size_t>(n), -1),
              nearest_distance(static_cast<std::size_t>(n), std::numeric_limits<double>::max()),
              settled(static_cast<std::size_t>(n), 0),
              active(static_cast<std::size_t>(n), true),
              blocks((n + Store::kTileSide - 1) / Store::kTileSide),
              bounds(static_cast<std::size_t>(n * blocks), std::numeric_limits<double>::max()) {}

        // Items of every cluster, indexed by id; the store reads it too.
        std::vector<long long> sizes;
        // Nearest neighbour among higher ids (-1 for none) and its distance;
        // the distance never exceeds that of any active cluster above.
        std::vector<std::int64_t> nearest;
        std::vector<double> nearest_distance;
        // Whether nearest and nearest_distance are what a lookup would find
        // now, so that a lookup can be skipped.
        std::vector<char> settled;
        std::vector<bool> active;
        // For each tile column of the store and each cluster a, a lower bound
        // on the distances from a to the active clusters above a in that
        // column, at block * n + a: a lookup reads only the columns that could
        // hold something nearer than what it found, and a merge lowers the
        // bounds of one column in id order.
        std::int64_t blocks;
        std::vector<double> bounds;
        Heap heap;
    };

    // Looks up the nearest active cluster above i, records it (or none) and
    // offers the pair. The ids above i are the slots after i's, in the same
    // order (see merge), and only a strictly smaller value replaces the kept
    // one, so ties go to the lowest id and NaN, +inf and the largest finite
    // double are never chosen. whole_row reads every tile column and makes
    // i's bounds exact (for a row that changed); otherwise the column with
    // the lowest bound is read first and a column is read only when its
    // bound could beat what was found, or tie it from lower ids.
    void refresh_nearest(State& state, std::int64_t i, bool whole_row) const {
        const std::int64_t slot = store.slot_of(i);
        const std::int64_t first_block = (i + 1) / Store::kTileSide;
        const auto bound = [&](std::int64_t block) -> double& { return state.bounds[block * n + i]; };
        double best = std::numeric_limits<double>::max();
        std::int64_t best_block = -1;
        const auto read = [&](std::int64_t block) {
            const double m = store.occupied_minimum(slot, stretch_first(i, block), stretch_last(block));
            bound(block) = m;
            if (m < best || (m == best && block < best_block)) {
                best = m;
                best_block = block;
            }
        };
        if (whole_row) {
            for (std::int64_t block = first_block; block < state.blocks; ++block) read(block);
        } else if (first_block < state.blocks) {
            std::int64_t lowest = first_block;
            for (std::int64_t block = first_block + 1; block < state.blocks; ++block) {
                if (bound(block) < bound(lowest)) lowest = block;
            }
            read(lowest);
            for (std::int64_t block = first_block; block < state.blocks; ++block) {
                const double b = bound(block);
                if (block != lowest && (b < best || (b == best && block < best_block))) read(block);
            }
        }
        if (best_block == -1) {
            state.nearest[i] = -1;
        } else {
            const std::int64_t found = store.first_occupied_at(slot, stretch_first(i, best_block), best);
            state.nearest[i] = store.slot_to_id[found];
        }
        state.nearest_distance[i] = best;
        state.settled[i] = 1;
        offer(state, i);
    }

    // The slots above i in a tile column: [stretch_first, stretch_last).
    static std::int64_t stretch_first(std::int64_t i, std::int64_t block) {
        return std::max(i + 1, block * Store::kTileSide);
    }
    std::int64_t stretch_last(std::int64_t block) const { return std::min(n, (block + 1) * Store::kTileSide); }

    static void offer(State& state, std::int64_t i) {
        if (state.nearest[i] != -1) state.heap.push({i, state.nearest[i], state.nearest_distance[i]});
    }

    // The closest pair still valid, after s merges. An entry is dropped when
    // its cluster is gone or now has a nearer neighbour on record; it is
    // accepted when the recorded neighbour is active and still exactly at the
    // entry's distance; otherwise the cluster's neighbour is looked up again
    // (or offered again as it stands, where that is what the lookup would
    // find: an entry left below a neighbour that has since moved away).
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
            if (state.settled[i]) {
                // The record is what a lookup would find: its distance is the
                // stored one, and an entry below it is stale.
                if (top.distance == state.nearest_distance[i]) return {i, j, top.distance};
                offer(state, i);
            } else if (j != -1 && state.active[j] && store.cluster_distance(i, j) == top.distance) {
                return {i, j, top.distance};
            } else {
                refresh_nearest(state, i, false);
            }
        }
    }

    // Retires i and continues the union as j.
    void merge(State& state, std::int64_t i, std::int64_t j, double height) {
        state.active[i] = false;
        merges.push_back({i, j, height, state.sizes[i] + state.sizes[j]});
        double* bounds_of_j = state.bounds.data() + (j / Store::kTileSide) * n;
        // The union stays in j's slot, so that every active cluster keeps the
        // slot of its own id and the ids above i are the slots after i's. The
        // update weighs the parts by their sizes before the merge; its terms
        // are the same products added in the other order, so the stored values
        // do not depend on which part's slot the union takes. It hands over
        // the union's new distances in id order.
        store.merge_clusters({j, i, j}, state.sizes, [&](std::int64_t a, double w) {
            if (a > j) return;
            const std::int64_t was = state.nearest[a];
            const double kept = state.nearest_distance[a];
            // Whoever pointed at i points at the union now; whether its
            // recorded distance still holds is settled when its entry pops.
            if (a < i && was == i) state.nearest[a] = j;
            bounds_of_j[a] = w < bounds_of_j[a] ? w : bounds_of_j[a];
            if (w < kept) {
                // Below the bound on every other cluster above a: the only
                // nearest one.
                state.nearest[a] = j;
                state.nearest_distance[a] = w;
                state.settled[a] = 1;
                state.heap.push({a, j, w});
            } else if (was == i || (was == j && !(w == kept)) || (w == kept && j < was)) {
                // The record lost its neighbour, its neighbour moved away, or
                // the union ties with it from a lower id.
                state.settled[a] = 0;
            }
        });
        state.sizes[j] += state.sizes[i];
        // Every distance of j changed: its bounds are made anew.
        refresh_nearest(state, j, true);
    }
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
