// Merge lists cross the R boundary as linkage matrices: one row per merge of
// (left id, right id, height, size) as doubles, 0-based ids not shifted.
#pragma once

#include <RcppEigen.h>

#include "clustering/merge_step.h"

#include <vector>

namespace zelk::r_bindings {

// m x 4, row s from merge s; 0 x 4 for an empty list.
Eigen::MatrixXd rcpp_merge_steps_to_linkage(
    const std::vector<ml_methods::clustering::hierarchical::agglomerative::MergeStep>& merges);

// One merge per row, columns after the fourth ignored. A matrix with fewer
// than 4 columns, or an id or size that is not finite, lies outside the
// 64-bit integer range or is not a whole number, is refused with
// std::invalid_argument "rcpp_cut_tree: linkage_matrix must have 4 columns.
// Got: <columns>." or "rcpp_cut_tree: linkage_matrix[<row>, <column>] is
// <value>; ...", the first such entry in row order, counted from 1.
std::vector<ml_methods::clustering::hierarchical::agglomerative::MergeStep> rcpp_linkage_to_merge_steps(
    const Eigen::Map<Eigen::MatrixXd>& L);

}  // namespace zelk::r_bindings
