#include "clustering/dendrogram_utils.h"

#include "clustering/union_find.h"
#include "utils/checked_arith.h"
#include "utils/disk_space.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

namespace {

// A merge reduced to two items, one on each side, and its height.
struct Edge {
    std::int64_t a;
    std::int64_t b;
    double height;
};

// Heights in ascending order with NaN last, so that the sort keeps a strict
// weak order whatever an engine produced.
bool lower(const Edge& x, const Edge& y) {
    if (std::isnan(x.height)) return false;
    return std::isnan(y.height) || x.height < y.height;
}

// Replays the edges on a union-find, in stable height order when by_height
// is set and as given otherwise, and names every cluster it makes n, n + 1,
// ...; an edge inside one cluster adds nothing.
std::vector<MergeStep> renumber(std::vector<Edge> edges, std::int64_t n, bool by_height) {
    if (by_height) std::stable_sort(edges.begin(), edges.end(), lower);
    UnionFind sets(n);
    std::vector<MergeStep> merges;
    merges.reserve(edges.size());
    std::int64_t next_id = n;
    for (const Edge& edge : edges) {
        const std::int64_t ra = sets.find(edge.a);
        const std::int64_t rb = sets.find(edge.b);
        if (ra == rb) continue;
        merges.push_back({std::min(sets.label[ra], sets.label[rb]), std::max(sets.label[ra], sets.label[rb]),
                          edge.height, sets.set_size[ra] + sets.set_size[rb]});
        sets.unite({ra, rb, next_id++});
    }
    return merges;
}

// Each raw merge as an edge between an item of either side; caller names the
// normaliser in the messages of refused input.
std::vector<Edge> representative_edges(const std::vector<MergeStep>& merges, std::int64_t n,
                                       const std::string& caller) {
    const std::int64_t count = static_cast<std::int64_t>(merges.size());
    if (n < 0 || count > std::max<std::int64_t>(n - 1, 0)) {
        throw std::invalid_argument("DendrogramUtils::" + caller + ": " + std::to_string(count) +
                                    " merges cannot come from " + std::to_string(n) + " items.");
    }
    // representative[id]: an item inside cluster id.
    std::vector<std::int64_t> representative(static_cast<std::size_t>(n + count));
    for (std::int64_t i = 0; i < n; ++i) representative[i] = i;
    std::vector<Edge> edges;
    edges.reserve(merges.size());
    for (std::int64_t s = 0; s < count; ++s) {
        const MergeStep& merge = merges[s];
        for (const std::int64_t id : {merge.left, merge.right}) {
            if (id < 0 || id >= n + s) {
                throw std::invalid_argument("DendrogramUtils::" + caller + ": merge " + std::to_string(s) +
                                            " names cluster id " + std::to_string(id) +
                                            ", which no earlier merge made.");
            }
        }
        representative[n + s] = representative[merge.left];
        edges.push_back({representative[merge.left], representative[merge.right], merge.distance});
    }
    return edges;
}

std::invalid_argument cut_fault(std::int64_t step, const std::string& what) {
    return std::invalid_argument("cut_tree: merge " + std::to_string(step) + " " + what);
}

// Sizes all that a cut of n items that applies `applied` merges allocates,
// and the caller's copy of the labels, result_bytes per item.
void require_cut_storage(std::int64_t n, std::int64_t applied, std::uint64_t result_bytes) {
    using utils::checked_arith::saturating_mul;
    constexpr std::uint64_t kWord = sizeof(std::int64_t);
    // A label per item and, once a merge is applied, the union-find's parent,
    // set size and label, the label of each root and a representative of every
    // item and of every merge.
    const std::uint64_t words = applied > 0 ? 6 : 1;
    const std::uint64_t items = saturating_mul(static_cast<std::uint64_t>(n), words * kWord + result_bytes);
    const std::uint64_t merges = saturating_mul(static_cast<std::uint64_t>(applied), kWord);
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t bytes = items > kMost - merges ? kMost : items + merges;
    std::string what = "storage (n x " + std::to_string(words) + " 64-bit integers";
    if (applied > 0) what += ", n - k more for the merges";
    if (result_bytes > 0) what += ", and n x " + std::to_string(result_bytes) + " bytes of the labels returned";
    utils::physical_memory::requireFitsInMemory(bytes, 1, "cut_tree: n = " + std::to_string(n), what + ")",
                                                "lower n");
}

}  // namespace

std::vector<MergeStep> DendrogramUtils::format_nnchain_merges(const std::vector<MergeStep>& merges, std::int64_t n) {
    return renumber(representative_edges(merges, n, "format_nnchain_merges"), n, true);
}

std::vector<MergeStep> DendrogramUtils::format_merges_in_creation_order(const std::vector<MergeStep>& merges,
                                                                        std::int64_t n) {
    return renumber(representative_edges(merges, n, "format_merges_in_creation_order"), n, false);
}

