// Column distances under the five metrics: against scipy's cdist, the listed
// edge cases, the SimHash pruning and approximation, and independence from
// the thread count and the data view.
#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "clustering/distance_policy.h"
#include "clustering_test_support.h"
#include "solver_base/thrown_message.h"
#include "support/fixture_matrix.h"

namespace {

using namespace zelk_test;
using agglo::DistancePolicy;

// The policy's distances are compared exactly with values derived from this constant at the 90
// degree case, so it is written to full double precision.
constexpr double kPi = 3.141592653589793;

// Builds the full distance matrix one item at a time. Eigen matrices are column-major by default,
// so D.col(i).data() is a contiguous buffer of X.cols() doubles, which fill_row can write
// directly. The distances from item i thus land in column i of D, and a symmetric reference matrix
// compares the same either way.
template <DistanceMetric metric, class Data>
Eigen::MatrixXd allDistances(const Data& X, int n_threads = 1) {
    // An n_prepare of -1 stands for all columns; the constructor accepts only that or the exact
    // column count.
    const DistancePolicy<Data, metric> policy(X, -1, n_threads);
    Eigen::MatrixXd D(X.cols(), X.cols());
    for (Eigen::Index i = 0; i < X.cols(); ++i) policy.fill_row(i, 0, X.cols(), D.col(i).data());
    return D;
}

// Constructs a new policy for each call, so the preparation of all columns is repeated every time.
// That suits matrices of a few columns; loops over many pairs below keep one policy instead.
template <DistanceMetric metric, class Data>
double distance(const Data& X, Eigen::Index i, Eigen::Index j) {
    return DistancePolicy<Data, metric>(X, -1, 1).get_distance(i, j);
}

// XOR leaves a 1 wherever the two signatures disagree, so the count runs from 0 for equal
// signatures to 64 for complementary ones.
int hamming(std::uint64_t a, std::uint64_t b) { return static_cast<int>(std::bitset<64>(a ^ b).count()); }

// Compares entry by entry with a tolerance proportional to the expected value. Where the expected
// entry is 0, as on a diagonal, the tolerance is 0 too and the actual value must be exactly 0.
void expectRelative(const Eigen::MatrixXd& actual, const Eigen::MatrixXd& expected, double tol,
                    const std::string& what) {
    // A fatal assertion returns from this helper only; the calling test goes on with its next
    // comparison.
    ASSERT_EQ(actual.rows(), expected.rows()) << what;
    for (Eigen::Index j = 0; j < expected.cols(); ++j) {
        for (Eigen::Index i = 0; i < expected.rows(); ++i) {
            EXPECT_NEAR(actual(i, j), expected(i, j), tol * std::abs(expected(i, j)))
                << what << " at (" << i << ", " << j << ")";
        }
    }
}

TEST(ClusteringDistancePolicy, ExactMetricsMatchScipyOnBothViews) {
    const Eigen::MatrixXd X = readFixture("clustering_X.txt");
    const FileRowsCopy file(X);
    expectRelative(allDistances<DistanceMetric::SquaredEuclidean>(X), readFixture("clustering_cdist_m0.txt"), 1e-12,
                   "metric 0");
    expectRelative(allDistances<DistanceMetric::Correlation>(X), readFixture("clustering_cdist_m1.txt"), 1e-12,
                   "metric 1");
    expectRelative(allDistances<DistanceMetric::Manhattan>(X), readFixture("clustering_cdist_m2.txt"), 1e-12,
                   "metric 2");
    expectRelative(allDistances<DistanceMetric::SquaredEuclidean>(file.view()),
                   readFixture("clustering_cdist_m0.txt"), 1e-12, "metric 0, file view");
    expectRelative(allDistances<DistanceMetric::Correlation>(file.view()), readFixture("clustering_cdist_m1.txt"),
                   1e-12, "metric 1, file view");
    expectRelative(allDistances<DistanceMetric::Manhattan>(file.view()), readFixture("clustering_cdist_m2.txt"),
                   1e-12, "metric 2, file view");
    // X is const and its data() would give a pointer to const, so the view is built from the
    // storage of a mutable copy. Keep design alive and unresized while mapped is in use.
    Eigen::MatrixXd design = X;
    const MappedData mapped(design.data(), design.rows(), design.cols());
    expectRelative(allDistances<DistanceMetric::Correlation>(mapped), readFixture("clustering_cdist_m1.txt"), 1e-12,
                   "metric 1, design view");
}

// Pins exact results for small inputs. The SimHash metrics follow from the signatures: (1, 1) and
// (-2, -2) point in opposite directions, so all 64 bits differ. Pruning then reports 1, while the
// approximation gives 1 - |cos(pi)| = 0. Two zero columns have equal, empty signatures, hence 0
// under metric 4 although metric 1 reports 1.
TEST(ClusteringDistancePolicy, EdgeCases) {
    struct Case {
        const char* name;
        Eigen::MatrixXd X;
        double m0, m1, m2, m3, m4;
    };
    Eigen::MatrixXd unit(2, 2), parallel(2, 2), zeros = Eigen::MatrixXd::Zero(5, 2), none(0, 2);
    unit << 1, 0, 0, 1;
    // The comma initializer fills row by row, so the columns are (1, 1) and (-2, -2): 9 + 9 = 18
    // squared and 3 + 3 = 6 absolute.
    parallel << 1, -2, 1, -2;
    // Computed rather than written as 1.0: in double arithmetic cos(kPi / 2) is about 6e-17, and
    // the subtraction rounds to the double just below 1. The exact comparison further down needs
    // that very value.
    const double halfway = 1.0 - std::abs(std::cos(kPi / 2));
    const std::vector<Case> cases = {
        // metric 4 of the two unit vectors: their signatures are random, so it is
        // checked separately; NaN marks "not checked here".
        {"(1, 0) and (0, 1)", unit, 2.0, 1.0, 2.0, NAN, NAN},
        {"(1, 1) and (-2, -2)", parallel, 18.0, 0.0, 6.0, 1.0, 0.0},
        {"two zero columns", zeros, 0.0, 1.0, 0.0, 1.0, 0.0},
        {"no rows", none, 0.0, 1.0, 0.0, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        // The order here must stay that of m0 to m4, because the loop below pairs got and want by
        // position.
        const double got[] = {distance<DistanceMetric::SquaredEuclidean>(c.X, 0, 1),
                              distance<DistanceMetric::Correlation>(c.X, 0, 1),
                              distance<DistanceMetric::Manhattan>(c.X, 0, 1),
                              distance<DistanceMetric::Correlation_LSH_Pruned>(c.X, 0, 1),
                              distance<DistanceMetric::Correlation_LSH_Approx>(c.X, 0, 1)};
        const double want[] = {c.m0, c.m1, c.m2, c.m3, c.m4};
        for (int metric = 0; metric < 5; ++metric) {
            // NaN compares unequal to everything, so without this test an unchecked metric would
            // fail.
            if (!std::isnan(want[metric])) EXPECT_EQ(got[metric], want[metric]) << c.name << ", metric " << metric;
        }
    }
    // A zero column against a column whose signature has 32 bits set.
    Eigen::MatrixXd withZero = gaussian(30, 2, 5);
    // The column has to be zeroed before the policy is built, since the signatures are computed
    // from the data at construction.
    withZero.col(0).setZero();
    DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Approx> lsh(withZero, -1, 1);
    // Each projection of a zero column is 0, and a bit is set only for a strictly positive
    // projection.
    EXPECT_EQ(lsh.signatures[0], 0u);
    // With 32 of 64 bits differing the estimated angle is pi * 32 / 64 = pi / 2. get_distance
    // reads the stored signatures, so overwriting one sets the Hamming distance by hand.
    lsh.signatures[1] = 0x00000000ffffffffULL;
    EXPECT_EQ(lsh.get_distance(0, 1), halfway);
    EXPECT_EQ(distance<DistanceMetric::Correlation>(withZero, 0, 1), 1.0);
}

TEST(ClusteringDistancePolicy, EqualAndOppositeColumns) {
    Eigen::MatrixXd X(40, 3);
    X.col(0) = gaussian(40, 1, 11);
    X.col(1) = X.col(0);
    X.col(2) = -X.col(0);
    EXPECT_EQ(distance<DistanceMetric::SquaredEuclidean>(X, 0, 1), 0.0);
    EXPECT_EQ(distance<DistanceMetric::Manhattan>(X, 0, 1), 0.0);
    EXPECT_EQ(distance<DistanceMetric::Correlation_LSH_Approx>(X, 0, 1), 0.0);
    // The exact correlation goes through products and norms that round, hence a tolerance. The
    // approximation above sees two identical signatures and must give exactly 0.
    EXPECT_NEAR(distance<DistanceMetric::Correlation>(X, 0, 1), 0.0, 1e-15);
    EXPECT_NEAR(distance<DistanceMetric::Correlation_LSH_Pruned>(X, 0, 1), 0.0, 1e-15);
    // The opposite column: every projection changes sign.
    const DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Approx> lsh(X, -1, 1);
    // The count of 64 also relies on no projection being exactly 0, since a zero clears the bit in
    // both columns.
    EXPECT_EQ(hamming(lsh.signatures[0], lsh.signatures[2]), 64);
    EXPECT_EQ(lsh.get_distance(0, 2), 0.0);
    EXPECT_NEAR(distance<DistanceMetric::Correlation>(X, 0, 2), 0.0, 1e-15);
    // The pruned metric sees 64 differing bits and answers 1 without measuring, although the exact
    // distance is about 0: pairs with strong negative correlation are cut off as well.
    EXPECT_EQ(distance<DistanceMetric::Correlation_LSH_Pruned>(X, 0, 2), 1.0);
    for (Eigen::Index i = 0; i < 3; ++i) {
        EXPECT_EQ(distance<DistanceMetric::SquaredEuclidean>(X, i, i), 0.0);
        // An item's distance to itself must be exactly 0, stricter than the 1e-15 allowed above
        // for an equal column at another index.
        EXPECT_EQ(distance<DistanceMetric::Correlation>(X, i, i), 0.0);
        EXPECT_EQ(distance<DistanceMetric::Manhattan>(X, i, i), 0.0);
        EXPECT_EQ(distance<DistanceMetric::Correlation_LSH_Pruned>(X, i, i), 0.0);
        EXPECT_EQ(lsh.get_distance(i, i), 0.0);
    }
}

TEST(ClusteringDistancePolicy, SignatureBitsAreTheSignsOfTheProjections) {
    const Eigen::MatrixXd X = gaussian(25, 30, 3);
    const DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Approx> lsh(X, -1, 1);
    ASSERT_EQ(lsh.hyperplanes.rows(), 25);
    // H is drawn row by row from one generator seeded with 42.
    std::mt19937 engine(42);
    // A normal distribution may keep state between draws, so one object has to serve the whole
    // matrix, just like the engine.
    std::normal_distribution<double> normal(0.0, 1.0);
    for (Eigen::Index r = 0; r < 25; ++r) {
        // The hyperplane index runs fastest: the first 64 draws fill row 0. Swapping the loops
        // would compare the same stream in the wrong places.
        for (int k = 0; k < 64; ++k) ASSERT_EQ(lsh.hyperplanes(r, k), normal(engine)) << r << ", " << k;
    }
    for (Eigen::Index j = 0; j < X.cols(); ++j) {
        for (int k = 0; k < 64; ++k) {
            const double v = lsh.hyperplanes.col(k).dot(X.col(j));
            // Bit k, counted from the lowest, belongs to hyperplane column k. The comparison is
            // strict, so a projection of 0 yields a 0 bit.
            EXPECT_EQ((lsh.signatures[j] >> k) & 1u, v > 0 ? 1u : 0u) << "column " << j << ", bit " << k;
        }
    }
}

TEST(ClusteringDistancePolicy, PrunedCorrelationIsExactUpToFourteenDifferingBits) {
    // Columns around a few directions with noise of several sizes, so that both
    // sides of the pruning bound occur.
    Eigen::MatrixXd X = gaussian(50, 60, 21);
    const Eigen::MatrixXd base = gaussian(50, 3, 22);
    // Column j follows direction j % 3 with noise factor 0.1 * (j % 7). Column 13, for example, is
    // direction 1 with factor 0.6, and columns whose j is a multiple of 7 are exact copies of
    // their direction.
    for (Eigen::Index j = 0; j < X.cols(); ++j) X.col(j) = base.col(j % 3) + 0.1 * (j % 7) * X.col(j);
    const DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Pruned> pruned(X, -1, 1);
    const DistancePolicy<DenseData, DistanceMetric::Correlation> exact(X, -1, 1);
    int kept = 0, cut = 0;
    for (Eigen::Index i = 0; i < X.cols(); ++i) {
        for (Eigen::Index j = 0; j < i; ++j) {
            // The expected branch is chosen from the policy's own signatures, so the test checks
            // the decision taken on them, not how they were formed.
            if (hamming(pruned.signatures[i], pruned.signatures[j]) <= 14) {
                EXPECT_EQ(pruned.get_distance(i, j), exact.get_distance(i, j)) << i << ", " << j;
                ++kept;
            } else {
                EXPECT_EQ(pruned.get_distance(i, j), 1.0) << i << ", " << j;
                ++cut;
            }
        }
    }
    // There are 60 * 59 / 2 = 1770 pairs. These minimums keep the test from passing with one
    // branch hardly exercised.
    EXPECT_GT(kept, 100);
    EXPECT_GT(cut, 100);
    // The bound itself: 14 differing bits measure, 15 prune.
    DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Pruned> edited(X, -1, 1);
    // The masks have 14 and 15 low bits set, so the XOR puts the pair exactly that many bits
    // apart. Only the signature changes, not the columns, so the exact distance remains the right
    // reference.
    edited.signatures[1] = edited.signatures[0] ^ 0x3fffULL;
    EXPECT_EQ(edited.get_distance(0, 1), exact.get_distance(0, 1));
    edited.signatures[1] = edited.signatures[0] ^ 0x7fffULL;
    EXPECT_EQ(edited.get_distance(0, 1), 1.0);
}

TEST(ClusteringDistancePolicy, ApproximateCorrelationRecoversTheAngleOnAverage) {
    // Each hyperplane separates a pair at angle theta with probability
    // theta / pi, so the mean Hamming distance recovered from the distances
    // estimates 64 theta / pi.
    constexpr Eigen::Index m = 200, pairs = 2000;
    std::mt19937_64 rng(77);
    std::normal_distribution<double> normal;
    for (const double theta : {0.2, 0.6, 1.0}) {
        Eigen::MatrixXd X(m, 2 * pairs);
        for (Eigen::Index p = 0; p < pairs; ++p) {
            Eigen::VectorXd x(m), z(m);
            for (Eigen::Index r = 0; r < m; ++r) x[r] = normal(rng);
            for (Eigen::Index r = 0; r < m; ++r) z[r] = normal(rng);
            const Eigen::VectorXd xhat = x.normalized();
            // Removes the part of z along x. After normalization the two unit vectors are
            // orthogonal, so cos(theta) * xhat + sin(theta) * zhat lies at exactly theta from x,
            // up to rounding. The length of x does not matter to the angle.
            z -= z.dot(xhat) * xhat;
            X.col(2 * p) = x;
            X.col(2 * p + 1) = std::cos(theta) * xhat + std::sin(theta) * z.normalized();
        }
        const DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Approx> lsh(X, -1, 1);
        Eigen::VectorXd h(pairs);
        // Inverts distance = 1 - |cos(pi * h / 64)|. For h = 16 the distance is about 0.293,
        // acos(0.707) is pi / 4, and 16 comes back. This holds up to h = 32; beyond it the
        // absolute value folds h to 64 - h. The largest angle, 1.0, has an expected h of about
        // 20.4.
        for (Eigen::Index p = 0; p < pairs; ++p) h[p] = 64.0 * std::acos(1.0 - lsh.get_distance(2 * p, 2 * p + 1)) / kPi;
        const double mean = h.mean();
        // Standard error of the mean: the sample variance, with pairs - 1 in the denominator,
        // divided by the number of pairs, under the root.
        const double se = std::sqrt((h.array() - mean).square().sum() / (pairs - 1) / pairs);
        EXPECT_LT(std::abs(mean - 64.0 * theta / kPi), 4.0 * se) << "theta " << theta << ", mean " << mean;
    }
}

TEST(ClusteringDistancePolicy, SameValuesForAnyThreadCountRunAndView) {
    // Over a million elements, so that eight threads really run.
    const Eigen::MatrixXd X = gaussian(100, 12000, 31);
    const FileRowsCopy file(X);
    const DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Pruned> one(X, -1, 1);
    const DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Pruned> eight(X, -1, 8);
    const DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Pruned> again(X, -1, 8);
    const DistancePolicy<FileRowsData, DistanceMetric::Correlation_LSH_Pruned> viaFile(file.view(), -1, 8);
    EXPECT_EQ(one.signatures, eight.signatures);
    EXPECT_EQ(one.signatures, again.signatures);
    EXPECT_EQ(one.signatures, viaFile.signatures);
    EXPECT_EQ(one.sq_norms, eight.sq_norms);
    for (Eigen::Index i = 0; i < X.cols(); i += 997) {
        // Norms computed through the file view may differ by rounding, so they get a relative
        // tolerance, unlike those for different thread counts. The signatures above must still
        // agree in every bit.
        EXPECT_NEAR(viaFile.sq_norms[i], one.sq_norms[i], 1e-12 * one.sq_norms[i]);
    }
    for (Eigen::Index i = 0; i < 200; ++i) {
        for (Eigen::Index j = 0; j < 200; ++j) EXPECT_EQ(one.get_distance(i, j), eight.get_distance(i, j));
    }
    const DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Approx> approxOne(X, -1, 1);
    const DistancePolicy<DenseData, DistanceMetric::Correlation_LSH_Approx> approxEight(X, -1, 8);
    EXPECT_EQ(approxOne.signatures, approxEight.signatures);
    EXPECT_EQ(approxOne.signatures, one.signatures);  // same hyperplanes for both SimHash metrics
}

// Requires a row filled in one call to match single distances bit for bit, and a partial fill to
// touch nothing outside its range.
TEST(ClusteringDistancePolicy, RowsFilledAlongTheFileEqualSingleDistances) {
    const Eigen::MatrixXd X = gaussian(7, 600, 41);
    const FileRowsCopy file(X);
    const auto check = [&](const auto& policy, const char* what) {
        for (const Eigen::Index i : {0, 1, 299, 599}) {
            // No distance is negative, so -1 marks entries that fill_row left alone.
            std::vector<double> row(600), part(600, -1.0);
            policy.fill_row(i, 0, 600, row.data());
            // The range is half open, and the output is indexed by column number, not from the
            // start of the range: the distance to column 250 goes to part[250]. The buffer
            // therefore needs room for all 600 columns. Of the tested items only 299 lies inside
            // the range.
            policy.fill_row(i, 250, 520, part.data());
            for (Eigen::Index j = 0; j < 600; ++j) {
                ASSERT_EQ(row[j], policy.get_distance(i, j)) << what << " " << i;
                ASSERT_EQ(part[j], j >= 250 && j < 520 ? row[j] : -1.0) << what << " " << i;
            }
        }
    };
    check(DistancePolicy<FileRowsData, DistanceMetric::SquaredEuclidean>(file.view(), -1, 1), "metric 0");
    check(DistancePolicy<FileRowsData, DistanceMetric::Correlation>(file.view(), -1, 1), "metric 1");
    check(DistancePolicy<FileRowsData, DistanceMetric::Manhattan>(file.view(), -1, 1), "metric 2");
}

TEST(ClusteringDistancePolicy, RefusesAPartialPreparation) {
    const Eigen::MatrixXd X = gaussian(3, 4, 1);
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] { DistancePolicy<DenseData, DistanceMetric::Manhattan>(X, 2, 1); }),
              "DistancePolicy: n_prepare must be -1 or the column count (4), got 2.");
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma between the template arguments.
    EXPECT_NO_THROW((DistancePolicy<DenseData, DistanceMetric::Manhattan>(X, 4, 1)));
}

}  // namespace
