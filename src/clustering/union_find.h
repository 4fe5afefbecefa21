// Disjoint sets over the items 0 .. n - 1 with a cluster id per set, used to
// renumber and to cut merge lists.
#pragma once

#include <cstdint>
#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

class UnionFind {
public:
    struct UniteArgs {
        std::int64_t a = 0;
        std::int64_t b = 0;
        // Cluster id of the united set.
        std::int64_t new_label = 0;
    };

    // n singletons: item i is its own root, of size 1, labelled i.
    explicit UnionFind(std::int64_t n);

    // The root of x; every element on the way is pointed straight at it.
    std::int64_t find(std::int64_t x);

    // Joins the sets of a and b, unless they are one already. The larger set's
    // root survives (a's root on equal sizes) and takes the label new_label.
    void unite(const UniteArgs& args);

    // Read set_size and label at roots only.
    std::vector<std::int64_t> parent;
    std::vector<std::int64_t> set_size;
    std::vector<std::int64_t> label;
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
