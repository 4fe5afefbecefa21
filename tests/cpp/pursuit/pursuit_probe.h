// Test support for the pursuit family: the solvers with their protected state
// opened to the tests, and the reference designs of make_pursuit_fixtures.py.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "lars/kavra_probe.h"
#include "solvers/pursuit/tacgp_solver.h"
#include "solvers/pursuit/tgp_solver.h"
#include "solvers/pursuit/tmp_solver.h"
#include "solvers/pursuit/tomp_solver.h"
#include "solvers/pursuit/tools_solver.h"

namespace zelk_test {

using zelk::tsolvers::ad::linear_model::omp_based::SolverTypeOMPBased;
using zelk::tsolvers::ad::linear_model::omp_based::TACGP_Solver;
using zelk::tsolvers::ad::linear_model::omp_based::TGP_Solver;
using zelk::tsolvers::ad::linear_model::omp_based::TMP_Solver;
using zelk::tsolvers::ad::linear_model::omp_based::TOMP_Solver;
using zelk::tsolvers::ad::linear_model::omp_based::TOOLS_Solver;

// The protected state every pursuit class shares, opened to the tests.
template <class Solver>
class PursuitProbeBase : public Solver {
public:
    using Solver::Solver;
    PursuitProbeBase(Solver&& solver) : Solver(std::move(solver)) {}

    using Solver::active_set_;
    using Solver::active_xty_;
    using Solver::actions_;
    using Solver::beta_path_;
    using Solver::correlations_;
    using Solver::count_active_dummies_;
    using Solver::dropped_;
    using Solver::eps_;
    using Solver::inactive_set_;
    using Solver::max_active_;
    using Solver::max_steps_;
    using Solver::num_steps_;
    using Solver::omp_type_;
    using Solver::R_;
    using Solver::residual_;
    using Solver::y_;

    // x_j^T r of every column, computed directly.
    Eigen::VectorXd exactCorrelations() const {
        Eigen::VectorXd c(static_cast<Eigen::Index>(this->p_ + this->d_));
        for (Eigen::Index j = 0; j < c.size(); ++j) {
            c[j] = this->getColumn(static_cast<std::size_t>(j)).dot(this->residual_);
        }
        return c;
    }
    Eigen::VectorXd column(std::size_t j) const { return this->getColumn(j); }
    std::size_t baseMemoryBytes() const { return this->TSolver_Base::memoryBytes(); }
};

template <class Solver>
class PursuitProbe : public PursuitProbeBase<Solver> {
public:
    using PursuitProbeBase<Solver>::PursuitProbeBase;
};

template <>
class PursuitProbe<TOOLS_Solver> : public PursuitProbeBase<TOOLS_Solver> {
public:
    using PursuitProbeBase<TOOLS_Solver>::PursuitProbeBase;
    using TOOLS_Solver::num_folded_;
    using TOOLS_Solver::orth_norm_sq_;
};

template <>
class PursuitProbe<TMP_Solver> : public PursuitProbeBase<TMP_Solver> {
public:
    using PursuitProbeBase<TMP_Solver>::PursuitProbeBase;
    using TMP_Solver::coef_;
    using TMP_Solver::step_coef_;
};

template <>
class PursuitProbe<TGP_Solver> : public PursuitProbeBase<TGP_Solver> {
public:
    using PursuitProbeBase<TGP_Solver>::PursuitProbeBase;
    using TGP_Solver::coef_;
    using TGP_Solver::direction_;
    using TGP_Solver::proj_direction_;
};

template <>
class PursuitProbe<TACGP_Solver> : public PursuitProbeBase<TACGP_Solver> {
public:
    using PursuitProbeBase<TACGP_Solver>::PursuitProbeBase;
    using TACGP_Solver::coef_;
    using TACGP_Solver::direction_;
    using TACGP_Solver::prev_direction_;
    using TACGP_Solver::prev_proj_direction_;
    using TACGP_Solver::proj_direction_;
};

// The real columns of the reference designs; the other columns are dummies.
constexpr Eigen::Index kPursuitP = 20;

// A reference design ("pursuit_<name>_Z.txt" and "_y.txt") split into X and
// the dummy block.
struct PursuitFixture {
    std::string name;
    Eigen::MatrixXd Z;
    Problem data;
    explicit PursuitFixture(const std::string& design)
        : name(design),
          Z(readFixture("pursuit_" + design + "_Z.txt")),
          data(Z.leftCols(kPursuitP), Z.rightCols(Z.cols() - kPursuitP),
               readFixture("pursuit_" + design + "_y.txt").col(0)) {}

    // The reference of a method ("omp", "ols" or "mp"): the column chosen at
    // every step and the coefficients after it (one column per step).
    std::vector<std::size_t> order(const std::string& method) const {
        const Eigen::MatrixXd m = readFixture("pursuit_" + name + "_" + method + "_order.txt");
        std::vector<std::size_t> columns;
        for (Eigen::Index s = 0; s < m.rows(); ++s) columns.push_back(static_cast<std::size_t>(m(s, 0)));
        return columns;
    }
    Eigen::MatrixXd coefs(const std::string& method) const {
        return readFixture("pursuit_" + name + "_" + method + "_coefs.txt");
    }
};

// Runs the solver one step at a time until it has taken `steps` steps.
template <class Probe>
void stepTo(Probe& solver, std::size_t steps) {
    const std::size_t limit = solver.max_steps_;
    solver.max_steps_ = steps;
    solver.executeStep(0, false);
    solver.max_steps_ = limit;
}

// Largest |a - b| relative to the largest |b|.
inline double relativeDifference(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    const double scale = std::max(b.cwiseAbs().maxCoeff(), 1e-300);
    return (a - b).cwiseAbs().maxCoeff() / scale;
}

// Two solvers that recorded the same path: steps, action entries, active set,
// degrees of freedom and dummy counts equal, coefficients to 1e-12.
inline void expectSameRecords(const TSolver_Base& a, const TSolver_Base& b) {
    ASSERT_EQ(a.numSteps(), b.numSteps());
    EXPECT_EQ(a.actions(), b.actions());
    EXPECT_EQ(a.activeSet(), b.activeSet());
    EXPECT_EQ(a.dofPath(), b.dofPath());
    EXPECT_EQ(a.dummiesPerStep(), b.dummiesPerStep());
    for (std::size_t s = 0; s <= a.numSteps(); ++s) {
        EXPECT_LT(relativeDifference(a.getBeta(static_cast<int>(s)), b.getBeta(static_cast<int>(s))), 1e-12)
            << s;
    }
}

}  // namespace zelk_test
