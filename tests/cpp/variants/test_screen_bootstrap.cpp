// The screening's bootstrap against a reference written from the definitions
// of mt19937_64 and of the index draw (fixtures/make_screen_bootstrap_fixtures.py,
// with scipy's normal quantiles), and its edge cases against closed forms.
#include "screen_test_support.h"

#include "selector/console_capture.h"
#include "selectors/variants/screen_bootstrap.h"
#include "solver_base/thrown_message.h"
#include "support/fixture_matrix.h"
#include "utils/disk_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using screen_test::ScreenZelkSelectionResult;
using screen_test::Selector;
namespace zs = screen_test::zelk_screening;

namespace {

// Each pair of pool size and seed names a fixture of reference means, so a new value in either
// list needs new fixture files.
const int kPoolSizes[] = {1, 2, 7, 1000};
const int kSeeds[] = {0, 42};

// Flattens in Eigen's storage order, column by column, so a one-column fixture keeps the order of
// its rows.
std::vector<double> column(const Eigen::MatrixXd& m) { return std::vector<double>(m.data(), m.data() + m.size()); }

std::vector<double> pool(int m) { return column(zelk_test::readFixture("screen_boot_pool_" + std::to_string(m) + ".txt")); }

std::vector<double> referenceMeans(int m, int seed) {
    return column(zelk_test::readFixture("screen_boot_means_" + std::to_string(m) + "_" + std::to_string(seed) + ".txt"));
}

// Adds strictly from left to right, since another order could change the last bits. An empty
// vector would give 0 / 0, so callers pass pools with values.
double inOrderMean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// An ordinary result as select() leaves it: one Phi row, the mean
// coefficients and the dummy pool.
ScreenZelkSelectionResult ordinaryResult(const Eigen::VectorXd& phi, const Eigen::VectorXd& beta,
                                         const std::vector<double>& dummies) {
    // The threshold 0.5 and correlation 0.25 are nonzero markers: a later test checks that they
    // come through the bootstrap unchanged.
    ScreenZelkSelectionResult ord;
    ord.Phi_mat = phi.transpose();
    ord.phi_prime = phi;
    ord.beta_mat = beta;
    ord.dummy_betas = Eigen::Map<const Eigen::VectorXd>(dummies.data(), static_cast<Eigen::Index>(dummies.size()));
    ord.T_stop = 1;
    ord.voting_threshold = 0.5;
    ord.estimated_correlation = 0.25;
    return ord;
}

// Sets just the number of resamples and the step between confidence levels; the rest stays as
// control() gives it.
zs::ScreenZelkControlParameter bootstrapControl(std::uint64_t R_boot, double step) {
    zs::ScreenZelkControlParameter ctrl = screen_test::control();
    ctrl.R_boot = R_boot;
    ctrl.ci_grid_step = step;
    return ctrl;
}

Eigen::VectorXd vec(std::initializer_list<double> values) {
    Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double x : values) v[i++] = x;
    return v;
}

// Counts nonzero entries, whatever their value, so it doesn't depend on selections being coded as
// 1.
Eigen::Index countSelected(const ScreenZelkSelectionResult& r) { return (r.selected_var.array() != 0).count(); }

}  // namespace

// The fixture starts with the number of ranges and the draws per range; then each range gives n
// followed by its expected indices.
TEST(ScreenBootstrap, IndexDrawsEqualTheReferenceEngineIncludingRejectedProducts) {
    std::ifstream in(std::string(ZELK_FIXTURE_DIR) + "/screen_boot_indices.txt");
    ASSERT_TRUE(in);
    // Starting at 0 makes an unreadable header fail the check on the count of ranges.
    int ranges = 0, draws = 0;
    in >> ranges >> draws;
    ASSERT_EQ(ranges, 9);
    for (int r = 0; r < ranges; ++r) {
        std::uint64_t n = 0;
        in >> n;
        // The engine restarts for each range, so one range can't shift the draws of the next.
        std::mt19937_64 engine(42);
        for (int d = 0; d < draws; ++d) {
            std::uint64_t expected = 0;
            in >> expected;
            // Stops at the first mismatch: a draw that consumes a different number of engine
            // outputs would throw off those after it.
            ASSERT_EQ(zs::drawIndex(engine, n), expected) << "n " << n << " draw " << d;
        }
    }
    // Confirms that the reads succeeded. The file needs a character, such as a newline, after its
    // last number; reading that number at the very end would set the end-of-file flag and fail
    // here.
    EXPECT_TRUE(in.good());
}