template <class T>
std::vector<MergeStep> DendrogramUtils::pointer_to_merge_matrix(const std::vector<std::int64_t>& pi,
                                                                const std::vector<T>& lambda) {
    const std::int64_t n = static_cast<std::int64_t>(pi.size());
    if (lambda.size() != pi.size()) {
        throw std::invalid_argument("DendrogramUtils::pointer_to_merge_matrix: pi has " + std::to_string(n) +
                                    " entries but lambda has " + std::to_string(lambda.size()) + ".");
    }
    std::vector<Edge> edges;
    edges.reserve(pi.size());
    for (std::int64_t i = 0; i < n; ++i) {
        if (pi[i] < 0 || pi[i] >= n) {
            throw std::invalid_argument("DendrogramUtils::pointer_to_merge_matrix: pi[" + std::to_string(i) +
                                        "] = " + std::to_string(pi[i]) + " is not an item.");
        }
        if (pi[i] == i || lambda[i] == std::numeric_limits<T>::max()) continue;
        edges.push_back({i, pi[i], static_cast<double>(lambda[i])});
    }
    return renumber(std::move(edges), n, true);
}

template std::vector<MergeStep> DendrogramUtils::pointer_to_merge_matrix<double>(const std::vector<std::int64_t>&,
                                                                                 const std::vector<double>&);

void DendrogramUtils::validate_merges(const std::vector<MergeStep>& merges, std::int64_t n, std::int64_t m) {
    const std::int64_t rows = static_cast<std::int64_t>(merges.size());
    if (rows < m) {
        throw std::invalid_argument("cut_tree: the merge matrix has " + std::to_string(rows) + " rows but " +
                                    std::to_string(m) + " are needed for this cut.");
    }
    if (m <= 0) return;
    // Ids below n + m are the only ones the first m steps may name.
    std::vector<bool> consumed(static_cast<std::size_t>(std::max<std::int64_t>(n + m, 0)), false);
    for (std::int64_t s = 0; s < m; ++s) {
        const MergeStep& merge = merges[s];
        for (const std::int64_t id : {merge.left, merge.right}) {
            if (id < 0 || id > n + s - 1) {
                throw cut_fault(s, "refers to cluster id " + std::to_string(id) +
                                       ", which does not exist at that step (valid: 0 .. " +
                                       std::to_string(n + s - 1) + ").");
            }
        }
        if (merge.left == merge.right) {
            throw cut_fault(s, "merges cluster " + std::to_string(merge.left) + " with itself.");
        }
        for (const std::int64_t id : {merge.left, merge.right}) {
            if (consumed[id]) {
                throw cut_fault(s, "re-uses cluster id " + std::to_string(id) +
                                       ", which an earlier merge already consumed.");
            }
            consumed[id] = true;
        }
        if (!std::isfinite(merge.distance)) throw cut_fault(s, "has a non-finite distance.");
    }
}

std::vector<std::int64_t> DendrogramUtils::cut_tree(const std::vector<MergeStep>& merges, std::int64_t n,
                                                    std::int64_t k, std::uint64_t result_bytes_per_item) {
    if (!kClusterCounts.contains(static_cast<double>(k)) || k > n) {
        throw std::invalid_argument("Requested number of clusters must be between 1 and the number of original "
                                    "objects.");
    }
    const std::int64_t applied = n - k;
    // A merge matrix too short for the cut keeps its own sentence; a cut that
    // could go on is sized before its arrays. n comes from the caller, not
    // from the merges: k = n, or k just below it, reads no more than a row.
    if (static_cast<std::int64_t>(merges.size()) >= applied) require_cut_storage(n, applied, result_bytes_per_item);
    validate_merges(merges, n, applied);
    std::vector<std::int64_t> labels(static_cast<std::size_t>(n));
    if (applied == 0) {
        for (std::int64_t i = 0; i < n; ++i) labels[i] = i;
        return labels;
    }
    UnionFind sets(n);
    std::vector<std::int64_t> representative(static_cast<std::size_t>(n + applied));
    for (std::int64_t i = 0; i < n; ++i) representative[i] = i;
    for (std::int64_t s = 0; s < applied; ++s) {
        sets.unite({representative[merges[s].left], representative[merges[s].right], n + s});
        representative[n + s] = sets.find(representative[merges[s].left]);
    }
    std::vector<std::int64_t> root_label(static_cast<std::size_t>(n), -1);
    std::int64_t next_label = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        std::int64_t& label = root_label[sets.find(i)];
        if (label < 0) label = next_label++;
        labels[i] = label;
    }
    return labels;
}

std::vector<std::int64_t> DendrogramUtils::cut_tree_by_height(const std::vector<MergeStep>& merges, std::int64_t n,
                                                              double height) {
    for (std::size_t i = 1; i < merges.size(); ++i) {
        if (merges[i - 1].distance > merges[i].distance) {
            throw std::invalid_argument("cut_tree_by_height: merge distances must be non-decreasing (row " +
                                        std::to_string(i) + " is below row " + std::to_string(i - 1) + ").");
        }
    }
    std::int64_t below = 0;
    for (const MergeStep& merge : merges) {
        if (!(merge.distance <= height)) break;
        ++below;
    }
    return cut_tree(merges, n, n - below);
}

std::vector<std::vector<std::int64_t>> DendrogramUtils::group_indices_by_label(
    const std::vector<std::int64_t>& labels) {
    std::int64_t largest = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] < 0) {
            throw std::invalid_argument("DendrogramUtils::group_indices_by_label: label " + std::to_string(labels[i]) +
                                        " at index " + std::to_string(i) + " is negative.");
        }
        largest = std::max(largest, labels[i]);
    }
    std::vector<std::vector<std::int64_t>> groups(static_cast<std::size_t>(largest) + 1);
    for (std::size_t i = 0; i < labels.size(); ++i) groups[labels[i]].push_back(static_cast<std::int64_t>(i));
    return groups;
}

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
