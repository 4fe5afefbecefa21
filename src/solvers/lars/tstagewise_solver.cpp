/*
 * Takes each step as admission, reduction, then movement. Once openAdmissionStep has opened the
 * step, computeStagewiseDirection drops active columns until every signed entry of the solve
 * exceeds eps_, and the length search and all updates use the set that is left. nnls_removed_
 * carries the dropped columns from the reduction to the length search.
 */
#include "solvers/lars/tstagewise_solver.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace zelk::tsolvers::ad::linear_model::lars_based {

TSTAGEWISE_Solver::TSTAGEWISE_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                                     const SolverOptions& options)
    : KAVRA_Solver(X, D, y, options, SolverTypeLarsBased::TSTAGEWISE) {}

TSTAGEWISE_Solver::TSTAGEWISE_Solver() : KAVRA_Solver(SolverTypeLarsBased::TSTAGEWISE) {}

TSTAGEWISE_Solver::~TSTAGEWISE_Solver() = default;

void TSTAGEWISE_Solver::executeStep(std::size_t T_stop, bool early_stop) {
    runSteps(T_stop, early_stop, [&] { return takeStagewiseStep(T_stop, early_stop); });
}

bool TSTAGEWISE_Solver::takeStagewiseStep(std::size_t T_stop, bool early_stop) {
    const auto step =
        openAdmissionStep(T_stop, early_stop, "Max |corr| approx 0 or no variables to add; exiting.");
    if (!step) return false;
    // The reduction only appends to this list, so entries left from an earlier step would wrongly
    // be held out of this one.
    nnls_removed_.clear();
    const Eigen::VectorXd w = computeStagewiseDirection();
    if (active_set_.empty()) {
        endWithEmptyActiveSet();
        return false;
    }
    // Has to follow the reduction, which changes the active set, and precede the length search,
    // which works on the inactive columns.
    updateInactiveSet();

    // The removed columns cannot end this step: their direction was refused.
    std::vector<std::size_t> held_out;
    // Only columns actually found in the inactive list are noted, so the loop after the move puts
    // back exactly what was taken out.
    for (const std::size_t j : nnls_removed_) {
        const auto kept = std::remove(inactive_set_.begin(), inactive_set_.end(), j);
        if (kept == inactive_set_.end()) continue;
        inactive_set_.erase(kept, inactive_set_.end());
        held_out.push_back(j);
    }
    const Eigen::VectorXd u = equiangularVector(w);
    const StepSize move = computeStepSize(step->C, u);

    updateBetaPath(w, move.gamma);
    recordBetaStep();
    residual_.noalias() -= move.gamma * u;
    updateCorrelations(move.gamma, move.a);
    // Put back only after updateCorrelations, which did not see them; each gets its correlation
    // refreshed separately, once the residual is that of the finished step.
    for (const std::size_t j : held_out) {
        inactive_set_.push_back(j);
        refreshDroppedCorrelation(j);
    }
    recordStepStatistics();
    return true;
}

Eigen::VectorXd TSTAGEWISE_Solver::computeStagewiseDirection() {
    while (!active_set_.empty()) {
        const Eigen::VectorXd s = signVector();
        // Solves G g = s through the triangular factor, first with R transposed, then with R.
        const Eigen::VectorXd g = backsolve(R_, backsolveT(R_, s));
        const Eigen::VectorXd v = s.cwiseProduct(g);
        // A NaN fails this comparison too and leads to a removal. Each pass removes one column, so
        // the loop ends. With v = (2, 2) the sum is 4, the scale 0.5 and the direction 0.5 g.
        if ((v.array() > eps_).all()) {
            equiangular_scale_ = 1.0 / std::sqrt(v.sum());
            return equiangular_scale_ * g;
        }
        processStagewiseNNLS(v);
    }
    return Eigen::VectorXd();
}

void TSTAGEWISE_Solver::processStagewiseNNLS(const Eigen::VectorXd& v) {
    const double* first = v.data();
    const double* last = v.data() + v.size();
    const double* nan = std::find_if(first, last, [](double x) { return std::isnan(x); });
    // NaN is looked for first because min_element cannot order it. For v = (0.8, -0.1, 0.5) pos is
    // 1, which also indexes active_set_, as v is in active order.
    const auto pos = static_cast<std::size_t>((nan != last ? nan : std::min_element(first, last)) - first);
    const std::size_t j = active_set_[pos];

    if (j >= dummy_start_ && count_active_dummies_ > 0) {
        const std::string column = "Dummy variable " + std::to_string(j) + " removed during NNLS reduction";
        // With a count of 3, a dummy at coefficient 0 lowers it to 2; one frozen at -0.2 leaves it
        // at 3.
        if (runningBeta(j) == 0.0) {
            --count_active_dummies_;
            logInfo(column + " (count: " + std::to_string(count_active_dummies_) + ")\n");
        } else {
            logInfo(column + ", frozen coefficient keeps counting (count: " +
                    std::to_string(count_active_dummies_) + ")\n");
        }
    }
    removeActiveColumn(pos);
    inactive_dirty_ = true;
    nnls_removed_.push_back(j);
}

void TSTAGEWISE_Solver::endWithEmptyActiveSet() {
    logWarning("Active set is empty after NNLS reduction; terminating.");
    clearRunningBeta();
    recordBetaStep();
    // The residual of all-zero coefficients is y_ itself; it must be set before the statistics and
    // the correlations are taken from it.
    residual_ = y_;
    // With every coefficient at zero no dummy is active, frozen or not.
    count_active_dummies_ = 0;
    recordStepStatistics();
    updateInactiveSet();
    refreshInactiveCorrelations();
    kahan_comp_.setZero();
    // Returning false ends only the current call; lowering the step limit to the count reached is
    // what stops later calls.
    max_steps_ = num_steps_;
}

void TSTAGEWISE_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TSTAGEWISE_Solver TSTAGEWISE_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TSTAGEWISE_Solver>(path, X, D);
}

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
