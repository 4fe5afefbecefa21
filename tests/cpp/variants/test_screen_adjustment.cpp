// The screening's dependency-aware adjustment: the three Delta functions
// against all-pairs loops over neighbour sets written out from their
// definitions, and the three correlation estimates against direct formulas on
// the centred unit-norm columns.
#include "screen_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using screen_test::ScreenZelkControlParameter;
using screen_test::ScreenZelkMethod;
using screen_test::Selector;

namespace {

// Multiples of 1/8: many exact ties, as K = 8 experiments give.
Eigen::VectorXd occurrences(long p, unsigned seed) {
    // The exact draws may differ between standard libraries, which does no harm: the tested Delta
    // and the reference Delta read the same phi.
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> count(0, 8);
    Eigen::VectorXd phi(p);
    // Eighths are exact in binary, so gaps and 2 - gap carry no rounding and the Delta test can
    // compare with EXPECT_EQ.
    for (long j = 0; j < p; ++j) phi[j] = count(engine) / 8.0;
    return phi;
}

// Delta_j from the definition: 2 - min |Phi_j - Phi_k| over the neighbours,
// 2 without neighbours.
Eigen::VectorXd referenceDelta(const Eigen::VectorXd& phi, const std::vector<long>& label, long window) {
    const long p = phi.size();
    Eigen::VectorXd delta(p);
    for (long j = 0; j < p; ++j) {
        // 2 stands for "no neighbour yet". Values of phi lie in [0, 1], so a real gap is at most 1
        // and the 1.5 below tells the two apart.
        double m = 2.0;
        for (long k = 0; k < p; ++k)
            if (k != j && label[k] == label[j] && std::labs(k - j) <= window) m = std::min(m, std::abs(phi[j] - phi[k]));
        // A gap of 0.125 gives 1.875 and an exact tie gives 2. Without the special case a
        // predictor with no neighbours would get 2 - 2 = 0, and phi would be divided by zero.
        delta[j] = m > 1.5 ? 2.0 : 2.0 - m;
    }
    return delta;
}

// Expands block sizes into one label per predictor, in order: {3, 3, 2, 2, 2} becomes 0 0 0 1 1 1
// 2 2 3 3 4 4.
std::vector<long> blockLabels(const std::vector<long>& sizes) {
    std::vector<long> labels;
    for (std::size_t b = 0; b < sizes.size(); ++b) labels.insert(labels.end(), static_cast<std::size_t>(sizes[b]), static_cast<long>(b));
    return labels;
}

// The default of 5 blocks is what the estimate test relies on when it writes out its block layout
// by hand for 12 predictors.
ScreenZelkControlParameter adjustment(double rho_thr, std::uint64_t blocks = 5) {
    ScreenZelkControlParameter ctrl = screen_test::control();
    ctrl.rho_thr_DA = rho_thr;
    ctrl.da_blocks = blocks;
    return ctrl;
}

// X centred with unit-L2 columns, as the selector holds it.
Eigen::MatrixXd unitColumns(Eigen::MatrixXd X) {
    // Centring has to come before scaling: the products of the resulting columns are then Pearson
    // correlations. X is taken by value, so the caller's matrix stays as it was.
    X.rowwise() -= X.colwise().mean();
    X.colwise().normalize();
    return X;
}

// The relative occurrences of an ordinary screening of (X, y): K = 8, seed 5.
Eigen::VectorXd ordinaryPhi(const Eigen::MatrixXd& X, const Eigen::VectorXd& y) {
    // Seed 5 and control(8) must stay the same as in the adjusted selectors below. Those tests
    // divide this phi by Delta and expect bit-equal results, which needs identical experiments.
    Selector plain(X, y, screen_test::control(8), 5);
    plain->select();
    EXPECT_EQ(plain->getScreenResult().estimated_correlation, 0.0);
    return plain->getScreenResult().phi_prime;
}

// The default rho of -2 lies outside the range of a correlation. Where a test passes it, the
// selector is expected to report its own estimate in place of the given value.
ScreenZelkControlParameter adjusted(ScreenZelkMethod method, double rho = -2.0) {
    ScreenZelkControlParameter ctrl = screen_test::control(8);
    ctrl.zelk_method = method;
    ctrl.rho = rho;
    return ctrl;
}

}  // namespace

