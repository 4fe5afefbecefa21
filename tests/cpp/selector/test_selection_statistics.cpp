/*
 * Checks the selection statistics stage by stage, against hand-worked numbers and against the
 * plain loops of reference_selection. Data runs from a matrix Phi of relative occurrences through
 * computePhiPrime and computeFDPHat to selectedVariables, which picks a level and a T-step from
 * the table of estimates; selectFromPhiT does the whole run from Phi alone. Orientation changes on
 * the way: computePhiPrime and selectFromPhiT take predictors as rows and steps as columns, while
 * selectedVariables takes steps as rows. Random inputs come from fixed seeds, and library and
 * reference are given the same epsilon and target, so a difference points to the computation.
 */
#include "console_capture.h"
#include "reference_selection.h"
#include "selectors/core/fdp_estimate.h"
#include "selectors/core/voting_grid.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace stats = core::statistics;

namespace {

constexpr double kEps = 2.220446049250313e-16;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The default target of 0.1 is repeated as a literal where the reference search is called; the two
// must change together.
stats::SelectionContext context(std::uint64_t p, double tFDR = 0.1, bool verbose = false) {
    return stats::SelectionContext{p, kEps, tFDR, verbose};
}

// Relative occurrences as experiments produce them: multiples of 1/K, growing
// with t for most predictors, a few strong ones near 1, the rest noise.
Eigen::MatrixXd simulatedPhi(long p, long T, int K, int strong, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> step(0, 2);
    std::uniform_int_distribution<int> start(0, K);
    Eigen::MatrixXd Phi(p, T);
    for (long j = 0; j < p; ++j) {
        // Strong predictors start with K - 2 to K hits, the others with 0 to 3.
        int hits = j < strong ? K - start(engine) % 3 : start(engine) % 4;
        for (long t = 0; t < T; ++t) {
            // Integer division turns the draws 0, 1, 2 into 0, 0, 1, so a noise predictor gains a
            // hit in about one step of three. The cap at K keeps every entry at or below 1.
            hits = std::min(K, hits + (j < strong ? 1 : step(engine) / 2));
            // Rows 3, 10, 17 and so on lose a hit at t = 2, 5, 8, which gives the negative
            // increments that steadily growing counts would not.
            if (j % 7 == 3 && t % 3 == 2) hits = std::max(0, hits - 1);  // a predictor that left the path
            Phi(j, t) = static_cast<double>(hits) / K;
        }
    }
    return Phi;
}

// Pointers do not convert to double, so the braces pick the iterator-range constructor and copy
// the entries. The const reference also accepts an expression such as a transposed row, which
// Eigen first evaluates into a temporary vector.
std::vector<double> toVector(const Eigen::VectorXd& v) { return {v.data(), v.data() + v.size()}; }

}  // namespace

TEST(SelectionStatistics, PhiPrimeAndFdpMatchThePlainComputation) {
    struct Case {
        long p, T;
        int K, strong;
        std::uint64_t L;
    };
    // The first case has a single step and so no differences between steps; the last has no strong
    // predictors. L is at least T in each, which keeps the divisor L - t positive.
    const Case cases[] = {{40, 1, 20, 5, 40}, {40, 6, 20, 5, 80}, {200, 12, 10, 8, 600}, {30, 4, 7, 0, 30}};
    unsigned seed = 11;
    for (const Case& c : cases) {
        const Eigen::MatrixXd Phi = simulatedPhi(c.p, c.T, c.K, c.strong, seed++);
        // The last column decides who is in the majority set, and that one set is used for the
        // increments of all steps.
        const Eigen::VectorXd phi = Phi.col(c.T - 1);
        const auto ctx = context(static_cast<std::uint64_t>(c.p));
        const Eigen::VectorXd got = stats::computePhiPrime(Phi, phi, c.L, ctx);
        const std::vector<double> want = reference_selection::phiPrime(Phi, phi, c.L, c.p, kEps);
        ASSERT_EQ(got.size(), c.p);
        for (long j = 0; j < c.p; ++j) EXPECT_NEAR(got[j], want[j], 1e-12) << "p=" << c.p << " j=" << j;

        const Eigen::VectorXd grid = stats::createVotingGrid(static_cast<std::uint64_t>(c.K));
        // Each side feeds its own Phi' into its own estimate, so the second comparison covers the
        // two stages chained.
        const Eigen::VectorXd fdp = stats::computeFDPHat(grid, phi, got);
        const std::vector<double> fdp_want = reference_selection::fdpHat(grid, phi, want);
        ASSERT_EQ(fdp.size(), grid.size());
        for (long g = 0; g < grid.size(); ++g) EXPECT_NEAR(fdp[g], fdp_want[g], 1e-12);
    }
}

