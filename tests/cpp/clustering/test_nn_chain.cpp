// The nearest-neighbour chain over stores filled from given distances: merges
// in creation order, ties, inversions left to the formatting, the failures,
// and the whole clustering against scipy's Ward.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "clustering/agglomerative_clustering.h"
#include "clustering/block_tiled_matrix.h"
#include "clustering/distance_policy.h"
#include "clustering/nn_chain.h"
#include "clustering_test_support.h"
#include "merge_list_checks.h"
#include "solver_base/thrown_message.h"
#include "support/fixture_matrix.h"
#include "support/scratch_dir.h"

namespace {

using namespace zelk_test;
using agglo::BlockTiledMatrixPolicy;
using agglo::NNChain;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Returns the merges as the chain creates them, not sorted by height, so the expected lists below
// may go down as well as up.
template <LinkageMethod linkage>
Merges chainMerges(const Eigen::MatrixXd& D) {
    return rawMerges<NNChain, linkage>(D);
}

// Builds the full symmetric matrix of distances between points on a line. For 0, 1, 3, 7, 8 under
// Average, item 2 joins {0, 1} at (3 + 2) / 2 = 2.5, and the last height is the mean of the six
// cross distances, (7 + 8 + 6 + 7 + 4 + 5) / 6 = 37/6.
Eigen::MatrixXd absoluteDifferences(const std::vector<double>& positions) {
    const auto n = static_cast<Eigen::Index>(positions.size());
    Eigen::MatrixXd D(n, n);
    for (Eigen::Index i = 0; i < n; ++i) {
        for (Eigen::Index j = 0; j < n; ++j) D(i, j) = std::abs(positions[i] - positions[j]);
    }
    return D;
}

TEST(ClusteringNNChain, MergesInCreationOrder) {
    Eigen::MatrixXd ties(4, 4);
    // Items 1 and 3 are both at distance 1 from item 2. After {1, 2} merges into cluster 4, its
    // average distance is 5 to item 0 and (4 + 1) / 2 = 2.5 to item 3, so 0 and 3 merge at 2 and
    // the final height is (5 + 2.5) / 2 = 3.75.
    ties << 0, 5, 5, 2, 5, 0, 1, 4, 5, 1, 0, 1, 2, 4, 1, 0;
    Eigen::MatrixXd two(2, 2);
    two << 0, 3.5, 3.5, 0;
    const Merges equalFour = {{0, 1, 1, 2}, {2, 3, 1, 2}, {4, 5, 1, 4}};
    // A merged cluster gets the next id after the items, here from 5 on. With all distances equal
    // the lowest ids pair first: 0 with 1, 2 with 3, then item 4 with cluster 5, which makes size
    // 3.
    const Merges equalFive = {{0, 1, 1, 2}, {2, 3, 1, 2}, {4, 5, 1, 3}, {6, 7, 1, 5}};
    expectMerges(chainMerges<LinkageMethod::Average>(two), {{0, 1, 3.5, 2}}, "two items");
    expectMerges(chainMerges<LinkageMethod::Average>(allEqual(4)), equalFour, "Average, four equal");
    expectMerges(chainMerges<LinkageMethod::Complete>(allEqual(4)), equalFour, "Complete, four equal");
    expectMerges(chainMerges<LinkageMethod::WPGMA>(allEqual(4)), equalFour, "WPGMA, four equal");
    expectMerges(chainMerges<LinkageMethod::Average>(allEqual(5)), equalFive, "Average, five equal");
    expectMerges(chainMerges<LinkageMethod::Complete>(allEqual(5)), equalFive, "Complete, five equal");
    expectMerges(chainMerges<LinkageMethod::WPGMA>(allEqual(5)), equalFive, "WPGMA, five equal");
    // The second merge is higher than the third; only formatting orders them.
    expectMerges(chainMerges<LinkageMethod::Average>(absoluteDifferences({0, 1, 3, 7, 8})),
                 {{0, 1, 1, 2}, {2, 5, 2.5, 3}, {3, 4, 1, 2}, {6, 7, 37.0 / 6.0, 5}}, "positions 0, 1, 3, 7, 8");
    // The chain 0, 3, 2: among 1 and 3, both at 1 from 2, the lower id wins.
    expectMerges(chainMerges<LinkageMethod::Average>(ties), {{1, 2, 1, 2}, {0, 3, 2, 2}, {4, 5, 3.75, 4}},
                 "tie below the top");
}

TEST(ClusteringNNChain, NeverChoosesANonFiniteNeighbourAndNamesATopWithoutOne) {
    Eigen::MatrixXd withNaN = absoluteDifferences({0, 1, 3, 7});
    // Both entries are set to keep the matrix symmetric. Item 0 then skips 1 and goes to 2 at
    // distance 3; the nearest to 2 is 1 at distance 2, and that pair is reciprocal, so it merges
    // first.
    withNaN(0, 1) = withNaN(1, 0) = kNaN;
    // A named engine, because its merges are read after cluster() has thrown.
    NNChain<Eigen::MatrixXd, BlockTiledMatrixPolicy<Eigen::MatrixXd, GivenDistances, LinkageMethod::Complete>>
        engine(withNaN, false, false, 1);
    // The NaN spreads to every cluster that holds item 0 or 1, so the last
    // merge finds no neighbour; the first one shows that 0's neighbour was 2.
    EXPECT_THROW(engine.cluster(), std::runtime_error);
    ASSERT_FALSE(engine.merges.empty());
    expectMerges({engine.merges[0]}, {{1, 2, 2, 2}}, "NaN between 0 and 1");

    Eigen::MatrixXd unreachable = allEqual(3);
    // Row and column both become infinite, so item 0 is out of reach whichever way round a pair is
    // read. It has no finite candidate at all, and the message must name it.
    unreachable.row(0).setConstant(kInf);
    unreachable.col(0).setConstant(kInf);
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { chainMerges<LinkageMethod::Average>(unreachable); }),
              "NNChain: cluster 0 has no nearest neighbour, since its distances are not finite; entries of the "
              "data near the largest double overflow them, so scale the data down.");
}

