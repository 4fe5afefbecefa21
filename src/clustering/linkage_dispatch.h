// The run-time front door of the clustering: a linkage code chosen at run time
// becomes the call of one compiled instance for one metric.
#pragma once

#include "clustering/clustering_codes.h"
#include "clustering/merge_step.h"

#include <vector>

// The normalised merge list of the columns of X under metric and linkage. The
// linkage is looked at before anything else, so a pair the metric does not
// admit (Ward under metrics 1 to 3, Median and Centroid under metrics 1 to 4)
// or a code outside 0 to 6 is refused even when the other arguments are bad
// too. Single linkage runs SLINK and ignores use_mmap and verbose; Ward,
// Average, Complete and WPGMA run the nearest-neighbour chain; Median and
// Centroid run the priority queue, and their list keeps its inversions in
// the order the merges were made. Instances: DenseData and FileRowsData, each
// with every metric.
template <class Data, zelk::ml_methods::clustering::hierarchical::agglomerative::DistanceMetric metric>
std::vector<zelk::ml_methods::clustering::hierarchical::agglomerative::MergeStep> internal_dispatch_linkage(
    const Data& X, zelk::ml_methods::clustering::hierarchical::agglomerative::LinkageMethod linkage, bool use_mmap,
    bool verbose, int n_threads);
