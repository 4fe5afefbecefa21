// Single linkage by Sibson's SLINK: the pointer representation of the
// dendrogram is built one item at a time from the distances of each new item
// to all earlier ones, so memory stays linear in the number of items and each
// distance is computed once. The distances of a batch of new items are
// computed in one parallel region, which also adds the previous batch's items.
#pragma once

#include "utils/interrupt.h"
#include "utils/openmp_budget.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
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
    // Distances held for one batch of new items: at most this many doubles
    // (2 MiB), whatever the item count; two batches are held at a time.
    static constexpr std::int64_t kBatchDoubles = std::int64_t{1} << 18;

    // Items whose distance rows are computed together by default: as many
    // n-long rows as kBatchDoubles holds, at least one, at most n.
    static std::int64_t default_batch(std::int64_t n) {
        const std::int64_t items = std::max<std::int64_t>(n, 1);
        return std::clamp<std::int64_t>(kBatchDoubles / items, 1, items);
    }

    // n items, pi and lambda sized to n. The policy must outlive the engine.
    SLINK(const Policy& policy, std::int64_t n) : SLINK(policy, n, default_batch(n)) {}

    // As above, with the distance rows of batch_items new items (at least one)
    // computed in one parallel region; the tree does not depend on it.
    SLINK(const Policy& policy, std::int64_t n, std::int64_t batch_items)
        : policy(policy),
          n(n),
          pi(static_cast<std::size_t>(n)),
          lambda(static_cast<std::size_t>(n)),
          batch(batch_items) {
        if (batch_items < 1) throw std::invalid_argument("SLINK: a batch must hold at least one item.");
    }

    // Fills pi and lambda: for j < n - 1, lambda[j] is the lowest height at
    // which j stops being the highest item of its cluster and pi[j] > j the
    // highest item of the cluster it joins there; pi[n - 1] = n - 1 with the
    // largest finite double as its height. Needs n >= 1. Stops at the user's
    // interrupt between batches, before a batch's first item is added.
    void cluster() {
        std::vector<TieAwareDistance> M(static_cast<std::size_t>(n));
        const auto held = static_cast<std::size_t>(std::min(batch, std::max<std::int64_t>(n - 1, 0)) * n);
        std::vector<double> ready(held);
        std::vector<double> next(held);
        pi[0] = 0;
        lambda[0] = unmerged(0);
        // Items [added, filled) have their rows in `ready`.
        for (std::int64_t added = 1, filled = 1; added < n;) {
            const std::int64_t last = std::min(n, filled + batch);
            advance(added, filled, last, ready.data(), next.data(), M);
            std::swap(ready, next);
            added = filled;
            filled = last;
        }
    }

    const Policy& policy;
    std::int64_t n;
    std::vector<std::int64_t> pi;
    std::vector<TieAwareDistance> lambda;
    // New items whose distance rows are computed together.
    std::int64_t batch;

private:
    // Pieces of a batch's rows per thread, taken in turn by whichever thread
    // is free: the calling thread joins late, after the adding.
    static constexpr std::int64_t kSharesPerThread = 8;

    static TieAwareDistance unmerged(std::int64_t i) { return {std::numeric_limits<double>::max(), i, i}; }

    // Adds items [added, filled), whose rows are in `ready` (item i's at
    // ready + (i - added) * n), on the calling thread, while the team computes
    // the rows of items [filled, last) into `next`, all in one region. The
    // adding is sequential; overlapping it with the next batch's distances
    // keeps the other threads busy meanwhile. A region per item left the
    // early, short rows on one thread and paid a closing barrier per item; a
    // team larger than the idle processors waits at every barrier for a
    // parked thread, so the team is capped at them.
    void advance(std::int64_t added, std::int64_t filled, std::int64_t last, const double* ready, double* next,
                 std::vector<TieAwareDistance>& M) {
        const std::int64_t entries = (filled + last - 1) * (last - filled) / 2;
        const int threads = utils::openmp::threads_for(
            policy.n_threads, static_cast<double>(policy.features()) * static_cast<double>(entries));
        utils::interrupt::TeamCheckpoint interrupt;
        const auto add = [&] {
            for (std::int64_t i = added; i < filled; ++i) add_item(i, ready + (i - added) * n, M);
        };
        if (threads <= 1) {
            add();
            fill_share(filled, last, entries, 0, 1, next, interrupt);
        } else {
            const std::int64_t shares = kSharesPerThread * threads;
#pragma omp parallel num_threads(threads)
            {
                if (omp_get_thread_num() == 0) add();
#pragma omp for schedule(dynamic, 1)
                for (std::int64_t s = 0; s < shares; ++s) fill_share(filled, last, entries, s, shares, next, interrupt);
            }
        }
        interrupt.rethrowIfInterrupted();
    }

    // Share s of `shares` of the rows of items [first, last) (item i's
    // distances to items 0 .. i - 1, at rows + (i - first) * n): the batch's
    // `entries`, row after row, cut into equal contiguous shares, the first
    // (entries mod shares) one longer, and each share cut at row ends into
    // fill_row calls. Every entry is one fill_row value, so the rows depend
    // neither on the shares nor on the batch.
    void fill_share(std::int64_t first, std::int64_t last, std::int64_t entries, std::int64_t s, std::int64_t shares,
                    double* rows, utils::interrupt::TeamCheckpoint& interrupt) const {
        const std::int64_t base = entries / shares;
        const std::int64_t extra = entries % shares;
        std::int64_t begin = s * base + std::min(s, extra);
        const std::int64_t end = begin + base + (s < extra ? 1 : 0);
        // Row i holds the batch's entries [offset, offset + i).
        std::int64_t i = first;
        std::int64_t offset = 0;
        while (i < last && offset + i <= begin) offset += i++;
        while (begin < end && !interrupt.skip()) {
            const std::int64_t stop = std::min(end, offset + i);
            policy.fill_row(i, begin - offset, stop - offset, rows + (i - first) * n);
            begin = stop;
            offset += i++;
        }
    }

    // Sibson's pointer update for item i from its distances to items 0 .. i - 1.
    void add_item(std::int64_t i, const double* row, std::vector<TieAwareDistance>& M) {
        pi[i] = i;
        lambda[i] = unmerged(i);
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
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
