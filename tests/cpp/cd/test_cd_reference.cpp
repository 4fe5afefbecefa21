// The full-path grid of TCDLASSO_Solver against the exact lasso solutions of
// fixtures/make_cd_fixtures.py (scikit-learn's support and signs, closed-form
// coefficients, checked optimality), with and without a quadratic penalty, in
// Gram and residual mode and with several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cd/cd_probe.h"
#include "cd/cd_reference_check.h"
#include "utils/openmp_budget.h"
#include "utils/team_watch.h"

namespace zelk_test {
namespace {

struct PlainCase {
    const char* name;
    Eigen::Index p;
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class CdLassoReference : public ::testing::TestWithParam<PlainCase> {};

TEST_P(CdLassoReference, GridLevelsSupportsAndCoefficientsAreExact) {
    const PlainCase c = GetParam();
    CdFixture fx(c.name, c.p);
    const Eigen::MatrixXd levels = readFixture(std::string("cd_") + c.name + "_levels.txt");
    const Eigen::MatrixXd coefs = readFixture(std::string("cd_") + c.name + "_coefs.txt");
    CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions());
    const Eigen::Index P = fx.Z.cols();
    expectMatchesExactPath(solver, solver.max_steps_, fx.Z, fx.data.y, Eigen::MatrixXd::Zero(P, P),
                           levels, coefs, Eigen::VectorXd::Ones(P));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CdLassoReference,
                         ::testing::Values(PlainCase{"gauss", 40}, PlainCase{"corr", 15}),
                         [](const auto& info) { return std::string(info.param.name); });

// Raw columns: the solver centres and L2-normalises them and y itself; the
// fixture holds the solution on the normalised design, so getBeta times the
// column norms must equal it.
TEST(CdLassoReferenceRaw, NormalisedInPlaceGivesTheCoefficientsInTheCallersUnits) {
    const Eigen::MatrixXd raw = readFixture("cd_raw_Z.txt");
    const Eigen::VectorXd y_raw = readFixture("cd_raw_y.txt").col(0);
    const Eigen::MatrixXd levels = readFixture("cd_raw_levels.txt");
    const Eigen::MatrixXd coefs = readFixture("cd_raw_coefs.txt");
    const Eigen::MatrixXd centred = raw.rowwise() - raw.colwise().mean();
    const Eigen::VectorXd norms = centred.colwise().norm().transpose();
    const Eigen::MatrixXd Z = centred * norms.cwiseInverse().asDiagonal();
    const Eigen::VectorXd y = y_raw.array() - y_raw.mean();

    Problem data(raw.leftCols(20), raw.rightCols(20), y_raw);
    SolverOptions options;
    options.normalize = true;
    options.intercept = true;
    CdProbe solver(data.Xm, data.Dm, data.ym, options);
    const Eigen::Index P = raw.cols();
    expectMatchesExactPath(solver, solver.max_steps_, Z, y, Eigen::MatrixXd::Zero(P, P), levels,
                           coefs, norms);
}

// Penalised runs against the exact lasso of the augmented design [Z; B],
// [y; 0] with B^T B = Q.
TEST(CdPenalisedReference, RidgeWeightsAndTikhonovMatrixFollowTheAugmentedLasso) {
    constexpr Eigen::Index p = 15;
    for (const std::string penalty : {"ridge", "tikhonov"}) {
        SCOPED_TRACE(penalty);
        CdFixture fx("corr", p);
        const Eigen::Index d = fx.Z.cols() - p;
        const Eigen::MatrixXd params = readFixture("cd_corr_" + penalty + "_params.txt");
        const double lambda2 = params(0, 0), kappa = params(0, 1);
        CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions());
        Eigen::MatrixXd Q;
        if (penalty == "ridge") {
            const Eigen::VectorXd w = readFixture("cd_corr_ridge_weights.txt").row(0).transpose();
            solver.setRidge(w, lambda2, kappa);
            Q = denseRidgeQ(w, d, lambda2, kappa);
        } else {
            const Eigen::MatrixXd K = readFixture("cd_corr_tikhonov_K.txt");
            solver.setTikhonov(K, lambda2, kappa);
            Q = denseTikhonovQ(K, d, lambda2, kappa);
        }
        expectMatchesExactPath(solver, solver.max_steps_, fx.Z, fx.data.y, Q,
                               readFixture("cd_corr_" + penalty + "_levels.txt"),
                               readFixture("cd_corr_" + penalty + "_coefs.txt"),
                               Eigen::VectorXd::Ones(fx.Z.cols()));
        // The penalty state is Q beta of the last iterate.
        const Eigen::VectorXd beta = solver.getBeta(-1);
        EXPECT_LT(maxAbs(solver.penalty_grad_ - Q * beta), 1e-12 * std::max(1.0, maxAbs(beta)));
    }
}

// The Gram cache changes only rounding: the full cache, no cache, and a cache
// of five columns that the path outgrows give the same supports and actions
// (over the fixture's range, where the sweeps converge).
TEST(CdGramModes, CacheSizesAgreeAndSmallCacheSwitchesToResidualMode) {
    const auto steps = static_cast<std::size_t>(readFixture("cd_gauss_levels.txt").cols());
    struct Run {
        std::size_t cap;
        std::vector<std::vector<std::int32_t>> actions;
        std::vector<Eigen::VectorXd> betas;
    };
    std::vector<Run> runs;
    for (const std::size_t cap : {400, 0, 5}) {
        CdFixture fx("gauss", 40);
        SolverOptions options = plainRunOptions();
        options.cd_gram_cap = cap;
        CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, options);
        solver.max_steps_ = steps;
        solver.executeStep(0, false);
        ASSERT_EQ(solver.numSteps(), steps);
        Run run{cap, solver.actions(), {}};
        for (std::size_t k = 0; k <= solver.numSteps(); ++k) {
            run.betas.push_back(solver.getBeta(static_cast<int>(k)));
        }
        EXPECT_EQ(solver.gram_mode_, cap == 400) << "cap " << cap;
        EXPECT_EQ(solver.gram_cols_.empty(), cap != 400);
        EXPECT_GT(solver.numActive(), 5u);
        runs.push_back(std::move(run));
    }
    for (std::size_t r = 1; r < runs.size(); ++r) {
        SCOPED_TRACE("cap " + std::to_string(runs[r].cap));
        EXPECT_EQ(runs[r].actions, runs[0].actions);
        ASSERT_EQ(runs[r].betas.size(), runs[0].betas.size());
        for (std::size_t k = 0; k < runs[0].betas.size(); ++k) {
            const Eigen::VectorXd& a = runs[0].betas[k];
            EXPECT_EQ(signPattern(runs[r].betas[k]), signPattern(a)) << "step " << k;
            EXPECT_LE(maxAbs(runs[r].betas[k] - a), kCoefTol * std::max(1.0, maxAbs(a)));
        }
    }
}

