// The operations behind the certified localisation, each against a dense or
// closed-form computation: the duality gap, certified points, continuations
// of the linear pieces, bracket verdicts, the frontier and loading iterates.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cstring>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "cd/cd_probe.h"

namespace zelk_test {
namespace {

using Point = TCDLASSO_Solver::CertifiedPoint;
using Continuation = TCDLASSO_Solver::Continuation;
using Status = CdProbe::BracketStatus;

Eigen::VectorXd denseBeta(const CdProbe& solver) { return solver.beta_cd_; }

TEST(CdCertify, GapIsPrimalMinusDualOfTheAugmentedProblem) {
    CdFixture fx("corr", 15);
    const Eigen::MatrixXd ridge_w = readFixture("cd_corr_ridge_weights.txt");
    const Eigen::MatrixXd K = readFixture("cd_corr_tikhonov_K.txt");
    struct Case {
        const char* name;
        int kind;  // 0 lasso, 1 ridge, 2 Tikhonov
    };
    for (const Case c : {Case{"lasso", 0}, Case{"ridge", 1}, Case{"tikhonov", 2}}) {
        SCOPED_TRACE(c.name);
        CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions());
        Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(fx.Z.cols(), fx.Z.cols());
        if (c.kind == 1) {
            solver.setRidge(ridge_w.row(0).transpose(), 0.3, 0.5);
            Q = denseRidgeQ(ridge_w.row(0).transpose(), 10, 0.3, 0.5);
        } else if (c.kind == 2) {
            solver.setTikhonov(K, 0.5, 1.0);
            Q = denseTikhonovQ(K, 10, 0.5, 1.0);
        }
        solver.ensureCdState();
        // Loose solves leave a visible gap; the level below the solve's level
        // makes the dual point need rescaling, the one above does not.
        for (const double fraction : {0.5, 0.2}) {
            const double level = fraction * solver.lambdaMax();
            solver.solveAtLambda(level, 1e-2, nullptr);
            for (const double at : {level, 0.9 * level, 1.5 * level}) {
                double infeasibility = 0.0;
                const double gap = solver.currentGap(at, infeasibility);
                const Eigen::VectorXd b = denseBeta(solver);
                const Eigen::VectorXd r = fx.data.y - fx.Z * b;
                const double primal =
                    0.5 * r.squaredNorm() + at * b.lpNorm<1>() + 0.5 * b.dot(Q * b);
                EXPECT_NEAR(gap, std::max(0.0, denseAugmentedGap(fx.Z, fx.data.y, Q, b, at)),
                            1e-12 * primal);
                EXPECT_NEAR(infeasibility, (fx.Z.transpose() * r - Q * b).cwiseAbs().maxCoeff(),
                            1e-12 * solver.lambdaMax());
            }
        }
    }
}

// Down the whole grid of levels: from the second certification on, the solves
// start near the last full product pass and skip the columns its bounds
// settle, and the gap and KKT violation are read through those bounds; both
// records must still be those of a dense computation at the coefficients.
TEST(CdCertify, PointsOnTheExactPathGetTheirSupportAndSigns) {
    CdFixture fx("gauss", 40);
    const Eigen::MatrixXd levels = readFixture("cd_gauss_levels.txt");
    const Eigen::MatrixXd coefs = readFixture("cd_gauss_coefs.txt");
    const Eigen::MatrixXd no_penalty = Eigen::MatrixXd::Zero(fx.Z.cols(), fx.Z.cols());
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions());
    solver.ensureCdState();
    for (Eigen::Index k = 1; k < levels.cols(); ++k) {
        const double level = levels(0, k);
        SCOPED_TRACE("level " + std::to_string(level));
        Point point;
        ASSERT_TRUE(solver.certifyPoint(level, point));
        std::vector<std::size_t> support;
        std::vector<std::int32_t> signs;
        for (Eigen::Index j = 0; j < coefs.rows(); ++j) {
            if (coefs(j, k) == 0.0) continue;
            support.push_back(static_cast<std::size_t>(j));
            signs.push_back(coefs(j, k) > 0.0 ? 1 : -1);
        }
        EXPECT_EQ(point.support, support);
        EXPECT_EQ(point.signs, signs);
        EXPECT_EQ(point.lambda, level);
        EXPECT_EQ(solver.lambdaCurrent(), level);
        for (std::size_t a = 0; a < support.size(); ++a) {
            EXPECT_NEAR(point.beta[a], coefs(static_cast<Eigen::Index>(support[a]), k), 1e-9);
        }
        EXPECT_GE(point.gap, 0.0);
        EXPECT_LE(point.kkt, 1e-8);
        EXPECT_FALSE(point.at_lambda_max);
        EXPECT_EQ(solver.kkt_slack_, 1e-7);

        Eigen::VectorXd b = Eigen::VectorXd::Zero(fx.Z.cols());
        for (std::size_t a = 0; a < point.support.size(); ++a) {
            b[static_cast<Eigen::Index>(point.support[a])] = point.beta[a];
        }
        const Eigen::VectorXd r = fx.data.y - fx.Z * b;
        const double primal = 0.5 * r.squaredNorm() + level * b.lpNorm<1>();
        EXPECT_NEAR(point.gap,
                    std::max(0.0, denseAugmentedGap(fx.Z, fx.data.y, no_penalty, b, level)),
                    1e-12 * primal);
        EXPECT_NEAR(point.kkt,
                    std::max(0.0, denseKktViolation(fx.Z, fx.data.y, no_penalty, b, level)),
                    1e-12 * std::max(1.0, solver.lambdaMax()));
    }
    EXPECT_GT(solver.screenedKktPasses(), 0);
}

