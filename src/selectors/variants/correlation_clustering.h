// The clustering of a selector's design columns that the variants share: the
// absolute-correlation distance 1 - |cos| (metric Correlation), the distance
// store in memory, and the process-wide default thread count, so that a
// selection never writes a scratch file and never takes more threads than R
// allowed.
#pragma once

#include "clustering/clustering_codes.h"
#include "clustering/merge_step.h"
#include "utils/value_range.h"

#include <cstdint>
#include <vector>

namespace zelk::zelk_selector_methods::ad::utils::cluster_dummies {

namespace agglomerative = zelk::ml_methods::clustering::hierarchical::agglomerative;

// The absolute correlations at which the selectors that cluster their columns
// (corr_max) put predictors into one group: the tree is cut at 1 - corr_max.
inline constexpr zelk::utils::ValueRange kGroupingCorrelations = zelk::utils::closedRange(0, 1);

inline constexpr const char* kUnsupportedLinkage = "cluster_dummies::runCorrelationHAC: unsupported linkage method.";

// The normalised merge list of the columns of X: Single linkage by SLINK,
// Average, Complete and WPGMA by the nearest-neighbour chain. Any other
// linkage throws std::invalid_argument `unsupported`, before anything else;
// then the clustering's own checks apply (thread count, finite data, at
// least two columns). Instances: MappedData (a selector's X in place) and
// DenseData (a copy of some of its columns).
// Refuses a design of fewer than two columns, for a selector to ask before it
// scales X: "X must have at least 2 columns for the selector to cluster them.
// Got: <p>." (the clustering's own refusal would speak of its matrix).
void requireColumnsToCluster(std::uint64_t p);

template <class Data>
std::vector<agglomerative::MergeStep> runCorrelationHAC(const Data& X, agglomerative::LinkageMethod linkage,
                                                        bool verbose, const char* unsupported = kUnsupportedLinkage);

}  // namespace zelk::zelk_selector_methods::ad::utils::cluster_dummies