// Each row feeds random phi to one Delta function and compares the result with referenceDelta,
// using the window and block labels the row spells out. For AR1 the window is also checked by
// itself, so a wrong window is told apart from a wrong minimum.
TEST(ScreenAdjustment, DeltaFunctionsEqualTheAllPairsDefinition) {
    enum Method { AR1, EQUI, BLOCK };
    struct Case {
        const char* what;
        Method method;
        long p;
        double rho, rho_thr;
        std::uint64_t blocks;
        // 1L << 40 exceeds each p in the table, so in the EQUI and BLOCK rows that use it the
        // labels alone decide who is a neighbour.
        long window;               // AR1 window expected
        std::vector<long> labels;  // block of each predictor (empty: one block)
        bool skipped;              // Delta all ones
    };
    // The AR1 window is the smallest k >= 1 with |rho|^k <= rho_thr, capped at p. For 0.5 and
    // 0.02, 0.5^5 = 0.03125 is still above and 0.5^6 = 0.015625 is not, so k = 6. For 0.999, ln
    // 0.02 / ln 0.999 is about 3910.07, so k = 3911; p = 9000 keeps the cap out of that row.
    const Case cases[] = {
        {"AR1 |rho| 0.5: kappa 6", AR1, 23, 0.5, 0.02, 5, 6, {}, false},
        {"AR1 negative rho counts as positive", AR1, 23, -0.5, 0.02, 5, 6, {}, false},
        {"AR1 |rho| below 0.001 counts as 0.001: window 1", AR1, 23, 0.0004, 0.02, 5, 1, {}, false},
        {"AR1 threshold 0: the window is every predictor", AR1, 23, 0.5, 0.0, 5, 23, {}, false},
        {"AR1 window 6 of p = 12 leaves out the far end of the end predictors", AR1, 12, 0.5, 0.02, 5, 6, {}, false},
        {"AR1 window 6 of p = 8 leaves out only the opposite end", AR1, 8, 0.5, 0.02, 5, 6, {}, false},
        {"AR1 window 6 of p = 7 reaches every predictor", AR1, 7, 0.5, 0.02, 5, 6, {}, false},
        {"AR1 threshold 1: window 1", AR1, 23, 0.9, 1.0, 5, 1, {}, false},
        {"AR1 |rho| above 0.999 counts as 0.999", AR1, 9000, 1.5, 0.02, 5, 3911, {}, false},
        {"AR1 p = 1 is halved", AR1, 1, 0.5, 0.02, 5, 1, {}, false},
        {"EQUI above the threshold", EQUI, 23, -0.3, 0.02, 5, 1L << 40, {}, false},
        {"EQUI at the threshold is skipped", EQUI, 23, 0.02, 0.02, 5, 0, {}, true},
        {"EQUI p = 1 is halved", EQUI, 1, 0.5, 0.02, 5, 1L << 40, {}, false},
        {"BLOCK p = 12, 5 blocks of 3, 3, 2, 2, 2", BLOCK, 12, 0.4, 0.02, 5, 1L << 40, blockLabels({3, 3, 2, 2, 2}), false},
        {"BLOCK p = 13, 4 blocks of 4, 3, 3, 3", BLOCK, 13, 0.4, 0.02, 4, 1L << 40, blockLabels({4, 3, 3, 3}), false},
        {"BLOCK one block is EQUI", BLOCK, 12, 0.4, 0.02, 1, 1L << 40, {}, false},
        {"BLOCK p < B: singletons, all halved", BLOCK, 4, 0.4, 0.02, 5, 1L << 40, blockLabels({1, 1, 1, 1}), false},
        {"BLOCK below the threshold is skipped", BLOCK, 12, -0.01, 0.02, 5, 0, {}, true},
    };
    for (const Case& c : cases) {
        Selector s(20, c.p, adjustment(c.rho_thr, c.blocks));
        // The seed depends on p alone, so rows with equal p see the same phi and differ just in
        // rho, threshold and blocks.
        const Eigen::VectorXd phi = occurrences(c.p, static_cast<unsigned>(c.p) + 3);
        Eigen::VectorXd delta;
        if (c.method == AR1) {
            EXPECT_EQ(s->ar1Window(c.rho), static_cast<std::uint64_t>(c.window)) << c.what;
            delta = s->computeDA_AR1_Delta(phi, c.rho);
        } else if (c.method == EQUI) {
            delta = s->computeDA_EQUI_Delta(phi, c.rho);
        } else {
            delta = s->computeDA_BLOCK_EQUI_Delta(phi, c.rho);
        }
        // An empty list means one block, written as label 0 for all p predictors.
        const std::vector<long> labels = c.labels.empty() ? std::vector<long>(c.p, 0) : c.labels;
        // A skipped adjustment is a Delta of ones, so dividing by it leaves phi unchanged.
        const Eigen::VectorXd expected =
            c.skipped ? Eigen::VectorXd::Ones(c.p) : referenceDelta(phi, labels, c.window);
        EXPECT_EQ(delta, expected) << c.what;
    }
}

