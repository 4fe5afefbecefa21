// The certified localisation of the dummy entries against the exact lasso
// path of fixtures/make_cd_fixtures.py (scikit-learn's lars_path): levels at
// the knots, supports and signs just below them, the exact coefficients just
// below the knots, gap and KKT records; agreement with the legacy driver,
// across thread budgets, across calls and across a save and load; the
// fall-back to the legacy driver; and the driver's edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "cd/cd_probe.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelk_test {
namespace {

const char* const kFallBackWarning =
    "certified localization: certification unavailable (A0-w boundary, e.g. active set near "
    "saturation); falling back to LEGACY localization for the remaining path \u2014 further "
    "records are uncertified (gap/kkt = -1).";

SolverOptions certifiedOptions(double tau, int threads = 1) {
    SolverOptions options = plainRunOptions();
    options.cd_lambda_rel_tol = tau;
    options.n_threads = threads;
    return options;
}

std::vector<std::size_t> supportOf(const Eigen::VectorXd& b) {
    std::vector<std::size_t> on;
    for (Eigen::Index j = 0; j < b.size(); ++j) {
        if (b[j] != 0.0) on.push_back(static_cast<std::size_t>(j));
    }
    return on;
}

Eigen::VectorXd signsOf(const Eigen::VectorXd& b) {
    return b.unaryExpr([](double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); });
}

struct Reference {
    Eigen::MatrixXd knots, coefs, entries;
    explicit Reference(const std::string& name)
        : knots(readFixture("cd_" + name + "_knot_levels.txt")),
          coefs(readFixture("cd_" + name + "_knot_coefs.txt")),
          entries(readFixture("cd_" + name + "_entry_levels.txt")) {}
    // The index of the knot at which the t-th dummy enters.
    Eigen::Index knotOfEntry(std::size_t t) const {
        const double entry = entries(0, static_cast<Eigen::Index>(t - 1));
        for (Eigen::Index k = 0; k < knots.cols(); ++k) {
            if (knots(0, k) == entry) return k;
        }
        ADD_FAILURE() << "entry level " << entry << " is not a knot";
        return 0;
    }
};

struct CertifiedCase {
    const char* name;
    Eigen::Index p;
    std::size_t T;
    double tau;
    // Every knot of the compared range at least 3 tau from the next: each is
    // found from a continuation, so the recorded level is the knot itself.
    bool separated;
};

void PrintTo(const CertifiedCase& c, std::ostream* os) { *os << c.name << " tau " << c.tau; }

class CdCertifiedReference : public ::testing::TestWithParam<CertifiedCase> {};