TEST(CdCertify, EmptyModelNoAttemptsAndAThrowingHook) {
    Problem data = Problem::random(30, 5, 5, 3);
    CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    solver.ensureCdState();

    // Above lambda_max the empty model is optimal and every column is safe.
    Point empty;
    ASSERT_TRUE(solver.certifyPoint(1.01 * solver.lambdaMax(), empty));
    EXPECT_TRUE(empty.support.empty() && empty.signs.empty() && empty.beta.empty());
    EXPECT_EQ(empty.num_dummies, 0u);
    EXPECT_DOUBLE_EQ(empty.rss, data.y.squaredNorm());

    // No attempts: false without a solve, one call and one failure counted.
    solver.certify_attempts_ = 0;
    Point untouched;
    untouched.lambda = 7.0;
    const std::int32_t solves = solver.numSolves();
    EXPECT_FALSE(solver.certifyPoint(0.5 * solver.lambdaMax(), untouched));
    EXPECT_EQ(untouched.lambda, 7.0);
    EXPECT_EQ(solver.numSolves(), solves);
    EXPECT_EQ(solver.certifyCalls(), 2);
    EXPECT_EQ(solver.certifyFailures(), 1);

    // The engine's slack comes back even when a hook throws mid-proof.
    struct Throwing : CdProbe {
        using CdProbe::CdProbe;
        void penaltyBlock(const std::vector<std::size_t>&, Eigen::MatrixXd&, bool) const override {
            throw std::runtime_error("hook");
        }
    };
    Throwing throwing(data.Xm, data.Dm, data.ym, plainRunOptions());
    throwing.ensureCdState();
    Point point;
    EXPECT_THROW(throwing.certifyPoint(0.5 * throwing.lambdaMax(), point), std::runtime_error);
    EXPECT_EQ(throwing.kkt_slack_, 1e-7);
}

// A point of the exact path strictly inside segment k (between knots k and
// k + 1 of the fixture), certified by the solver.
Point certifiedInside(CdProbe& solver, const Eigen::MatrixXd& knots, Eigen::Index k) {
    const double level = 0.5 * (knots(0, k) + knots(0, k + 1));
    Point point;
    EXPECT_TRUE(solver.certifyPoint(level, point));
    return point;
}

