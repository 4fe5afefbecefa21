/*
 * Runs a forward path in which each step admits the best-correlated columns and then moves all
 * running coefficients part of the way to a fresh least-squares fit. The constructor validates rho
 * before preparing the columns and deriving the step limit, and starts the path last. executeStep
 * passes the single step to the base's runSteps as a callback that returns false when no step
 * could be taken. Within a step the order is fixed: coefficients, then the residual built from
 * them, then the inactive correlations that the next step searches.
 */
#include "solvers/afs/tafs_solver.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace zelk::tsolvers::ad::linear_model::afs_based {

namespace {

// ceil(8 m / rho) in double precision, saturated at the largest 64-bit count:
// for a tiny rho the quotient does not fit, and converting it would be
// undefined.
std::size_t shrunkenStepLimit(std::size_t max_active, double rho) {
    const double limit = std::ceil(8.0 * static_cast<double>(max_active) / rho);
    constexpr auto largest = std::numeric_limits<std::size_t>::max();
    // Negated so that a NaN limit saturates too. With m = 10 and rho = 0.5 the limit is 160 and
    // passes through.
    if (!(limit < static_cast<double>(largest))) return largest;
    return static_cast<std::size_t>(limit);
}

}  // namespace

TAFS_Solver::TAFS_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : TSolver_Base(X, D, y, options), rho_(options.rho_afs) {
    zelk::utils::requireInRange(rho_, kShrinkages, "TAFS_Solver", "rho");
    prepareColumns();
    max_steps_ = shrunkenStepLimit(max_active_, rho_);
    std::ostringstream rho;
    rho << rho_;
    logPathSummary(false, "  Shrinkage (rho): " + rho.str() + "\n");
    startPath();
}

TAFS_Solver::TAFS_Solver() = default;

TAFS_Solver::~TAFS_Solver() = default;

void TAFS_Solver::executeStep(std::size_t T_stop, bool early_stop) {
    runSteps(T_stop, early_stop, [&] { return takeShrunkenStep(T_stop, early_stop); });
}

bool TAFS_Solver::takeShrunkenStep(std::size_t T_stop, bool early_stop) {
    TiedMaxCorrelations ties = findTiedMaxCorrelations();
    if (ties.indices.empty() || 100.0 * eps_ > ties.max_abs) {
        logInfo("Max |corr| approx 0 or no variables to add; exiting.");
        warnIfTiesEndPath(ties);
        return false;
    }
    pruneTiedDummies(ties.indices, T_stop, early_stop);
    applyExchangeableTieBreak(ties.indices);

    inactive_dirty_ = false;
    std::vector<std::int32_t> entries;
    for (const std::size_t j : ties.indices) entries.push_back(admitColumn(j));
    // Admission can reject every candidate, and without a factor there is nothing to solve.
    // Leaving before the counter moves keeps num_steps_ and actions_ equal in length, which
    // loading a saved state checks.
    if (active_set_.empty() || R_.size() == 0) {
        logWarning("Active set or Cholesky is empty; exiting.");
        updateInactiveSet();
        return false;
    }
    ++num_steps_;
    actions_.push_back(std::move(entries));

    Eigen::VectorXd xty(static_cast<Eigen::Index>(active_set_.size()));
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        xty[static_cast<Eigen::Index>(i)] = getColumn(active_set_[i]).dot(y_);
    }
    // Solves R^T R b = X_A^T y by two triangular solves. The right-hand side uses y_, not the
    // residual, so b is a complete fit and not an increment.
    const Eigen::VectorXd fit = backsolve(R_, backsolveT(R_, xty));
    // Shrinking must come before the addition: with rho = 0.5, beta = 2 and b = 4 the value goes
    // to 1 and then 3, whereas adding first would give 2.
    for (double& value : running_beta_val_) value *= 1.0 - rho_;
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        runningBetaRef(active_set_[i]) += rho_ * fit[static_cast<Eigen::Index>(i)];
    }
    recordBetaStep();
    // Rebuilt from y_ at every step, so rounding errors do not pile up along the path.
    residual_ = y_;
    for (const std::size_t j : active_set_) residual_.noalias() -= runningBeta(j) * getColumn(j);
    recordStepStatistics();
    updateInactiveSet();
    refreshInactiveCorrelations();
    return true;
}

void TAFS_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TAFS_Solver TAFS_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TAFS_Solver>(path, X, D);
}

template <class Archive>
void TAFS_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<TSolver_Base>(this));
    archive(rho_);
    if constexpr (Archive::is_loading::value) {
        const std::string label = solverTypeToString();
        solver_archive::requireSavedState(rho_ > 0.0 && rho_ <= 1.0, label,
                                          "rho is not in the range (0, 1]");
        // Three steps need three action entries and four path entries.
        solver_archive::requireSavedState(
            actions_.size() == num_steps_ && beta_path_.size() == num_steps_ + 1, label,
            "the action entries and the recorded path do not match the step count");
    }
}

template void TAFS_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TAFS_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::afs_based