TEST(ScreenBootstrap, ProductHalvesEqualTheCompilersWideArithmetic) {
    std::mt19937_64 engine(7);
    // The two middle values sit on either side of 2^32, where a product built from 32-bit halves
    // has to carry. The largest value squared has high half 2^64 - 2 and low half 1.
    const std::uint64_t edges[] = {0, 1, 0xffffffffULL, 0x100000000ULL, std::numeric_limits<std::uint64_t>::max()};
    for (int i = 0; i < 2000; ++i) {
        // The first 25 rounds walk through all pairs of edges: i = 7 gives edges[1] and edges[2].
        // Later rounds draw a and then b from the engine.
        const std::uint64_t a = i < 25 ? edges[i / 5] : engine(), b = i < 25 ? edges[i % 5] : engine();
        // unsigned __int128 is a GCC and Clang extension, so this test needs one of those
        // compilers.
        const unsigned __int128 wide = static_cast<unsigned __int128>(a) * b;
        const auto [high, low] = zs::wideProduct(a, b);
        ASSERT_EQ(high, static_cast<std::uint64_t>(wide >> 64)) << a << " * " << b;
        ASSERT_EQ(low, static_cast<std::uint64_t>(wide)) << a << " * " << b;
    }
}

TEST(ScreenBootstrap, MeansEqualTheReferenceExactly) {
    for (int m : kPoolSizes) {
        for (int seed : kSeeds) {
            // A fresh engine for each pair makes the stream depend on the seed alone, as in the
            // reference. The 300 means must match the fixture's length, because comparing vectors
            // also compares sizes.
            std::mt19937_64 engine(static_cast<std::uint64_t>(seed));
            const std::vector<double> means = zs::bootstrapMeans(pool(m), 300, engine);
            EXPECT_EQ(means, referenceMeans(m, seed)) << "pool " << m << " seed " << seed;
        }
    }
}

TEST(ScreenBootstrap, IntervalsMatchScipyQuantilesToFourteenDigits) {
    Selector s(30, 12, screen_test::control());
    const Eigen::MatrixXd rows = zelk_test::readFixture("screen_boot_intervals.txt");
    ASSERT_EQ(rows.rows(), 24);
    for (Eigen::Index r = 0; r < rows.rows(); ++r) {
        const int m = static_cast<int>(rows(r, 0)), seed = static_cast<int>(rows(r, 1));
        // Columns are pool size, seed, level, lower and upper bound. The means come from the
        // fixture instead of bootstrapMeans, so a failure here points at the interval and not at
        // the resampling.
        const auto [lower, upper] = s->calculateBootstrapCI(referenceMeans(m, seed), inOrderMean(pool(m)), rows(r, 2));
        // The tolerance is relative to the expected bound, which keeps the fourteen digits
        // meaningful for bounds close to zero.
        EXPECT_NEAR(lower, rows(r, 3), 1e-14 * std::abs(rows(r, 3))) << "row " << r;
        EXPECT_NEAR(upper, rows(r, 4), 1e-14 * std::abs(rows(r, 4))) << "row " << r;
        // At level 0 the interval shrinks to a point, and the two ends must agree to the last bit.
        if (rows(r, 2) == 0.0) {
            EXPECT_EQ(lower, upper);
        }
    }
    // Fewer than two means have no spread: no interval.
    for (const std::vector<double>& means : {std::vector<double>{}, std::vector<double>{0.3}}) {
        const auto [lower, upper] = s->calculateBootstrapCI(means, 0.1, 0.5);
        EXPECT_TRUE(std::isnan(lower) && std::isnan(upper));
    }
}

TEST(ScreenBootstrap, ProbitIsTheNormalQuantileInsideTheUnitInterval) {
    Selector s(30, 4, screen_test::control());
    struct Case {
        double q, z;
    };
    // Closed forms and scipy.stats.norm.ppf values.
    const Case cases[] = {{0.5, 0.0}, {0.975, 1.959963984540054}, {0.025, -1.9599639845400545},
                          {0.8413447460685429, 1.0}, {0.9995, 3.2905267314919255}, {0.0, 0.0},
                          {1.0, 0.0}, {-0.3, 0.0}, {1.7, 0.0}};
    // The tolerance is absolute up to |z| = 1 and relative beyond it, about 3.3e-14 for 3.29. At
    // 0, at 1 and outside the unit interval the expected result is 0, not an infinity or NaN.
    for (const Case& c : cases) EXPECT_NEAR(s->probit(c.q), c.z, 1e-14 * std::max(1.0, std::abs(c.z))) << c.q;
}