TEST_P(CdCertifiedReference, OneCertifiedStepPerDummyEntryAtItsKnot) {
    const CertifiedCase c = GetParam();
    const Reference ref(c.name);
    CdFixture fx(c.name, c.p);
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, certifiedOptions(c.tau));
    solver.executeStep(c.T, true);

    // Entries within tau below the knot of a step are merged into it, with
    // the dummy count after the last of them.
    const CertifiedSteps expected(ref.entries.leftCols(static_cast<Eigen::Index>(c.T)), c.tau);
    const std::vector<std::size_t>& step_counts = expected.counts;
    const std::vector<std::size_t>& step_entries = expected.first_entries;
    const std::size_t steps = expected.knots.size();

    // With the fine tolerance a fall-back may end certification; every step
    // recorded before it must meet the same criteria.
    const auto& gaps = solver.recordGaps();
    std::size_t certified = 0;
    while (certified < gaps.size() && gaps[certified] >= 0.0) ++certified;
    if (c.tau >= 1e-3) {
        EXPECT_FALSE(solver.certifiedDegraded());
        EXPECT_EQ(certified, steps);
    }
    if (certified < steps) {
        std::cout << "[ note     ] " << c.name << " tau " << c.tau << ": fall-back after "
                  << certified << " certified steps\n";
    }
    EXPECT_EQ(gaps.size(), solver.numSteps());
    EXPECT_EQ(solver.recordKkt().size(), solver.numSteps());
    ASSERT_GE(solver.numSteps(), certified);
    const double kkt_bound = 1e-8 * std::max(1.0, solver.lambdaMax());
    for (std::size_t i = 0; i < certified; ++i) {
        const std::size_t t = step_entries[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + ", entry " + std::to_string(t));
        EXPECT_EQ(solver.dummiesPerStep()[i + 1], step_counts[i]);
        const Eigen::Index k = ref.knotOfEntry(t);
        const double knot = ref.knots(0, k);
        const double recorded = solver.lambdaPath()[i];
        const Eigen::VectorXd beta = solver.getBeta(static_cast<int>(i + 1));
        if (c.separated) {
            EXPECT_NEAR(recorded, knot, 1e-9 * knot);
            // The support and signs of the segment just below the knot.
            const Eigen::VectorXd below = 0.5 * (ref.coefs.col(k) + ref.coefs.col(k + 1));
            EXPECT_EQ(supportOf(beta), supportOf(below));
            EXPECT_EQ(signsOf(beta), signsOf(below));
        } else {
            const double above = i == 0 ? solver.lambdaMax() : solver.lambdaPath()[i - 1];
            EXPECT_LE(std::abs(recorded - knot), c.tau * above);
        }
        // Wherever the probes fell, the step holds the exact solution just
        // below its knot, and the gap and KKT violation of that solution.
        const Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(fx.Z.cols(), fx.Z.cols());
        const double level = expectSolutionJustBelowKnot(fx.Z, fx.data.y, Q, beta, recorded, c.tau,
                                                         c.separated, ref.knots, ref.coefs);
        EXPECT_LE(denseKktViolation(fx.Z, fx.data.y, Q, beta, level), kkt_bound);
        EXPECT_GE(gaps[i], 0.0);
        EXPECT_GE(solver.recordKkt()[i], 0.0);
        EXPECT_LE(solver.recordKkt()[i], kkt_bound);
    }
    for (std::size_t i = certified; i < solver.numSteps(); ++i) {
        EXPECT_TRUE(solver.certifiedDegraded());
        EXPECT_EQ(gaps[i], -1.0);
        EXPECT_EQ(solver.recordKkt()[i], -1.0);
    }
    if (steps < c.T) return;

    // The legacy driver on the same design records the same supports.
    CdFixture again(c.name, c.p);
    SolverOptions legacy = certifiedOptions(0.001);
    legacy.cd_certified_localization = false;
    TCDLASSO_Solver reference(again.data.Xm, again.data.Dm, again.data.ym, legacy);
    reference.executeStep(c.T, true);
    ASSERT_EQ(reference.numSteps(), c.T);
    ASSERT_EQ(solver.numSteps(), c.T);
    for (std::size_t t = 1; t <= c.T; ++t) {
        EXPECT_EQ(supportOf(reference.getBeta(static_cast<int>(t))),
                  supportOf(solver.getBeta(static_cast<int>(t))))
            << "t = " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CdCertifiedReference,
    ::testing::Values(CertifiedCase{"sep", 20, 10, 0.001, true},
                      CertifiedCase{"sep", 20, 10, 1e-6, true},
                      CertifiedCase{"gauss", 40, 8, 0.001, false},
                      CertifiedCase{"gauss", 40, 8, 1e-6, false},
                      CertifiedCase{"entry", 15, 6, 0.001, false},
                      CertifiedCase{"entry", 15, 6, 1e-6, false}),
    [](const auto& info) {
        return std::string(info.param.name) + (info.param.tau < 1e-3 ? "_fine" : "_default");
    });

