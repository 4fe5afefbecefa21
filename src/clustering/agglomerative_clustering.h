// Clustering with a linkage chosen at compile time: the nearest-neighbour
// chain over the tiled distance store (Ward under metric 0, average, complete
// and WPGMA under every metric) or over the 64-dimensional projection (Ward
// under metric 4), and the priority queue over the tiled store (median and
// centroid under metric 0).
#pragma once

#include "clustering/clustering_codes.h"
#include "clustering/merge_step.h"

#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

class AgglomerativeClustering {
public:
    static constexpr const char* kTooFewColumns = "Need at least 2 columns.";

    // The normalised merge list of the columns of X. In this order: refuses
    // n_threads < 1, refuses non-finite data, refuses fewer than 2 columns
    // (TooFewItems with kTooFewColumns) before anything is built, builds the engine
    // with its store (RAM or, with use_mmap, a memory-mapped scratch file) or
    // projection, runs it and normalises its merges. verbose prints the
    // backend line. The list is in height order, except under median and
    // centroid linkage, whose merges keep the order in which they were made
    // and can come out lower than an earlier one. X must outlive the call.
    // Distances is DistancePolicy<Data, metric>; the instances are those the
    // linkage dispatch reaches, and the correlation linkages over MappedData.
    template <class Data, class Distances, LinkageMethod linkage>
    static std::vector<MergeStep> cluster(const Data& X, bool use_mmap, bool verbose, int n_threads);
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