TEST(ScreenBootstrap, SelectionAndLevelMatchTheReference) {
    const Eigen::MatrixXd cases = zelk_test::readFixture("screen_boot_cases.txt");
    ASSERT_EQ(cases.rows(), 16);
    for (Eigen::Index r = 0; r < cases.rows(); ++r) {
        // Row layout: pool size, seed, step, then 12 phi (columns 3 to 14), 12 coefficients (15 to
        // 26), the level reached (27) and 12 expected selections (28 to 39).
        const int m = static_cast<int>(cases(r, 0)), seed = static_cast<int>(cases(r, 1));
        const double step = cases(r, 2);
        const Eigen::VectorXd phi = cases.block(r, 3, 1, 12).transpose();
        const Eigen::VectorXd beta = cases.block(r, 15, 1, 12).transpose();
        const Eigen::VectorXi expected = cases.block(r, 28, 1, 12).transpose().cast<int>();
        // The seed goes to the selector because it draws the bootstrap means itself; R_boot must
        // stay at the 300 used for the reference.
        Selector s(30, 12, bootstrapControl(300, step), seed);
        const ScreenZelkSelectionResult ord = ordinaryResult(phi, beta, pool(m));
        const ScreenZelkSelectionResult boot = s->applyBootstrapToOrdinaryResult(ord);
        EXPECT_EQ(boot.selected_var, expected) << "case " << r;
        // The level is compared exactly, so it has to be reached by the same floating-point
        // additions as in the reference.
        EXPECT_EQ(boot.confidence_level, cases(r, 27)) << "case " << r;
        EXPECT_TRUE(boot.used_bootstrap);
        const Eigen::Index selected = countSelected(boot);
        // The estimate is one over the number selected, 0.25 for four, and 0 when nothing is
        // selected, which avoids dividing by zero.
        EXPECT_EQ(boot.estimated_fdr, selected == 0 ? 0.0 : 1.0 / static_cast<double>(selected));
        EXPECT_EQ(boot.R_mat, Eigen::MatrixXd::Constant(1, 1, static_cast<double>(selected)));
        EXPECT_EQ(boot.FDP_hat_mat, Eigen::MatrixXd::Zero(1, 1));
        // What the ordinary run found is carried over; the pool is the one given.
        EXPECT_EQ(boot.Phi_mat, ord.Phi_mat);
        EXPECT_EQ(boot.beta_mat, beta);
        EXPECT_EQ(boot.voting_threshold, 0.5);
        EXPECT_EQ(boot.estimated_correlation, 0.25);
        EXPECT_EQ(boot.dummy_betas, ord.dummy_betas);
    }
}

TEST(ScreenBootstrap, AnEmptyPoolFallsBackToTheOrdinaryRuleAndSaysSo) {
    Selector s(30, 5, bootstrapControl(100, 0.001), 1, true);
    // 0.5 and 0.51 pin the fallback as strictly above one half: entries 0, 2 and 4 are selected,
    // so the estimated FDR is 1/3.
    const Eigen::VectorXd phi = vec({0.9, 0.5, 0.7, 0.1, 0.51});
    // The capture has to exist before the call, or the message would be missed.
    console_capture::Capture capture;
    const ScreenZelkSelectionResult boot = s->applyBootstrapToOrdinaryResult(ordinaryResult(phi, vec({1, 2, 3, 4, 5}), {}));
    EXPECT_EQ(boot.selected_var, (Eigen::VectorXi(5) << 1, 0, 1, 0, 1).finished());
    EXPECT_FALSE(boot.used_bootstrap);
    EXPECT_EQ(boot.confidence_level, 0.0);
    EXPECT_EQ(boot.dummy_betas.size(), 0);
    EXPECT_DOUBLE_EQ(boot.estimated_fdr, 1.0 / 3.0);
    ASSERT_EQ(capture.out().size(), 1u);
    EXPECT_EQ(capture.out()[0],
              "[Zelk Selector] No dummies selected during experiments. Falling back to ordinary selection.\n\n");
}

