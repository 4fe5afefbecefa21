// The records every clustering engine speaks: one dendrogram merge, and the
// message with which an engine tells its distance storage what it merged.
#pragma once

#include <cstdint>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

// One merge of a dendrogram over n items. In a normalised merge list ids
// 0 .. n - 1 are the items in input order, the merge at position s makes the
// cluster n + s, left < right, every id is an operand at most once, operands
// of step s are below n + s, and distances never decrease, except in the lists
// of median and centroid linkage, which keep the order of their merges.
struct MergeStep {
    std::int64_t left = 0;
    std::int64_t right = 0;
    // Height of the merge in the units of the metric and linkage that made it.
    double distance = 0.0;
    // Items in the new cluster.
    std::int64_t size = 0;
};

// Which two clusters an engine merges: the merged cluster takes over id_a's
// place in the storage, id_b's place is retired, and the result continues as
// new_id (a fresh id, or id_b itself).
struct MergeClustersArgs {
    std::int64_t id_a = 0;
    std::int64_t id_b = 0;
    std::int64_t new_id = 0;
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
