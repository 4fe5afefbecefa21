// The full-path grid and the legacy localisation of the elastic, group and
// Tikhonov nets against the exact solutions of fixtures/make_cd_fixtures.py:
// the lasso of the augmented design [Z; B], [y; 0] with B^T B = Q, Q assembled
// there from the folding and grouping maps (its knots from lars_path).
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>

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
    std::size_t* max_steps = nullptr;  // the solver's step limit, opened by its probe

    template <class Net, class... Args>
    void build(Args&&... args) {
        auto probe =
            std::make_unique<NetProbe<Net>>(data.Xm, data.Dm, data.ym, std::forward<Args>(args)...);
        max_steps = &probe->max_steps_;
        solver = std::move(probe);
    }

    NetRun(const NetCase& c, SolverOptions options)
        : Z(readFixture("cd_net_Z.txt").leftCols(kP * (1 + c.layers))),
          y(readFixture("cd_net_y.txt").col(0)),
          data(Z.leftCols(kP), Z.rightCols(Z.cols() - kP), y) {
        const Eigen::MatrixXd K = readFixture("cd_net_K.txt");
        const Eigen::MatrixXd group_row = readFixture("cd_net_groups.txt");
        std::vector<int> groups;
        for (Eigen::Index k = 0; k < group_row.cols(); ++k)
            groups.push_back(static_cast<int>(group_row(0, k)));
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

// The legacy localisation: one step per dummy entry, at the exact level up to
// the tolerance (or with the exact support), with the exact coefficients.
class CdNetLegacyReference : public ::testing::TestWithParam<NetCase> {};

TEST_P(CdNetLegacyReference, OneStepPerDummyEntryAtTheExactLevel) {
    const NetCase c = GetParam();
    const std::string prefix = std::string("cd_net_") + c.name + "_";
    const Eigen::MatrixXd knots = readFixture(prefix + "knot_levels.txt");
    const Eigen::MatrixXd knot_coefs = readFixture(prefix + "knot_coefs.txt");
    const Eigen::MatrixXd entries = readFixture(prefix + "entry_levels.txt");
    const Eigen::MatrixXd supports = readFixture(prefix + "entry_supports.txt");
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

}  // namespace
}  // namespace zelk_test