// Nearest neighbours in a cycle 0 -> 1 -> 2 -> 0, which no reducible linkage
// produces: the chain never finds a reciprocal pair.
class CyclicNeighbours {
public:
    CyclicNeighbours(const Eigen::MatrixXd& X, bool, int) : n_(X.cols()) {}
    // Deliberately asymmetric: with three items distance(0, 1) is 1 but distance(1, 0) is 2, so
    // each item prefers its successor and is never preferred back.
    double distance(std::int64_t a, std::int64_t b) const { return b == (a + 1) % n_ ? 1.0 : 2.0; }
    // Can stay empty, since without a reciprocal pair no merge takes place.
    void merge_clusters(const agglo::MergeClustersArgs&, const std::vector<long long>&) {}

private:
    std::int64_t n_;
};

TEST(ClusteringNNChain, RefusesAChainLongerThanThreeTimesTheItems) {
    // Only the column count matters, as the policy never reads the entries. Three items put the
    // limit at a chain length of 9.
    const Eigen::MatrixXd X = Eigen::MatrixXd::Zero(1, 3);
    NNChain<Eigen::MatrixXd, CyclicNeighbours> engine(X, true, false, 1);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { engine.cluster(); }),
              "NNChain: chain exceeded 3*N \u2014 nearest-neighbor cycle detected. The distance update strategy is not "
              "consistent with the reducibility property required by the NN-chain algorithm. Consider switching to a "
              "metric-consistent linkage/metric pair.");
}

TEST(ClusteringNNChain, FailedRunOverAMappedStoreLeavesNothingBehind) {
    const ScratchDir scratch("hac_failed_run");
    // Declared after the scratch directory, so it is destroyed first. Without the redirection the
    // emptiness check at the end would look at a directory the run never used.
    const GlobalTempDir redirect(scratch.path());
    Eigen::MatrixXd unreachable = allEqual(300);
    // Only item 7 is cut off, so the remaining items can merge before the run fails, and the store
    // is already in use when the exception leaves.
    unreachable.row(7).setConstant(kInf);
    unreachable.col(7).setConstant(kInf);
    // The engine is a temporary, destroyed while the exception unwinds, so it no longer exists
    // when the directory is checked. The outer parentheses keep the commas of the template
    // arguments from splitting the macro's arguments.
    EXPECT_THROW((NNChain<Eigen::MatrixXd, BlockTiledMatrixPolicy<Eigen::MatrixXd, GivenDistances,
                                                                  LinkageMethod::Average>>(unreachable, true, false, 1)
                      .cluster()),
                 std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(ClusteringNNChain, WardOnSquaredDistancesSquaresScipysWardHeights) {
    const Eigen::MatrixXd X = readFixture("clustering_X.txt");
    const Eigen::MatrixXd Z = readFixture("clustering_scipy_ward.txt");
    using Distances = agglo::DistancePolicy<DenseData, DistanceMetric::SquaredEuclidean>;
    // Runs the public entry rather than the bare chain. The distances going in are squared, so the
    // heights are compared with the squares of scipy's: a height of 3 there corresponds to 9 here.
    const Merges merges = agglo::AgglomerativeClustering::cluster<DenseData, Distances, LinkageMethod::Ward>(
        X, false, false, 1);
    expectSquaredScipyTree(merges, Z, "Ward");
}

}  // namespace
