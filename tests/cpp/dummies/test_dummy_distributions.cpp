/*
 * Draws blocks of random dummies from every supported law and checks them against the standard
 * library, known moments, exact counts and each other. A distribution is set up from its type and
 * defaults, a matrix is filled with NaN, and generate_dummies writes into it through a view; NaN
 * left behind marks elements that were not written. Most laws are checked through column engines
 * made from the seed and the column's global index. That keying is why a block can be split,
 * widened or shared among threads without changing a bit. The tests keep no state between them.
 */
#include "selectors/core/dummy_distributions.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace dg = zelk::utils::datageneration::dummygen;
using dg::DummyDistributionType;
using dg::DummyView;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Leaves the other parameters at their defaults. The moment table below depends on them, for
// example on a sphere dimension of 3 and a sparsity of 0.1.
dg::Distribution of(DummyDistributionType type) {
    dg::Distribution d;
    d.type = type;
    return d;
}

std::vector<DummyDistributionType> allTypes() {
    std::vector<DummyDistributionType> types;
    // The laws are numbered 0 to 10 without a gap. A new law needs this bound raised, and also the
    // refusal test changed, which expects 11 to be unsupported.
    for (int t = 0; t <= 10; ++t) types.push_back(static_cast<DummyDistributionType>(t));
    return types;
}

// The offset is the global index of the first column, so column j of the result has the index
// offset + j. Seed and offset together fix the values.
Eigen::MatrixXd draw(const dg::Distribution& d, std::uint64_t n, std::uint64_t L,
                     std::uint64_t seed, int threads, std::uint64_t offset = 0) {
    Eigen::MatrixXd m = Eigen::MatrixXd::Constant(n, L, kNaN);
    dg::generate_dummies(DummyView(m), n, L, seed, d, offset, threads);
    return m;
}

// Compares representations, so 0.0 and -0.0 count as different while equal NaN patterns count as
// the same. A test that must exclude unwritten elements has to check for NaN separately.
bool bitIdentical(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a.data()[i], &b.data()[i], sizeof(double)) != 0) return false;
    }
    return true;
}

