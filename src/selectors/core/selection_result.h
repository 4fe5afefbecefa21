// The outcome of one selection: the chosen voting threshold and predictors
// together with the statistics they were chosen from. The results of the
// dependency-aware, grouped and screening selectors derive from it, so it is
// held and copied polymorphically.
#pragma once

#include <Eigen/Core>
#include <cstdint>

namespace zelk::zelk_selector_methods::ad::zelk_core {

struct SelectionResult {
    Eigen::VectorXi selected_var;  // length p: 1 selected, 0 not
    double voting_threshold = 1.0;  // v*; 1.0 when no voting level qualifies
    Eigen::MatrixXd R_mat;          // T-steps searched x levels: predictors above each level
    std::uint64_t T_stop = 0;       // T at which the T-loop stopped
    std::uint64_t num_dummies = 0;  // L of the calibrated L-loop step
    std::uint64_t dummy_multiplier_l = 0;
    Eigen::MatrixXd FDP_hat_mat;  // T_stop x levels
    Eigen::MatrixXd Phi_mat;      // T_stop x p, row i for T = i + 1
    Eigen::VectorXd phi_prime;    // deflated relative occurrences at T_stop
    Eigen::VectorXd voting_grid;

    SelectionResult() = default;
    SelectionResult(const SelectionResult&) = default;
    SelectionResult(SelectionResult&&) = default;
    SelectionResult& operator=(const SelectionResult&) = default;
    SelectionResult& operator=(SelectionResult&&) = default;
    virtual ~SelectionResult() = default;
};

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
