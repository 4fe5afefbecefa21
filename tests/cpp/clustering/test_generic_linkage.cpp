// Median and centroid linkage on the priority queue: raw merges over stores
// filled from given distances (ties, inversions, the clamp at 0, an empty
// queue), and the whole clustering against scipy's trees in their own order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "clustering/agglomerative_clustering.h"
#include "clustering/block_tiled_matrix.h"
#include "clustering/dendrogram_utils.h"
#include "clustering/distance_policy.h"
#include "clustering/generic_linkage.h"
#include "clustering/lance_williams.h"
#include "clustering_test_support.h"
#include "merge_list_checks.h"
#include "solver_base/thrown_message.h"
#include "support/fixture_matrix.h"

namespace {

using namespace zelk_test;
using agglo::BlockTiledMatrixPolicy;
using agglo::DendrogramUtils;
using agglo::GenericLinkage;
using agglo::MergeStep;

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <LinkageMethod linkage>
using GivenEngine = GenericLinkage<Eigen::MatrixXd, BlockTiledMatrixPolicy<Eigen::MatrixXd, GivenDistances, linkage>>;


// The symmetric matrix of n items with the given upper triangle, row by row.
Eigen::MatrixXd symmetric(Eigen::Index n, const std::vector<double>& upper) {
    Eigen::MatrixXd D = Eigen::MatrixXd::Zero(n, n);
    std::size_t next = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
        for (Eigen::Index j = i + 1; j < n; ++j) D(i, j) = D(j, i) = upper[next++];
    }
    return D;
}

bool hasInversion(const Merges& merges) {
    return std::adjacent_find(merges.begin(), merges.end(), [](const MergeStep& a, const MergeStep& b) {
               return a.distance > b.distance;
           }) != merges.end();
}

TEST(ClusteringGenericLinkage, RawMergesOverGivenDistances) {
    struct Case {
        const char* name;
        Eigen::MatrixXd D;
        Merges median, centroid;
    };
    const std::vector<Case> cases = {
        {"two items", symmetric(2, {3.5}), {{0, 1, 3.5, 2}}, {{0, 1, 3.5, 2}}},
        // The union of 0 and 1 is nearer to 2 than 0 was to 1: an inversion.
        {"three equal distances", allEqual(3), {{0, 1, 1, 2}, {1, 2, 0.75, 3}}, {{0, 1, 1, 2}, {1, 2, 0.75, 3}}},
        // 0.5 * -2 + 0.5 * -3 + 0.25 * 4 = -1.5 is stored as 0.
        {"negative update", symmetric(3, {-4, -2, -3}), {{0, 1, -4, 2}, {1, 2, 0, 3}}, {{0, 1, -4, 2}, {1, 2, 0, 3}}},
        // 0 is as near to 2 as to 3 and takes 2; the union then weighs its
        // two items against 3's one under centroid linkage.
        {"equal candidates go to the lowest id",
         symmetric(4, {5, 1, 1, 5, 5, 5}),
         {{0, 2, 1, 2}, {2, 3, 2.75, 3}, {1, 3, 4.1875, 4}},
         {{0, 2, 1, 2}, {2, 3, 2.75, 3}, {1, 3, 38.0 / 9.0, 4}}},
    };
    for (const Case& c : cases) {
        expectMerges(rawMerges<GenericLinkage, LinkageMethod::Median>(c.D), c.median, std::string("Median, ") + c.name);
        expectMerges(rawMerges<GenericLinkage, LinkageMethod::Centroid>(c.D), c.centroid, std::string("Centroid, ") + c.name);
    }
}