// The scores of a piece against Z^T (y - Z_S a) and -Z^T Z_S b from the
// dense design, on each of their routes: from the kept Gram columns of a
// support of at most n / 4 = 10 columns, by the direct pass over the rows
// for a support above that (which leaves the kept columns as they were), and
// from the kept columns again once a support that does not fit beside them
// has made the store drop the columns outside it.
TEST(CdCertify, ContinuationScoresAreTheDenseScoresOnEveryRoute) {
    Problem data = gaussianProblem(40, 30, 30, 7);
    Eigen::MatrixXd Z(40, 60);
    Z << data.X, data.D;
    CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    solver.ensureCdState();
    ASSERT_EQ(solver.scoreColumnCap(), 10u);

    const auto check = [&](const Point& point, const char* route, std::size_t kept) {
        SCOPED_TRACE(std::string(route) + ", support of " + std::to_string(point.support.size()));
        Continuation c;
        ASSERT_TRUE(solver.continuation(point, true, c));
        Eigen::MatrixXd ZS(40, static_cast<Eigen::Index>(point.support.size()));
        for (std::size_t a = 0; a < point.support.size(); ++a) {
            ZS.col(static_cast<Eigen::Index>(a)) = Z.col(static_cast<Eigen::Index>(point.support[a]));
        }
        const Eigen::VectorXd anchor = Z.transpose() * (data.y - ZS * c.beta_at_anchor);
        const Eigen::VectorXd slope = -Z.transpose() * (ZS * c.beta_slope);
        EXPECT_LE(maxAbs(c.score_at_anchor - anchor), 1e-12 * maxAbs(anchor));
        EXPECT_LE(maxAbs(c.score_slope - slope), 1e-12 * maxAbs(slope));
        EXPECT_EQ(solver.score_columns_.size(), kept);
    };

    // Certified points down the path until one's support passes the cap. The
    // supports grow one column at a time here, so each small one adds its
    // new columns to the store.
    std::vector<std::size_t> kept_columns;
    Point wide;
    for (double level = 0.9 * solver.lambdaMax();; level *= 0.8) {
        ASSERT_TRUE(solver.certifyPoint(level, wide));
        if (wide.support.empty()) continue;
        if (wide.support.size() > 10) break;
        for (const std::size_t j : wide.support) {
            if (std::find(kept_columns.begin(), kept_columns.end(), j) == kept_columns.end()) kept_columns.push_back(j);
        }
        ASSERT_LE(kept_columns.size(), 10u);
        check(wide, "kept columns", kept_columns.size());
    }
    ASSERT_GE(kept_columns.size(), 4u);
    check(wide, "direct pass", kept_columns.size());

    // Ten of the wide support's columns, the new ones first: the store
    // cannot hold them beside the kept ones, so it keeps only these ten.
    Point fresh = wide;
    fresh.support.clear();
    fresh.signs.clear();
    for (const bool is_new : {true, false}) {
        for (std::size_t a = 0; a < wide.support.size() && fresh.support.size() < 10; ++a) {
            const std::size_t j = wide.support[a];
            const bool kept = std::find(kept_columns.begin(), kept_columns.end(), j) != kept_columns.end();
            if (kept == is_new) continue;
            fresh.support.push_back(j);
            fresh.signs.push_back(wide.signs[a]);
        }
    }
    check(fresh, "kept columns after a full store", 10);
}

