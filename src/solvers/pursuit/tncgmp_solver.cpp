/*
 * Takes one column per step and lets variant_ decide how the coefficients follow. The fully
 * corrective path extends R_, solves for all active coefficients and rebuilds the residual from
 * y_; the line search changes one running coefficient and the residual in place, without R_. The
 * choices of candidate search, stopping test, step and correlation refresh all hang on
 * fullyCorrective() and must stay consistent with each other. Either way a counted step leaves one
 * action entry and one path entry, which the check after a load relies on.
 */
#include "solvers/pursuit/tncgmp_solver.h"

#include <algorithm>

namespace zelk::tsolvers::ad::linear_model::omp_based {

TNCGMP_Solver::TNCGMP_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : TSolver_Base(X, D, y, options), variant_(options.ncgmp_variant) {
    beginPath(false);
}

TNCGMP_Solver::TNCGMP_Solver() = default;

TNCGMP_Solver::~TNCGMP_Solver() = default;

std::string TNCGMP_Solver::solverTypeToString() const { return ncgmpVariantLabel(variant_); }

TiedMaxCorrelations TNCGMP_Solver::findTiedMaxCorrelations() const {
    // The search must match the refresh at the end of a step: the fully corrective variant
    // refreshes only inactive correlations, so those of active columns are out of date and must
    // not compete.
    return fullyCorrective() ? TSolver_Base::findTiedMaxCorrelations()
                             : findTiedMaxCorrelationsAllNonDropped();
}

bool TNCGMP_Solver::stepAllowed(std::size_t T_stop, bool early_stop) const {
    return fullyCorrective() ? TSolver_Base::stepAllowed(T_stop, early_stop)
                             : activeSizeAndDummiesAllow(T_stop, early_stop);
}

void TNCGMP_Solver::executeStep(std::size_t T_stop, bool early_stop) {
    // Declared outside the lambda so that codes of dropped columns last from one pass of the loop
    // to the next within this call.
    std::vector<std::int32_t> pending;  // dropped after the last step taken: discarded
    runSteps(T_stop, early_stop, [&] {
        TiedMaxCorrelations ties = findTiedMaxCorrelations();
        if (ties.indices.empty() || 100.0 * eps_ > ties.max_abs) {
            logInfo("Max |corr| approx 0; exiting.");
            warnIfTiesEndPath(ties);
            return false;
        }
        pruneTiedDummies(ties.indices, T_stop, early_stop);
        const std::size_t j = ties.indices.front();
        if (fullyCorrective()) {
            // A dropped candidate still returns true, so the loop goes on to the next one. The
            // residual has not changed, so the correlations need no refresh.
            if (!takeFullyCorrectiveStep(j, pending)) return true;
        } else {
            takeLineSearchStep(j);
        }
        recordStepStatistics();
        if (fullyCorrective()) {
            refreshInactiveCorrelations();
        } else {
            refreshAllCorrelations();
        }
        return true;
    });
}

// False means that the candidate was dropped and no step was taken, not that the path is over.
bool TNCGMP_Solver::takeFullyCorrectiveStep(std::size_t j, std::vector<std::int32_t>& pending) {
    // Additions are stored as j + 1 and drops as ~j, so the sign tells them apart even for column
    // 0 (1 and -1). If column 4 is dropped and column 7 is then taken, the entry is {-5, 8}.
    const auto code = static_cast<std::int32_t>(j);
    if (!growFactor(j)) {
        pending.push_back(~code);
        updateInactiveSet();
        return false;
    }
    joinActiveSet(j);
    if (j >= dummy_start_) ++count_active_dummies_;
    pending.push_back(code + 1);
    actions_.push_back(std::move(pending));
    // A moved-from vector has an unspecified content, so it is cleared before it collects the next
    // codes.
    pending.clear();
    ++num_steps_;
    updateBetaPathAndResiduals();
    updateInactiveSet();
    return true;
}

void TNCGMP_Solver::takeLineSearchStep(std::size_t j) {
    const ColumnView x = getColumn(j);
    // With correlation -3 and squared norm 2, gamma is -1.5; the residual gains 1.5 x and its
    // correlation with x becomes -3 + 1.5 * 2 = 0.
    const double gamma = correlations_[static_cast<Eigen::Index>(j)] / x.squaredNorm();
    ++num_steps_;
    runningBetaRef(j) += gamma;
    recordBetaStep();
    residual_.noalias() -= gamma * x;
    // A column picked again only has its coefficient moved; joining twice would duplicate it in
    // active_set_ and count a dummy twice.
    if (std::find(active_set_.begin(), active_set_.end(), j) == active_set_.end()) {
        joinActiveSet(j);
        if (j >= dummy_start_) ++count_active_dummies_;
    }
    actions_.push_back({static_cast<std::int32_t>(j) + 1});
    updateInactiveSet();
}

void TNCGMP_Solver::updateBetaPathAndResiduals() {
    Eigen::VectorXd xty(static_cast<Eigen::Index>(active_set_.size()));
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        xty[static_cast<Eigen::Index>(i)] = getColumn(active_set_[i]).dot(y_);
    }
    // Solves R^T z = X_A^T y, then R beta = z, so xty must follow the column order of R_. For one
    // column with squared norm 4 and x^T y = 6, R is 2, z is 3 and beta is 1.5.
    const Eigen::VectorXd beta = backsolve(R_, backsolveT(R_, xty));
    setRunningBeta(active_set_, beta);
    recordBetaStep();
    // Every coefficient may have changed in the refit, so the residual starts again from y_, which
    // also keeps rounding errors from piling up over the steps.
    residual_ = y_;
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        residual_.noalias() -= beta[static_cast<Eigen::Index>(i)] * getColumn(active_set_[i]);
    }
}

void TNCGMP_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TNCGMP_Solver TNCGMP_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TNCGMP_Solver>(path, X, D);
}

template <class Archive>
void TNCGMP_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<TSolver_Base>(this));
    archive(variant_);
    if constexpr (Archive::is_loading::value) {
        // keepsFactor answers from variant_, which is read after the base section, so the factor
        // can be checked only here. The path holds one entry more than there are steps: 3 steps go
        // with 3 action entries and 4 path entries.
        requireFactorShape();
        solver_archive::requireSavedState(
            actions_.size() == num_steps_ && beta_path_.size() == num_steps_ + 1, solverTypeToString(),
            "the action entries and the recorded path do not match the step count");
    }
}

template void TNCGMP_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TNCGMP_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based