// Where the probes fall decides which certified point proves a step, not
// what the step holds: probes placed elsewhere prove the same steps with
// the same coefficients (those just below each knot), up to rounding.
TEST(CdCertified, StepsHoldTheSameCoefficientsWhereverTheProbesFell) {
    for (const auto& [name, p, T] : {std::tuple<const char*, Eigen::Index, std::size_t>{"sep", 20, 10},
                                     {"gauss", 40, 8}}) {
        SCOPED_TRACE(name);
        CdFixture near_fx(name, p), far_fx(name, p);
        CdProbe near(near_fx.data.Xm, near_fx.data.Dm, near_fx.data.ym, certifiedOptions(0.001));
        CdProbe far(far_fx.data.Xm, far_fx.data.Dm, far_fx.data.ym, certifiedOptions(0.001));
        far.crossing_safety_ = 0.9;
        near.executeStep(T, true);
        far.executeStep(T, true);
        // The last step was proven at another level.
        ASSERT_NE(far.ledger_top_.lambda, near.ledger_top_.lambda);
        ASSERT_EQ(far.numSteps(), near.numSteps());
        EXPECT_EQ(far.actions(), near.actions());
        for (std::size_t t = 1; t <= near.numSteps(); ++t) {
            EXPECT_NEAR(far.lambdaPath()[t - 1], near.lambdaPath()[t - 1], 1e-12 * near.lambdaPath()[t - 1]);
            const Eigen::VectorXd b = near.getBeta(static_cast<int>(t));
            EXPECT_LE(maxAbs(far.getBeta(static_cast<int>(t)) - b), 1e-10 * maxAbs(b)) << "t = " << t;
        }
    }
}

TEST(CdCertified, ThreadBudgetsAndCallsOneTAtATimeAgree) {
    constexpr std::size_t kT = 10;
    CdFixture one_fx("sep", 20), four_fx("sep", 20), stepped_fx("sep", 20);
    TCDLASSO_Solver one(one_fx.data.Xm, one_fx.data.Dm, one_fx.data.ym, certifiedOptions(0.001));
    TCDLASSO_Solver four(four_fx.data.Xm, four_fx.data.Dm, four_fx.data.ym,
                         certifiedOptions(0.001, 4));
    one.executeStep(kT, true);
    four.executeStep(kT, true);
    ASSERT_EQ(one.numSteps(), kT);
    ASSERT_EQ(four.numSteps(), kT);
    EXPECT_EQ(four.actions(), one.actions());
    for (std::size_t t = 1; t <= kT; ++t) {
        EXPECT_NEAR(four.lambdaPath()[t - 1], one.lambdaPath()[t - 1],
                    1e-12 * one.lambdaPath()[t - 1]);
        const Eigen::VectorXd b = one.getBeta(static_cast<int>(t));
        EXPECT_EQ(supportOf(four.getBeta(static_cast<int>(t))), supportOf(b));
        EXPECT_LE(maxAbs(four.getBeta(static_cast<int>(t)) - b), 1e-12 * maxAbs(b));
    }

    TCDLASSO_Solver stepped(stepped_fx.data.Xm, stepped_fx.data.Dm, stepped_fx.data.ym,
                            certifiedOptions(0.001));
    for (std::size_t t = 1; t <= kT; ++t) stepped.executeStep(t, true);
    expectSameCdPath(stepped, one);
}