TEST(SelectionStatistics, PhiPrimeEdgeCases) {
    const auto ctx = context(3);
    // No predictor strictly above 0.5 (one exactly at it): no majority set, Phi' = 0.
    Eigen::MatrixXd Phi(3, 2);
    Phi << 0.5, 0.5, 0.2, 0.4, 0.0, 0.3;
    // A precision of 0.0 makes isZero demand exact zeros, not merely small values.
    EXPECT_TRUE(stats::computePhiPrime(Phi, Phi.col(1), 10, ctx).isZero(0.0));

    // Step 1 adds nothing to the majority set (increment 0 <= eps): weight 0,
    // although predictor 2 grows there. Weight of step 0 with L = 10:
    // 1 - ((3 - 1.0) / 10) / 0.9 = 7/9; Phi' = Phi(:, 0) * 7/9.
    Phi << 0.9, 0.9, 0.1, 0.1, 0.0, 0.6;
    // phi is set by hand and not taken from Phi.col(1), where predictor 2 stands at 0.6 and would
    // join the majority set. At 0.4 it stays out, and its growth cannot lend step 1 any weight.
    Eigen::VectorXd phi(3);
    phi << 0.9, 0.1, 0.4;
    const Eigen::VectorXd got = stats::computePhiPrime(Phi, phi, 10, ctx);
    EXPECT_NEAR(got[0], 0.9 * 7.0 / 9.0, 1e-15);
    EXPECT_NEAR(got[1], 0.1 * 7.0 / 9.0, 1e-15);
    EXPECT_NEAR(got[2], 0.0, 1e-15);

    // A weight above 1 is impossible, but an entry above 1 is capped and a
    // negative one kept: colsum 2.1 > p = 2 gives w0 = 1 + (0.1 / 2) / 1.0 = 1.05.
    Eigen::MatrixXd big(2, 1);
    big << 1.0, 1.1;
    Eigen::VectorXd big_phi(2);
    // Only row 0 is in the majority set, so delta is 1.0. Uncapped, the results would be 1.05 and
    // 1.1 * 1.05 = 1.155; the cap yields exactly 1.0, which allows the exact comparison.
    big_phi << 1.0, 0.0;
    const Eigen::VectorXd capped = stats::computePhiPrime(big, big_phi, 2, context(2));
    EXPECT_EQ(capped[0], 1.0);
    EXPECT_EQ(capped[1], 1.0);
    // A predictor that leaves the path at a step weighted more than the step it
    // entered at ends negative: w0 = 0.875, w1 = 1 - (2 / 99) / 0.8, and
    // Phi'(1) = 0.3 * w0 - 0.3 * w1 < 0.
    Eigen::MatrixXd mixed(3, 2);
    // Predictor 0 alone forms the majority set, with increments 0.2 and 0.8. The first column sums
    // to 0.5, so w0 = 1 - ((3 - 0.5) / 100) / 0.2 = 0.875; the second sums to 1.0, which gives the
    // 2 / 99 in w1. Phi'(1) comes to about -0.03.
    mixed << 0.2, 1.0, 0.3, 0.0, 0.0, 0.0;
    const Eigen::VectorXd neg = stats::computePhiPrime(mixed, mixed.col(1), 100, context(3));
    const std::vector<double> want = reference_selection::phiPrime(mixed, mixed.col(1), 100, 3, kEps);
    EXPECT_NEAR(neg[1], 0.3 * 0.875 - 0.3 * (1.0 - (2.0 / 99.0) / 0.8), 1e-15);
    EXPECT_LT(neg[1], 0.0);
    EXPECT_NEAR(neg[1], want[1], 1e-15);
}

