// The statistics of utils/binary_scale against long double, whose exponent
// range takes every square and sum of doubles without overflow or underflow,
// at scales across the whole range of doubles; and bit for bit against the
// plain statistics wherever those are exact.
#include "utils/binary_scale.h"

#include <Eigen/Core>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace bs = zelk::utils::binary_scale;

namespace {

// The generator's sequence is fixed by the seed, but the standard leaves the normal distribution's
// algorithm open, so values may differ between standard libraries. The tests therefore compare
// statistics of the same vector and store no expected numbers.
Eigen::VectorXd gaussian(Eigen::Index n, unsigned seed, double shift) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::VectorXd v(n);
    for (Eigen::Index i = 0; i < n; ++i) v(i) = shift + normal(engine);
    return v;
}

// Needs a non-empty vector: a size of zero would divide zero by zero and give NaN.
long double longMean(const Eigen::VectorXd& v) {
    long double sum = 0.0L;
    for (Eigen::Index i = 0; i < v.size(); ++i) sum += static_cast<long double>(v(i));
    return sum / static_cast<long double>(v.size());
}

long double longRootMeanSquare(const Eigen::VectorXd& v) {
    long double sum = 0.0L;
    // The cast on the first factor makes the whole product long double. Without it the square of
    // 1e200 would be formed in double and become infinite before it reached the sum.
    for (Eigen::Index i = 0; i < v.size(); ++i) sum += static_cast<long double>(v(i)) * v(i);
    return std::sqrt(sum / static_cast<long double>(v.size()));
}

// The reference must not be zero. A NaN from the tested function passes through to the gap, and
// EXPECT_LT then fails, as no comparison with NaN holds.
double relativeGap(double value, long double reference) {
    return static_cast<double>(std::fabs((static_cast<long double>(value) - reference) / reference));
}

}  // namespace

TEST(BinaryScale, StatisticsMatchLongDoubleAtEveryScale) {
    const std::vector<double> scales = {1e-310, 1e-300, 1e-200, 1e-160, 1e-8, 1.0, 1e8, 1e160, 1e200, 1e300, 1e307};
    for (const double shift : {0.0, 3.0}) {
        const Eigen::VectorXd base = gaussian(257, 11, shift);
        for (const double scale : scales) {
            // At scale 1e307 and shift 3 the entries lie near 3e307, so 257 of them sum to about
            // 8e309, past the largest double, although their mean fits.
            const Eigen::VectorXd v = base * scale;
            const double n = static_cast<double>(v.size());
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", shift " << shift);
            // Subnormal entries carry fewer digits; the reference reads the
            // same entries.
            const double tolerance = scale < 1e-300 ? 1e-9 : 1e-14;
            EXPECT_LT(relativeGap(bs::mean(v), longMean(v)), tolerance);
            EXPECT_LT(relativeGap(bs::rootMeanSquare(v), longRootMeanSquare(v)), tolerance);
            const long double norm = longRootMeanSquare(v) * std::sqrt(static_cast<long double>(n));
            // A norm past the largest double has no finite value to compare. At scale 1e307 and
            // shift 3 the root mean square is about 3.2e307, and times sqrt(257), about 16, gives
            // 5e308, so the check is skipped.
            if (norm < 1.7e308L) EXPECT_LT(relativeGap(bs::norm(v), norm), tolerance);
        }
    }
}

TEST(BinaryScale, NormBeyondTheLargestDoubleIsInfiniteAndItsRootMeanSquareIsNot) {
    const Eigen::VectorXd v = Eigen::VectorXd::Constant(100, 1e308);
    // The norm is sqrt(100) times 1e308, or 1e309, which no double holds. The root mean square is
    // 1e308 and fits, so it cannot be formed by dividing the finished norm.
    EXPECT_TRUE(std::isinf(bs::norm(v)));
    EXPECT_DOUBLE_EQ(bs::rootMeanSquare(v), 1e308);
    EXPECT_DOUBLE_EQ(bs::mean(v), 1e308);
}

TEST(BinaryScale, PlainStatisticsKeepTheirBitsWhereTheyAreExact) {
    // At both ends the squares stay well inside the range of doubles, near 1e-280 and 1e280, so
    // Eigen's own results are usable references. Equality is asked without a tolerance: any
    // rescaling must leave no trace in the rounding.
    for (const double scale : {1e-140, 1e-3, 1.0, 7.5, 1e140}) {
        const Eigen::VectorXd v = gaussian(101, 5, 1.0) * scale;
        EXPECT_EQ(bs::mean(v), v.sum() / static_cast<double>(v.size())) << scale;
        EXPECT_EQ(bs::norm(v), v.norm()) << scale;
        EXPECT_EQ(bs::rootMeanSquare(v), v.norm() / std::sqrt(static_cast<double>(v.size()))) << scale;
    }
}