// The thread budget reaches the column products of the state build (the
// design is large enough for a parallel region) and Eigen's products; the
// path must not depend on it.
TEST(CdThreads, PathIsBitIdenticalForOneAndFourThreads) {
    std::vector<zelk::tsolvers::ad::SparseBetaPath> paths;
    std::vector<std::vector<double>> levels;
    for (const int threads : {1, 4}) {
        Problem data = Problem::random(250, 1000, 3000, 7);
        SolverOptions options;
        options.n_threads = threads;
        CdProbe solver(data.Xm, data.Dm, data.ym, options);
        solver.setFullPathGrid(12, 0.2);
        solver.executeStep(0, false);
        ASSERT_EQ(solver.numSteps(), 12u);
        paths.push_back(solver.getBetaPathSparse());
        levels.push_back(solver.lambdaPath());
    }
    EXPECT_EQ(levels[0], levels[1]);
    ASSERT_EQ(paths[0].steps.size(), paths[1].steps.size());
    for (std::size_t k = 0; k < paths[0].steps.size(); ++k) {
        EXPECT_EQ(paths[0].steps[k].indices, paths[1].steps[k].indices) << "step " << k;
        EXPECT_EQ(paths[0].steps[k].values, paths[1].steps[k].values) << "step " << k;
    }
    EXPECT_FALSE(paths[0].steps.back().indices.empty());
}

// Teams of 1, 2 and 3 threads whatever the machine's load: the column passes
// of this design (n x (p + d) = 4.8e6 element operations) are large enough for
// a team, whose members each sum whole columns, so the path must be the same
// to the last bit.
TEST(CdThreads, PathIsBitIdenticalAcrossPinnedTeams) {
    using zelk::utils::openmp::detail::ShareOverride;
    std::vector<zelk::tsolvers::ad::SparseBetaPath> paths;
    std::vector<std::vector<double>> levels;
    for (const int team : {1, 2, 3}) {
        Problem copy = Problem::random(400, 3000, 9000, 11);
        const ShareOverride pinned({3, 3.0 - team, team});
        const zelk::utils::team_watch::TeamWatch watch;
        SolverOptions options;
        options.n_threads = 3;
        CdProbe solver(copy.Xm, copy.Dm, copy.ym, options);
        solver.setFullPathGrid(8, 0.3);
        solver.executeStep(0, false);
        EXPECT_EQ(watch.largestTeam(), team);
        paths.push_back(solver.getBetaPathSparse());
        levels.push_back(solver.lambdaPath());
    }
    ASSERT_FALSE(paths[0].steps.empty());
    EXPECT_FALSE(paths[0].steps.back().indices.empty());
    for (std::size_t t = 1; t < paths.size(); ++t) {
        EXPECT_EQ(levels[t], levels[0]) << "team " << t + 1;
        ASSERT_EQ(paths[t].steps.size(), paths[0].steps.size());
        for (std::size_t k = 0; k < paths[0].steps.size(); ++k) {
            EXPECT_EQ(paths[t].steps[k].indices, paths[0].steps[k].indices) << "team " << t + 1 << " step " << k;
            EXPECT_EQ(paths[t].steps[k].values, paths[0].steps[k].values) << "team " << t + 1 << " step " << k;
        }
    }
}

}  // namespace
}  // namespace zelk_test
