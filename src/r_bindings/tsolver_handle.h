// TSolverRcpp: the handle behind the external pointer of every path solver R
// creates. It holds the views of R's X, D and y (or of a memory-mapped X) and
// owns the solver built on them; the R objects behind the views are kept alive
// by the external pointer's protection list, not by the handle.
//
// Destruction deletes the solver first, whose destructor writes X and D back
// to their values before preprocessing and releases their buffer claims.
#pragma once

#include <RcppEigen.h>

#include <memory>

#include "r_interface/handles.h"
#include "solvers/base/buffer_registry.h"
#include "solvers/base/tsolver_base.h"

class TSolverRcpp {
public:
    using MatrixMap = Eigen::Map<Eigen::MatrixXd>;
    using VectorMap = Eigen::Map<Eigen::VectorXd>;
    using Solver = zelk::tsolvers::ad::TSolver_Base;

    TSolverRcpp(const MatrixMap& x, const MatrixMap& d, const VectorMap& y)
        : x_view(x), d_view(d), y_view(y) {}
    TSolverRcpp(const TSolverRcpp&) = delete;
    TSolverRcpp& operator=(const TSolverRcpp&) = delete;

    // The solver for routines that read it or change its settings. Throws
    // std::runtime_error when a load failed after it had begun to overwrite
    // the solver, which may then be inconsistent.
    Solver& solverForReading();

    // The solver for executeStep and the routines that read X and D through
    // it: also refused once restoreCallerData() gave X and D back, since the
    // solver's state describes the preprocessed data. The refusal names routine.
    Solver& solverForStepping(const char* routine = "tsolver_execute_step");

    // Gives X and D their values from before preprocessing and releases the
    // claims (nothing happens when the solver did not preprocess them).
    void restoreCallerData();

    // Registers the solver as a reader of X and D (see buffer_registry), so
    // that no writer scales them underneath it. Throws std::runtime_error
    // naming the writer's class when one holds either of them scaled.
    void shareCallerData();

    // Set by the load routine: a failed second read left the solver part-way.
    void markPartlyLoaded() { partly_loaded_ = true; }

    MatrixMap x_view;
    MatrixMap d_view;
    VectorMap y_view;
    // Never null while R can reach the handle; declared last, so destroyed
    // before the views.
    std::unique_ptr<Solver> solver;
    // Whether the solver centres and scales the caller's X and D in place
    // (set by its creator); a restore then takes its data away.
    bool transforms_caller_data = false;

private:
    zelk::tsolvers::ad::solver_utils::buffer_registry::ReadShare x_share_;
    zelk::tsolvers::ad::solver_utils::buffer_registry::ReadShare d_share_;
    bool data_given_back_ = false;
    bool partly_loaded_ = false;
};

ZELK_HANDLE_CLASS(TSolverRcpp, "TSolverRcpp", "a solver handle (tsolver_<kind>_create or tsolver_<kind>_mmap_create)")

namespace zelk::r_bindings {

// The solver handle given to `routine` as its argument `handle`.
inline TSolverRcpp& solverHandle(SEXP handle, const char* routine) {
    return r_interface::handleArgument<TSolverRcpp>(handle, routine, "handle");
}

// The solver behind it, for the routines that read it or change its
// settings: the handle checks of handleArgument, then solverForReading.
inline TSolverRcpp::Solver& readableSolver(SEXP handle, const char* routine) {
    return solverHandle(handle, routine).solverForReading();
}

}  // namespace zelk::r_bindings
