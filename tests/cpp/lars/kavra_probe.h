// Test support for the LARS solver: KAVRA_Solver with its protected state
// opened to the tests, and the reader of the reference fixture files.
#pragma once

#include <Eigen/Core>
#include <fstream>
#include <stdexcept>
#include <string>

#include "solver_base/probe_solver.h"
#include "solvers/lars/kavra_solver.h"

namespace zelk_test {

using zelk::tsolvers::ad::linear_model::lars_based::KAVRA_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::SolverTypeLarsBased;

class KavraProbe : public KAVRA_Solver {
public:
    using KAVRA_Solver::KAVRA_Solver;
    KavraProbe(KAVRA_Solver&& solver) : KAVRA_Solver(std::move(solver)) {}

    using KAVRA_Solver::actions_;
    using KAVRA_Solver::active_set_;
    using KAVRA_Solver::active_signs_;
    using KAVRA_Solver::beta_path_;
    using KAVRA_Solver::correlations_;
    using KAVRA_Solver::count_active_dummies_;
    using KAVRA_Solver::dropped_;
    using KAVRA_Solver::inactive_set_;
    using KAVRA_Solver::kahan_comp_;
    using KAVRA_Solver::kahan_refresh_interval_;
    using KAVRA_Solver::lambda_path_;
    using KAVRA_Solver::max_active_;
    using KAVRA_Solver::max_steps_;
    using KAVRA_Solver::num_steps_;
    using KAVRA_Solver::R_;
    using KAVRA_Solver::residual_;
    using KAVRA_Solver::running_beta_idx_;
    using KAVRA_Solver::running_beta_val_;
    using KAVRA_Solver::scaling_mode_;
    using KAVRA_Solver::solver_type_;
    using KAVRA_Solver::warnings_;
    using KAVRA_Solver::y_;

    // The correlations x_j^T r of every column, computed directly.
    Eigen::VectorXd exactCorrelations() const {
        Eigen::VectorXd c(static_cast<Eigen::Index>(p_ + d_));
        for (std::size_t j = 0; j < p_ + d_; ++j)
            c[static_cast<Eigen::Index>(j)] = getColumn(j).dot(residual_);
        return c;
    }
};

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

// A fixture matrix: a line "rows cols", then the values row by row.
inline Eigen::MatrixXd readFixture(const std::string& name) {
    const std::string path = std::string(ZELK_FIXTURE_DIR) + "/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open fixture " + path);
    Eigen::Index rows = 0, cols = 0;
    in >> rows >> cols;
    Eigen::MatrixXd m(rows, cols);
    for (Eigen::Index i = 0; i < rows; ++i) {
        for (Eigen::Index j = 0; j < cols; ++j) in >> m(i, j);
    }
    if (!in) throw std::runtime_error("fixture " + path + " is shorter than its header says");
    return m;
}

}  // namespace zelk_test