TEST(ScreenAdjustment, EstimatesEqualTheirDefinitionsOnTheCentredUnitColumns) {
    const long n = 40, p = 12;
    // Columns sharing a factor, with their own offsets and spreads.
    std::mt19937 engine(21);
    std::normal_distribution<double> normal;
    // With n = 40 and p = 12, the default 5 blocks have sizes 3, 3, 2, 2, 2.
    Eigen::MatrixXd X(n, p);
    Eigen::VectorXd factor(n);
    for (long r = 0; r < n; ++r) factor[r] = normal(engine);
    // The shared factor gives two columns a population correlation of 0.64 / 1.64, about 0.39. The
    // offset 2 + j and scale 0.5 + 0.1 j must drop out through centring and normalising.
    for (long j = 0; j < p; ++j)
        for (long r = 0; r < n; ++r) X(r, j) = 2.0 + j + (0.5 + 0.1 * j) * (0.8 * factor[r] + normal(engine));
    const Eigen::MatrixXd Z = unitColumns(X);
    const Eigen::MatrixXd C = Z.transpose() * Z;  // the correlation matrix

    double ar1 = 0.0;
    for (long r = 0; r < n; ++r) {
        double lagged = 0.0;
        // There are p - 1 neighbouring products per row, while the squared norm that divides them
        // has p terms.
        for (long j = 1; j < p; ++j) lagged += Z(r, j - 1) * Z(r, j);
        ar1 += lagged / Z.row(r).squaredNorm();
    }
    // The absolute value is taken after averaging, so rows of opposite sign cancel first.
    ar1 = std::abs(ar1 / n);
    // C.sum() includes the p ones on the diagonal; removing them leaves p(p - 1) off-diagonal
    // entries to average.
    const double equi = (C.sum() - p) / (p * (p - 1.0));
    // Blocks 0-2, 3-5, 6-7, 8-9, 10-11: the mean off-diagonal correlation of
    // each, weighted by its size, over p.
    double block = 0.0;
    for (auto [first, size] : {std::pair<long, long>{0, 3}, {3, 3}, {6, 2}, {8, 2}, {10, 2}}) {
        const Eigen::MatrixXd B = C.block(first, first, size, size);
        // A block of 3 has 9 entries: less its 3 diagonal ones, the rest is divided by 6 and
        // weighted by 3. The formula needs size >= 2, as a singleton would give 0 / 0.
        block += (B.sum() - size) / (size * (size - 1.0)) * size;
    }
    block /= p;

    // The response is zero because the three expected values are built from X alone.
    Selector s(X, Eigen::VectorXd::Zero(n), adjustment(0.02));
    EXPECT_NEAR(s->estimateAR1Correlation(), ar1, 1e-12);
    EXPECT_NEAR(s->estimateEquiCorrelation(), equi, 1e-12);
    EXPECT_NEAR(s->estimateBlockEquiCorrelation(), block, 1e-12);
    // Guards the comparison itself: with correlations near zero, a wrong estimate could pass more
    // easily.
    EXPECT_GT(equi, 0.2);

    // Fewer predictors than blocks: no block has a pair.
    Selector few(X.leftCols(4), Eigen::VectorXd::Zero(n), adjustment(0.02));
    EXPECT_EQ(few->estimateBlockEquiCorrelation(), 0.0);
    // A single predictor has no pairs, and the formula above would be 0 / 0; the expected answer
    // is 0.
    Selector one(X.leftCols(1), Eigen::VectorXd::Zero(n), adjustment(0.02));
    EXPECT_EQ(one->estimateEquiCorrelation(), 0.0);
}