TEST(BinaryScale, ZerosAndTheNearestPowerOfTwo) {
    EXPECT_EQ(bs::rootMeanSquare(Eigen::VectorXd::Zero(5)), 0.0);
    EXPECT_EQ(bs::norm(Eigen::VectorXd::Zero(5)), 0.0);
    // An empty vector has norm zero. The mean and root mean square are not asked here, since they
    // divide by the size.
    EXPECT_EQ(bs::norm(Eigen::VectorXd()), 0.0);
    struct Case {
        double x;
        int exponent;
    };
    // The boundaries lie at 2^k / sqrt(2), where the nearer power of two
    // changes on a logarithmic scale.
    const std::vector<Case> cases = {{1.0, 0},        {1.41, 0},   {1.42, 1},          {0.71, 0},
                                     {0.70, -1},      {3.0, 2},    {1e-300, -997},     {1e300, 997},
                                     {4.9e-324, -1074}, {1.7e308, 1024}};
    // For 3.0 the exponent is 2, as 3/4 = 0.75 lies above sqrt(0.5), about 0.707. 0.70 lies just
    // below that bound and goes to -1, with ratio 1.4.
    for (const Case& c : cases) {
        EXPECT_EQ(bs::nearestPowerOfTwoExponent(c.x), c.exponent) << c.x;
        // Shifting by the negated exponent avoids forming the power itself: for 1.7e308 that would
        // be 2^1024, which is no double, while the shifted value is about 0.95.
        const double ratio = std::ldexp(c.x, -c.exponent);
        EXPECT_GE(ratio, std::sqrt(0.5)) << c.x;
        EXPECT_LT(ratio, std::sqrt(2.0)) << c.x;
    }
    Eigen::VectorXd v(3);
    v << 1e-300, 3.0, -1e300;
    // 2^1000 is about 1.07e301, so 1e-300 becomes about 10.7 and 3.0 stays finite, while -1e300
    // overflows to an infinity.
    bs::scaleByPowerOfTwo(v, 1000);
    EXPECT_EQ(v(0), std::ldexp(1e-300, 1000));
    EXPECT_EQ(v(1), std::ldexp(3.0, 1000));
    EXPECT_TRUE(std::isinf(v(2)));
}

TEST(BinaryScale, UnitIsThePowerOfTwoNearestTheRootMeanSquare) {
    const Eigen::VectorXd base = gaussian(64, 5, 0.0);
    const double rms = bs::rootMeanSquare(base);
    for (const int exponent : {-1060, -1000, -40, -1, 0, 1, 40, 1000}) {
        Eigen::VectorXd v = base;
        bs::scaleByPowerOfTwo(v, exponent);
        SCOPED_TRACE(testing::Message() << "2^" << exponent);
        const double unit = bs::unitOf(v);
        // Scaling the data by a power of two must move the unit by exactly that power, also at
        // 2^-1060, where the entries are subnormal and have lost digits.
        EXPECT_EQ(unit, std::ldexp(bs::unitOf(base), exponent));
        const double ratio = std::ldexp(rms, exponent) / unit;
        // The ratio is left unchecked at the two smallest exponents. At 2^-1060 a value near 1
        // keeps only about 14 bits above the smallest subnormal, 2^-1074.
        if (exponent > -1000) {
            EXPECT_GE(ratio, std::sqrt(0.5));
            EXPECT_LT(ratio, std::sqrt(2.0));
        }
    }
    // Zeros have no nearest power of two; the unit 1 keeps a division by it defined. Of the
    // constants below, 1.3 is under sqrt(2) and rounds down to 1, and 1.5 is over it and rounds up
    // to 2.
    EXPECT_EQ(bs::unitOf(Eigen::VectorXd::Zero(5)), 1.0);
    EXPECT_EQ(bs::unitOf(Eigen::VectorXd::Constant(5, 1.3)), 1.0);
    EXPECT_EQ(bs::unitOf(Eigen::VectorXd::Constant(5, 1.5)), 2.0);
    EXPECT_EQ(bs::powerOfTwoNear(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(bs::powerOfTwoNear(-3.0), 1.0);
    // Near the largest double the nearest power of two would be 2^1024.
    EXPECT_EQ(bs::powerOfTwoNear(std::numeric_limits<double>::max()), std::ldexp(1.0, 1023));
    EXPECT_EQ(bs::unitOf(Eigen::VectorXd::Constant(3, 1.7e308)), std::ldexp(1.0, 1023));
}

TEST(BinaryScale, ASpreadCountsAboveTheFloorInTheDataUnit) {
    for (const double level : {7e-200, 1.0, 3e250}) {
        SCOPED_TRACE(testing::Message() << "constant " << level);
        Eigen::VectorXd constant = Eigen::VectorXd::Constant(101, level);
        // The mean of 101 equal values may be off by a rounding error, so the residue need not be
        // exactly zero. At level 3e250 such an error is huge in absolute terms, which is why the
        // floor is relative to the unit.
        Eigen::VectorXd residue = constant.array() - constant.mean();
        const double unit = bs::unitOf(constant);
        const double spread = bs::rootMeanSquare(residue);
        EXPECT_FALSE(bs::hasSpread(spread, unit, 1e-12));
        EXPECT_EQ(bs::spreadOrUnit(spread, unit, 1e-12), unit);
        // The added noise has a relative size near 1e-6, about a million times the floor of 1e-12,
        // so the spread itself is returned and not the unit.
        const Eigen::VectorXd varying = constant + level * 1e-6 * gaussian(101, 3, 0.0);
        const double varying_spread = bs::rootMeanSquare(Eigen::VectorXd(varying.array() - varying.mean()));
        EXPECT_TRUE(bs::hasSpread(varying_spread, bs::unitOf(varying), 1e-12));
        EXPECT_EQ(bs::spreadOrUnit(varying_spread, bs::unitOf(varying), 1e-12), varying_spread);
    }
}