// The queue as the algorithm states it, over a plain matrix indexed by id:
// every lookup scans the ids above in order, the union's distances come from
// the update with i's terms first and replace j's, and no lookup is ever
// skipped. The engine reads its store in tile stretches, keeps the union in
// j's slot, prunes lookups by bounds and skips those whose answer it knows;
// none of that may change a merge, a tie or a bit of a height.
template <LinkageMethod linkage>
Merges plainQueue(Eigen::MatrixXd D) {
    struct Entry {
        std::int64_t i, j;
        double distance;
        bool operator>(const Entry& other) const { return distance > other.distance; }
    };
    const std::int64_t n = D.cols();
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    std::vector<long long> size(n, 1);
    std::vector<std::int64_t> nearest(n, -1);
    std::vector<double> nearestDistance(n, kLargest);
    std::vector<bool> active(n, true);
    const auto lookUp = [&](std::int64_t i) {
        nearest[i] = -1;
        nearestDistance[i] = kLargest;
        for (std::int64_t k = i + 1; k < n; ++k) {
            if (active[k] && D(i, k) < nearestDistance[i]) {
                nearest[i] = k;
                nearestDistance[i] = D(i, k);
            }
        }
        if (nearest[i] != -1) heap.push({i, nearest[i], nearestDistance[i]});
    };
    for (std::int64_t i = 0; i + 1 < n; ++i) lookUp(i);
    Merges merges;
    while (static_cast<std::int64_t>(merges.size()) + 1 < n) {
        const Entry top = heap.top();
        heap.pop();
        const std::int64_t i = top.i;
        if (!active[i] || top.distance > nearestDistance[i]) continue;
        const std::int64_t j = nearest[i];
        if (j == -1 || !active[j] || D(i, j) != top.distance) {
            lookUp(i);
            continue;
        }
        active[i] = false;
        merges.push_back({i, j, top.distance, size[i] + size[j]});
        for (std::int64_t k = 0; k < n; ++k) {
            if (!active[k] || k == j) continue;
            const auto c = agglo::lance_williams_coefficients<linkage>(static_cast<double>(size[i]),
                                                                       static_cast<double>(size[j]),
                                                                       static_cast<double>(size[k]));
            D(j, k) = D(k, j) = agglo::lance_williams_update(c, D(i, k), D(j, k), D(i, j));
        }
        size[j] += size[i];
        for (std::int64_t a = 0; a < j; ++a) {
            if (!active[a]) continue;
            if (a < i && nearest[a] == i) nearest[a] = j;
            if (D(a, j) < nearestDistance[a]) {
                nearest[a] = j;
                nearestDistance[a] = D(a, j);
                heap.push({a, j, D(a, j)});
            }
        }
        lookUp(j);
    }
    return merges;
}

// Squared Euclidean distances of the columns of X.
Eigen::MatrixXd squaredDistances(const Eigen::MatrixXd& X) {
    Eigen::MatrixXd D(X.cols(), X.cols());
    for (Eigen::Index a = 0; a < X.cols(); ++a) {
        for (Eigen::Index b = 0; b < X.cols(); ++b) D(a, b) = (X.col(a) - X.col(b)).squaredNorm();
    }
    return D;
}

// m x n integers from 0 to top: many equal distances, and items that coincide.
Eigen::MatrixXd integerPoints(Eigen::Index m, Eigen::Index n, int top, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> draw(0, top);
    Eigen::MatrixXd X(m, n);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = draw(rng);
    return X;
}

TEST(ClusteringGenericLinkage, MakesTheMergesOfThePlainQueueBitForBit) {
    struct Case {
        const char* name;
        Eigen::MatrixXd D;
    };
    // More than two tile columns, so that lookups are pruned across them.
    const std::vector<Case> cases = {
        {"Gaussian points", squaredDistances(gaussian(4, 600, 11))},
        {"integer grid with coinciding items", squaredDistances(integerPoints(2, 700, 3, 12))},
        {"integer points with many ties", squaredDistances(integerPoints(5, 640, 2, 13))},
        // Here the union ties a recorded neighbour from a lower id.
        {"rounded Gaussian points", squaredDistances((4 * gaussian(2, 700, 44)).array().floor().matrix())},
        {"all distances equal", allEqual(520)},
    };
    for (const Case& c : cases) {
        const auto same = [&](const Merges& engine, const Merges& plain, const std::string& what) {
            ASSERT_EQ(engine.size(), plain.size()) << what;
            for (std::size_t s = 0; s < plain.size(); ++s) {
                ASSERT_TRUE(engine[s].left == plain[s].left && engine[s].right == plain[s].right &&
                            engine[s].distance == plain[s].distance && engine[s].size == plain[s].size)
                    << what << ", merge " << s << ": (" << engine[s].left << ", " << engine[s].right << ", "
                    << engine[s].distance << ") instead of (" << plain[s].left << ", " << plain[s].right << ", "
                    << plain[s].distance << ")";
            }
        };
        same(rawMerges<GenericLinkage, LinkageMethod::Median>(c.D), plainQueue<LinkageMethod::Median>(c.D),
             std::string("Median, ") + c.name);
        same(rawMerges<GenericLinkage, LinkageMethod::Centroid>(c.D), plainQueue<LinkageMethod::Centroid>(c.D),
             std::string("Centroid, ") + c.name);
    }
}

