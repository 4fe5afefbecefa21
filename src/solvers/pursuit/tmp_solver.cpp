/*
 * Runs matching pursuit with no refit: a step changes one coefficient and the residual, then
 * refreshes the correlations. executeStep hands takeMatchingStep to the inherited step loop, and
 * its bool result tells whether the path goes on. The order inside a step follows from shared
 * state: updateActiveSet must give the column a slot in coef_ before the increment is added, and
 * subtractAtom reads the step_coef_ just set. coef_ runs parallel to active_set_, and
 * updateBetaPath and the check after a load both rely on that pairing.
 */
#include "solvers/pursuit/tmp_solver.h"

#include <algorithm>
#include <cmath>

#include "solvers/base/memory_bytes.h"

namespace zelk::tsolvers::ad::linear_model::omp_based {

TMP_Solver::TMP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : TOMP_Solver(X, D, y, options, SolverTypeOMPBased::TMP) {}

TMP_Solver::TMP_Solver(SolverTypeOMPBased type) : TOMP_Solver(type) {}

TMP_Solver::~TMP_Solver() = default;

void TMP_Solver::executeStep(std::size_t T_stop, bool early_stop) {
    runSteps(T_stop, early_stop, [&] { return takeMatchingStep(T_stop, early_stop); });
}

bool TMP_Solver::stepAllowed(std::size_t T_stop, bool early_stop) const {
    return activeSizeAndDummiesAllow(T_stop, early_stop);
}

TiedMaxCorrelations TMP_Solver::findTiedMaxCorrelations() const {
    return findTiedMaxCorrelationsAllNonDropped();
}

bool TMP_Solver::takeMatchingStep(std::size_t T_stop, bool early_stop) {
    TiedMaxCorrelations ties = findTiedMaxCorrelations();
    if (pathExhausted(ties)) return false;
    pruneTiedDummies(ties.indices, T_stop, early_stop);
    // The other tied columns compete again in the next step.
    const std::size_t j = ties.indices.front();
    const double c = correlations_[static_cast<Eigen::Index>(j)];
    // A zero column and a NaN norm both fail the norm_sq > 0 test below, so the division is not
    // reached with either.
    const double norm_sq = getColumn(j).squaredNorm();
    // Checked before anything is recorded, so a stop here leaves no half step.
    if (eps_ > std::abs(c) || !(norm_sq > 0.0)) {
        logInfo("Step size approx 0; exiting.");
        // The warning concerns the correlation alone; a stop caused by the column's norm gives
        // only the log line.
        if (eps_ > std::abs(c)) warnIfScaleEndsPath(ToleranceEnd::CHOSEN_CORRELATION, std::abs(c));
        return false;
    }
    actions_.push_back(updateActiveSet({j}));
    // The exact step for any column norm: the residual ends orthogonal to x_j.
    step_coef_ = c / norm_sq;
    // updateActiveSet has just made sure that j is active, so the search finds it, and the same
    // position indexes coef_.
    const auto position = std::find(active_set_.begin(), active_set_.end(), j) - active_set_.begin();
    // With c = 6 and norm_sq = 4 the coefficient grows by 1.5, and the correlation of x_j with the
    // new residual is 6 - 1.5 * 4 = 0.
    coef_[position] += step_coef_;
    subtractAtom(j);
    ++num_steps_;
    updateBetaPath();
    recordStepStatistics();
    // Must follow subtractAtom, since the next search has to see correlations with the new
    // residual.
    updateCorrelations();
    return true;
}

std::vector<std::int32_t> TMP_Solver::updateActiveSet(const std::vector<std::size_t>& candidates) {
    // coef_ grows only when a column joins. Two picks of one column with increments 1.5 and -0.5
    // share one slot, which ends at 1.0.
    return admitOrReselect(candidates, coef_);
}

void TMP_Solver::subtractAtom(std::size_t j) {
    residual_.noalias() -= step_coef_ * getColumn(j);
}

void TMP_Solver::updateBetaPath() {
    setRunningBeta(active_set_, coef_);
    recordBetaStep();
}

// Active columns compete again, so their correlations must be as fresh as the others; an old value
// would also give a wrong step length.
void TMP_Solver::updateCorrelations() { refreshAllCorrelations(); }

std::size_t TMP_Solver::memoryBytes() const {
    using solver_utils::memory_bytes::heapProduct;
    using solver_utils::memory_bytes::saturatingAdd;
    return saturatingAdd(TOMP_Solver::memoryBytes(),
                         heapProduct(static_cast<std::size_t>(coef_.size()), 1, sizeof(double)));
}

void TMP_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TMP_Solver TMP_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TMP_Solver>(path, X, D);
}

template <class Archive>
void TMP_Solver::serialize(Archive& archive) {
    // Writing and reading share this order, so changing it breaks existing files. The base section
    // comes first because the check below compares coef_ with the active set.
    archive(cereal::base_class<TOMP_Solver>(this));
    archive(step_coef_, coef_);
    if constexpr (Archive::is_loading::value) validateClassSection();
}

void TMP_Solver::validateClassSection() const {
    requireSavedLength(coef_.size(), active_set_.size(), false, "the coefficient vector");
}

template void TMP_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TMP_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