TEST(SelectionStatistics, FdpEstimateRules) {
    Eigen::VectorXd levels(3);
    levels << 0.5, 0.7, 0.9;
    Eigen::VectorXd phi(4);
    phi << 0.7, 0.95, 0.6, 0.1;
    Eigen::VectorXd phi_prime(4);
    phi_prime << 0.2, 0.9, kNaN, 0.0;
    // 0.5: {0, 1, 2} with a NaN term -> NaN -> 1; 0.7: phi 0.7 is not above it, {1} -> 0.1;
    // 0.9: {1} -> 0.1.
    Eigen::VectorXd fdp = stats::computeFDPHat(levels, phi, phi_prime);
    // One NaN member is enough to spoil the mean, and the level must then count as the worst case,
    // or an undefined estimate could pass the target.
    EXPECT_EQ(fdp[0], 1.0);
    EXPECT_NEAR(fdp[1], 0.1, 1e-15);
    EXPECT_NEAR(fdp[2], 0.1, 1e-15);

    // Members with Phi' zero: estimate 1; Phi' above 1 on members: clamped to 0;
    // no member: 0.
    phi << 0.8, 0.8, 0.2, 0.2;
    phi_prime << 0.0, 0.0, 0.0, 0.0;
    fdp = stats::computeFDPHat(levels, phi, phi_prime);
    EXPECT_EQ(fdp[0], 1.0);
    // No phi exceeds 0.9 here, so the estimate is 0 and not 0 / 0. Such a level meets any target
    // of 0 or more, though with no predictor behind it.
    EXPECT_EQ(fdp[2], 0.0);
    // The two members contribute -0.5 and -0.2, a mean of -0.35, which is raised to 0.
    phi_prime << 1.5, 1.2, 0.0, 0.0;
    EXPECT_EQ(stats::computeFDPHat(levels, phi, phi_prime)[0], 0.0);
}

TEST(SelectionStatistics, ThresholdSearchTableAgreesWithPlainSearch) {
    // Levels 0.5 .. 0.9; FDP rows chosen per case; Phi rows shared.
    Eigen::VectorXd levels(5);
    levels << 0.5, 0.6, 0.7, 0.8, 0.9;
    const long p = 6;
    Eigen::MatrixXd Phi(5, p);
    // Rows are T-steps, columns predictors. Counts above the five levels are 2 1 0 0 0, then 2 2 2
    // 0 0, 3 3 1 1 0, 3 3 2 1 1, and 6 throughout in the last row. With all estimates 0 and the
    // last row dropped, the highest count is 3, and 0.6 is the highest level that reaches it.
    Phi << 0.55, 0.65, 0.10, 0.0, 0.0, 0.0,  //
        0.75, 0.75, 0.20, 0.0, 0.0, 0.0,     //
        0.85, 0.65, 0.62, 0.0, 0.0, 0.0,     //
        0.95, 0.75, 0.65, 0.2, 0.0, 0.0,     //
        1.00, 1.00, 1.00, 1.0, 1.0, 1.0;
    struct Case {
        const char* name;
        std::vector<double> fdp_by_step;  // one value per step, the same for all levels...
        std::vector<std::vector<double>> fdp;  // ...unless given per cell
        std::uint64_t T_stop;
        bool drop_last;
        double want_threshold;
    };
    const double nan = kNaN;
    const Case cases[] = {
        // Row 4 (every predictor above every level) would win, but it is the last
        // recorded row and left out.
        {"drop_last leaves out the final row", {0, 0, 0, 0, 0}, {}, 5, true, 0.6},
        {"without drop_last the final row wins", {0, 0, 0, 0, 0}, {}, 5, false, 0.9},
        {"a single row is searched", {0}, {}, 1, true, 0.5},
        // Step 1 at 0.6 and step 3 at 0.7 both count 2; the higher level wins.
        {"equal counts: the higher level wins",
         {},
         {{1, 1, 1, 1, 1}, {1, 0, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 0, 1, 1}, {1, 1, 1, 1, 1}},
         5,
         true,
         0.7},
        // Steps 1 and 3 both count 2 at level 0.7; the later step wins.
        {"equal counts at one level: the later step wins",
         {},
         {{1, 1, 1, 1, 1}, {1, 1, 0, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 0, 1, 1}, {1, 1, 1, 1, 1}},
         5,
         true,
         0.7},
        {"every estimate above target: nothing", {0.5, 0.5, 0.5, 0.5, 0.5}, {}, 5, true, 1.0},
        {"NaN never qualifies", {nan, nan, nan, nan, nan}, {}, 5, true, 1.0},
        {"T_stop shorter than the matrix", {0, 0, 0, 0, 0}, {}, 3, true, 0.7},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<double>> fdp = c.fdp;
        // A case without a table of cells gets one row per step, filled with that step's single
        // value.
        if (fdp.empty())
            for (double v : c.fdp_by_step) fdp.emplace_back(levels.size(), v);
        Eigen::MatrixXd F(static_cast<long>(fdp.size()), levels.size());
        std::vector<std::vector<double>> phi_rows;
        for (long t = 0; t < F.rows(); ++t) {
            for (long g = 0; g < levels.size(); ++g) F(t, g) = fdp[t][g];
            phi_rows.push_back(toVector(Phi.row(t).transpose()));
        }
        // Phi must have as many rows as the estimates; the single-row case uses only the first.
        const Eigen::MatrixXd PhiUsed = Phi.topRows(F.rows());
        const core::SelectionResult got =
            stats::selectedVariables(F, PhiUsed, levels, c.T_stop, c.drop_last, context(p));
        const auto want =
            reference_selection::choose(fdp, phi_rows, levels, c.T_stop, c.drop_last, 0.1, p);
        // The expected threshold is also written out in the table, so an error shared by library
        // and reference would still show.
        EXPECT_EQ(got.voting_threshold, c.want_threshold) << c.name;
        EXPECT_EQ(got.voting_threshold, want.threshold) << c.name;
        ASSERT_EQ(got.selected_var.size(), p) << c.name;
        for (long j = 0; j < p; ++j) EXPECT_EQ(got.selected_var[j], want.selected[j]) << c.name;
        // The count table has a row for each step searched, not for each step passed in: five
        // steps with drop_last leave four rows.
        ASSERT_EQ(got.R_mat.rows(), static_cast<long>(want.counts.size())) << c.name;
        for (long t = 0; t < got.R_mat.rows(); ++t)
            for (long g = 0; g < levels.size(); ++g) EXPECT_EQ(got.R_mat(t, g), want.counts[t][g]) << c.name;
        // The search leaves these two fields at their defaults although it is given T_stop and
        // Phi; whoever needs them in the result has to fill them in.
        EXPECT_EQ(got.T_stop, 0u);
        EXPECT_EQ(got.Phi_mat.size(), 0);
    }
}