TEST(ScreenAdjustment, SelectionDividesPhiByDeltaWhereTheAdjustmentRuns) {
    const long n = 60, p = 12;
    const Eigen::MatrixXd X = selector_fixtures::gaussianDesign(n, p, 31);
    const Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 4, 0.8, 32);
    const Eigen::VectorXd phi = ordinaryPhi(X, y);
    struct Case {
        ScreenZelkMethod method;
        double rho;
    };
    for (const Case c : {Case{ScreenZelkMethod::ZELK_DA_AR1, 0.3}, Case{ScreenZelkMethod::ZELK_DA_EQUI, -0.4},
                         Case{ScreenZelkMethod::ZELK_DA_BLOCK_EQUI, 0.4}, Case{ScreenZelkMethod::ZELK_DA_BLOCK_EQUI, -2.0}}) {
        Selector s(X, y, adjusted(c.method, c.rho), 5);
        // The estimate is taken before select() and must equal the reported correlation exactly.
        // Comparing with -2.0 is sound because the literal is passed through unchanged.
        const double estimate = c.rho == -2.0 ? s->estimateBlockEquiCorrelation() : c.rho;
        s->select();
        const auto& result = s->getScreenResult();
        const double rho = result.estimated_correlation;
        EXPECT_EQ(rho, estimate);
        // Delta is computed from the ordinary run's phi. The selector's own phi_prime is already
        // divided and would give different gaps.
        const Eigen::VectorXd delta = c.method == ScreenZelkMethod::ZELK_DA_AR1    ? s->computeDA_AR1_Delta(phi, rho)
                                      : c.method == ScreenZelkMethod::ZELK_DA_EQUI ? s->computeDA_EQUI_Delta(phi, rho)
                                                                                   : s->computeDA_BLOCK_EQUI_Delta(phi, rho);
        // From here to the end of the loop body this variable hides the helper function of the
        // same name. Delta lies between 1 and 2, so votes can only shrink: 0.875 over 1.875 is
        // about 0.467, which no longer passes 0.5.
        const Eigen::VectorXd adjusted = phi.array() / delta.array();
        EXPECT_EQ(result.phi_prime, adjusted);
        EXPECT_EQ(result.Phi_mat, adjusted.transpose());
        EXPECT_EQ(result.selected_var, (adjusted.array() > 0.5).cast<int>().matrix());
    }
}

TEST(ScreenAdjustment, EquiBelowItsThresholdKeepsPhiButReportsTheEstimate) {
    const long n = 80, p = 10;
    const Eigen::MatrixXd X = selector_fixtures::gaussianDesign(n, p, 41);
    const Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 3, 0.8, 42);
    const Eigen::VectorXd phi = ordinaryPhi(X, y);
    Selector equi(X, y, adjusted(ScreenZelkMethod::ZELK_DA_EQUI), 5);
    const double estimate = equi->estimateEquiCorrelation();
    // These two checks keep the scenario honest. The estimate must fall within the threshold so
    // that the adjustment is skipped, and must differ from 0, the value an ordinary run reports,
    // so that reporting it can be seen.
    ASSERT_LE(std::abs(estimate), 0.02);
    ASSERT_NE(estimate, 0.0);
    equi->select();
    EXPECT_EQ(equi->getScreenResult().estimated_correlation, estimate);
    // Exact equality holds because a skipped adjustment divides by ones.
    EXPECT_EQ(equi->getScreenResult().phi_prime, phi);
}
