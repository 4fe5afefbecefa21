/*
 * Guards the solver behind an R handle with two flags that are never cleared: a failed load blocks
 * both reading and stepping, while data given back blocks stepping only.
 */
#include "r_bindings/tsolver_handle.h"

#include <stdexcept>
#include <string>

TSolverRcpp::Solver& TSolverRcpp::solverForReading() {
    if (partly_loaded_) {
        throw std::runtime_error(
            "TSolverRcpp: a failed tsolver_load left this solver partly overwritten; it can only "
            "be restored or dropped. Create a new solver.");
    }
    return *solver;
}

// Goes through solverForReading first, so a partly loaded solver is reported as such even if its
// data was also given back.
TSolverRcpp::Solver& TSolverRcpp::solverForStepping(const char* routine) {
    Solver& held = solverForReading();
    if (data_given_back_) {
        throw std::runtime_error(
            std::string(routine) +
            ": tsolver_restore gave X and D back in their original units, but this solver's path "
            "belongs to the preprocessed data, so it can no longer step. Create a new solver.");
    }
    return held;
}

void TSolverRcpp::shareCallerData() {
    namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
    const std::string reader = solver->solverTypeToString();
    // An empty R matrix has no buffer of its own to protect.
    if (x_view.size() > 0) x_share_ = registry::ReadShare(x_view.data(), reader);
    if (d_view.size() > 0) d_share_ = registry::ReadShare(d_view.data(), reader);
}

void TSolverRcpp::restoreCallerData() {
    solver->restore(x_view, d_view, y_view);
    // Set only after restore() has returned. A solver that does not transform the caller's data
    // can go on stepping.
    if (transforms_caller_data) data_given_back_ = true;
}
