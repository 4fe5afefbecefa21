// The coefficients a coordinate-descent path ends on, which the screening's
// bootstrap and every other reader of final coefficients take: those of the
// least-angle solver of the same problem, whose last step ends at the knot
// below the last dummy's entry with that dummy's coefficient of its own.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cd/cd_probe.h"
#include "selectors/core/experiment_runner.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tlasso_solver.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::SolverOptions;
using zelk::tsolvers::ad::SparseBetaPath;
using zelk::tsolvers::ad::SparseBetaStep;
using zelk::tsolvers::ad::TSolver_Base;
using zelk::tsolvers::ad::linear_model::cd_based::TCDENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver;

Eigen::VectorXd dense(const SparseBetaStep& step, std::size_t columns) {
    Eigen::VectorXd out = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(columns));
    for (std::size_t e = 0; e < step.indices.size(); ++e) {
        out[static_cast<Eigen::Index>(step.indices[e])] = step.values[e];
    }
    return out;
}

struct Pair {
    const char* name;
    double lambda2;  // 0: the lasso pair, else the elastic-net pair
};

std::unique_ptr<TSolver_Base> coordinateSolver(Problem& data, const Pair& pair, bool certified,
                                               double tau) {
    SolverOptions options = plainRunOptions();
    options.cd_certified_localization = certified;
    options.lambda2 = pair.lambda2;
    std::unique_ptr<TCDLASSO_Solver> solver;
    if (pair.lambda2 > 0.0) {
        solver = std::make_unique<TCDENET_Solver>(data.Xm, data.Dm, data.ym, options);
    } else {
        solver = std::make_unique<TCDLASSO_Solver>(data.Xm, data.Dm, data.ym, options);
    }
    solver->setLambdaRelTol(tau);
    return solver;
}

std::unique_ptr<TSolver_Base> exactSolver(Problem& data, const Pair& pair) {
    SolverOptions options = plainRunOptions();
    options.lambda2 = pair.lambda2;
    if (pair.lambda2 > 0.0) return std::make_unique<TENET_Solver>(data.Xm, data.Dm, data.ym, options);
    return std::make_unique<TLASSO_Solver>(data.Xm, data.Dm, data.ym, options);
}

// Over designs, dummy counts, both drivers and a coarse resolution that
// merges knots into steps: the final coefficients are the least-angle ones
// (TENET reports the naive net's times 1 + lambda2) to 1e-6 relative, while
// the last recorded step, 1e-8 below its knot, holds the entered dummies at
// noise level.
TEST(CdFinalCoefficients, AreTheLeastAngleSolversLastStep) {
    const std::vector<Pair> pairs = {{"lasso", 0.0}, {"elastic net", 0.5}};
    for (const Pair& pair : pairs) {
        for (const bool certified : {true, false}) {
            for (const double tau : {0.001, 0.02}) {
                for (unsigned seed = 1; seed <= 6; ++seed) {
                    for (const std::size_t T : {1u, 2u, 3u}) {
                        SCOPED_TRACE(std::string(pair.name) + (certified ? " certified" : " legacy") +
                                     " tau " + std::to_string(tau) + " seed " + std::to_string(seed) +
                                     " T " + std::to_string(T));
                        Problem data = gaussianProblem(60, 40, 40, seed);
                        Problem twin = gaussianProblem(60, 40, 40, seed);
                        auto cd = coordinateSolver(data, pair, certified, tau);
                        auto exact = exactSolver(twin, pair);
                        cd->executeStep(T, true);
                        exact->executeStep(T, true);
                        const SparseBetaPath cd_path = cd->getBetaPathSparse();
                        const SparseBetaPath exact_path = exact->getBetaPathSparse();
                        ASSERT_GT(cd_path.steps.size(), 1u);
                        ASSERT_TRUE(cd_path.beyond_last.has_value());
                        EXPECT_FALSE(exact_path.beyond_last.has_value());
                        const std::size_t P = cd_path.total_columns;
                        const Eigen::VectorXd got = dense(cd_path.finalCoefficients(), P) * (1.0 + pair.lambda2);
                        const Eigen::VectorXd want = dense(exact_path.finalCoefficients(), P);
                        EXPECT_LT((got - want).cwiseAbs().maxCoeff(), 1e-6 * want.cwiseAbs().maxCoeff());
                        // Every column the least-angle step holds is there,
                        // with the dummies that entered well away from 0.
                        for (Eigen::Index j = 0; j < want.size(); ++j) {
                            EXPECT_EQ(got[j] != 0.0, want[j] != 0.0) << "column " << j;
                        }
                    }
                }
            }
        }
    }
}

// The full-path grid records solutions at its levels, which are the final
// ones: nothing beyond the last step.
TEST(CdFinalCoefficients, TheFullGridEndsOnItsLastStep) {
    Problem data = gaussianProblem(60, 40, 40, 2);
    TCDLASSO_Solver solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    solver.executeStep(2, true);
    ASSERT_TRUE(solver.getBetaPathSparse().beyond_last.has_value());
    solver.setFullPathGrid(5, 0.01);
    solver.executeStep(0, false);
    const SparseBetaPath path = solver.getBetaPathSparse();
    EXPECT_FALSE(path.beyond_last.has_value());
    EXPECT_EQ(path.finalCoefficients().values, path.steps.back().values);
}

// A saved state keeps them, so that a resumed experiment hands its reader
// what the uncut one does.
TEST(CdFinalCoefficients, ASavedStateKeepsThem) {
    Problem data = gaussianProblem(60, 40, 40, 3);
    TCDLASSO_Solver solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    solver.executeStep(2, true);
    const std::string path =
        (std::filesystem::temp_directory_path() / "zelk_cd_final_coefficients.bin").string();
    solver.save(path);
    TCDLASSO_Solver loaded = TCDLASSO_Solver::load(path, data.Xm, data.Dm);
    std::remove(path.c_str());
    expectSameCdPath(loaded, solver);
}

// The screening's reader takes the final coefficients, the occurrences the
// steps: a path that ends beyond its last step gives its real entries and
// active dummies from there.
TEST(CdFinalCoefficients, TheExperimentSummaryReadsThem) {
    namespace er = zelk::zelk_selector_methods::ad::utils::experiment_runner;
    SparseBetaPath path;
    path.total_columns = 6;
    path.steps = {SparseBetaStep{}, SparseBetaStep{{1, 4}, {0.5, 1e-9}}};
    path.beyond_last = SparseBetaStep{{1, 4, 5}, {0.4, -0.25, 0.0}};
    er::ExperimentRunnerConfig config;
    config.K = 1;
    config.L = 3;
    config.T = 1;
    config.p = 3;
    config.collect_final_coefficients = true;
    const er::ExperimentSummary summary = er::buildExperimentSummary(path, config);
    ASSERT_EQ(summary.active_by_t.size(), 1u);
    EXPECT_EQ(summary.active_by_t[0], (std::vector<std::uint64_t>{1}));
    ASSERT_EQ(summary.final_real_entries.size(), 1u);
    EXPECT_EQ(summary.final_real_entries[0].second, 0.4);
    ASSERT_EQ(summary.final_dummy_entries.size(), 1u);
    EXPECT_EQ(summary.final_dummy_entries[0], (std::pair<std::uint64_t, double>{4, -0.25}));
}

}  // namespace
}  // namespace zelk_test
