// The full-path grid and the legacy localisation of the elastic, group and
// Tikhonov nets against the exact solutions of fixtures/make_cd_fixtures.py:
// the lasso of the augmented design [Z; B], [y; 0] with B^T B = Q, Q assembled
// there from the folding and grouping maps (its knots from lars_path).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cd/cd_net_probe.h"
#include "cd/cd_reference_check.h"

namespace zelk_test {
namespace {

constexpr Eigen::Index kP = 8;

struct NetCase {
    const char* name;
    Eigen::Index layers;  // dummy layers the solver sees
};

void PrintTo(const NetCase& c, std::ostream* os) { *os << c.name; }

// One fixture case: the design the solver sees, the net built over it with
// the case's options, and its dense Q.
struct NetRun {
    Eigen::MatrixXd Z;
    Eigen::VectorXd y;
    Problem data;
    Eigen::MatrixXd Q;
    std::unique_ptr<zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver> solver;
    // The solver's step limit and the largest support whose certification may
    // use eigenvalues, opened by its probe.
    std::size_t* max_steps = nullptr;
    std::size_t* dense_support_cap = nullptr;

    template <class Net, class... Args>
    void build(Args&&... args) {
        auto probe =
            std::make_unique<NetProbe<Net>>(data.Xm, data.Dm, data.ym, std::forward<Args>(args)...);
        max_steps = &probe->max_steps_;
        dense_support_cap = &probe->dense_support_cap_;
        solver = std::move(probe);
    }

