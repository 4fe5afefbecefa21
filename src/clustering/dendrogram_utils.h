// Merge lists: normalising an engine's raw output into the id scheme of
// MergeStep, checking a list, and cutting it into flat clusters. Pure functions
// on the calling thread; faults of the arguments are std::invalid_argument.
#pragma once

#include "clustering/merge_step.h"
#include "utils/value_range.h"

#include <cstdint>
#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

// The cluster counts a cut takes, at most the number of items.
inline constexpr zelk::utils::ValueRange kClusterCounts = zelk::utils::wholeAtLeast(1);

class DendrogramUtils {
public:
    // Raw merges in the order an engine made them, whose operands are items or
    // n + s for the cluster of the input's own earlier merge s, as a normalised
    // list. Each merge is reduced to an edge between two of its items; the
    // edges are renumbered in stable height order, so equal heights keep their
    // input order and a list with inversions comes out as the monotone tree its
    // edges form. At most n - 1 merges; an operand that is negative or names a
    // merge not made yet is refused.
    static std::vector<MergeStep> format_nnchain_merges(const std::vector<MergeStep>& merges, std::int64_t n);

    // The same edges and numbering as format_nnchain_merges, taken in the
    // order the engine made them rather than by height: the tree the engine
    // formed. An engine whose merges can come out lower than earlier ones
    // (median and centroid linkage) keeps those inversions in its list, where
    // sorting would describe a tree it never formed; cut_tree then applies its
    // merges in that order and cut_tree_by_height refuses the list.
    static std::vector<MergeStep> format_merges_in_creation_order(const std::vector<MergeStep>& merges,
                                                                  std::int64_t n);

    // Sibson's pointer representation (item i joins the cluster of pi[i] at
    // height lambda[i]) as a normalised list. Items that point at themselves
    // or carry the largest finite double as height are unmerged. Equal heights
    // are ordered by item index. pi and lambda must have one entry per item
    // and pi entries must be items. Only the double instance exists.
    template <class T>
    static std::vector<MergeStep> pointer_to_merge_matrix(const std::vector<std::int64_t>& pi,
                                                          const std::vector<T>& lambda);

    // Checks the first m steps against the id scheme over n items and throws
    // on the first fault, with messages that begin "cut_tree: ". Sizes and the
    // order of distances are not checked.
    static void validate_merges(const std::vector<MergeStep>& merges, std::int64_t n, std::int64_t m);

    // Labels 0 .. k - 1 of the n items after the first n - k merges, numbered
    // by first appearance (item 0 has label 0). k = n reads nothing but the
    // range check and the size check: n items whose arrays, with the
    // result_bytes_per_item that the caller spends on its own copy of the
    // labels, cannot fit in physical memory are refused with
    // std::invalid_argument "cut_tree: n = <n> needs <bytes> bytes of storage
    // (n x <words> 64-bit integers[, n - k more for the merges][, and n x
    // <result_bytes_per_item> bytes of the labels returned]), ...; lower n.",
    // after the range check and a merge matrix too short for the cut.
    static std::vector<std::int64_t> cut_tree(const std::vector<MergeStep>& merges, std::int64_t n, std::int64_t k,
                                              std::uint64_t result_bytes_per_item = 0);

    // The cut after every leading merge at or below height. The whole list must
    // have non-decreasing distances, even past the cut; a NaN height cuts
    // nothing.
    static std::vector<std::int64_t> cut_tree_by_height(const std::vector<MergeStep>& merges, std::int64_t n,
                                                        double height);

    // The indices of each label in ascending order; one group per label value
    // up to the largest (absent labels give empty groups), at least one group.
    // A negative label is refused.
    static std::vector<std::vector<std::int64_t>> group_indices_by_label(const std::vector<std::int64_t>& labels);
};

extern template std::vector<MergeStep> DendrogramUtils::pointer_to_merge_matrix<double>(
    const std::vector<std::int64_t>& pi, const std::vector<double>& lambda);

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
