// The input check that every clustering runs before it measures anything: an
// infinity or NaN would make every distance of its column NaN.
#pragma once

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail {

// Throws NonFiniteEntry (non_finite_entry.h) naming the first non-finite entry: the smallest
// column holding one and, within it, the smallest row (0-based indices of X),
// whatever the thread count. Parallel over columns with
// threads_for(n_threads, rows x columns) threads. Instances exist for the three
// data views.
template <class Data>
void reject_non_finite(const Data& X, int n_threads);

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail
