// The nets under a penalty that dwarfs the data: with unit-norm columns and
// lambda2 in the thousands, folded and group penalties leave directions (a
// column against its dummy copies, a group's mean) that the sweeps alone
// crawl along. Every recorded level must still be the exact solution, reached
// within the sweep budget; the Newton step on the signs is checked against the
// dense closed form of the problem with those signs held.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cd/cd_net_probe.h"
#include "cd/cd_reference_check.h"

namespace zelk_test {
namespace {

constexpr Eigen::Index kP = 8;

// The minimiser of 1/2 ||y - Z b||^2 + 1/2 b^T Q b + lambda s^T b over the
// columns where `pattern` is non-zero, s its signs (the other coefficients 0).
Eigen::VectorXd closedFormOnSigns(const Eigen::MatrixXd& Z, const Eigen::VectorXd& y,
                                  const Eigen::MatrixXd& Q, const Eigen::VectorXd& pattern,
                                  double lambda) {
    std::vector<Eigen::Index> S;
    for (Eigen::Index j = 0; j < pattern.size(); ++j) {
        if (pattern[j] != 0.0) S.push_back(j);
    }
    const auto k = static_cast<Eigen::Index>(S.size());
    Eigen::MatrixXd H(k, k);
    Eigen::VectorXd rhs(k);
    for (Eigen::Index a = 0; a < k; ++a) {
        rhs[a] = Z.col(S[a]).dot(y) - lambda * (pattern[S[a]] > 0.0 ? 1.0 : -1.0);
        for (Eigen::Index b = 0; b < k; ++b) H(a, b) = Z.col(S[a]).dot(Z.col(S[b])) + Q(S[a], S[b]);
    }
    const Eigen::VectorXd b_S = H.ldlt().solve(rhs);
    Eigen::VectorXd b = Eigen::VectorXd::Zero(pattern.size());
    for (Eigen::Index a = 0; a < k; ++a) b[S[a]] = b_S[a];
    return b;
}

double objective(const Eigen::MatrixXd& Z, const Eigen::VectorXd& y, const Eigen::MatrixXd& Q,
                 const Eigen::VectorXd& b, double lambda) {
    return 0.5 * (y - Z * b).squaredNorm() + 0.5 * b.dot(Q * b) + lambda * b.cwiseAbs().sum();
}

struct StrongCase {
    const char* name;  // folded, centering or mean
    double lambda2;
    Eigen::Index layers;
};

void PrintTo(const StrongCase& c, std::ostream* os) {
    *os << c.name << " lambda2 " << c.lambda2 << " layers " << c.layers;
}

// The net fixture's design (n = 60, unit-norm centred columns) with a net of
// the case, opened by its probe, and the dense Q it stands for.
struct StrongRun {
    Eigen::MatrixXd Z;
    Eigen::VectorXd y;
    Problem data;
    Eigen::MatrixXd Q;
    std::unique_ptr<TCDLASSO_Solver> solver;
    std::size_t* max_steps = nullptr;
    // The engine at one level, and the iterate, through the probe.
    std::function<void(double, double)> solve_at;
    std::function<Eigen::VectorXd()> beta;

    StrongRun(const StrongCase& c, SolverOptions options)
        : Z(readFixture("cd_net_Z.txt").leftCols(kP * (1 + c.layers))),
          y(readFixture("cd_net_y.txt").col(0)),
          data(Z.leftCols(kP), Z.rightCols(Z.cols() - kP), y) {
        const Eigen::MatrixXd K = readFixture("cd_net_K.txt");
        const std::vector<int> groups = netFixtureGroups();
        const Eigen::Index d = Z.cols() - kP;
        options.lambda2 = c.lambda2;
        const std::string name = c.name;
        if (name == "folded") {
            options.fold_dummies = true;
            auto probe = std::make_unique<TikNetProbe>(data.Xm, data.Dm, data.ym,
                                                       Eigen::SparseMatrix<double>(K.sparseView()),
                                                       options);
            open(*probe);
            solver = std::move(probe);
            Q = denseFoldedQ(K, d, c.lambda2);
            return;
        }
        options.group_penalty = name == "centering" ? 1 : 0;
        auto probe = std::make_unique<GroupNetProbe>(data.Xm, data.Dm, data.ym, groupVector(groups),
                                                     options);
        open(*probe);
        solver = std::move(probe);
        Q = name == "centering" ? denseGroupCenteringQ(groups, d, c.lambda2)
                                : denseGroupMeanQ(groups, d, c.lambda2);
    }

