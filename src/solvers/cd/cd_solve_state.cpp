// The solve state of TCDLASSO_Solver kept across a step, and put back when the
// step is cut short: a resumed step then starts from the very bits the cut
// one started from (its Gram cache in the same order, the same kept factor,
// Q beta summed by the same updates), and so records the path an
// uninterrupted solver records.
#include <exception>
#include <utility>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

template <class Solver, class Op>
void TCDLASSO_Solver::pairSolveState(Solver& solver, SolveState& state, Op op) {
    op(solver.active_set_, state.active_set);
    op(solver.in_work_set_, state.in_work_set);
    op(solver.beta_cd_, state.beta);
    op(solver.residual_, state.residual);
    op(solver.residual_stale_, state.residual_stale);
    op(solver.correlations_, state.correlations);
    op(solver.gram_slot_, state.gram_slot);
    op(solver.gram_cols_, state.gram_cols);
    op(solver.gram_rows_, state.gram_rows);
    op(solver.gram_corr_, state.gram_corr);
    op(solver.gram_mode_, state.gram_mode);
    op(solver.newton_factor_, state.newton_factor);
    op(solver.corr_ref_products_, state.corr_ref_products);
    op(solver.corr_ref_residual_, state.corr_ref_residual);
    op(solver.corr_ref_norm_, state.corr_ref_norm);
    op(solver.corr_fresh_, state.corr_fresh);
    op(solver.corr_slack_, state.corr_slack);
    op(solver.lambda_cur_, state.lambda_cur);
    op(solver.count_active_dummies_, state.count_active_dummies);
    op(solver.prev_probe_lambda_, state.prev_probe_lambda);
    op(solver.prev_probe_score_, state.prev_probe_score);
    op(solver.ledger_top_, state.ledger_top);
    op(solver.frontier_, state.frontier);
    op(solver.ledger_started_, state.ledger_started);
    op(solver.certified_degraded_, state.certified_degraded);
}

void TCDLASSO_Solver::keepSolveState(SolveState& state) const {
    pairSolveState(*this, state, [](const auto& field, auto& kept) { kept = field; });
    state.penalty.clear();
    keepPenaltyState(state.penalty);
}

void TCDLASSO_Solver::restoreSolveState(SolveState& state) noexcept {
    pairSolveState(*this, state, [](auto& field, auto& kept) noexcept { field = std::move(kept); });
    restorePenaltyState(state.penalty);
    resumes_cut_step_ = true;
}

void TCDLASSO_Solver::keepPenaltyState(KeptSums& kept) const { kept.keep(penalty_grad_); }

void TCDLASSO_Solver::restorePenaltyState(KeptSums& kept) noexcept { penalty_grad_ = std::move(kept.takeBack()); }

TCDLASSO_Solver::SolveStateGuard::SolveStateGuard(TCDLASSO_Solver& solver)
    : solver_(solver), exceptions_(std::uncaught_exceptions()) {
    std::vector<SolveState>& spares = solver.spare_states_;
    if (!spares.empty()) {
        kept_ = std::move(spares.back());
        spares.pop_back();
    }
    // Every live guard hands a state back, the enclosing ones after those
    // within them (the certified driver's stays alive through the legacy
    // fall-back, whose loop makes its own): room for all of them now means
    // the hand-back never allocates, so it cannot throw while an exception
    // unwinds.
    spares.reserve(spares.size() + solver.live_solve_guards_ + 1);
    solver.keepSolveState(kept_);
    ++solver.live_solve_guards_;
}

TCDLASSO_Solver::SolveStateGuard::~SolveStateGuard() {
    if (armed_ && std::uncaught_exceptions() > exceptions_) solver_.restoreSolveState(kept_);
    solver_.spare_states_.push_back(std::move(kept_));
    --solver_.live_solve_guards_;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
