/*
 * Checks the in-place centring and scaling of matrix columns, its inverse, and the centring of the
 * response. Most cases preprocess a small matrix, compare means, scales and the dropped list with
 * values worked out separately, and some then restore the matrix and compare it with a saved copy.
 * The means and scales filled by the first call are what the restore needs, so both must get the
 * same flags. Exact comparison is used where the arithmetic leaves no rounding or where a
 * bit-for-bit result is the promise under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "solvers/base/column_preprocessing.h"

namespace pre = zelk::tsolvers::ad::solver_utils::preprocessing;
using pre::ScalingMode;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

struct Reference {
    Eigen::VectorXd means, scales;
};

// Column statistics by plain loops, independent of the library's Eigen code.
Reference denseReference(const Eigen::MatrixXd& M, bool center, ScalingMode mode) {
    const Eigen::Index n = M.rows();
    Reference ref{Eigen::VectorXd::Zero(M.cols()), Eigen::VectorXd::Zero(M.cols())};
    // The z-score scale is the root of the squares divided by n - 1, so 40 rows give a divisor of
    // sqrt(39), about 6.245. A single row would divide by zero and uses 1 instead.
    const double divisor = (mode == ScalingMode::ZSCORE && n > 1) ? std::sqrt(n - 1.0) : 1.0;
    for (Eigen::Index j = 0; j < M.cols(); ++j) {
        double sum = 0.0;
        for (Eigen::Index i = 0; i < n; ++i) sum += M(i, j);
        // Without centring the mean stays 0, so the scale below is taken from the raw values and
        // not from deviations.
        const double mean = center ? sum / n : 0.0;
        double squares = 0.0;
        for (Eigen::Index i = 0; i < n; ++i) squares += (M(i, j) - mean) * (M(i, j) - mean);
        ref.means[j] = mean;
        ref.scales[j] = std::sqrt(squares) / divisor;
    }
    return ref;
}

Eigen::MatrixXd sample(Eigen::Index n, Eigen::Index m) {
    // Reseeding on each call makes equal sizes give equal matrices, whatever order the tests run
    // in. Entries lie in [-3, 7].
    std::srand(7);
    return Eigen::MatrixXd::Random(n, m) * 5.0 + Eigen::MatrixXd::Constant(n, m, 2.0);
}

}  // namespace

TEST(ColumnPreprocessing, StatisticsMatchDenseReferenceAndRestore) {
    struct Case {
        bool center, scale;
        ScalingMode mode;
    };
    const Case cases[] = {{true, true, ScalingMode::L2},
                          {true, true, ScalingMode::ZSCORE},
                          {false, true, ScalingMode::L2},
                          {false, true, ScalingMode::ZSCORE},
                          {true, false, ScalingMode::L2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "center=" << c.center << " scale=" << c.scale
                                        << " mode=" << static_cast<int>(c.mode));
        const Eigen::MatrixXd original = sample(40, 6);
        Eigen::MatrixXd M = original;
        Eigen::VectorXd means, scales;
        std::vector<std::size_t> dropped;
        pre::preprocessMatStatistics(M, c.center, c.scale, kEps, means, scales, dropped, c.mode, 1);
        const Reference ref = denseReference(original, c.center, c.mode);
        // A statistic is compared only when its step is switched on; the reference always computes
        // a scale, even for the case that does not scale.
        if (c.center) EXPECT_TRUE(means.isApprox(ref.means, 1e-13));
        if (c.scale) EXPECT_TRUE(scales.isApprox(ref.scales, 1e-13));
        EXPECT_TRUE(dropped.empty());
        for (Eigen::Index j = 0; j < M.cols(); ++j) {
            // With L2 scaling this comes to 1, with z-scores to sqrt(39), and without scaling to
            // the plain norm of the centred column.
            const double expected = (original.col(j).array() - ref.means[j]).matrix().norm() /
                                    (c.scale ? ref.scales[j] : 1.0);
            EXPECT_NEAR(M.col(j).norm(), expected, 1e-12);
            if (c.center) EXPECT_NEAR(M.col(j).sum(), 0.0, 1e-12);
        }
        pre::restoreMatStatistics(M, c.center, means, c.scale, scales, 1);
        // Centring and scaling round, so the round trip is held to a tolerance relative to the
        // largest entry and not to equality.
        EXPECT_LE((M - original).cwiseAbs().maxCoeff(), 1e-12 * original.cwiseAbs().maxCoeff());
    }
}

TEST(ColumnPreprocessing, DegenerateColumnsAreDividedByTheThreshold) {
    const double n = 10.0;
    Eigen::MatrixXd M = sample(10, 3);
    // Ten entries of 2.0 have a mean of exactly 2, so centring leaves exact zeros and the column
    // has no spread to scale by.
    M.col(1).setConstant(2.0);
    const Eigen::MatrixXd original = M;
    Eigen::VectorXd means, scales;
    std::vector<std::size_t> dropped;
    pre::preprocessMatStatistics(M, true, true, kEps, means, scales, dropped, ScalingMode::ZSCORE,
                                 1);
    EXPECT_EQ(dropped, std::vector<std::size_t>{1});
    EXPECT_EQ(means[1], 2.0);
    // The maximum picks 20 over sqrt(10), about 3.16, so the threshold is 20 * eps, and the
    // z-score divisor sqrt(9) = 3 makes the expected scale 20 * eps / 3. A positive scale in place
    // of 0 keeps the division finite.
    EXPECT_EQ(scales[1], kEps * std::max(std::sqrt(n), 20.0) / std::sqrt(n - 1.0));
    EXPECT_TRUE(M.col(1).isZero(0.0));
    pre::restoreMatStatistics(M, true, means, true, scales, 1);
    // Exact equality holds for this column because its zeros stay zero under any finite scale, and
    // adding the mean gives 2.0 back.
    EXPECT_EQ(M.col(1), original.col(1));

    // Without centring an all-zero column keeps its zeros and is divided by eps * sqrt(n).
    Eigen::MatrixXd Z = Eigen::MatrixXd::Zero(10, 2);
    Z(3, 0) = 1.0;
    // Three entries for a matrix of two columns: a resize as well as a write would show in the
    // check at the end.
    Eigen::VectorXd unused_means = Eigen::VectorXd::Constant(3, 9.0), zscales;
    std::vector<std::size_t> zdropped;
    pre::preprocessMatStatistics(Z, false, true, kEps, unused_means, zscales, zdropped,
                                 ScalingMode::L2, 1);
    EXPECT_EQ(zdropped, std::vector<std::size_t>{1});
    EXPECT_EQ(zscales[1], kEps * std::sqrt(n));
    EXPECT_TRUE(Z.col(1).isZero(0.0));
    EXPECT_EQ(unused_means, Eigen::VectorXd::Constant(3, 9.0));  // not centring: untouched
}

TEST(ColumnPreprocessing, ThresholdTestIsStrict) {
    // eps = 0.5 and n = 4 put the threshold at exactly 1.
    Eigen::MatrixXd M = Eigen::MatrixXd::Zero(4, 2);
    // Column 0 has norm 1, equal to the threshold, and is kept. Column 1 has norm 0.5, is dropped,
    // and gets the threshold as its scale, so both scales read 1.0 for different reasons.
    M(0, 0) = 1.0;
    M(0, 1) = 0.5;
    Eigen::VectorXd means, scales;
    std::vector<std::size_t> dropped;
    pre::preprocessMatStatistics(M, false, true, 0.5, means, scales, dropped, ScalingMode::L2, 1);
    EXPECT_EQ(dropped, std::vector<std::size_t>{1});
    EXPECT_EQ(scales[0], 1.0);
    EXPECT_EQ(scales[1], 1.0);
}

TEST(ColumnPreprocessing, PriorDroppedEntriesAreKeptOnceAndSorted) {
    Eigen::MatrixXd M = sample(8, 4);
    M.col(0).setZero();
    M.col(2).setZero();
    Eigen::VectorXd means, scales;
    // Column 2 is already listed and is found degenerate again, column 0 is new, and 9 lies beyond
    // the four columns of this matrix yet must survive. The result is {0, 2, 9}.
    std::vector<std::size_t> dropped{9, 2};
    pre::preprocessMatStatistics(M, true, true, kEps, means, scales, dropped, ScalingMode::L2, 3);
    EXPECT_EQ(dropped, (std::vector<std::size_t>{0, 2, 9}));

    // Without scaling the list is neither extended nor sorted.
    std::vector<std::size_t> untouched{5, 1};
    // Columns 0 and 2 are still all zero at this point, so an empty effect on the list comes from
    // scaling being off and not from a lack of degenerate columns.
    Eigen::VectorXd kept_scales = Eigen::VectorXd::Constant(2, 4.0);
    pre::preprocessMatStatistics(M, true, false, kEps, means, kept_scales, untouched,
                                 ScalingMode::L2, 1);
    EXPECT_EQ(untouched, (std::vector<std::size_t>{5, 1}));
    EXPECT_EQ(kept_scales, Eigen::VectorXd::Constant(2, 4.0));
}

TEST(ColumnPreprocessing, ZscoreWithOneRowAndEmptyMatrix) {
    Eigen::MatrixXd row(1, 2);
    row << 3.0, -4.0;
    Eigen::VectorXd means, scales;
    std::vector<std::size_t> dropped;
    // One row leaves no n - 1 to divide by, so the scales are just the absolute values 3 and 4.
    // Centring is off because it would turn a single row into zeros.
    pre::preprocessMatStatistics(row, false, true, kEps, means, scales, dropped,
                                 ScalingMode::ZSCORE, 1);
    EXPECT_EQ(scales, Eigen::Vector2d(3.0, 4.0));

    Eigen::MatrixXd empty(5, 0);
    // Filled with three ones so that the resize to zero columns is visible.
    Eigen::VectorXd emeans = Eigen::VectorXd::Ones(3), escales = Eigen::VectorXd::Ones(3);
    pre::preprocessMatStatistics(empty, true, true, kEps, emeans, escales, dropped, ScalingMode::L2,
                                 1);
    EXPECT_EQ(emeans.size(), 0);
    EXPECT_EQ(escales.size(), 0);
}

TEST(ColumnPreprocessing, ThreadCountDoesNotChangeTheResult) {
    Eigen::MatrixXd base = sample(300, 37);
    // The two degenerate columns lie far apart among the 37, so the dropped list must come out
    // ascending however the columns are shared among threads.
    base.col(4).setConstant(1.25);
    base.col(30).setZero();
    Eigen::MatrixXd one = base, four = base;
    Eigen::VectorXd m1, s1, m4, s4;
    std::vector<std::size_t> d1, d4;
    pre::preprocessMatStatistics(one, true, true, kEps, m1, s1, d1, ScalingMode::ZSCORE, 1);
    pre::preprocessMatStatistics(four, true, true, kEps, m4, s4, d4, ScalingMode::ZSCORE, 4);
    // Equality is exact: each column's result may not depend on how many threads took part.
    EXPECT_EQ(one, four);
    EXPECT_EQ(m1, m4);
    EXPECT_EQ(s1, s4);
    EXPECT_EQ(d1, (std::vector<std::size_t>{4, 30}));
    EXPECT_EQ(d1, d4);
    pre::restoreMatStatistics(one, true, m1, true, s1, 1);
    pre::restoreMatStatistics(four, true, m4, true, s4, 4);
    EXPECT_EQ(one, four);
    EXPECT_TRUE(one.isApprox(base, 1e-13));
}

TEST(ColumnPreprocessing, ResponseCentringRoundTrip) {
    Eigen::VectorXd v(4);
    // The sum is 16 over four entries, so the mean 4 and all differences are exact and can be
    // compared with equality.
    v << 1.0, 2.0, 3.0, 10.0;
    double mean = 0.0;
    pre::centerResponse(v, mean);
    EXPECT_EQ(mean, 4.0);
    EXPECT_EQ(v, Eigen::Vector4d(-3.0, -2.0, -1.0, 6.0));
    pre::restoreResponse(v, mean);
    EXPECT_EQ(v, Eigen::Vector4d(1.0, 2.0, 3.0, 10.0));
}
