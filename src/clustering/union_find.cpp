/*
 * Keeps each set as a tree in parent. unite looks up both roots through find, which flattens the
 * path it walked and so writes to parent even on a lookup.
 */
#include "clustering/union_find.h"

#include <numeric>
#include <utility>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

UnionFind::UnionFind(std::int64_t n)
    : parent(static_cast<std::size_t>(n)), set_size(static_cast<std::size_t>(n), 1), label(static_cast<std::size_t>(n)) {
    std::iota(parent.begin(), parent.end(), std::int64_t{0});
    std::iota(label.begin(), label.end(), std::int64_t{0});
}

std::int64_t UnionFind::find(std::int64_t x) {
    std::int64_t root = x;
    while (parent[root] != root) root = parent[root];
    while (parent[x] != root) x = std::exchange(parent[x], root);
    return root;
}

void UnionFind::unite(const UniteArgs& args) {
    std::int64_t keep = find(args.a);
    std::int64_t join = find(args.b);
    if (keep == join) return;
    // Hanging the smaller tree under the larger keeps paths short. The absorbed root's own size
    // and label go stale.
    if (set_size[join] > set_size[keep]) std::swap(keep, join);
    parent[join] = keep;
    set_size[keep] += set_size[join];
    label[keep] = args.new_label;
}

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
