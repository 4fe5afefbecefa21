// Single-linkage clustering of the columns of a data view, straight from the
// distance policy by SLINK: no distance matrix, memory linear in the items.
#pragma once

#include "clustering/merge_step.h"

#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

// The normalised merge list of the columns of X under Policy's metric. In this
// order: refuses n_threads < 1, refuses non-finite data, prepares the policy,
// and only then refuses fewer than two columns. X must outlive the call.
// Instances: DistancePolicy<DenseData or FileRowsData, every metric> and
// DistancePolicy<MappedData, Correlation>.
template <class Data, class Policy>
std::vector<MergeStep> cluster_single_linkage(const Data& X, int n_threads);

// The text of the refusal of fewer than two columns (a TooFewItems).
inline constexpr const char* kSingleLinkageTooFewColumns = "Matrix must have at least 2 columns to perform clustering.";

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
