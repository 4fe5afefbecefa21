// Ward under the approximate SimHash correlation: the projection, the Ward
// distance from signatures and sizes, and the bookkeeping of a merge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "clustering/distance_policy.h"
#include "clustering/projected_ward_policy.h"
#include "clustering/simhash.h"
#include "clustering_test_support.h"
#include "selector/console_capture.h"

namespace {

using namespace zelk_test;
using Distances = agglo::DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Approx>;
using Projection = agglo::ProjectedGeometricUpdatePolicy<DenseData, Distances, LinkageMethod::Ward>;

TEST(ClusteringProjectedWard, ProjectsOntoTheSignatureHyperplanes) {
    const Eigen::MatrixXd X = gaussian(30, 12, 8);
    const Projection projection(X, false, 8);
    const Distances distances(X, -1, 1);
    // Policy and projection must use the same hyperplanes, or the signatures would disagree. The
    // expected product below draws them once more, so the draw has to be repeatable.
    EXPECT_EQ(projection.signatures, distances.signatures);
    const Eigen::MatrixXd expected = agglo::simhash::draw_hyperplanes(30).transpose() * X;
    EXPECT_TRUE(projection.centroids.isApprox(expected, 1e-13));
    // Twelve items and at most eleven merges need 2 * 12 - 1 = 23 ids. Items start in the slot of
    // their own number; ids of clusters not yet formed hold -1.
    EXPECT_EQ(projection.id_to_slot.size(), 23u);
    EXPECT_EQ(projection.id_to_slot[11], 11);
    EXPECT_EQ(projection.id_to_slot[12], -1);
}

TEST(ClusteringProjectedWard, WardDistanceFromSignaturesAndSizes) {
    const Eigen::MatrixXd X = gaussian(30, 12, 9);
    Projection projection(X, false, 1);
    projection.signatures[1] = projection.signatures[0];
    projection.sizes[0] = 7;
    EXPECT_EQ(projection.distance(0, 1), 0.0) << "equal signatures, unequal sizes";
    // All 64 bits differ, so the angle is pi and 1 - cos(pi) = 2. The sizes 7 and 3 give the
    // factor 7 * 3 / (7 + 3) = 2.1, hence 4.2.
    projection.signatures[2] = ~projection.signatures[0];
    projection.sizes[2] = 3;
    EXPECT_DOUBLE_EQ(projection.distance(0, 2), 2.0 * 21.0 / 10.0) << "opposite clusters are far, not near";
    // Flips 32 of 64 bits, a right angle; two single items give the factor 1 * 1 / 2.
    projection.signatures[3] = projection.signatures[4] ^ 0xffffffffULL;
    const double halfway = 1.0 - std::cos(32.0 * 3.141592653589793 * 0.015625);
    EXPECT_DOUBLE_EQ(projection.distance(3, 4), 0.5 * halfway);
}

TEST(ClusteringProjectedWard, MergeTakesTheFirstSlotWithTheSizeWeightedMean) {
    const Eigen::MatrixXd X = gaussian(30, 8, 10);
    Projection projection(X, false, 1);
    std::vector<long long> sizes(15, 1);
    sizes[3] = 2;
    sizes[5] = 1;
    sizes[9] = 3;
    // Evaluated before the merge, which overwrites column 3 with this mean.
    const Eigen::VectorXd mean = (2.0 * projection.centroids.col(3) + projection.centroids.col(5)) / 3.0;
    projection.merge_clusters({3, 5, 9}, sizes);
    EXPECT_EQ(projection.id_to_slot[9], 3);
    EXPECT_EQ(projection.id_to_slot[3], -1);
    EXPECT_EQ(projection.id_to_slot[5], -1);
    EXPECT_EQ(projection.sizes[9], 3);
    EXPECT_TRUE(projection.centroids.col(3).isApprox(mean, 1e-14));
    EXPECT_EQ(projection.signatures[3], agglo::simhash::signature_of(projection.centroids.col(3)));
    // Retired ids answer with the largest double on either side of the pair, so a neighbour search
    // does not pick them.
    EXPECT_EQ(projection.distance(3, 0), std::numeric_limits<double>::max());
    EXPECT_EQ(projection.distance(0, 5), std::numeric_limits<double>::max());
    EXPECT_LT(projection.distance(9, 0), std::numeric_limits<double>::max());
}

TEST(ClusteringProjectedWard, VerboseLineNamesTheMeansInWholeMebibytes) {
    // 10000 items times 64 doubles are 5,120,000 bytes, about 4.88 MiB, so the 4 expected below
    // shows that the size is truncated, not rounded.
    const Eigen::MatrixXd X = gaussian(2, 10000, 11);
    // Must exist before the projection, whose constructor prints the line.
    const console_capture::Capture capture;
    const Projection projection(X, true, 1);
    EXPECT_EQ(capture.out(), std::vector<std::string>{"  -> [Backend] Projecting data to 64D (4 MB RAM)...\n"});
}

}  // namespace
