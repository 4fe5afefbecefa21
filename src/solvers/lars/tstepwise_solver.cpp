/*
 * Moves by the full length C / equiangular_scale_ in each step, with no search for the point where
 * an inactive column would catch up. Zeroing the signs afterwards prepares the right-hand side of
 * the next step's solve, so it must come after the move that still needs them.
 */
#include "solvers/lars/tstepwise_solver.h"

#include <algorithm>

namespace zelk::tsolvers::ad::linear_model::lars_based {

TSTEPWISE_Solver::TSTEPWISE_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                                   const SolverOptions& options)
    : KAVRA_Solver(X, D, y, options, SolverTypeLarsBased::TSTEPWISE) {}

TSTEPWISE_Solver::TSTEPWISE_Solver() : KAVRA_Solver(SolverTypeLarsBased::TSTEPWISE) {}

TSTEPWISE_Solver::~TSTEPWISE_Solver() = default;

void TSTEPWISE_Solver::executeStep(std::size_t T_stop, bool early_stop) {
    runSteps(T_stop, early_stop, [&] { return takeStepwiseStep(T_stop, early_stop); });
}

bool TSTEPWISE_Solver::takeStepwiseStep(std::size_t T_stop, bool early_stop) {
    const auto step =
        openAdmissionStep(T_stop, early_stop, "Max |corr| approx 0 or no variables to add; exiting.");
    if (!step) return false;
    if (active_set_.size() == step->active_before) {
        // Every candidate was collinear: with all earlier signs at zero there
        // is no direction to move along (it would be 0 / 0).
        rollBackStepRecords();
        updateInactiveSet();
        return true;
    }
    const auto direction = equiangularMove(*step);
    if (!direction) return false;
    // The scale cancels: with C = 0.6 and scale 0.5, gamma is 1.2 and gamma · w = 1.2 · 0.5 g =
    // 0.6 g.
    const double gamma = step->C / equiangular_scale_;

    updateBetaPath(direction->w, gamma);
    recordBetaStep();
    residual_.noalias() -= gamma * direction->u;
    recordStepStatistics();
    updateInactiveSet();
    // After a full fit the active columns have zero correlation with the residual, so zero is
    // their right entry: when a third column joins, C · s is (0, 0, ±C).
    zeroAllSigns();
    recomputeCorrelations();
    return true;
}

void TSTEPWISE_Solver::zeroAllSigns() { std::fill(active_signs_.begin(), active_signs_.end(), 0); }

void TSTEPWISE_Solver::recomputeCorrelations() { refreshInactiveCorrelations(); }

void TSTEPWISE_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TSTEPWISE_Solver TSTEPWISE_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TSTEPWISE_Solver>(path, X, D);
}

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