TEST(SelectionStatistics, EmptyHistorySelectsNothingAndSaysSoWhenVerbose) {
    Eigen::VectorXd levels(2);
    levels << 0.5, 0.9;
    for (bool verbose : {false, true}) {
        // Each capture clears the lists when it starts and removes the sink when it ends. Two must
        // not overlap, since the end of one would silence the other.
        console_capture::Capture capture;
        const core::SelectionResult r = stats::selectedVariables(
            Eigen::MatrixXd(0, 2), Eigen::MatrixXd(0, 4), levels, 3, true, context(4, 0.1, verbose));
        EXPECT_TRUE(r.selected_var.isZero());
        // With no rows to read, the length of the selection still has to be p, here 4.
        EXPECT_EQ(r.selected_var.size(), 4);
        EXPECT_EQ(r.voting_threshold, 1.0);
        EXPECT_EQ(r.R_mat.size(), 0);
        if (verbose) {
            ASSERT_EQ(capture.out().size(), 1u);
            EXPECT_EQ(capture.out()[0],
                      "[Zelk Selector] Warning: No valid T-steps recorded. Returning empty selection.\n\n");
        } else {
            EXPECT_TRUE(capture.out().empty());
        }
    }
    // T_stop 0 with rows: the same result, silently.
    console_capture::Capture capture;
    // verbose is on here, so the missing warning shows that it depends on the history having no
    // rows and not on the search being empty.
    const core::SelectionResult r = stats::selectedVariables(
        Eigen::MatrixXd::Zero(2, 2), Eigen::MatrixXd::Zero(2, 4), levels, 0, true, context(4, 0.1, true));
    EXPECT_EQ(r.voting_threshold, 1.0);
    EXPECT_EQ(r.R_mat.size(), 0);
    EXPECT_TRUE(capture.out().empty());
}

TEST(SelectionStatistics, SelectFromPhiTRebuildsEveryStep) {
    for (bool drop_last : {true, false}) {
        const long p = 120, T = 9;
        const int K = 20;
        const Eigen::MatrixXd Phi = simulatedPhi(p, T, K, 6, 99);
        const Eigen::VectorXd grid = stats::createVotingGrid(K);
        const auto ctx = context(p, 0.2);
        const core::SelectionResult got = stats::selectFromPhiT(Phi, 240, grid, drop_last, ctx);

        std::vector<std::vector<double>> fdp, phi_rows;
        for (long t = 0; t < T; ++t) {
            // Step t is judged as if the run had ended there: columns 0 to t, with column t
            // choosing the majority set. That set can change with t, so Phi' is recomputed from
            // the first column at each step and not carried forward.
            const Eigen::MatrixXd prefix = Phi.leftCols(t + 1);
            const Eigen::VectorXd phi_t = Phi.col(t);
            fdp.push_back(reference_selection::fdpHat(
                grid, phi_t, reference_selection::phiPrime(prefix, phi_t, 240, p, kEps)));
            phi_rows.push_back(toVector(phi_t));
        }
        const auto want = reference_selection::choose(fdp, phi_rows, grid, T, drop_last, 0.2, p);
        EXPECT_EQ(got.voting_threshold, want.threshold);
        for (long j = 0; j < p; ++j) EXPECT_EQ(got.selected_var[j], want.selected[j]);
        ASSERT_EQ(got.R_mat.rows(), static_cast<long>(want.counts.size()));
        // A threshold of 1.0 would mean that nothing qualified, and two empty selections would
        // agree without testing much.
        EXPECT_LT(want.threshold, 1.0) << "the fixture should select something";
    }
}