TEST(ScreenBootstrap, EdgeCasesOfTheLevelLoop) {
    // Two votes lie strictly above 0.5, so the ordinary rule selects two; a level is accepted once
    // at most two coefficients lie outside the interval.
    const Eigen::VectorXd two_above = vec({0.9, 0.6, 0.5, 0.2});
    struct Case {
        const char* what;
        std::uint64_t R_boot;
        std::vector<double> pool;
        Eigen::VectorXd beta;
        Eigen::VectorXi selected;
        double level;
    };
    // A pool of one exactly representable value v keeps every mean at v:
    // the interval is the point v at every level.
    const double v = 0.25;
    // With the point interval 0.25, the third row's coefficients 1.25, -0.75 and 2.25 lie outside
    // at each level. Three exceeds two, so the levels run out at 1 with nothing selected. In the
    // fourth row just 1.25 and -0.75 lie outside, so level 0 is accepted at once.
    const Case cases[] = {
        {"no resamples: no interval", 0, {0.1, -0.2, 0.3}, vec({5, -5, 9, 0}), Eigen::VectorXi::Zero(4), 0.0},
        {"one resample: no spread", 1, {0.1, -0.2, 0.3}, vec({5, -5, 9, 0}), Eigen::VectorXi::Zero(4), 0.0},
        {"one value, more outside than the ordinary rule: levels run out", 64, {v}, vec({v + 1, v - 1, v + 2, v}),
         Eigen::VectorXi::Zero(4), 1.0},
        {"one value: a coefficient on a bound is not outside", 64, {v}, vec({v, v + 1, v, v - 1}),
         (Eigen::VectorXi(4) << 0, 1, 0, 1).finished(), 0.0},
    };
    for (const Case& c : cases) {
        Selector s(30, 4, bootstrapControl(c.R_boot, 0.001), 9);
        const ScreenZelkSelectionResult boot = s->applyBootstrapToOrdinaryResult(ordinaryResult(two_above, c.beta, c.pool));
        EXPECT_EQ(boot.selected_var, c.selected) << c.what;
        EXPECT_EQ(boot.confidence_level, c.level) << c.what;
        // Even with no interval or no accepted level the result counts as bootstrapped, unlike the
        // fallback for an empty pool.
        EXPECT_TRUE(boot.used_bootstrap) << c.what;
    }
}

TEST(ScreenBootstrap, LevelsStopAtTheFirstThatFlagsNoMoreThanTheOrdinaryRule) {
    // This engine makes the test data and is separate from the selector's seed, so the bootstrap
    // stream is the same in each trial.
    std::mt19937_64 draw(17);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> votes(0, 10);
    const int seed = 4;
    for (int trial = 0; trial < 40; ++trial) {
        // 0.07 doesn't divide 1: fourteen steps reach about 0.98 and the fifteenth passes 1, which
        // exercises a grid that misses the end point.
        const double step = trial % 2 == 0 ? 0.001 : 0.07;
        Selector s(30, 15, bootstrapControl(200, step), seed);
        Eigen::VectorXd phi(15), beta(15);
        // Every third trial: nothing above 0.5.
        for (Eigen::Index j = 0; j < 15; ++j) {
            // Capping votes at 5 gives at most 0.5, which isn't strictly above the threshold, so
            // the ordinary count is 0 in those trials.
            phi[j] = (trial % 3 == 0 ? std::min(votes(draw), 5) : votes(draw)) / 10.0;
            beta[j] = 0.3 * normal(draw);
        }
        std::vector<double> dummies(7);
        for (double& d : dummies) d = 0.1 * normal(draw);
        const ScreenZelkSelectionResult boot = s->applyBootstrapToOrdinaryResult(ordinaryResult(phi, beta, dummies));
        const Eigen::Index ordinary = (phi.array() > 0.5).count();
        ASSERT_LE(countSelected(boot), ordinary) << "trial " << trial;

        // The same means, drawn again from the seed: the level reached is the
        // first (by repeated addition) at which no more lie outside.
        std::mt19937_64 engine(seed);
        // The 200 must equal R_boot above and the dummies must keep their order, or these means
        // would differ from the selector's.
        const std::vector<double> means = zs::bootstrapMeans(dummies, 200, engine);
        const double a = inOrderMean(dummies);
        // Both comparisons are strict, so a coefficient lying on a bound counts as inside.
        auto outside = [&](double g) {
            const auto [lower, upper] = s->calculateBootstrapCI(means, a, g);
            return (beta.array() < lower || beta.array() > upper).count();
        };
        double g = 0.0;
        // Walks the grid by adding step, because k * step can differ in the last bits and miss the
        // reported level. Each level before the reported one must flag more than the ordinary
        // rule.
        while (g < boot.confidence_level) {
            ASSERT_GT(outside(g), ordinary) << "trial " << trial << " level " << g;
            g += step;
        }
        // A level below 1 means the search stopped at an accepted level, so the walk must land on
        // it exactly and the selection must be what lies outside there. If the levels ran out,
        // there is no such level to compare.
        if (boot.confidence_level < 1.0) {
            EXPECT_EQ(g, boot.confidence_level);
            EXPECT_EQ(outside(g), countSelected(boot));
        }
        if (ordinary == 0) {
            EXPECT_EQ(countSelected(boot), 0);
        }
    }
}