// Catches invalid_argument alone. Another exception type leaves the function and fails the test,
// and a call that succeeds returns a text that matches none of the expected messages.
std::string expectInvalid(const dg::Distribution& d, Eigen::MatrixXd& out, std::uint64_t n,
                          std::uint64_t L) {
    try {
        dg::generate_dummies(DummyView(out), n, L, 1, d, 0, 1);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace

// SplitMix64 with state x returns the finaliser of x + golden ratio; with seed 0
// mixSeed is exactly that, so published SplitMix64 outputs pin the constants.
TEST(MixSeed, MatchesPublishedSplitMix64Outputs) {
    EXPECT_EQ(dg::mixSeed(0, 0), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(dg::mixSeed(0, 1234567), 6457827717110365317ULL);
    // The SplitMix64 state advances by this constant at each output, so adding it once to 1234567
    // gives the second output of that stream.
    EXPECT_EQ(dg::mixSeed(0, 1234567 + 0x9e3779b97f4a7c15ULL), 3203168211198807973ULL);
    // A non-zero seed enters through the XOR and the two shifts.
    EXPECT_NE(dg::mixSeed(1, 0), dg::mixSeed(0, 1));
    EXPECT_NE(dg::mixSeed(1u << 20, 5), dg::mixSeed(1u << 21, 5));
}

TEST(MixSeed, ColumnEngineTakesLowWordFirst) {
    const std::uint64_t z = dg::mixSeed(42, 7);
    // Swapping the halves would still give a usable engine but change every dummy, so the order is
    // part of what makes draws reproducible.
    std::seed_seq words{static_cast<std::uint32_t>(z & 0xffffffffu),
                        static_cast<std::uint32_t>(z >> 32)};
    std::mt19937 expected(words);
    std::mt19937 engine = dg::make_column_engine(42, 7);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(engine(), expected());
}

// The draws of the four canonical-uniform laws against the standard library's
// own distributions over the same column engine.
TEST(GenerateDummies, CanonicalUniformLawsMatchTheStandardLibrary) {
    const std::uint64_t n = 500, seed = 99;
    dg::Distribution d;
    d.uniform_a = 2.5;
    d.gumbel_location = 1.5;
    d.gumbel_scale = 0.75;
    d.logistic_location = -0.5;
    d.logistic_scale = 2.0;

    d.type = DummyDistributionType::Uniform;
    const Eigen::MatrixXd uniform = draw(d, n, 3, seed, 1, 10);
    d.type = DummyDistributionType::Gumbel;
    const Eigen::MatrixXd gumbel = draw(d, n, 3, seed, 1, 10);
    d.type = DummyDistributionType::Rademacher;
    const Eigen::MatrixXd rademacher = draw(d, n, 3, seed, 1, 10);
    d.type = DummyDistributionType::Logistic;
    const Eigen::MatrixXd logistic = draw(d, n, 3, seed, 1, 10);

    for (int j = 0; j < 3; ++j) {
        // The blocks were drawn with offset 10, so column j is seeded as column 10 + j. The copies
        // below start each law at the beginning of that stream, as the four separate draws did.
        std::mt19937 e1 = dg::make_column_engine(seed, 10 + j);
        std::mt19937 e2 = e1, e3 = e1, e4 = e1;
        std::uniform_real_distribution<double> u(-2.5, 2.5);
        // An extreme value distribution has mean a + 0.5772 b. Shifting its location to 1.5 -
        // 0.5772 * 0.75, about 1.067, makes the configured location of 1.5 the mean of the draws.
        std::extreme_value_distribution<double> ev(1.5 - 0.5772156649015329 * 0.75, 0.75);
        for (std::uint64_t i = 0; i < n; ++i) {
            ASSERT_EQ(uniform(i, j), u(e1));
            ASSERT_EQ(gumbel(i, j), ev(e2));
            const double c = std::generate_canonical<double, 53>(e3);
            ASSERT_EQ(rademacher(i, j), c < 0.5 ? 1.0 : -1.0);
            // A canonical draw can be exactly 0, where the logarithm would be minus infinity.
            // Adding the smallest normal double gives about -708.4 there, so the dummy is about
            // -0.5 - 2 * 708.4 = -1417.3 and stays finite.
            const double v = std::generate_canonical<double, 53>(e4) + 2.2250738585072014e-308;
            ASSERT_DOUBLE_EQ(logistic(i, j), -0.5 + 2.0 * std::log(v / (1.0 - v)));
        }
    }
}

TEST(GenerateDummies, StudentTIsScaledOnlyWhenTheVarianceExists) {
    // A t variable has variance df / (df - 2) for df > 2. With df = 5 that is 5 / 3, and the
    // factor sqrt(3 / 5), about 0.775, brings it to 1. At df = 2 and below there is no finite
    // variance to divide out, so the draws stay as they are.
    struct Case {
        double df;
        double factor;
    };
    const Case cases[] = {{5.0, std::sqrt(3.0 / 5.0)}, {2.0, 1.0}, {1.5, 1.0}};
    for (const Case& c : cases) {
        dg::Distribution d = of(DummyDistributionType::StudentT);
        d.student_df = c.df;
        const Eigen::MatrixXd m = draw(d, 200, 2, 5, 1);
        for (int j = 0; j < 2; ++j) {
            std::mt19937 engine = dg::make_column_engine(5, j);
            // One object serves the whole column, because the distribution may carry a spare
            // normal deviate from one call to the next. Creating it anew for each row could change
            // the sequence.
            std::student_t_distribution<double> t(c.df);
            for (int i = 0; i < 200; ++i) ASSERT_EQ(m(i, j), t(engine) * c.factor) << c.df;
        }
    }
}

TEST(GenerateDummies, BitIdenticalForAnyThreadCountAndWidenable) {
    // (80 n + 32000) L >= 1e6, so the team really has several threads.
    const std::uint64_t n = 203, L = 30, a = 12, seed = 0xfeedULL;
    for (DummyDistributionType type : allTypes()) {
        const dg::Distribution d = of(type);
        const Eigen::MatrixXd one = draw(d, n, L, seed, 1);
        // Needed before the comparisons: two blocks with the same element left unwritten would
        // hold the same NaN and pass as identical.
        ASSERT_FALSE(one.hasNaN()) << static_cast<int>(type);
        EXPECT_TRUE(bitIdentical(one, draw(d, n, L, seed, 2))) << static_cast<int>(type);
        EXPECT_TRUE(bitIdentical(one, draw(d, n, L, seed, 8))) << static_cast<int>(type);

        // Columns [a, L) drawn into a column block of a wider view with offset a.
        Eigen::MatrixXd wide = Eigen::MatrixXd::Constant(n, L, kNaN);
        DummyView view(wide);
        dg::generate_dummies(view.middleCols(a, L - a), n, L - a, seed, d, a, 8);
        EXPECT_TRUE(bitIdentical(wide.rightCols(L - a), one.rightCols(L - a)))
            << static_cast<int>(type);
        EXPECT_TRUE(wide.leftCols(a).array().isNaN().all()) << static_cast<int>(type);

        // A different seed gives a different block.
        EXPECT_FALSE(bitIdentical(one, draw(d, n, L, seed + 1, 1))) << static_cast<int>(type);
    }
}

TEST(GenerateDummies, StridedViewWritesOnlyItsElements) {
    Eigen::MatrixXd storage = Eigen::MatrixXd::Constant(10, 8, kNaN);
    // A stride of 20 skips one storage column of 10 rows after each one used. View element (i, j)
    // lies at 20 j + i, that is in row i of storage column 2 j. Code that took the view for
    // contiguous would write into the gaps checked below.
    Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>> strided(storage.data(), 6, 4,
                                                                  Eigen::OuterStride<>(20));
    const dg::Distribution d = of(DummyDistributionType::Normal);
    dg::generate_dummies(DummyView(strided), 6, 4, 3, d, 0, 1);
    const Eigen::MatrixXd expected = draw(d, 6, 4, 3, 1);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 10; ++i) {
            const double v = storage(i, 2 * j);
            if (i < 6) EXPECT_EQ(v, expected(i, j));
            else EXPECT_TRUE(std::isnan(v));
            EXPECT_TRUE(std::isnan(storage(i, 2 * j + 1)));
        }
    }
}

// Sample mean and variance of about 10^6 draws per law, within six standard
// errors. The fourth central moments give the standard error of the variance.
TEST(GenerateDummies, SampleMomentsMatchEveryLaw) {
    const double pi = 3.14159265358979323846;
    struct Case {
        DummyDistributionType type;
        double mean;
        double variance;
        double fourth;  // E[(X - mean)^4]
    };
    // The variance of a Gumbel law of scale 1. This law is not standardised by default, and its
    // kurtosis of 5.4 turns into a fourth moment of 5.4 times the squared variance.
    const double g2 = pi * pi / 6.0;
    const Case cases[] = {
        {DummyDistributionType::Normal, 0.0, 1.0, 3.0},
        {DummyDistributionType::Uniform, 0.0, 1.0, 9.0 / 5.0},
        {DummyDistributionType::Rademacher, 0.0, 1.0, 1.0},
        {DummyDistributionType::StudentT, 0.0, 1.0, 9.0},
        {DummyDistributionType::Laplace, 0.0, 1.0, 6.0},
        {DummyDistributionType::Gumbel, 0.0, g2, 5.4 * g2 * g2},
        {DummyDistributionType::Triangle, 0.0, 1.0, 2.4},
        {DummyDistributionType::UniformSphere, 0.0, 1.0 / 3.0, 1.0 / 5.0},
        {DummyDistributionType::Mammen, 0.0, 1.0, 2.0},
        {DummyDistributionType::ConstrainedSparseRademacher, 0.0, 0.1, 0.1},
        {DummyDistributionType::Logistic, 0.0, 1.0, 4.2},
    };
    // 102 is a multiple of 3, as the sphere law requires, and gives 1020000 draws.
    const std::uint64_t n = 10000, L = 102;
    const double N = static_cast<double>(n * L);
    for (const Case& c : cases) {
        const Eigen::MatrixXd m = draw(of(c.type), n, L, 2024, 4);
        const double mean = m.mean();
        const double variance = (m.array() - mean).square().sum() / (N - 1.0);
        const double seMean = std::sqrt(c.variance / N);
        // For the normal law this is sqrt((3 - 1) / 1020000), about 0.0014. For Rademacher it is
        // 0, since both moments are 1, and the 1e-6 added below is then the whole tolerance for
        // the squared mean and the divisor N - 1.
        const double seVar = std::sqrt((c.fourth - c.variance * c.variance) / N);
        EXPECT_NEAR(mean, c.mean, 6.0 * seMean + 1e-12) << static_cast<int>(c.type);
        EXPECT_NEAR(variance, c.variance, 6.0 * seVar + 1e-6) << static_cast<int>(c.type);
    }
}

TEST(GenerateDummies, MammenTakesExactlyItsTwoValues) {
    const Eigen::MatrixXd m = draw(of(DummyDistributionType::Mammen), 5000, 20, 8, 1);
    long low = 0;
    for (Eigen::Index i = 0; i < m.size(); ++i) {
        const double v = m.data()[i];
        ASSERT_TRUE(v == -0.6180339887498949 || v == 1.618033988749895) << v;
        low += v < 0.0;
    }
    const double share = static_cast<double>(low) / static_cast<double>(m.size());
    // The two probabilities multiply to 0.2, so the error over 5000 * 20 = 1e5 draws is about
    // 0.0014. The probability of the low value is what makes the mean zero: 0.618 * 0.7236 and
    // 1.618 * 0.2764 are both about 0.447.
    const double se = std::sqrt(0.7236067977499789 * 0.27639320225002106 / 1e5);
    EXPECT_NEAR(share, 0.7236067977499789, 6.0 * se);
}

TEST(GenerateDummies, SparseRademacherHasExactSignCounts) {
    struct Case {
        std::uint64_t n;
        double s;
        long half;  // entries of each sign per column
    };
    // The expected counts equal n s / 2 rounded down, raised to at least 1, then capped at n / 2
    // rounded down. For n = 99 and s = 0.1 that is 4.95, so 4; for n = 10 and s = 0.05 it is 0.25,
    // raised to 1; for n = 1 the cap leaves 0.
    const Case cases[] = {{100, 0.1, 5},  {15, 0.1, 1}, {7, 1.0, 3},     {1, 0.1, 0},
                          {1, 1.0, 0},    {2, 0.5, 1},  {10, 0.05, 1},   {1000, 0.25, 125},
                          {3, 1.0, 1},    {2, 1.0, 1},  {99, 0.1, 4}};
    for (const Case& c : cases) {
        dg::Distribution d = of(DummyDistributionType::ConstrainedSparseRademacher);
        d.sparsity_s = c.s;
        const Eigen::MatrixXd m = draw(d, c.n, 6, 31, 1);
        for (int j = 0; j < 6; ++j) {
            long plus = 0, minus = 0, zero = 0;
            for (std::uint64_t i = 0; i < c.n; ++i) {
                const double v = m(i, j);
                plus += v == 1.0;
                minus += v == -1.0;
                zero += v == 0.0;
            }
            EXPECT_EQ(plus, c.half) << "n=" << c.n << " s=" << c.s;
            EXPECT_EQ(minus, c.half) << "n=" << c.n << " s=" << c.s;
            // Together with the two counts above this accounts for all n entries, so a value other
            // than -1, 0 and 1 would fail here.
            EXPECT_EQ(zero, static_cast<long>(c.n) - 2 * c.half);
        }
        // The positions differ between columns.
        if (c.n >= 100) EXPECT_NE(m.col(0), m.col(1));
    }
}

TEST(GenerateDummies, SphereRowsAreUnitVectorsPerBlock) {
    dg::Distribution d = of(DummyDistributionType::UniformSphere);
    const Eigen::MatrixXd m = draw(d, 300, 6, 12, 1);
    for (int block = 0; block < 2; ++block) {
        // Each group of three neighbouring columns holds one point of the unit sphere per row, so
        // the norm is taken along rows within a group.
        const Eigen::VectorXd norms = m.middleCols(3 * block, 3).rowwise().norm();
        EXPECT_LT((norms.array() - 1.0).abs().maxCoeff(), 1e-12);
    }
    d.sphere_dim = 2;
    const Eigen::MatrixXd circle = draw(d, 300, 4, 12, 1);
    EXPECT_LT((circle.leftCols(2).rowwise().norm().array() - 1.0).abs().maxCoeff(), 1e-12);
}

TEST(GenerateDummies, RefusesBeforeWritingAnything) {
    struct Case {
        dg::Distribution d;
        std::uint64_t n, L;
        Eigen::Index rows, cols;
        std::string message;
    };
    dg::Distribution sphere = of(DummyDistributionType::UniformSphere);
    // A remainder test alone would let -3 through, since 3 % -3 is 0 in signed arithmetic, and
    // with 0 the remainder is undefined. Both must be refused explicitly, with the same message.
    dg::Distribution negativeDim = sphere;
    negativeDim.sphere_dim = -3;
    dg::Distribution zeroDim = sphere;
    zeroDim.sphere_dim = 0;
    const std::string unsupported = "Unsupported dummy distribution.";
    const std::string multiple = "Number of dummies p must be a multiple of sphere dimension.";
    const Case cases[] = {
        {of(static_cast<DummyDistributionType>(11)), 5, 4, 5, 4, unsupported},
        {of(static_cast<DummyDistributionType>(-1)), 5, 4, 5, 4, unsupported},
        {sphere, 5, 7, 5, 7, multiple},
        {negativeDim, 5, 3, 5, 3, multiple},
        {zeroDim, 5, 3, 5, 3, multiple},
        {of(DummyDistributionType::Normal), 5, 4, 4, 4,
         "generate_dummies: the output view is 4 x 4 but 5 x 4 dummies were requested."},
        {of(DummyDistributionType::Normal), 5, 5, 5, 4,
         "generate_dummies: the output view is 5 x 4 but 5 x 5 dummies were requested."},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd out = Eigen::MatrixXd::Constant(c.rows, c.cols, kNaN);
        EXPECT_EQ(expectInvalid(c.d, out, c.n, c.L), c.message);
        EXPECT_TRUE(out.array().isNaN().all());
    }
}

TEST(GenerateDummies, EmptyShapes) {
    for (DummyDistributionType type : allTypes()) {
        dg::Distribution d = of(type);
        d.sphere_dim = -2;  // L = 0 passes the remainder test whatever the dimension
        Eigen::MatrixXd none(4, 0);
        EXPECT_NO_THROW(dg::generate_dummies(DummyView(none), 4, 0, 1, d, 0, 4));
        // With rows or without, 5 columns and a dimension of -2 would be refused, so the sphere
        // law is left out of the case without rows.
        if (type == DummyDistributionType::UniformSphere) continue;
        Eigen::MatrixXd noRows(0, 5);
        EXPECT_NO_THROW(dg::generate_dummies(DummyView(noRows), 0, 5, 1, d, 0, 4));
    }
}