TEST(SelectionStatistics, ShapeMisuseIsRefused) {
    Eigen::VectorXd levels(2);
    levels << 0.5, 0.9;
    // Three columns of estimates against two levels.
    EXPECT_THROW(stats::selectedVariables(Eigen::MatrixXd::Zero(2, 3), Eigen::MatrixXd::Zero(2, 4), levels,
                                          2, true, context(4)),
                 std::invalid_argument);
    // Five predictor columns against p = 4 in the context.
    EXPECT_THROW(stats::selectedVariables(Eigen::MatrixXd::Zero(2, 2), Eigen::MatrixXd::Zero(2, 5), levels,
                                          2, true, context(4)),
                 std::invalid_argument);
}

TEST(VotingGrid, LevelsAndOptPoint) {
    const Eigen::VectorXd g20 = stats::createVotingGrid(20);
    ASSERT_EQ(g20.size(), 11);
    // Level j is (K + 2j) / (2K), so for K = 20 the levels run from 0.5 to 0.95 in steps of 0.05.
    // Exact equality matters because phi is compared strictly: 11 hits of 20 and level 22 / 40 are
    // the same double, and such a predictor is not above that level.
    for (int j = 0; j < 10; ++j) EXPECT_EQ(g20[j], (20.0 + 2.0 * j) / 40.0);
    // The top level sits just below 1, so a predictor found in all K experiments still lies
    // strictly above it.
    EXPECT_EQ(g20[10], 1.0 - std::ldexp(1.0, -52));
    // 0.75 is level 5 exactly, (20 + 10) / 40. A point below the grid gives the first index, one
    // above it the last, and a count of 3 confines the answer to the first three levels.
    EXPECT_EQ(stats::optPointIndex(g20, 11, 0.75), 5u);
    EXPECT_EQ(stats::optPointIndex(g20, 11, 0.3), 0u);
    EXPECT_EQ(stats::optPointIndex(g20, 11, 1.0), 10u);
    EXPECT_EQ(stats::optPointIndex(g20, 3, 1.0), 2u);

    const Eigen::VectorXd g3 = stats::createVotingGrid(3);
    // For K = 3 the levels are 3 / 6 and 5 / 6; the next, 7 / 6, would pass 1, so the top level
    // follows at once.
    ASSERT_EQ(g3.size(), 3);
    EXPECT_EQ(g3[0], 0.5);
    EXPECT_EQ(g3[1], 5.0 / 6.0);
    EXPECT_EQ(g3[2], 0.9999999999999998);

    const Eigen::VectorXd g5 = stats::createVotingGrid(5);
    ASSERT_EQ(g5.size(), 4);
    EXPECT_EQ(g5[1], 0.7);
    EXPECT_EQ(g5[2], 0.9);
}

TEST(VotingGrid, LevelAndCountOfATStep) {
    const Eigen::VectorXd grid = stats::createVotingGrid(10);  // 0.5 .. 0.9, top
    Eigen::VectorXd phi(5);
    phi << 0.55, 0.75, 0.95, 1.0, 0.2;
    Eigen::VectorXd fdp(6);
    // Indices 1 and 4 meet the target of 0.1, the latter exactly. The failures and the NaN between
    // them check that the search takes the largest qualifying index and does not stop at the first
    // gap.
    fdp << 0.3, 0.05, 0.2, kNaN, 0.1, 0.5;
    // Largest qualifying level index is 4 (0.9): count of phi above 0.9 is 2.
    auto r = stats::votingLevelAndCount(grid, fdp, phi, 0.1, kEps);
    EXPECT_EQ(r.level, 0.9);
    EXPECT_EQ(r.count, 2u);
    // None qualifies: the first level, with its count.
    fdp.setConstant(0.9);
    r = stats::votingLevelAndCount(grid, fdp, phi, 0.1, kEps);
    EXPECT_EQ(r.level, 0.5);
    // Above 0.5 lie 0.55, 0.75, 0.95 and 1.0.
    EXPECT_EQ(r.count, 4u);
    // An empty grid has no first level to fall back on, so level and count are both 0, even though
    // fdp still holds six entries.
    r = stats::votingLevelAndCount(Eigen::VectorXd(), fdp, phi, 0.1, kEps);
    EXPECT_EQ(r.level, 0.0);
    EXPECT_EQ(r.count, 0u);
}