// On the design whose knots lie at least 3 tau apart, so that no event
// window merges two of them.
TEST(CdCertify, ContinuationsAreTheExactLinearPieces) {
    CdFixture fx("sep", 20);
    const Eigen::MatrixXd knots = readFixture("cd_sep_knot_levels.txt");
    const Eigen::MatrixXd coefs = readFixture("cd_sep_knot_coefs.txt");
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions());
    solver.ensureCdState();
    const auto supportOn = [&](Eigen::Index segment) {
        const Eigen::VectorXd mid = 0.5 * (coefs.col(segment) + coefs.col(segment + 1));
        std::vector<std::size_t> on;
        for (Eigen::Index j = 0; j < mid.size(); ++j) {
            if (mid[j] != 0.0) on.push_back(static_cast<std::size_t>(j));
        }
        return on;
    };
    // The columns that change between two neighbouring segments, with their kinds.
    const auto changes = [&](Eigen::Index from, Eigen::Index to) {
        const std::vector<std::size_t> a = supportOn(from), b = supportOn(to);
        std::vector<std::pair<std::size_t, std::int32_t>> out;
        for (const std::size_t j : b) {
            if (std::find(a.begin(), a.end(), j) == a.end()) out.emplace_back(j, 1);
        }
        for (const std::size_t j : a) {
            if (std::find(b.begin(), b.end(), j) == b.end()) out.emplace_back(j, -1);
        }
        std::sort(out.begin(), out.end());
        return out;
    };

    for (const Eigen::Index k : {Eigen::Index{2}, Eigen::Index{6}, knots.cols() - 3}) {
        SCOPED_TRACE("segment " + std::to_string(k));
        const Point point = certifiedInside(solver, knots, k);
        std::vector<Eigen::Index> S(point.support.begin(), point.support.end());
        const auto k_size = static_cast<Eigen::Index>(S.size());
        Eigen::MatrixXd ZS(fx.Z.rows(), k_size);
        Eigen::VectorXd s(k_size);
        for (Eigen::Index a = 0; a < k_size; ++a) {
            ZS.col(a) = fx.Z.col(S[static_cast<std::size_t>(a)]);
            s[a] = point.signs[static_cast<std::size_t>(a)];
        }
        const Eigen::MatrixXd G = ZS.transpose() * ZS;
        const Eigen::VectorXd anchor =
            G.partialPivLu().solve(ZS.transpose() * fx.data.y - point.lambda * s);
        const Eigen::VectorXd slope = G.partialPivLu().solve(s);

        for (const bool down : {true, false}) {
            SCOPED_TRACE(down ? "down" : "up");
            Continuation c;
            ASSERT_TRUE(solver.continuation(point, down, c));
            EXPECT_LE(maxAbs(c.beta_at_anchor - anchor), 1e-10 * maxAbs(anchor));
            EXPECT_LE(maxAbs(c.beta_slope - slope), 1e-10 * maxAbs(slope));
            ASSERT_TRUE(c.has_event);
            const double knot = down ? knots(0, k + 1) : knots(0, k);
            EXPECT_NEAR(c.step, std::abs(point.lambda - knot), 1e-9 * knot);
            std::vector<std::pair<std::size_t, std::int32_t>> events;
            for (std::size_t e = 0; e < c.event_cols.size(); ++e) {
                events.emplace_back(c.event_cols[e], c.event_kinds[e]);
            }
            std::sort(events.begin(), events.end());
            EXPECT_EQ(events, down ? changes(k, k + 1) : changes(k, k - 1));
        }
    }

    // No continuation from the start point, nor from a singular support.
    Continuation none;
    Point start;
    start.at_lambda_max = true;
    start.lambda = solver.lambdaMax();
    EXPECT_FALSE(solver.continuation(start, true, none));
    EXPECT_FALSE(none.valid);
    Problem twins = Problem::random(20, 2, 1, 5);
    twins.D.col(0) = twins.X.col(0);
    CdProbe twin_solver(twins.Xm, twins.Dm, twins.ym, plainRunOptions());
    twin_solver.ensureCdState();
    Point singular;
    singular.lambda = 0.1;
    singular.support = {0, 2};
    singular.signs = {1, 1};
    singular.beta = {0.1, 0.1};
    EXPECT_FALSE(twin_solver.continuation(singular, true, none));
}

// The cache serves a point's continuation in the other direction from the
// piece it already holds (the score pass is paid once per point): what it
// hands back is the continuation computed afresh, bit for bit, and it still
// counts as one continuation computed.
TEST(CdCertify, CacheTurnsAHeldPieceAroundBitForBit) {
    CdFixture fx("sep", 20);
    const Eigen::MatrixXd knots = readFixture("cd_sep_knot_levels.txt");
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions());
    solver.ensureCdState();
    const auto expectSame = [](const Continuation& a, const Continuation& b) {
        EXPECT_EQ(a.valid, b.valid);
        EXPECT_EQ(a.down, b.down);
        EXPECT_EQ(a.lambda, b.lambda);
        EXPECT_EQ(a.has_event, b.has_event);
        EXPECT_EQ(a.step, b.step);
        EXPECT_EQ(a.event_cols, b.event_cols);
        EXPECT_EQ(a.event_kinds, b.event_kinds);
        EXPECT_EQ(a.event_signs, b.event_signs);
        for (const auto& [x, y] : {std::pair{&a.beta_at_anchor, &b.beta_at_anchor},
                                   std::pair{&a.beta_slope, &b.beta_slope},
                                   std::pair{&a.score_at_anchor, &b.score_at_anchor},
                                   std::pair{&a.score_slope, &b.score_slope}}) {
            ASSERT_EQ(x->size(), y->size());
            EXPECT_EQ(0, std::memcmp(x->data(), y->data(), sizeof(double) * static_cast<std::size_t>(x->size())));
        }
    };
    for (const bool first_down : {true, false}) {
        SCOPED_TRACE(first_down ? "down, then up" : "up, then down");
        const Point point = certifiedInside(solver, knots, 4);
        solver.continuation_cache_.clear();
        Continuation first, turned, fresh;
        ASSERT_TRUE(solver.continuationCached(point, first_down, first));
        const std::int32_t before = solver.continuationsComputed();
        ASSERT_TRUE(solver.continuationCached(point, !first_down, turned));
        EXPECT_EQ(solver.continuationsComputed() - before, 1);
        EXPECT_EQ(solver.continuation_cache_.size(), 2u);
        ASSERT_TRUE(solver.continuation(point, !first_down, fresh));
        expectSame(turned, fresh);
        EXPECT_NE(turned.step, first.step);  // the knots of the other direction
    }
}

