// Single linkage by SLINK: merge heights against the minimum spanning tree and
// the tree against scipy, the pointer representation's edge cases, the order
// of equal distances and independence from the thread count and data view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "clustering/dendrogram_utils.h"
#include "clustering/distance_policy.h"
#include "clustering/single_linkage.h"
#include "clustering/slink.h"
#include "clustering_test_support.h"
#include "support/fixture_matrix.h"

namespace {

using namespace zelk_test;
using agglo::cluster_single_linkage;
using agglo::DendrogramUtils;
using agglo::DistancePolicy;
using agglo::MergeStep;
using agglo::SLINK;
using agglo::TieAwareDistance;

constexpr double kUnmerged = std::numeric_limits<double>::max();

template <DistanceMetric metric, class Data>
std::vector<MergeStep> singleLinkage(const Data& X, int n_threads = 1) {
    return cluster_single_linkage<Data, DistancePolicy<Data, metric>>(X, n_threads);
}

std::vector<double> heights(const std::vector<MergeStep>& merges) {
    std::vector<double> h;
    for (const MergeStep& step : merges) h.push_back(step.distance);
    return h;
}

void expectSameTree(const std::vector<MergeStep>& actual, const std::vector<MergeStep>& expected, double tol) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t s = 0; s < expected.size(); ++s) {
        EXPECT_EQ(actual[s].left, expected[s].left) << "step " << s;
        EXPECT_EQ(actual[s].right, expected[s].right) << "step " << s;
        EXPECT_EQ(actual[s].size, expected[s].size) << "step " << s;
        EXPECT_NEAR(actual[s].distance, expected[s].distance, tol * std::abs(expected[s].distance)) << "step " << s;
    }
}

// Labels renamed by first appearance, so that two labelings of one partition
// compare equal.
std::vector<int> canonical(const std::vector<int>& labels) {
    std::map<int, int> names;
    std::vector<int> out;
    for (const int label : labels) out.push_back(names.emplace(label, static_cast<int>(names.size())).first->second);
    return out;
}

TEST(ClusteringSingleLinkage, HeightsAreTheMinimumSpanningTreeEdges) {
    const Eigen::MatrixXd X = readFixture("clustering_X.txt");
    const FileRowsCopy file(X);
    const auto check = [](const std::vector<MergeStep>& merges, const char* mstFile, const char* what) {
        const Eigen::MatrixXd mst = readFixture(mstFile);
        const std::vector<double> h = heights(merges);
        ASSERT_EQ(h.size(), static_cast<std::size_t>(mst.cols())) << what;
        for (std::size_t s = 0; s < h.size(); ++s) EXPECT_NEAR(h[s], mst(0, s), 1e-12 * mst(0, s)) << what << " " << s;
    };
    check(singleLinkage<DistanceMetric::SquaredEuclidean>(X), "clustering_mst_m0.txt", "metric 0");
    check(singleLinkage<DistanceMetric::Correlation>(X), "clustering_mst_m1.txt", "metric 1");
    check(singleLinkage<DistanceMetric::Manhattan>(X), "clustering_mst_m2.txt", "metric 2");
    check(singleLinkage<DistanceMetric::SquaredEuclidean>(file.view()), "clustering_mst_m0.txt", "metric 0, file");
    check(singleLinkage<DistanceMetric::Correlation>(file.view()), "clustering_mst_m1.txt", "metric 1, file");
    check(singleLinkage<DistanceMetric::Manhattan>(file.view()), "clustering_mst_m2.txt", "metric 2, file");
    Eigen::MatrixXd design = X;
    check(singleLinkage<DistanceMetric::Correlation>(MappedData(design.data(), design.rows(), design.cols())),
          "clustering_mst_m1.txt", "metric 1, design view");
}