    NetRun(const NetCase& c, SolverOptions options)
        : Z(readFixture("cd_net_Z.txt").leftCols(kP * (1 + c.layers))),
          y(readFixture("cd_net_y.txt").col(0)),
          data(Z.leftCols(kP), Z.rightCols(Z.cols() - kP), y) {
        const Eigen::MatrixXd K = readFixture("cd_net_K.txt");
        const std::vector<int> groups = netFixtureGroups();
        const Eigen::MatrixXd params = readFixture(std::string("cd_net_") + c.name + "_params.txt");
        const double lambda2 = params(0, 0), kappa = params(0, 1);
        const Eigen::Index d = Z.cols() - kP;
        options.lambda2 = lambda2;
        options.kappa_dummy = kappa;
        const std::string name = c.name;
        if (name.rfind("enet", 0) == 0) {
            build<TCDENET_Solver>(options);
            Q = denseRidgeQ(Eigen::VectorXd::Ones(kP), d, lambda2, kappa);
        } else if (name == "mean" || name == "centering") {
            options.group_penalty = name == "centering" ? 1 : 0;
            build<TCDIENET_Solver>(groupVector(groups), options);
            Q = name == "centering" ? denseGroupCenteringQ(groups, d, lambda2)
                                    : denseGroupMeanQ(groups, d, lambda2);
        } else {
            options.fold_dummies = name != "independent";
            build<TCDTIKNET_Solver>(Eigen::SparseMatrix<double>(K.sparseView()), options);
            Q = options.fold_dummies ? denseFoldedQ(K, d, lambda2)
                                     : denseTikhonovQ(K, d, lambda2, kappa);
        }
    }
};

class CdNetReference : public ::testing::TestWithParam<NetCase> {};

TEST_P(CdNetReference, GridLevelsSupportsAndCoefficientsAreExact) {
    const NetCase c = GetParam();
    const std::string prefix = std::string("cd_net_") + c.name + "_";
    NetRun run(c, plainRunOptions());
    expectMatchesExactPath(*run.solver, *run.max_steps, run.Z, run.y, run.Q,
                           readFixture(prefix + "levels.txt"), readFixture(prefix + "coefs.txt"),
                           Eigen::VectorXd::Ones(run.Z.cols()));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CdNetReference,
                         ::testing::Values(NetCase{"enet_k10", 2}, NetCase{"enet_k05", 2},
                                           NetCase{"enet_k00", 2}, NetCase{"independent", 2},
                                           NetCase{"folded", 2}, NetCase{"folded1", 1},
                                           NetCase{"mean", 2}, NetCase{"centering", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The exact path of a net case down to just below its last dummy entry: knot
// levels, coefficients at the knots, entry levels and the supports below them.
struct NetKnots {
    Eigen::MatrixXd levels, coefs, entries, supports;
    explicit NetKnots(const NetCase& c)
        : levels(read(c, "knot_levels")),
          coefs(read(c, "knot_coefs")),
          entries(read(c, "entry_levels")),
          supports(read(c, "entry_supports")) {}
    static Eigen::MatrixXd read(const NetCase& c, const char* what) {
        return readFixture(std::string("cd_net_") + c.name + "_" + what + ".txt");
    }
};

// The legacy localisation: one step per dummy entry, at the exact level up to
// the tolerance (or with the exact support), with the exact coefficients.
class CdNetLegacyReference : public ::testing::TestWithParam<NetCase> {};

TEST_P(CdNetLegacyReference, OneStepPerDummyEntryAtTheExactLevel) {
    const NetCase c = GetParam();
    const NetKnots exact_path(c);
    const Eigen::MatrixXd& knots = exact_path.levels;
    const Eigen::MatrixXd& knot_coefs = exact_path.coefs;
    const Eigen::MatrixXd& entries = exact_path.entries;
    const Eigen::MatrixXd& supports = exact_path.supports;
    const auto T = static_cast<std::size_t>(entries.cols());
    constexpr double tau = 0.001;
    SolverOptions options = plainRunOptions();
    options.cd_certified_localization = false;
    options.cd_lambda_rel_tol = tau;
    NetRun run(c, options);
    run.solver->executeStep(T, true);
    ASSERT_EQ(run.solver->numSteps(), T);
    for (std::size_t t = 1; t <= T; ++t) {
        SCOPED_TRACE("t = " + std::to_string(t));
        EXPECT_EQ(run.solver->dummiesPerStep()[t], t);
        const double recorded = run.solver->lambdaPath()[t - 1];
        const double entry = entries(0, static_cast<Eigen::Index>(t - 1));
        const Eigen::VectorXd beta = run.solver->getBeta(static_cast<int>(t));
        const Eigen::VectorXd exact = exactLassoAt(knots, knot_coefs, recorded);
        EXPECT_LE(maxAbs(beta - exact), 1e-7 * std::max(1.0, maxAbs(exact)));
        const bool close = std::abs(recorded - entry) <= tau * entry / (1.0 - tau);
        EXPECT_TRUE(close || supportOf(beta) == supports.col(static_cast<Eigen::Index>(t - 1)))
            << recorded << " vs " << entry;
        EXPECT_LT(recorded, entry * (1.0 + 1e-9));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CdNetLegacyReference,
                         ::testing::Values(NetCase{"enet_k05", 2}, NetCase{"centering", 2},
                                           NetCase{"folded", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The certified localisation: one step per rise of the dummy count, recorded
// within tau of the knot of the augmented path at which the dummy enters,
// holding the exact solution just below that knot (or one merged into the
// step), with its gap and KKT records.
class CdNetCertifiedReference : public ::testing::TestWithParam<NetCase> {};

TEST_P(CdNetCertifiedReference, OneCertifiedStepPerDummyEntryAtItsKnot) {
    const NetCase c = GetParam();
    const NetKnots exact_path(c);
    const auto T = static_cast<std::size_t>(exact_path.entries.cols());
    constexpr double tau = 0.001;
    NetRun run(c, plainRunOptions());
    ASSERT_EQ(run.solver->lambdaRelTol(), tau);
    run.solver->executeStep(T, true);
    EXPECT_FALSE(run.solver->certifiedDegraded());

    const CertifiedSteps steps(exact_path.entries, tau);
    const std::vector<double>& step_knots = steps.knots;
    ASSERT_EQ(run.solver->numSteps(), step_knots.size());
    const auto& gaps = run.solver->recordGaps();
    const auto& kkt = run.solver->recordKkt();
    ASSERT_EQ(gaps.size(), step_knots.size());
    ASSERT_EQ(kkt.size(), step_knots.size());
    const double kkt_bound = 1e-8 * std::max(1.0, run.solver->lambdaMax());
    for (std::size_t i = 0; i < step_knots.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        EXPECT_EQ(run.solver->dummiesPerStep()[i + 1], steps.counts[i]);
        const double recorded = run.solver->lambdaPath()[i];
        const double above = i == 0 ? run.solver->lambdaMax() : run.solver->lambdaPath()[i - 1];
        EXPECT_LE(std::abs(recorded - step_knots[i]), tau * above) << recorded << " vs " << step_knots[i];
        const Eigen::VectorXd beta = run.solver->getBeta(static_cast<int>(i + 1));
        const double level = expectSolutionJustBelowKnot(run.Z, run.y, run.Q, beta, recorded, tau,
                                                         false, exact_path.levels, exact_path.coefs);
        EXPECT_LE(denseKktViolation(run.Z, run.y, run.Q, beta, level), kkt_bound);
        EXPECT_GE(gaps[i], 0.0);
        EXPECT_GE(kkt[i], 0.0);
        EXPECT_LE(kkt[i], kkt_bound);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CdNetCertifiedReference,
                         ::testing::Values(NetCase{"enet_k05", 2}, NetCase{"independent", 2},
                                           NetCase{"folded", 2}, NetCase{"mean", 2},
                                           NetCase{"centering", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A strongly convex penalty (ridge on every column, kappa > 0) bounds the
// coefficients through mu alone: with no support allowed an eigenvalue bound
// the elastic net certifies the same path bit for bit. The group-centring
// penalty removes every group mean and so has mu = 0: its certifications
// then rest on a factorisation of the uncertain columns' Hessian, which
// proves the same supports at the same knots.
TEST(CdNetCertified, CertifiesWithoutEigenvalues) {
    struct Case {
        NetCase net;
        bool bitwise;
    };
    for (const Case& c : {Case{{"enet_k05", 2}, true}, Case{{"centering", 2}, false}}) {
        SCOPED_TRACE(c.net.name);
        const auto T = static_cast<std::size_t>(NetKnots::read(c.net, "entry_levels").cols());
        NetRun with_eigenvalues(c.net, plainRunOptions());
        NetRun without(c.net, plainRunOptions());
        *without.dense_support_cap = 0;
        with_eigenvalues.solver->executeStep(T, true);
        without.solver->executeStep(T, true);
        EXPECT_FALSE(with_eigenvalues.solver->certifiedDegraded());
        EXPECT_FALSE(without.solver->certifiedDegraded());
        if (c.bitwise) {
            expectSameCdPath(*without.solver, *with_eigenvalues.solver);
            continue;
        }
        const std::vector<double>& levels = with_eigenvalues.solver->lambdaPath();
        ASSERT_EQ(without.solver->lambdaPath().size(), levels.size());
        for (std::size_t i = 0; i < levels.size(); ++i) {
            EXPECT_NEAR(without.solver->lambdaPath()[i], levels[i], 1e-12 * levels[i]) << i;
            const auto step = static_cast<int>(i + 1);
            EXPECT_EQ(signPattern(without.solver->getBeta(step)),
                      signPattern(with_eigenvalues.solver->getBeta(step)))
                << i;
            EXPECT_GE(without.solver->recordGaps()[i], 0.0);
        }
    }
}

}  // namespace
}  // namespace zelk_test