TEST(ScreenBootstrap, AResultThatIsNotAScreeningOfThisDesignIsRefused) {
    Selector s(30, 4, screen_test::control());
    // Two refusals: a default-constructed result holds no screening, and the second result has
    // three predictors where the design has four.
    ScreenZelkSelectionResult empty;
    EXPECT_THROW(s->applyBootstrapToOrdinaryResult(empty), std::invalid_argument);
    EXPECT_THROW(s->applyBootstrapToOrdinaryResult(ordinaryResult(vec({0.1, 0.2, 0.3}), vec({1, 2, 3}), {0.1})),
                 std::invalid_argument);
}

// A count whose means do not even fit 64 bits is refused in the same
// sentence as the other counts, its bytes reading "more than 2^64".
TEST(ScreenBootstrap, AResampleCountBeyondAddressableMemoryIsRefusedBeforeAnyAllocation) {
    // 2^62 doubles take 2^65 bytes, which wraps to 0 in 64-bit arithmetic. A plain product would
    // look like no memory at all, so the size has to be checked before multiplying.
    Selector s(30, 4, bootstrapControl(std::uint64_t{1} << 62, 0.001));
    const std::string message = zelk_test::thrownMessage<std::invalid_argument>([&] {
        // The pool has values, so the fallback for an empty pool plays no part in this refusal.
        s->applyBootstrapToOrdinaryResult(ordinaryResult(vec({0.9, 0.1, 0.2, 0.3}), vec({1, 2, 3, 4}), {0.1, 0.2}));
    });
    // The memory size is read at run time, so the expected sentence fits whichever machine runs
    // the test.
    EXPECT_EQ(message, "ScreenZelkSelector: R_boot = 4611686018427387904 needs more than 2^64 bytes of bootstrap "
                       "means (R_boot doubles), more than the " +
                           std::to_string(zelk::utils::physical_memory::physicalMemoryBytes()) +
                           " bytes of physical memory of this machine; lower R_boot.");
}

// A count whose means fit 64 bits but not the machine is refused in the
// sentence of the other counts sized against memory, still before any draw.
TEST(ScreenBootstrap, AResampleCountBeyondPhysicalMemoryIsRefusedBeforeAnyAllocation) {
    // 2^60 doubles take 2^63 bytes, or 9223372036854775808. That fits an unsigned 64-bit integer
    // but not a signed one, so the exact number in the message also checks that the size is kept
    // unsigned.
    const std::uint64_t R = std::uint64_t{1} << 60;
    Selector s(30, 4, bootstrapControl(R, 0.001));
    const std::string message = zelk_test::thrownMessage<std::invalid_argument>([&] {
        s->applyBootstrapToOrdinaryResult(ordinaryResult(vec({0.9, 0.1, 0.2, 0.3}), vec({1, 2, 3, 4}), {0.1, 0.2}));
    });
    EXPECT_EQ(message, "ScreenZelkSelector: R_boot = 1152921504606846976 needs 9223372036854775808 bytes of bootstrap "
                       "means (R_boot doubles), more than the " +
                           std::to_string(zelk::utils::physical_memory::physicalMemoryBytes()) +
                           " bytes of physical memory of this machine; lower R_boot.");
}
