// Test support for the LARS family: the solvers with their protected state
// opened to the tests, and the reference problems of the fixture files.
#pragma once

#include <Eigen/Core>
#include <string>
#include <utility>
#include <vector>

#include "runner/runner_test_support.h"
#include "solver_base/probe_solver.h"
#include "support/fixture_matrix.h"
#include "solvers/lars/kavra_solver.h"

namespace zelk_test {

using zelk::tsolvers::ad::linear_model::lars_based::KAVRA_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::SolverTypeLarsBased;

// A solver of the LARS family with its protected state opened to the tests.
template <class Solver>
class LarsProbe : public Solver {
public:
    using Solver::Solver;
    LarsProbe(Solver&& solver) : Solver(std::move(solver)) {}

    using Solver::actions_;
    using Solver::active_set_;
    using Solver::active_signs_;
    using Solver::beta_path_;
    using Solver::capGammaByExcluded;
    using Solver::computeGammaSignChange;
    using Solver::correlations_;
    using Solver::count_active_dummies_;
    using Solver::dropped_;
    using Solver::dropped_last_step_;
    using Solver::dummies_per_step_;
    using Solver::eps_;
    using Solver::equiangular_scale_;
    using Solver::equiangularDirection;
    using Solver::inactive_dirty_;
    using Solver::inactive_set_;
    using Solver::just_dropped_;
    using Solver::kahan_comp_;
    using Solver::kahan_refresh_interval_;
    using Solver::lambda_path_;
    using Solver::max_active_;
    using Solver::max_steps_;
    using Solver::num_removals_;
    using Solver::num_steps_;
    using Solver::processLassoDrops;
    using Solver::R_;
    using Solver::residual_;
    using Solver::runningBeta;
    using Solver::setRunningBeta;
    using Solver::running_beta_idx_;
    using Solver::running_beta_val_;
    using Solver::scaling_mode_;
    using Solver::signVector;
    using Solver::solver_type_;
    using Solver::updateActiveSet;
    using Solver::updateBetaPath;
    using Solver::verbose_;
    using Solver::warnings_;
    using Solver::y_;

    // The correlations x_j^T r of every column, computed directly.
    Eigen::VectorXd exactCorrelations() const {
        Eigen::VectorXd c(static_cast<Eigen::Index>(this->p_ + this->d_));
        for (std::size_t j = 0; j < this->p_ + this->d_; ++j) {
            c[static_cast<Eigen::Index>(j)] = this->getColumn(j).dot(this->residual_);
        }
        return c;
    }
};

using KavraProbe = LarsProbe<KAVRA_Solver>;

// The columns that joined, in order of entry, read from the action entries.
inline std::vector<long> entryOrder(const KAVRA_Solver& solver) {
    std::vector<long> order;
    for (const auto& step : solver.actions()) {
        for (const std::int32_t code : step) {
            if (code > 0) order.push_back(code - 1);
        }
    }
    return order;
}

// The real columns of the reference designs of make_lars_variants_fixtures.py;
// the other columns are dummies.
constexpr Eigen::Index kFixtureP = 15;

// A reference design ("<prefix>_Z.txt", "<prefix>_y.txt") split into X and
// the dummy block. The solvers run on it with plainRunOptions(): normalisation
// and intercept off, the data marked pre-centred.
struct FixtureProblem {
    Eigen::MatrixXd Z;
    Problem data;
    explicit FixtureProblem(const std::string& prefix)
        : Z(readFixture(prefix + "_Z.txt")),
          data(Z.leftCols(kFixtureP), Z.rightCols(Z.cols() - kFixtureP),
               readFixture(prefix + "_y.txt").col(0)) {}
};

}  // namespace zelk_test
