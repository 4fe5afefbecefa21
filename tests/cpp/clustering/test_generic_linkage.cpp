// Median and centroid linkage on the priority queue: raw merges over stores
// filled from given distances (ties, inversions, the clamp at 0, an empty
// queue), and the whole clustering against scipy's trees in their own order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "clustering/agglomerative_clustering.h"
#include "clustering/block_tiled_matrix.h"
#include "clustering/dendrogram_utils.h"
#include "clustering/distance_policy.h"
#include "clustering/generic_linkage.h"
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