TEST(CdCertified, SavedAndLoadedLedgerContinuesBitForBit) {
    ScratchDir dir("cd_certified_archive");
    CdFixture fx("sep", 20);
    CdProbe saver(fx.data.Xm, fx.data.Dm, fx.data.ym, certifiedOptions(0.001));
    saver.executeStep(3, true);
    ASSERT_FALSE(saver.frontier_.empty() && saver.ledger_top_.support.empty());
    saver.save(dir.file("a.bin"));
    Problem view(fx.data.X, fx.data.D, fx.data.y);
    CdProbe loaded(TCDLASSO_Solver::load(dir.file("a.bin"), view.Xm, view.Dm));

    const auto expectSamePoint = [](const TCDLASSO_Solver::CertifiedPoint& a,
                                    const TCDLASSO_Solver::CertifiedPoint& b) {
        EXPECT_EQ(a.lambda, b.lambda);
        EXPECT_EQ(a.support, b.support);
        EXPECT_EQ(a.signs, b.signs);
        EXPECT_EQ(a.beta, b.beta);
        EXPECT_EQ(a.num_dummies, b.num_dummies);
        EXPECT_EQ(a.gap, b.gap);
        EXPECT_EQ(a.kkt, b.kkt);
        EXPECT_EQ(a.rss, b.rss);
        EXPECT_EQ(a.at_lambda_max, b.at_lambda_max);
    };
    expectSamePoint(loaded.ledger_top_, saver.ledger_top_);
    ASSERT_EQ(loaded.frontier_.size(), saver.frontier_.size());
    for (std::size_t i = 0; i < saver.frontier_.size(); ++i) {
        expectSamePoint(loaded.frontier_[i], saver.frontier_[i]);
    }

    // The start point with its flag and empty vectors travels too.
    CdFixture fresh_fx("sep", 20);
    CdProbe fresh(fresh_fx.data.Xm, fresh_fx.data.Dm, fresh_fx.data.ym, certifiedOptions(0.001));
    fresh.ledger_top_.at_lambda_max = true;
    fresh.ledger_top_.lambda = fresh.lambdaMax();
    fresh.save(dir.file("start.bin"));
    CdProbe start(TCDLASSO_Solver::load(dir.file("start.bin"), fresh_fx.data.Xm, fresh_fx.data.Dm));
    expectSamePoint(start.ledger_top_, fresh.ledger_top_);

    saver.executeStep(8, true);
    loaded.executeStep(8, true);
    expectSameCdPath(saver, loaded);
}

