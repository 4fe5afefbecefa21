// Test support for the solver dispatch: a tie-free problem with the views a
// run describes, and the comparisons of two paths.
#pragma once

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cstdint>

#include "runner/runner_test_support.h"
#include "selectors/core/solver_dispatch.h"
#include "solvers/lars/kavra_solver.h"

namespace zelk_test {

// A tie-free problem with its views, as the runner hands them to the solvers.
struct PathProblem {
    using SolverConfig = zelk::zelk_selector_methods::ad::utils::solver_dispatch::SolverConfig;
    using SolverHyperparameters = zelk::zelk_selector_methods::ad::utils::solver_dispatch::SolverHyperparameters;
    using SparseBetaPath = zelk::tsolvers::ad::SparseBetaPath;
    Eigen::MatrixXd X, D;
    Eigen::VectorXd y;
    Eigen::Map<Eigen::MatrixXd> Xm, Dm;
    Eigen::Map<Eigen::VectorXd> ym;

    PathProblem(int n, int p, int d, unsigned seed)
        : X(zelk_test::normalisedGaussian(n, p, seed)),
          D(zelk_test::normalisedGaussian(n, d, seed + 1000)),
          y(zelk_test::sparseResponse(X, seed)),
          Xm(X.data(), n, p),
          Dm(D.data(), n, d),
          ym(y.data(), n) {}
    PathProblem(const PathProblem&) = delete;

    SolverConfig config(std::uint64_t T) {
        SolverConfig c;
        c.X = &Xm;
        c.D = &Dm;
        c.y = &ym;
        c.precentered = true;
        c.T_stop = T;
        c.tie_seed = 5;
        c.hyperparameters.tol = 1e-12;
        return c;
    }

    // A plain run of the solver class to T, the independent reference;
    // least-angle regression unless another class is named.
    template <class Solver = zelk::tsolvers::ad::linear_model::lars_based::KAVRA_Solver>
    SparseBetaPath coldPath(std::uint64_t T) {
        zelk::tsolvers::ad::SolverOptions options = zelk_test::plainRunOptions();
        options.tie_seed = 5;
        options.lambda2 = SolverHyperparameters().lambda2;  // what config() leaves
        Solver solver(Xm, Dm, ym, options);
        solver.executeStep(T, true);
        return solver.getBetaPathSparse();
    }
};

// Same steps and supports, coefficients equal to 1e-12.
inline void expectSamePath(const zelk::tsolvers::ad::SparseBetaPath& a, const zelk::tsolvers::ad::SparseBetaPath& b) {
    ASSERT_EQ(a.total_columns, b.total_columns);
    ASSERT_EQ(a.steps.size(), b.steps.size());
    for (std::size_t s = 0; s < a.steps.size(); ++s) {
        SCOPED_TRACE(s);
        ASSERT_EQ(a.steps[s].indices, b.steps[s].indices);
        ASSERT_EQ(a.steps[s].values.size(), b.steps[s].values.size());
        for (std::size_t e = 0; e < a.steps[s].values.size(); ++e) {
            EXPECT_NEAR(a.steps[s].values[e], b.steps[s].values[e], 1e-12);
        }
    }
}

// Same steps, supports and coefficients, bit for bit.
inline void expectBitEqual(const zelk::tsolvers::ad::SparseBetaPath& a, const zelk::tsolvers::ad::SparseBetaPath& b) {
    ASSERT_EQ(a.total_columns, b.total_columns);
    ASSERT_EQ(a.steps.size(), b.steps.size());
    for (std::size_t s = 0; s < a.steps.size(); ++s) {
        EXPECT_EQ(a.steps[s].indices, b.steps[s].indices) << "step " << s;
        EXPECT_EQ(a.steps[s].values, b.steps[s].values) << "step " << s;
    }
}

}  // namespace zelk_test