TEST(ClusteringSingleLinkage, TreeAndHeightCutsMatchScipy) {
    const Eigen::MatrixXd X = readFixture("clustering_X.txt");
    const Eigen::MatrixXd Z = readFixture("clustering_scipy_single_m0.txt");
    std::vector<MergeStep> expected;
    for (Eigen::Index s = 0; s < Z.rows(); ++s) {
        const auto a = static_cast<std::int64_t>(Z(s, 0)), b = static_cast<std::int64_t>(Z(s, 1));
        expected.push_back({std::min(a, b), std::max(a, b), Z(s, 2), static_cast<std::int64_t>(Z(s, 3))});
    }
    const std::vector<MergeStep> merges = singleLinkage<DistanceMetric::SquaredEuclidean>(X);
    expectSameTree(merges, expected, 1e-12);

    const Eigen::MatrixXd cuts = readFixture("clustering_cut_heights_m0.txt");
    const Eigen::MatrixXd labels = readFixture("clustering_cut_labels_m0.txt");
    for (Eigen::Index c = 0; c < cuts.rows(); ++c) {
        // scipy's heights are its own; cut ours at exactly the same merges.
        const std::int64_t below = std::count_if(expected.begin(), expected.end(),
                                                 [&](const MergeStep& s) { return s.distance <= cuts(c, 0); });
        const double height = below == 0 ? merges[0].distance / 2 : merges[below - 1].distance;
        const std::vector<std::int64_t> ours = DendrogramUtils::cut_tree_by_height(merges, X.cols(), height);
        std::vector<int> mine(ours.begin(), ours.end()), theirs;
        for (Eigen::Index i = 0; i < labels.cols(); ++i) theirs.push_back(static_cast<int>(labels(c, i)));
        EXPECT_EQ(canonical(mine), canonical(theirs)) << "cut " << c;
        EXPECT_EQ(mine, canonical(mine)) << "labels by first appearance, cut " << c;
    }
}