TEST(ClusteringGenericLinkage, InversionKeepsTheOrderOfTheMerges) {
    const Merges raw = rawMerges<GenericLinkage, LinkageMethod::Median>(allEqual(3));
    expectMerges(DendrogramUtils::format_merges_in_creation_order(raw, 3), {{0, 1, 1, 2}, {2, 3, 0.75, 3}},
                 "the tree the queue formed");
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] { DendrogramUtils::cut_tree_by_height(DendrogramUtils::format_merges_in_creation_order(raw, 3),
                                                            3, 5.0); }),
              "cut_tree_by_height: merge distances must be non-decreasing (row 1 is below row 0).");
}

TEST(ClusteringGenericLinkage, RefusesToGoOnWhenNoCandidatePairIsLeft) {
    struct Case {
        const char* name;
        Eigen::MatrixXd D;
        std::size_t merged;
    };
    const std::vector<Case> cases = {
        {"all at the largest finite double", symmetric(3, {kLargest, kLargest, kLargest}), 0},
        // The union of 0 and 1 stays at the largest finite double from 2.
        {"one pair below it", symmetric(3, {1, kLargest, kLargest}), 1},
        {"not a number", symmetric(3, {kNaN, kNaN, kNaN}), 0},
    };
    for (const Case& c : cases) {
        GivenEngine<LinkageMethod::Centroid> engine(c.D, false, false, 1);
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { engine.cluster(); }),
                  "GenericLinkage: no candidate pair left after " + std::to_string(c.merged) +
                      " of 2 merges; the distances overflow or are not finite.")
            << c.name;
        EXPECT_EQ(engine.merges.size(), c.merged) << c.name;
    }
}

template <class Data, LinkageMethod linkage>
Merges clusterSquared(const Data& X) {
    using Distances = agglo::DistancePolicy<Data, DistanceMetric::SquaredEuclidean>;
    return agglo::AgglomerativeClustering::cluster<Data, Distances, linkage>(X, false, false, 1);
}

TEST(ClusteringGenericLinkage, TreesEqualScipysInTheirOwnOrderWithInversions) {
    const Eigen::MatrixXd X = readFixture("clustering_X.txt");
    const FileRowsCopy file(X);
    const Eigen::MatrixXd median = readFixture("clustering_scipy_median.txt");
    const Eigen::MatrixXd centroid = readFixture("clustering_scipy_centroid.txt");
    const Merges dense = clusterSquared<DenseData, LinkageMethod::Median>(X);
    ASSERT_TRUE(hasInversion(dense));
    expectSquaredScipyTree(dense, median, "Median");
    expectSquaredScipyTree(clusterSquared<FileRowsData, LinkageMethod::Median>(file.view()), median,
                           "Median from a file");
    const Merges denseCentroid = clusterSquared<DenseData, LinkageMethod::Centroid>(X);
    ASSERT_TRUE(hasInversion(denseCentroid));
    expectSquaredScipyTree(denseCentroid, centroid, "Centroid");
    expectSquaredScipyTree(clusterSquared<FileRowsData, LinkageMethod::Centroid>(file.view()), centroid,
                           "Centroid from a file");
}

TEST(ClusteringGenericLinkage, WithoutInversionsTheTreeIsTheSortedForm) {
    // Points on a line whose gaps double: every merge is higher than the last.
    Eigen::MatrixXd X(1, 8);
    X << 16, 1, 64, 4, 2, 32, 8, 128;
    using Store = BlockTiledMatrixPolicy<DenseData, agglo::DistancePolicy<DenseData, DistanceMetric::SquaredEuclidean>,
                                         LinkageMethod::Centroid>;
    GenericLinkage<DenseData, Store> engine(X, false, false, 1);
    engine.cluster();
    const Merges tree = clusterSquared<DenseData, LinkageMethod::Centroid>(X);
    ASSERT_FALSE(hasInversion(tree));
    expectMerges(tree, DendrogramUtils::format_nnchain_merges(engine.merges, 8), "sorted form");
}

}  // namespace