// An orthogonal design: columns e_0 .. e_4 of R^10, the last two the
// dummies, so the coefficient of column j at lambda is
// sign(y_j) (|y_j| - lambda)_+ and the knots are the |y_j|.
struct Orthogonal {
    Eigen::VectorXd y;
    Problem data;
    explicit Orthogonal(double last_dummy = -0.4) : Orthogonal(1.0, 0.5, last_dummy) {}
    // The scores of the last real column and of the two dummies.
    Orthogonal(double last_real, double first_dummy, double last_dummy)
        : y(scores(last_real, first_dummy, last_dummy)),
          data(Eigen::MatrixXd::Identity(10, 5).leftCols(3),
               Eigen::MatrixXd::Identity(10, 5).rightCols(2), y) {}
    static Eigen::VectorXd scores(double last_real, double first_dummy, double last_dummy) {
        Eigen::VectorXd v = Eigen::VectorXd::Zero(10);
        v.head(5) << 5.0, 3.0, last_real, first_dummy, last_dummy;
        v[9] = 0.25;
        return v;
    }
    // The exact point at lambda, as certifyPoint would give it.
    Point at(double lambda) const {
        Point point;
        point.lambda = lambda;
        for (std::size_t j = 0; j < 5; ++j) {
            const double v = y[static_cast<Eigen::Index>(j)];
            if (std::abs(v) <= lambda) continue;
            point.support.push_back(j);
            point.signs.push_back(v > 0.0 ? 1 : -1);
            point.beta.push_back(v > 0.0 ? v - lambda : v + lambda);
            if (j >= 3) ++point.num_dummies;
        }
        return point;
    }
};