TEST(ClusteringSingleLinkage, PointerRepresentationEdgeCases) {
    const Eigen::MatrixXd one = Eigen::MatrixXd::Ones(3, 1);
    const DistancePolicy<DenseData, DistanceMetric::Manhattan> single(one, -1, 1);
    SLINK<DenseData, DistancePolicy<DenseData, DistanceMetric::Manhattan>> lone(single, 1);
    lone.cluster();
    EXPECT_EQ(lone.pi, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(lone.lambda[0].distance, kUnmerged);
    EXPECT_EQ(lone.lambda[0].first, 0);
    EXPECT_EQ(lone.lambda[0].second, 0);

    // Three points pairwise at Manhattan distance exactly 1.
    const Eigen::MatrixXd triangle = 0.5 * Eigen::MatrixXd::Identity(3, 3);
    const DistancePolicy<DenseData, DistanceMetric::Manhattan> policy(triangle, -1, 1);
    SLINK<DenseData, DistancePolicy<DenseData, DistanceMetric::Manhattan>> engine(policy, 3);
    engine.cluster();
    EXPECT_EQ(engine.pi, (std::vector<std::int64_t>{1, 2, 2}));
    EXPECT_EQ(engine.lambda[0].distance, 1.0);
    EXPECT_EQ(engine.lambda[1].distance, 1.0);
    EXPECT_EQ(engine.lambda[2].distance, kUnmerged);
    const std::vector<MergeStep> merges = singleLinkage<DistanceMetric::Manhattan>(triangle);
    expectSameTree(merges, {{0, 1, 1.0, 2}, {2, 3, 1.0, 3}}, 0.0);
}

TEST(ClusteringSingleLinkage, EqualDistancesAreOrderedByTheirPairs) {
    struct Case {
        TieAwareDistance x, y;
        bool less;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {{1.0, 5, 9}, {2.0, 0, 1}, true},   // the distance decides first
        {{1.0, 3, 0}, {1.0, 1, 2}, true},   // then the smaller item, whichever side it is on
        {{1.0, 1, 2}, {1.0, 3, 0}, false},
        {{1.0, 2, 0}, {1.0, 0, 3}, true},   // then the larger item
        {{1.0, 0, 3}, {1.0, 3, 0}, false},  // the same pair is not smaller
        {{nan, 0, 1}, {1.0, 2, 3}, false},  // NaN never wins
        {{1.0, 2, 3}, {nan, 0, 1}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.x < c.y, c.less) << c.x.distance << " (" << c.x.first << ", " << c.x.second << ") vs "
                                     << c.y.distance << " (" << c.y.first << ", " << c.y.second << ")";
    }
    // Four corners of a square: every side is 1, so the pairs alone decide
    // the order of the sides, (0, 1), (0, 3), (1, 2), whatever evaluates them.
    Eigen::MatrixXd square(2, 4);
    square << 0, 1, 1, 0, 0, 0, 1, 1;
    expectSameTree(singleLinkage<DistanceMetric::Manhattan>(square), {{0, 1, 1.0, 2}, {3, 4, 1.0, 3}, {2, 5, 1.0, 4}},
                   0.0);
}

TEST(ClusteringSingleLinkage, SameTreeForAnyThreadCountAndView) {
    // Rows pass the one-million threshold from item 50 on, so the first rows
    // are filled by one thread and the last ones by eight.
    const Eigen::MatrixXd X = gaussian(20000, 64, 5);
    const FileRowsCopy file(X);
    const std::vector<MergeStep> one = singleLinkage<DistanceMetric::SquaredEuclidean>(X, 1);
    const std::vector<MergeStep> eight = singleLinkage<DistanceMetric::SquaredEuclidean>(X, 8);
    expectSameTree(eight, one, 0.0);
    expectSameTree(singleLinkage<DistanceMetric::SquaredEuclidean>(file.view(), 8), one, 1e-12);
    expectSameTree(singleLinkage<DistanceMetric::SquaredEuclidean>(file.view(), 1),
                   singleLinkage<DistanceMetric::SquaredEuclidean>(file.view(), 8), 0.0);
    expectSameTree(singleLinkage<DistanceMetric::Correlation_LSH_Approx>(X, 8),
                   singleLinkage<DistanceMetric::Correlation_LSH_Approx>(X, 1), 0.0);
}

// A SLINK run that computes the rows of many new items together against the
// same run one row at a time: pi and every height with its pair, bit for bit,
// for batches that split the items unevenly, with one and four threads.
template <DistanceMetric metric, class Data>
void expectBatchesMatchOneRowAtATime(const Data& X, const char* what) {
    using Policy = DistancePolicy<Data, metric>;
    using Engine = SLINK<Data, Policy>;
    const std::int64_t n = X.cols();
    const Policy single(X, -1, 1);
    Engine reference(single, n, 1);
    reference.cluster();
    for (std::int64_t j = 0; j + 1 < n; ++j) {
        const TieAwareDistance& h = reference.lambda[j];
        ASSERT_EQ(h.distance, single.get_distance(h.first, h.second)) << what << ": the height of item " << j;
    }
    ASSERT_LT(Engine::default_batch(n), n) << what << ": the default needs more than one batch";
    for (const int threads : {1, 4}) {
        const Policy policy(X, -1, threads);
        for (const std::int64_t batch : {std::int64_t{2}, std::int64_t{7}, std::int64_t{64}, Engine::default_batch(n)}) {
            Engine engine(policy, n, batch);
            engine.cluster();
            ASSERT_EQ(engine.pi, reference.pi) << what << ", " << threads << " threads, batch " << batch;
            for (std::int64_t j = 0; j < n; ++j) {
                const TieAwareDistance& a = engine.lambda[j];
                const TieAwareDistance& b = reference.lambda[j];
                ASSERT_TRUE(a.distance == b.distance && a.first == b.first && a.second == b.second)
                    << what << ", " << threads << " threads, batch " << batch << ", item " << j << ": "
                    << a.distance << " (" << a.first << ", " << a.second << ") vs " << b.distance << " (" << b.first
                    << ", " << b.second << ")";
            }
        }
    }
}

TEST(ClusteringSingleLinkage, BatchedRowsGiveTheOneRowAtATimeTree) {
    // Small integers make Manhattan distances tie by the thousand, and copies
    // of columns (one negated) tie at 0 under both metrics; 900 items need two
    // default batches, and 256 features put the later batches of 5 or more
    // items above the work at which a region takes more than one thread.
    std::mt19937_64 rng(36);
    std::uniform_int_distribution<int> level(0, 3);
    Eigen::MatrixXd X(256, 900);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = level(rng);
    X.col(450) = X.col(17);
    X.col(899) = X.col(3);
    X.col(600) = -X.col(100);
    const FileRowsCopy file(X);
    expectBatchesMatchOneRowAtATime<DistanceMetric::Manhattan>(X, "Manhattan");
    expectBatchesMatchOneRowAtATime<DistanceMetric::Manhattan>(file.view(), "Manhattan, file");
    expectBatchesMatchOneRowAtATime<DistanceMetric::Correlation>(X, "Correlation");

    const Eigen::MatrixXd one = Eigen::MatrixXd::Ones(3, 1);
    const DistancePolicy<DenseData, DistanceMetric::Manhattan> policy(one, -1, 1);
    EXPECT_THROW((SLINK<DenseData, DistancePolicy<DenseData, DistanceMetric::Manhattan>>(policy, 1, 0)),
                 std::invalid_argument);
}

}  // namespace
