// Construction, the step and its stages, memory report and file persistence of
// TOMP_Solver. The class section of its saved state is in tomp_archive.cpp.
#include "solvers/pursuit/tomp_solver.h"

#include <algorithm>

#include "solvers/base/memory_bytes.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

TOMP_Solver::TOMP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options,
                         SolverTypeOMPBased type)
    : TSolver_Base(X, D, y, options), omp_type_(type) {
    beginPath();
}

TOMP_Solver::TOMP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : TOMP_Solver(X, D, y, options, SolverTypeOMPBased::TOMP) {}

// Does not call beginPath, since there is no data yet; a load supplies the path.
TOMP_Solver::TOMP_Solver(SolverTypeOMPBased type) : omp_type_(type) {}

TOMP_Solver::TOMP_Solver() : TOMP_Solver(SolverTypeOMPBased::TOMP) {}

TOMP_Solver::~TOMP_Solver() = default;

std::string TOMP_Solver::solverTypeToString() const { return solverTypeLabel(omp_type_); }

void TOMP_Solver::executeStep(std::size_t T_stop, bool early_stop) {
    runSteps(T_stop, early_stop, [&] { return takeStep(T_stop, early_stop); });
}

bool TOMP_Solver::pathExhausted(const TiedMaxCorrelations& ties) const {
    // The test is written so that a NaN score fails it and ends the path as well.
    if (!ties.indices.empty() && 100.0 * eps_ <= ties.max_abs) return false;
    logInfo("Max |corr| approx 0 or no variables to add; exiting.");
    warnIfTiesEndPath(ties);
    return true;
}

// The stages depend on each other in this order: the refit needs the factor grown by
// updateActiveSet, the residual needs the refitted coefficients, and the next selection needs
// correlations with that residual.
bool TOMP_Solver::takeStep(std::size_t T_stop, bool early_stop) {
    TiedMaxCorrelations ties = findTiedMaxCorrelations();
    if (pathExhausted(ties)) return false;
    pruneTiedDummies(ties.indices, T_stop, early_stop);
    applyExchangeableTieBreak(ties.indices);

    // The first offered column always enters an empty active set, so the
    // guard below cannot fire after a step was opened; it is checked before
    // the step is recorded so that the records never disagree.
    std::vector<std::int32_t> entries = updateActiveSet(ties.indices);
    if (active_set_.empty() || R_.size() == 0) {
        logWarning("Active set or Cholesky is empty; exiting.");
        updateInactiveSet();
        return false;
    }
    // Tied columns admitted together share one entry, so actions_ grows by one per step however
    // many codes the entry holds.
    actions_.push_back(std::move(entries));
    ++num_steps_;
    updateBetaPath();
    updateResiduals();
    recordStepStatistics();
    // Comes before updateCorrelations, which works through the inactive columns and should no
    // longer meet those just admitted or dropped.
    updateInactiveSet();
    updateCorrelations();
    return true;
}

std::vector<std::int32_t> TOMP_Solver::updateActiveSet(const std::vector<std::size_t>& candidates) {
    inactive_dirty_ = false;
    std::vector<std::int32_t> entries;
    entries.reserve(candidates.size());
    // Candidates are admitted one after another, so each is judged against those admitted before
    // it in the same step. Of two identical tied columns, the second is already collinear.
    for (const std::size_t j : candidates) entries.push_back(admitColumn(j));
    return entries;
}

std::vector<std::int32_t> TOMP_Solver::admitOrReselect(const std::vector<std::size_t>& candidates,
                                                       Eigen::VectorXd& coef) {
    std::vector<std::int32_t> entries;
    entries.reserve(candidates.size());
    for (const std::size_t j : candidates) {
        entries.push_back(static_cast<std::int32_t>(j) + 1);
        // The code is recorded before this test, so a reselection still shows in the actions. With
        // column 7 active and candidates {7, 2}, the entries are {8, 3} and coef grows by one.
        if (std::find(active_set_.begin(), active_set_.end(), j) != active_set_.end()) continue;
        joinActiveSet(j);
        ++num_additions_;
        // conservativeResize keeps the old values but leaves the new one uninitialised, hence the
        // explicit zero. The append must stay paired with joinActiveSet so that positions in coef
        // and active_set_ agree.
        coef.conservativeResize(coef.size() + 1);
        coef[coef.size() - 1] = 0.0;
        if (j >= dummy_start_) ++count_active_dummies_;
    }
    return entries;
}

void TOMP_Solver::updateBetaPath() {
    // More products than active columns means that the cache belongs to another active set, so it
    // is rebuilt from nothing.
    if (active_xty_.size() > active_set_.size()) active_xty_.clear();
    active_xty_.reserve(active_set_.size());
    // x_j^T y does not change along the path, so only columns added since the last refit are
    // computed: with 3 cached and 5 active, positions 3 and 4. This relies on new columns being
    // appended at the end of active_set_.
    for (std::size_t i = active_xty_.size(); i < active_set_.size(); ++i) {
        active_xty_.push_back(getColumn(active_set_[i]).dot(y_));
    }
    const Eigen::Map<const Eigen::VectorXd> xty(active_xty_.data(),
                                                static_cast<Eigen::Index>(active_xty_.size()));
    // Two triangular solves replace an inverse of the Gram matrix. With R = [2 1; 0 3] and xty =
    // (4, 11), the first gives z = (2, 3) and the second beta = (0.5, 1).
    const Eigen::VectorXd beta = backsolve(R_, backsolveT(R_, xty));
    setRunningBeta(active_set_, beta);
    recordBetaStep();
}

void TOMP_Solver::updateResiduals() {
    residual_ = y_;
    for (const std::size_t j : active_set_) residual_.noalias() -= runningBeta(j) * getColumn(j);
}

void TOMP_Solver::updateCorrelations() { refreshInactiveCorrelations(); }

std::size_t TOMP_Solver::memoryBytes() const {
    using solver_utils::memory_bytes::heapProduct;
    using solver_utils::memory_bytes::saturatingAdd;
    // Counts capacity rather than size, because reserved but unused slots occupy the heap too.
    return saturatingAdd(TSolver_Base::memoryBytes(),
                         heapProduct(active_xty_.capacity(), 1, sizeof(double)));
}

void TOMP_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TOMP_Solver TOMP_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TOMP_Solver>(path, X, D);
}

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