TEST(CdCertify, BracketVerdictsOnTheExactPath) {
    Orthogonal o;
    CdProbe solver(o.data.Xm, o.data.Dm, o.data.ym, plainRunOptions());
    solver.ensureCdState();
    const double tau = solver.lambdaRelTol();
    struct Case {
        const char* name;
        double upper, lower;
        Status status;
        double knot, upper_knot, lower_knot;
        std::int32_t continuations;  // computed for the verdict
    };
    const Case cases[] = {
        // Inside one piece: the downward continuation alone decides.
        {"no knot", 2.9, 1.2, Status::NO_KNOT, 0.0, 0.0, 0.0, 1},
        // A real column enters at 3; the dummy scores are far from the level.
        {"real entry only", 3.1, 2.9, Status::NO_DUMMY_ENTRY, 0.0, 3.0, 0.0, 1},
        // The first dummy enters at 0.5.
        {"dummy entry", 0.52, 0.48, Status::LOCALIZED, 0.5, 0.5, 0.5, 2},
        // Knots at 3, 1 and 0.5 in between: split between 3 and 0.5.
        {"three knots", 3.2, 0.45, Status::UNDECIDED, 0.0, 3.0, 0.5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        solver.continuation_cache_.clear();
        const std::int32_t before = solver.continuationsComputed();
        const auto v = solver.certifyBracket(o.at(c.upper), o.at(c.lower),
                                             nullptr);
        EXPECT_EQ(v.status, c.status);
        EXPECT_NEAR(v.knot_lambda, c.knot, 1e-12);
        EXPECT_NEAR(v.upper_knot, c.upper_knot, 1e-12);
        EXPECT_NEAR(v.lower_knot, c.lower_knot, 1e-12);
        EXPECT_EQ(solver.continuationsComputed() - before, c.continuations);
    }
    // The next knot down and up, with the column that changes there.
    Continuation c;
    ASSERT_TRUE(solver.continuation(o.at(0.5 + 0.2 * tau), true, c));
    EXPECT_EQ(c.event_cols, std::vector<std::size_t>{3});
    EXPECT_EQ(c.event_kinds, std::vector<std::int32_t>{1});
    EXPECT_EQ(c.event_signs, std::vector<std::int32_t>{1});
    ASSERT_TRUE(solver.continuation(o.at(0.45), false, c));
    EXPECT_NEAR(c.step, 0.05, 1e-12);
    EXPECT_EQ(c.event_cols, std::vector<std::size_t>{3});
    EXPECT_EQ(c.event_kinds, std::vector<std::int32_t>{-1});

    // Two dummies entering within tau (of the anchor's level, 0.6) of each
    // other: one event list with both, at the nearer knot, whichever column
    // holds it; a knot further than that below the nearer one is no event.
    struct Pair {
        const char* name;
        double second_knot;  // the first dummy's knot is 0.5
        double step;
        std::vector<std::size_t> cols;
        std::vector<std::int32_t> signs;
    };
    const Pair pairs[] = {
        {"second just below", 0.5 - 0.4 * tau, 0.1, {3, 4}, {1, -1}},
        {"second just above", 0.5 + 0.4 * tau, 0.1 - 0.4 * tau, {3, 4}, {1, -1}},
        {"second far above", 0.5 + 2.0 * tau, 0.1 - 2.0 * tau, {4}, {-1}},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        Orthogonal close(-pair.second_knot);
        CdProbe near(close.data.Xm, close.data.Dm, close.data.ym, plainRunOptions());
        near.ensureCdState();
        ASSERT_TRUE(near.continuation(close.at(0.6), true, c));
        EXPECT_NEAR(c.step, pair.step, 1e-12);
        EXPECT_EQ(c.event_cols, pair.cols);
        EXPECT_EQ(c.event_signs, pair.signs);
    }
}

// A step localised at the knot k of a dummy entry takes in the knots within
// tau k below it, each certified just below its knot and proven by its own
// bracket; a knot outside that window, or a bracket that cannot be decided,
// ends the batch.
TEST(CdCertify, BatchTakesInTheKnotsWithinTauBelowTheStep) {
    constexpr double tau = 0.001, k = 0.5;
    const double second = k * (1.0 - 0.5 * tau);
    struct Case {
        const char* name;
        double last_real, last_dummy;  // scores (knots at their magnitudes)
        double lower;                  // the level of the bracket's lower end
        double closed_at;              // where the batch leaves it
        std::size_t dummies;
        std::int32_t certifications;
        std::vector<double> frontier;
    };
    const double below_second = (1.0 - 2.0 * tau) * second;
    const double lower = k * (1.0 - 0.25 * tau);
    const Case cases[] = {
        // The second dummy enters tau / 2 below the first.
        // The points the batch passed leave the frontier.
        {"second entry within tau", 1.0, -second, lower, below_second, 2, 1, {0.1}},
        // The next knot, 0.4, lies far below the window.
        {"next knot outside the window", 1.0, -0.4, lower, lower, 1, 0, {4.0, 0.499, 0.1}},
        // Within the window the dummy enters, and a real column 1.5 tau
        // below it: the bracket down to the certified point holds two knots
        // more than tau apart and goes to the frontier.
        {"undecided bracket", second * (1.0 - 1.5 * tau), -second, lower, lower, 1, 1,
         {4.0, 0.499, below_second, 0.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Orthogonal o(c.last_real, k, c.last_dummy);
        SolverOptions options = plainRunOptions();
        options.cd_lambda_rel_tol = tau;
        CdProbe solver(o.data.Xm, o.data.Dm, o.data.ym, options);
        solver.ensureCdState();
        for (const double level : {4.0, 0.499, 0.1}) solver.frontierInsert(o.at(level));
        Point point = o.at(c.lower);
        const std::int32_t calls = solver.certifyCalls();
        solver.closeBatch(point, k);
        EXPECT_NEAR(point.lambda, c.closed_at, 1e-15);
        EXPECT_EQ(point.num_dummies, c.dummies);
        const Point exact = o.at(c.closed_at);
        EXPECT_EQ(point.support, exact.support);
        for (std::size_t a = 0; a < exact.beta.size(); ++a) {
            EXPECT_NEAR(point.beta[a], exact.beta[a], 1e-12);
        }
        EXPECT_EQ(solver.certifyCalls() - calls, c.certifications);
        ASSERT_EQ(solver.frontier_.size(), c.frontier.size());
        for (std::size_t i = 0; i < c.frontier.size(); ++i) {
            EXPECT_NEAR(solver.frontier_[i].lambda, c.frontier[i], 1e-15);
        }
    }
}

// The radius from the eigenvalues is usable only from a computation that
// reports success on a safely positive definite Hessian.
TEST(CdCertify, EigenvalueRadiusNeedsAConvergedPositiveSpectrum) {
    struct Case {
        const char* name;
        Eigen::ComputationInfo info;
        std::vector<double> eigenvalues;
        double radius;
    };
    const Case cases[] = {
        {"converged", Eigen::Success, {4.0, 0.5}, 2.0},  // sqrt(2 * 1 / 0.5)
        {"not converged", Eigen::NoConvergence, {4.0, 0.5}, -1.0},
        {"numerical issue", Eigen::NumericalIssue, {4.0, 0.5}, -1.0},
        {"near singular", Eigen::Success, {4.0, 1e-11}, -1.0},
        {"indefinite", Eigen::Success, {4.0, -0.5}, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Eigen::VectorXd values =
            Eigen::Map<const Eigen::VectorXd>(c.eigenvalues.data(), static_cast<Eigen::Index>(c.eigenvalues.size()));
        EXPECT_EQ(CdProbe::eigenvalueRadius(c.info, values, 1.0), c.radius);
    }
}

TEST(CdCertify, CacheEvictsTheOldestOfThirtyThree) {
    Orthogonal o;
    CdProbe solver(o.data.Xm, o.data.Dm, o.data.ym, plainRunOptions());
    solver.ensureCdState();
    std::vector<Point> points;
    for (int i = 0; i < 33; ++i) points.push_back(o.at(4.9 - 0.05 * i));
    Continuation c;
    for (const Point& point : points) ASSERT_TRUE(solver.continuationCached(point, true, c));
    EXPECT_EQ(solver.continuationsComputed(), 33);
    EXPECT_EQ(solver.continuation_cache_.size(), 32u);
    ASSERT_TRUE(solver.continuationCached(points.back(), true, c));  // a hit
    EXPECT_EQ(solver.continuationsComputed(), 33);
    ASSERT_TRUE(solver.continuationCached(points.front(), true, c));  // evicted: again
    EXPECT_EQ(solver.continuationsComputed(), 34);
    EXPECT_EQ(c.lambda, points.front().lambda);
    ASSERT_TRUE(solver.continuationCached(points.front(), false, c));  // other direction
    EXPECT_EQ(solver.continuationsComputed(), 35);
}

TEST(CdCertify, FrontierAndLoadedIterates) {
    Orthogonal o;
    CdProbe solver(o.data.Xm, o.data.Dm, o.data.ym, plainRunOptions());
    solver.ensureCdState();
    for (const double level : {2.0, 0.7, 4.0, 1.5}) solver.frontierInsert(o.at(level));
    Point replacement = o.at(1.5);
    replacement.gap = 42.0;
    solver.frontierInsert(replacement);
    std::vector<double> levels;
    for (const Point& point : solver.frontier_) levels.push_back(point.lambda);
    EXPECT_EQ(levels, (std::vector<double>{4.0, 2.0, 1.5, 0.7}));
    EXPECT_EQ(solver.frontier_[2].gap, 42.0);

    // t = 0 loads the anchor's stored coefficients, not the continuation's.
    Point anchor = o.at(2.0);
    anchor.beta[0] += 1e-3;
    Continuation c;
    ASSERT_TRUE(solver.continuation(anchor, true, c));
    solver.loadContinuation(anchor, c, 0.0);
    EXPECT_EQ(solver.beta_cd_[0], anchor.beta[0]);
    EXPECT_EQ(solver.lambdaCurrent(), 2.0);
    // Along the piece by t: a + t b, the exact point at 2 - t.
    solver.loadContinuation(anchor, c, 0.5);
    EXPECT_NEAR(solver.beta_cd_[0], 5.0 - 1.5, 1e-12);
    EXPECT_NEAR(solver.beta_cd_[1], 3.0 - 1.5, 1e-12);
    EXPECT_EQ(solver.lambdaCurrent(), 1.5);
    solver.refreshResidualCd();
    const Eigen::VectorXd r = o.data.y - solver.design() * solver.beta_cd_;
    EXPECT_LE(maxAbs(solver.residual_ - r), 1e-14);
}

}  // namespace
}  // namespace zelk_test