// The ledger's lists are sized by counts from the file: each count is checked
// against the bytes left before anything is allocated for it, and a flag byte
// other than 0 or 1 is refused. The offsets are walked back from the end of
// the file over the section's tail (two flags, seven int32 counters, the gap
// and KKT records), a point taking 65 bytes plus 20 per support entry.
TEST(CdCertified, LedgerCountsAndFlagsFromTheFileAreCheckedBeforeUse) {
    ScratchDir dir("cd_certified_bounded");
    CdFixture fx("sep", 20);
    CdProbe saver(fx.data.Xm, fx.data.Dm, fx.data.ym, certifiedOptions(0.001));
    saver.executeStep(3, true);
    ASSERT_FALSE(saver.ledger_top_.support.empty());
    // Two frontier points below the top, so that a point's own lists follow
    // the frontier count; the state stays valid.
    for (const double share : {0.5, 0.25}) {
        TCDLASSO_Solver::CertifiedPoint point = saver.ledger_top_;
        point.lambda *= share;
        saver.frontier_.push_back(point);
    }
    saver.save(dir.file("a.bin"));
    {
        Problem view(fx.data.X, fx.data.D, fx.data.y);
        CdProbe loaded(TCDLASSO_Solver::load(dir.file("a.bin"), view.Xm, view.Dm));
        ASSERT_EQ(loaded.frontier_.size(), 2u);
    }
    const std::string bytes = contentOf(dir.file("a.bin"));

    const auto pointBytes = [](const TCDLASSO_Solver::CertifiedPoint& point) {
        return 65 + 20 * point.support.size();
    };
    const std::size_t records = saver.recordGaps().size();
    // After the records: the proving-point flags, and the final coefficients
    // with their flag.
    const auto beyond = saver.getBetaPathSparse().beyond_last;
    const std::size_t final_entries = beyond ? beyond->indices.size() : 0;
    const std::size_t tail = (8 + records) + 1 + 2 * (8 + 8 * final_entries);
    std::size_t frontier_end = bytes.size() - tail - 2 * (8 + 8 * records) - 7 * 4 - 2;
    std::size_t frontier_at = frontier_end - 8;
    for (const auto& point : saver.frontier_) frontier_at -= pointBytes(point);
    const std::size_t top_at = frontier_at - pointBytes(saver.ledger_top_);
    const std::size_t first_point_at = frontier_at + 8;
    const std::size_t first_signs_at = first_point_at + 16 + 8 * saver.frontier_[0].support.size();

    const std::uint64_t huge = std::uint64_t{1} << 40;
    const std::uint8_t bad_flag = 7;
    struct Case {
        const char* name;
        std::size_t at;
        const void* value;
        std::size_t size;
        const char* fragment;
    };
    const Case cases[] = {
        {"frontier count", frontier_at, &huge, 8, "(reading the certified frontier)"},
        {"support count of the top", top_at + 8, &huge, 8, "(reading a certified support)"},
        {"signs count of a frontier point", first_signs_at, &huge, 8, "(reading certified signs)"},
        {"start flag of the top", frontier_at - 1, &bad_flag, 1,
         "a certified point's start flag holds the byte 7 where a flag (0 or 1) belongs."},
        {"ledger flag", frontier_end, &bad_flag, 1, "the ledger flag holds the byte 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = bytes;
        std::memcpy(bad.data() + c.at, c.value, c.size);
        writeFile(dir.file("bad.bin"), bad);
        Problem view(fx.data.X, fx.data.D, fx.data.y);
        try {
            TCDLASSO_Solver::load(dir.file("bad.bin"), view.Xm, view.Dm);
            ADD_FAILURE() << "the load was accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

// Certification forced to fail: the first probe is certified nine times (the
// level and eight nudges), then the legacy driver takes the path, which
// still stops at each dummy entry within its tolerance, and both records are
// padded with -1.
TEST(CdCertified, FallBackHandsThePathToTheLegacyDriverForGood) {
    const Reference ref("sep");
    CdFixture fx("sep", 20);
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, certifiedOptions(0.001));
    solver.certify_attempts_ = 0;
    solver.executeStep(3, true);
    EXPECT_EQ(solver.certifyCalls(), 9);
    EXPECT_TRUE(solver.certifiedDegraded());
    ASSERT_EQ(solver.numSteps(), 3u);
    EXPECT_EQ(solver.recordGaps(), std::vector<double>(3, -1.0));
    EXPECT_EQ(solver.recordKkt(), std::vector<double>(3, -1.0));
    solver.executeStep(6, true);  // straight to the legacy driver
    EXPECT_EQ(solver.certifyCalls(), 9);
    ASSERT_EQ(solver.numSteps(), 6u);
    EXPECT_EQ(solver.recordGaps(), std::vector<double>(6, -1.0));
    EXPECT_EQ(solver.recordKkt(), std::vector<double>(6, -1.0));
    EXPECT_EQ(std::count(solver.warnings_.begin(), solver.warnings_.end(), kFallBackWarning), 1);

    for (std::size_t t = 1; t <= 6; ++t) {
        SCOPED_TRACE("t = " + std::to_string(t));
        EXPECT_EQ(solver.dummiesPerStep()[t], t);
        const double recorded = solver.lambdaPath()[t - 1];
        EXPECT_LT(recorded, ref.knots(0, ref.knotOfEntry(t)) * (1.0 + 1e-9));
        const Eigen::VectorXd exact = exactLassoAt(ref.knots, ref.coefs, recorded);
        const Eigen::VectorXd beta = solver.getBeta(static_cast<int>(t));
        EXPECT_EQ(supportOf(beta), supportOf(exact));
        EXPECT_LE(maxAbs(beta - exact), 1e-7 * std::max(1.0, maxAbs(exact)));
    }
}

// A fall-back after certified steps: those keep their records; the steps of
// the legacy driver get -1.
TEST(CdCertified, RecordsOfEarlierStepsSurviveAFallBack) {
    CdFixture fx("sep", 20);
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, certifiedOptions(0.001));
    solver.executeStep(2, true);
    const std::vector<double> gaps = solver.recordGaps();
    ASSERT_EQ(gaps.size(), 2u);
    solver.certify_attempts_ = 0;
    solver.executeStep(4, true);
    ASSERT_EQ(solver.numSteps(), 4u);
    EXPECT_TRUE(solver.certifiedDegraded());
    EXPECT_EQ(solver.recordGaps(), (std::vector<double>{gaps[0], gaps[1], -1.0, -1.0}));
    EXPECT_EQ(solver.recordKkt().size(), 4u);
    EXPECT_EQ(solver.recordKkt()[3], -1.0);
}

// The orthogonal design of the operations test: columns e_0 .. e_4, the last
// two dummies, scores 5, 3, 1 (real) and 0.5, -0.4 (dummies).
Problem orthogonal() {
    Eigen::VectorXd y = Eigen::VectorXd::Zero(10);
    y.head(5) << 5.0, 3.0, 1.0, 0.5, -0.4;
    y[9] = 0.25;
    return Problem(Eigen::MatrixXd::Identity(10, 5).leftCols(3),
                   Eigen::MatrixXd::Identity(10, 5).rightCols(2), y);
}

TEST(CdCertified, FirstProbeFromTheStartPointAndTheEndOfKnots) {
    // The first probe: 0.995 times the largest dummy score below lambda_max.
    // With two solves allowed, the pass after it splits the bracket, and the
    // frontier holds both points.
    Problem data = orthogonal();
    CdProbe probing(data.Xm, data.Dm, data.ym, certifiedOptions(0.001));
    probing.max_solves_per_step_ = 2;
    probing.executeStep(1, true);
    EXPECT_EQ(probing.numSteps(), 0u);
    ASSERT_EQ(probing.frontier_.size(), 2u);
    EXPECT_EQ(probing.frontier_.back().lambda, 0.995 * 0.5);
    EXPECT_TRUE(probing.ledger_top_.at_lambda_max);

    // Both dummies enter at their knots, 0.5 and 0.4.
    CdProbe solver(data.Xm, data.Dm, data.ym, certifiedOptions(0.001));
    solver.executeStep(2, true);
    ASSERT_EQ(solver.numSteps(), 2u);
    EXPECT_NEAR(solver.lambdaPath()[0], 0.5, 1e-12);
    EXPECT_NEAR(solver.lambdaPath()[1], 0.4, 1e-12);
    const double top = solver.lambdaCurrent();
    // Every column is in: no knot below the top. The call records nothing
    // and leaves the top's iterate.
    const std::int32_t solves = solver.numSolves();
    solver.executeStep(3, true);
    EXPECT_EQ(solver.numSteps(), 2u);
    EXPECT_EQ(solver.numSolves(), solves);
    EXPECT_EQ(solver.lambdaCurrent(), top);
    EXPECT_EQ(solver.beta_cd_[0], solver.ledger_top_.beta[0]);
    EXPECT_FALSE(solver.certifiedDegraded());
}

// Two crossing predictions of the certified driver in a row, from the dummy
// scores z = (0, 0, 0, m, 5) of the orthogonal design: the first, at level
// 10 with m = 9, is m itself; the second, at 9.5, is the secant through
// (10, 9) and (9.5, m) while its crossing lies within twice the secant's
// span of 0.5 below the level, and 9.5 - 2 x 0.5 = 8.5 when the slope near
// 1 sends it further; a slope of 1 or more leaves m, even below 8.5.
TEST(CdCertified, SecantCrossingStaysWithinTwiceItsSpan) {
    struct Case {
        const char* name;
        double m;
        double prediction;
    };
    const Case cases[] = {
        {"slope 0.2, within reach", 8.9, (8.9 - 0.2 * 9.5) / 0.8},
        {"slope 0.85, held at two spans", 8.575, 8.5},
        {"slope 1.2, no crossing", 8.4, 8.4},
        {"slope -0.2, the score rising", 9.1, (9.1 + 0.2 * 9.5) / 1.2},
    };
    Problem data = orthogonal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CdProbe solver(data.Xm, data.Dm, data.ym, certifiedOptions(0.001));
        solver.ensureCdState();
        Eigen::VectorXd z = Eigen::VectorXd::Zero(5);
        z.tail(2) << 9.0, 5.0;
        EXPECT_EQ(solver.predictNextCrossingFrom(z, 10.0), 9.0);
        z[3] = c.m;
        EXPECT_NEAR(solver.predictNextCrossingFrom(z, 9.5), c.prediction, 1e-12);
        EXPECT_EQ(solver.prevProbe(), std::make_pair(9.5, c.m));
    }
}

// Dummies entering in turn on an orthogonal design, where every inactive
// score stays put: C at 6.25, A at 6.0, B at 5.8, with real columns entering
// at 10, 5.5, 5.4 and 1. Each prediction after an entry is the largest score
// left, so each probe lies at 0.995 times the next dummy's score, just below
// its knot. A secant through A's remembered score and B's would have a slope
// of about 0.76 and send the probe for B to about 5.28, past the real knots
// at 5.5 and 5.4, into a wider support, and leave a certified point there.
TEST(CdCertified, ProbeAfterAnEntryFollowsTheNextDummyScore) {
    Eigen::VectorXd y = Eigen::VectorXd::Zero(10);
    y.head(8) << 10.0, 5.5, 5.4, 1.0, 6.25, 6.0, 5.8, 0.5;
    y[9] = 0.25;
    const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(10, 8);
    Problem data(I.leftCols(4), I.rightCols(4), y);
    CdProbe solver(data.Xm, data.Dm, data.ym, certifiedOptions(0.001));
    solver.executeStep(3, true);
    ASSERT_EQ(solver.numSteps(), 3u);
    EXPECT_NEAR(solver.lambdaPath()[0], 6.25, 1e-12);
    EXPECT_NEAR(solver.lambdaPath()[1], 6.0, 1e-12);
    EXPECT_NEAR(solver.lambdaPath()[2], 5.8, 1e-12);
    // The path stands at B's probe, with the real columns at 5.5 and 5.4
    // still out, and no certified point was made below it.
    EXPECT_DOUBLE_EQ(solver.lambdaCurrent(), 0.995 * 5.8);
    EXPECT_EQ(solver.active_set_.size(), 4u);
    EXPECT_TRUE(solver.frontier_.empty());
    EXPECT_FALSE(solver.certifiedDegraded());
}

// A bracket no wider than 2 tau S that still holds two knots more than tau
// apart (a real entry at a, the dummy 1.5 tau below it): it cannot be split
// further, and its first knot below the top, a, is not the dummy's. The step
// is recorded at b, where the dummy enters, with the solution just below it,
// whose support the lower end has.
TEST(CdCertified, BracketAtTheResolutionIsRecordedAtTheDummysKnot) {
    constexpr double tau = 0.001, a = 0.5, b = a * (1.0 - 1.5 * tau);
    Eigen::VectorXd y = Eigen::VectorXd::Zero(10);
    y.head(5) << 5.0, 3.0, a, b, -0.2;
    y[9] = 0.25;
    Problem data(Eigen::MatrixXd::Identity(10, 5).leftCols(3),
                 Eigen::MatrixXd::Identity(10, 5).rightCols(2), y);
    CdProbe solver(data.Xm, data.Dm, data.ym, certifiedOptions(tau));
    solver.ensureCdState();
    // The ledger starts from the solver's current level just above a.
    const double S = a * (1.0 + 0.1 * tau);
    TCDLASSO_Solver::CertifiedPoint start;
    ASSERT_TRUE(solver.certifyPoint(S, start));
    solver.executeStep(1, true);

    ASSERT_EQ(solver.numSteps(), 1u);
    EXPECT_NEAR(solver.lambdaPath()[0], b, 1e-12);
    EXPECT_EQ(solver.recordProvingPoint(), std::vector<std::uint8_t>{0});
    EXPECT_EQ(solver.knotsLocalized(), 1);
    EXPECT_EQ(solver.dummiesPerStep()[1], 1u);
    // The soft-threshold solution 1e-8 below b; the lower end is the split
    // 2 tau S below the top.
    const double level = b * (1.0 - 1e-8);
    Eigen::VectorXd exact(5);
    exact << 5.0 - level, 3.0 - level, a - level, b - level, 0.0;
    const Eigen::VectorXd beta = solver.getBeta(1);
    EXPECT_EQ(supportOf(beta), supportOf(exact));
    EXPECT_LE(maxAbs(beta - exact), 1e-12);
    const double lower = S - 2.0 * (tau * S);
    EXPECT_EQ(solver.recordGaps().size(), 1u);
    EXPECT_FALSE(solver.certifiedDegraded());
    EXPECT_EQ(solver.bisections(), 1);

    // That last bracket holds both knots: it is undecided, not localised.
    TCDLASSO_Solver::CertifiedPoint end;
    ASSERT_TRUE(solver.certifyPoint(lower, end));
    const auto verdict = solver.certifyBracket(start, end, nullptr);
    EXPECT_EQ(verdict.status, CdProbe::BracketStatus::UNDECIDED);
    EXPECT_NEAR(verdict.upper_knot, a, 1e-12);
    EXPECT_NEAR(verdict.lower_knot, b, 1e-12);
}

// A real knot c near the dummy's knot b on an orthogonal design, within the
// resolution below it or beyond: whatever the certified points bracketing
// the entry, the step is at b, with the exact solution 1e-8 below the last
// knot it merges (c when c lies within tau below b, else b itself), and the
// path goes on to the next dummy, at 0.2, as if nothing had been merged.
TEST(CdCertified, StepsAreAtTheDummysKnotWithTheSolutionBelowTheKnotsTheyMerge) {
    constexpr double tau = 0.001, a = 0.5, b = a * (1.0 - 0.5 * tau);
    for (const double c : {b * (1.0 - 0.5 * tau), a * (1.0 - 1.7 * tau), b * (1.0 - 3.0 * tau)}) {
        SCOPED_TRACE("c = " + std::to_string(c));
        Eigen::VectorXd y = Eigen::VectorXd::Zero(10);
        y.head(6) << 5.0, 3.0, a, -c, b, -0.2;
        const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(10, 6);
        Problem data(I.leftCols(4), I.rightCols(2), y);
        CdProbe solver(data.Xm, data.Dm, data.ym, certifiedOptions(tau));
        solver.ensureCdState();
        TCDLASSO_Solver::CertifiedPoint start;
        ASSERT_TRUE(solver.certifyPoint(a * (1.0 + 0.1 * tau), start));
        solver.executeStep(1, true);
        ASSERT_EQ(solver.numSteps(), 1u);
        EXPECT_NEAR(solver.lambdaPath()[0], b, 1e-12);
        EXPECT_EQ(solver.recordProvingPoint(), std::vector<std::uint8_t>{0});
        const bool merged = c >= b * (1.0 - tau);
        const double level = (merged ? c : b) * (1.0 - 1e-8);
        Eigen::VectorXd exact = Eigen::VectorXd::Zero(6);
        exact << 5.0 - level, 3.0 - level, a - level, merged ? level - c : 0.0, b - level, 0.0;
        EXPECT_LE(maxAbs(solver.getBeta(1) - exact), 1e-12);
        EXPECT_EQ(supportOf(solver.getBeta(1)), supportOf(exact));

        solver.executeStep(2, true);
        ASSERT_EQ(solver.numSteps(), 2u);
        EXPECT_NEAR(solver.lambdaPath()[1], 0.2, 1e-12);
        EXPECT_EQ(supportOf(solver.getBeta(2)), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
        EXPECT_FALSE(solver.certifiedDegraded());
    }
}

TEST(CdCertified, TwoDummiesAtOneKnotMakeOneStep) {
    Eigen::VectorXd y = Eigen::VectorXd::Zero(10);
    y.head(5) << 5.0, 3.0, 1.0, 0.5, -0.5;
    y[9] = 0.25;
    Problem data(Eigen::MatrixXd::Identity(10, 5).leftCols(3),
                 Eigen::MatrixXd::Identity(10, 5).rightCols(2), y);
    CdProbe solver(data.Xm, data.Dm, data.ym, certifiedOptions(0.001));
    solver.executeStep(1, true);
    ASSERT_EQ(solver.numSteps(), 1u);
    EXPECT_NEAR(solver.lambdaPath()[0], 0.5, 1e-12);
    EXPECT_EQ(solver.dummiesPerStep().back(), 2u);
    EXPECT_EQ(solver.recordGaps().size(), 1u);
}

}  // namespace
}  // namespace zelk_test