    template <class Probe>
    void open(Probe& probe) {
        max_steps = &probe.max_steps_;
        solve_at = [&probe](double level, double tol) { probe.solveAtLambda(level, tol, nullptr); };
        beta = [&probe]() -> Eigen::VectorXd { return probe.beta_cd_; };
    }
};

// The minimiser at lambda with the signs of the unpenalised (lambda = 0)
// minimiser on the support, checked to keep those signs.
Eigen::VectorXd minimiserOnRidgeSigns(const StrongRun& run, const std::vector<std::size_t>& support,
                                      double lambda) {
    Eigen::VectorXd ridge = Eigen::VectorXd::Zero(run.Z.cols());
    for (const std::size_t j : support) ridge[static_cast<Eigen::Index>(j)] = 1.0;
    ridge = closedFormOnSigns(run.Z, run.y, run.Q, ridge, 0.0);
    const Eigen::VectorXd target = closedFormOnSigns(run.Z, run.y, run.Q, ridge, lambda);
    EXPECT_EQ(signPattern(target), signPattern(ridge));
    return target;
}

class CdStrongCoupling : public ::testing::TestWithParam<StrongCase> {};

// Every level of the full grid is the exact solution: the closed form on the
// recorded support and signs satisfies the optimality conditions densely, and
// the recorded coefficients equal it.
TEST_P(CdStrongCoupling, FullGridLevelsAreExactWithinTheBudget) {
    constexpr std::size_t kLevels = 20;
    StrongRun run(GetParam(), plainRunOptions());
    run.solver->setFullPathGrid(kLevels, 0.01);
    *run.max_steps = kLevels;
    run.solver->executeStep(0, false);
    EXPECT_EQ(run.solver->getSweepCapHits(), 0);
    // The grid also ends once every column is in the working set.
    ASSERT_GE(run.solver->numSteps(), kLevels / 2);

    const double lambda_max = run.solver->lambdaMax();
    for (std::size_t k = 1; k <= run.solver->numSteps(); ++k) {
        SCOPED_TRACE("level " + std::to_string(k));
        const double level = run.solver->lambdaPath()[k - 1];
        const Eigen::VectorXd beta = run.solver->getBeta(static_cast<int>(k));
        const Eigen::VectorXd exact = closedFormOnSigns(run.Z, run.y, run.Q, beta, level);
        EXPECT_LE(denseKktViolation(run.Z, run.y, run.Q, exact, level), 1e-9 * lambda_max);
        EXPECT_LE(maxAbs(beta - exact), 1e-8 * std::max(1.0, maxAbs(exact)));
    }
}

// The certified localisation proves its points instead of falling back.
TEST_P(CdStrongCoupling, CertifiedPathNeedsNoFallBack) {
    StrongRun run(GetParam(), plainRunOptions());
    run.solver->executeStep(4, true);
    EXPECT_EQ(run.solver->getSweepCapHits(), 0);
    EXPECT_EQ(run.solver->certifyFailures(), 0);
    EXPECT_FALSE(run.solver->certifiedDegraded());
    ASSERT_FALSE(run.solver->dummiesPerStep().empty());
    EXPECT_GE(run.solver->dummiesPerStep().back(), 4u);
}

// A solve at the tightest tolerance the certification asks for (1e-15):
// weighted by a curvature ratio in the thousands, rounding alone would keep
// the sweeps' changes above it, so the test must stop at what rounding allows
// and still land on the exact solution.
TEST_P(CdStrongCoupling, TightToleranceSolveEndsWithinTheBudget) {
    StrongRun run(GetParam(), plainRunOptions());
    run.solver->ensureCdState();
    const double lambda_max = run.solver->lambdaMax();
    const double level = 0.05 * lambda_max;
    for (const double tol : {1e-10, 1e-15}) {
        SCOPED_TRACE("tol " + std::to_string(tol));
        run.solve_at(level, tol);
        EXPECT_EQ(run.solver->getSweepCapHits(), 0);
        const Eigen::VectorXd beta = run.beta();
        const Eigen::VectorXd exact = closedFormOnSigns(run.Z, run.y, run.Q, beta, level);
        EXPECT_LE(denseKktViolation(run.Z, run.y, run.Q, exact, level), 1e-9 * lambda_max);
        EXPECT_LE(maxAbs(beta - exact), 1e-8 * std::max(1.0, maxAbs(exact)));
    }
}

INSTANTIATE_TEST_SUITE_P(Nets, CdStrongCoupling,
                         ::testing::Values(StrongCase{"folded", 3000.0, 2},
                                           StrongCase{"folded", 1000.0, 1},
                                           StrongCase{"centering", 3000.0, 2},
                                           StrongCase{"mean", 3000.0, 1}));

// One Newton step from a point with given signs (a few with the inexact
// conjugate-gradient solve), in Gram and in residual mode: from inside the
// orthant of its minimiser it lands on the closed form; from a start whose
// minimiser turns a coefficient's sign the factorised step, and the step on a
// kept factor that covers the support, land on the minimiser with that
// coefficient held at zero, also when the coefficient is so small that a step
// cut where it reaches zero would barely move the others.
TEST(CdNewtonStep, LandsOnTheMinimiserOfItsSignsOrOfTheirFace) {
    struct Row {
        const char* what;
        bool gram;
        bool direct;
        double flip;  // the last coefficient's start, as a multiple of the minimiser's
        bool factor = false;  // a kept factor on the support, with the direct route off
    };
    const StrongCase folded{"folded", 1000.0, 1};
    for (const Row row : {Row{"gram, inside, factorised", true, true, 0.5},
                          Row{"gram, inside, conjugate gradients", true, false, 0.5},
                          Row{"residual, inside, factorised", false, true, 0.5},
                          Row{"residual, inside, conjugate gradients", false, false, 0.5},
                          Row{"gram, across, factorised", true, true, -0.5},
                          Row{"residual, across, conjugate gradients", false, false, -0.5},
                          Row{"gram, across a tiny one, conjugate gradients", true, false, -1e-6},
                          Row{"residual, across a tiny one, factorised", false, true, -1e-6},
                          Row{"gram, across, kept factor", true, false, -0.5, true},
                          Row{"residual, across a tiny one, kept factor", false, false, -1e-6, true}}) {
        SCOPED_TRACE(row.what);
        StrongRun run(folded, plainRunOptions());
        auto& probe = static_cast<TikNetProbe&>(*run.solver);
        probe.ensureCdState();
        probe.gram_mode_ = row.gram;
        probe.newton_direct_limit_ = row.direct ? 500 : 0;

        // A support with two columns and their dummy copies, at a low level,
        // and its sign-held minimiser.
        const std::vector<std::size_t> support = {0, 1, 2, kP, kP + 1};
        const double lambda = 0.01 * probe.lambdaMax();
        const Eigen::VectorXd target = minimiserOnRidgeSigns(run, support, lambda);

        // The start: half the minimiser with the last coefficient set as the
        // row says; the minimiser of the start's signs is computed the same way.
        Eigen::VectorXd start = 0.5 * target;
        const auto flipped = static_cast<Eigen::Index>(support.back());
        start[flipped] = row.flip * target[flipped];
        const Eigen::VectorXd goal = closedFormOnSigns(run.Z, run.y, run.Q, start, lambda);
        const bool across = row.flip < 0.0;
        if (across) ASSERT_LT(goal[flipped] * start[flipped], 0.0);
        const bool exact = row.direct || row.factor;

        TCDLASSO_Solver::CertifiedPoint point;
        point.lambda = lambda;
        point.support = support;
        for (const std::size_t j : support) point.beta.push_back(start[static_cast<Eigen::Index>(j)]);
        probe.loadIterate(point);
        ASSERT_EQ(probe.gram_mode_, row.gram);
        if (row.factor) {
            typename TikNetProbe::NewtonSystem system;
            probe.buildNewtonSystem(support, system);
            probe.newton_factor_.last_iterations = 1000;
            probe.refreshNewtonFactor(system);
            ASSERT_EQ(probe.newton_factor_.columns, support.size());
        }
        ASSERT_TRUE(probe.newtonStepOnSigns(lambda, 1e-12));
        // A conjugate-gradient step ends at a fraction of its starting
        // residual; a few more from where it ends converge.
        for (int more = exact ? 0 : 5; more > 0 && probe.newtonStepOnSigns(lambda, 1e-12); --more) {
        }

        // The minimiser with the turned coefficient held at zero keeps the
        // other signs on this fixture. An inexact step can turn other small
        // coefficients first and end on another face, from which only the
        // sweeps lead on: it must still keep the signs or stop at zero.
        Eigen::VectorXd face_signs = start;
        if (across) face_signs[flipped] = 0.0;
        const Eigen::VectorXd expected = closedFormOnSigns(run.Z, run.y, run.Q, face_signs, lambda);
        ASSERT_EQ(signPattern(expected), signPattern(face_signs));
        const Eigen::VectorXd reached = probe.beta_cd_;
        if (exact || !across) {
            EXPECT_LE(maxAbs(reached - expected), 1e-9 * std::max(1.0, maxAbs(expected)));
            EXPECT_EQ(signPattern(reached), signPattern(expected));
        } else {
            EXPECT_TRUE((reached.array() * start.array() >= 0.0).all());
        }
        EXPECT_LT(objective(run.Z, run.y, run.Q, reached, lambda),
                  objective(run.Z, run.y, run.Q, start, lambda));

        // The state the sweeps read follows the move: Q beta, and x^T r.
        const Eigen::VectorXd Qb = run.Q * reached;
        for (Eigen::Index j = 0; j < run.Z.cols(); ++j) {
            EXPECT_NEAR(probe.penaltyGradient(static_cast<std::size_t>(j)), Qb[j], 1e-9 * run.Q.norm());
        }
        const Eigen::VectorXd scores = run.Z.transpose() * (run.y - run.Z * reached);
        if (row.gram) {
            for (const std::size_t j : support) {
                if (reached[static_cast<Eigen::Index>(j)] == 0.0) continue;
                EXPECT_NEAR(probe.gram_corr_[probe.gram_slot_[j]], scores[static_cast<Eigen::Index>(j)], 1e-12);
            }
        } else {
            EXPECT_LE(maxAbs(probe.residual_ - (run.y - run.Z * reached)), 1e-12);
        }
    }
}

// Conjugate-gradient steps preconditioned by the kept Cholesky factor of H on
// an earlier support. The factor is that of the dense Z_S^T Z_S + Q_SS; on
// its own support the first step lands on the sign-held minimiser; on a
// support one column short the steps still get there in far fewer
// iterations than with the sweeps' divisors alone, and a support that moved
// further drops the factor.
TEST(CdNewtonStep, KeptFactorPreconditionsNearbySupports) {
    const StrongCase folded{"folded", 1000.0, 1};
    const double tol = 1e-12;
    struct Row {
        const char* what;
        std::vector<std::size_t> factored;  // the support the factor is built on
        bool kept;                          // whether the step still uses it
    };
    const std::vector<std::size_t> support = {0, 1, 2, 3, 4, kP, kP + 1, kP + 2, kP + 3};
    for (const Row& row : {Row{"same support", support, true},
                           Row{"one column less", {0, 1, 2, 3, kP, kP + 1, kP + 2, kP + 3}, true},
                           Row{"moved too far", {5, 6, 7, kP + 5, kP + 6, kP + 7}, false},
                           Row{"no factor", {}, false}}) {
        SCOPED_TRACE(row.what);
        StrongRun run(folded, plainRunOptions());
        auto& probe = static_cast<TikNetProbe&>(*run.solver);
        probe.ensureCdState();
        probe.gram_mode_ = false;
        probe.newton_direct_limit_ = 0;

        if (!row.factored.empty()) {
            typename TikNetProbe::NewtonSystem system;
            probe.buildNewtonSystem(row.factored, system);
            probe.newton_factor_.last_iterations = 1000;
            const std::size_t bytes = probe.memoryBytes();
            probe.refreshNewtonFactor(system);
            ASSERT_EQ(probe.newton_factor_.columns, row.factored.size());
            const auto k = static_cast<Eigen::Index>(row.factored.size());
            // The memory report counts the kept factor.
            EXPECT_GE(probe.memoryBytes(), bytes + sizeof(double) * static_cast<std::size_t>(k * k));
            Eigen::MatrixXd H(k, k);
            for (Eigen::Index a = 0; a < k; ++a) {
                for (Eigen::Index b = 0; b < k; ++b) {
                    const auto i = static_cast<Eigen::Index>(row.factored[a]);
                    const auto j = static_cast<Eigen::Index>(row.factored[b]);
                    H(a, b) = run.Z.col(i).dot(run.Z.col(j)) + run.Q(i, j);
                }
            }
            const Eigen::MatrixXd L = probe.newton_factor_.lower.triangularView<Eigen::Lower>();
            EXPECT_LE((L * L.transpose() - H).cwiseAbs().maxCoeff(), 1e-12 * H.cwiseAbs().maxCoeff());
        }

        // The minimiser with the support's signs, and a start inside its orthant.
        const double lambda = 0.01 * probe.lambdaMax();
        const Eigen::VectorXd target = minimiserOnRidgeSigns(run, support, lambda);
        TCDLASSO_Solver::CertifiedPoint point;
        point.lambda = lambda;
        point.support = support;
        for (const std::size_t j : support) point.beta.push_back(0.5 * target[static_cast<Eigen::Index>(j)]);
        probe.loadIterate(point);

        std::size_t iterations = 0;
        int steps = 0;
        for (; steps < 8 && maxAbs(probe.beta_cd_ - target) > 1e-9 * std::max(1.0, maxAbs(target)); ++steps) {
            if (!probe.newtonStepOnSigns(lambda, tol)) break;
            iterations += probe.newton_factor_.last_iterations;
            if (steps == 0) EXPECT_EQ(probe.newton_factor_.columns > 0, row.kept);
        }
        EXPECT_LE(maxAbs(probe.beta_cd_ - target), 1e-9 * std::max(1.0, maxAbs(target)));
        if (row.kept) {
            // Exact on its own support: one step of one or two iterations.
            EXPECT_LE(iterations, row.factored == support ? 2u : 6u);
        } else {
            EXPECT_GT(iterations, 6u);
        }
        EXPECT_LE(maxAbs(probe.residual_ - (run.y - run.Z * probe.beta_cd_)), 1e-12);
    }
}

}  // namespace
}  // namespace zelk_test
