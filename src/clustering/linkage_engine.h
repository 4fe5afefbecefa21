// Which engine and storage serve a linkage over a distance policy, and how
// the engine's raw merges become a merge list: the clustering entry builds
// exactly this, and the benchmarks time its steps one by one.
#pragma once

#include "clustering/block_tiled_matrix.h"
#include "clustering/clustering_codes.h"
#include "clustering/dendrogram_utils.h"
#include "clustering/generic_linkage.h"
#include "clustering/merge_step.h"
#include "clustering/nn_chain.h"
#include "clustering/projected_ward_policy.h"

#include <cstdint>
#include <type_traits>
#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

// Median and centroid linkage are not reducible: they run on the priority
// queue, whose merges can come out lower than earlier ones.
template <LinkageMethod linkage>
inline constexpr bool runs_on_queue = linkage == LinkageMethod::Median || linkage == LinkageMethod::Centroid;

// Ward under the approximate SimHash correlation runs on projected cluster
// means; everything else on the full distance matrix.
template <class Data, class Distances, LinkageMethod linkage>
using LinkageStorage = std::conditional_t<linkage == LinkageMethod::Ward &&
                                              Distances::distance_metric == DistanceMetric::Correlation_LSH_Approx,
                                          ProjectedGeometricUpdatePolicy<Data, Distances, linkage>,
                                          BlockTiledMatrixPolicy<Data, Distances, linkage>>;

// Built from (X, use_mmap, verbose, n_threads); cluster() leaves the raw
// merges in merges.
template <class Data, class Distances, LinkageMethod linkage>
using LinkageEngine =
    std::conditional_t<runs_on_queue<linkage>, GenericLinkage<Data, LinkageStorage<Data, Distances, linkage>>,
                       NNChain<Data, LinkageStorage<Data, Distances, linkage>>>;

// The merge list of the raw merges of the linkage's engine over n items.
// Sorting an inverted list by height would describe a tree the queue never
// formed, so the queue's merges keep their order.
template <LinkageMethod linkage>
std::vector<MergeStep> normalise_merges(const std::vector<MergeStep>& raw, std::int64_t n) {
    if constexpr (runs_on_queue<linkage>) {
        return DendrogramUtils::format_merges_in_creation_order(raw, n);
    } else {
        return DendrogramUtils::format_nnchain_merges(raw, n);
    }
}

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
