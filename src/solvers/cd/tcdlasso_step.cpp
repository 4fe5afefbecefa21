// The step of TCDLASSO_Solver: the lazy build of the coordinate-descent state,
// the choice of driver and the full-path grid.
#include <algorithm>
#include <cmath>
#include <string>

#include "solvers/cd/tcdlasso_solver.h"
#include "utils/openmp_budget.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

void TCDLASSO_Solver::executeStep(std::size_t T_stop, bool early_stop) {
    validateConnected();
    utils::openmp::EigenThreadBudgetGuard eigen_threads(n_threads_);
    ensureCdState();
    resumes_cut_step_ = false;
    if (data_fault_) {
        // A path through NaN or infinite products would be reported as a
        // normal result; say so once and record nothing.
        if (!data_fault_reported_) logWarning(*data_fault_);
        data_fault_reported_ = true;
        return;
    }
    // Callers read the residual (and a saved state keeps it) as exact, and
    // the inactive set as the complement of the working set, which solves
    // between two recorded steps have moved, a solve that the user's
    // interrupt ended midway included; the records of a degraded path have
    // their gaps.
    const auto settle = [this] {
        if (certified_degraded_) padUncertifiedRecords();
        if (residual_stale_) refreshResidualCd();
        inactive_dirty_ = true;
        updateInactiveSet();
        spare_states_.clear();
        forgetLowRankSystem();
    };
    const std::int32_t budget_end = solveBudgetEnd();
    const std::size_t max_active = maxActiveForStep();
    try {
        if (!early_stop || T_stop == 0) {
            runFullPathGrid(budget_end, max_active);
        } else if (!(lambda_cur_ > 0.0)) {
            // Below level 0 nothing can enter: probing would only spend the budget.
        } else if (localization_mode_ == 1 && !certified_degraded_) {
            executeStepCertified(T_stop, budget_end, max_active);
        } else {
            executeStepLegacy(T_stop, budget_end, max_active);
        }
    } catch (...) {
        settle();
        throw;
    }
    settle();
}

void TCDLASSO_Solver::runFullPathGrid(std::int32_t budget_end, std::size_t max_active) {
    const double q = std::pow(grid_ratio_, 1.0 / static_cast<double>(grid_size_));
    const double floor = grid_ratio_ * lambda_max_;
    std::size_t levels_left = grid_size_;
    while (num_steps_ < max_steps_) {
        zelk::utils::interrupt::checkpoint();
        if (active_set_.size() >= max_active || num_solves_ >= budget_end || levels_left == 0) {
            return;
        }
        if (!(lambda_cur_ > floor * (1.0 + 1e-12))) return;
        const double level = std::max(floor, lambda_cur_ * q);
        // The sequential strong rule: the columns whose last score reaches
        // 2 level - previous, whose passes cost a fraction of a full one; the
        // solve's full pass confirms them (or lets in what the rule missed).
        std::vector<std::size_t> strong;
        collectCandidatesFrom(2.0 * level - lambda_cur_, strong);
        bumpCounter(total_sweeps_, solveAtLambda(level, tol_certify_, nullptr, &strong));
        bumpCounter(num_solves_, 1);
        if (last_solve_capped_) {
            // A capped solve ends after one KKT pass whose entrants never got a
            // sweep and are pruned at zero: recording it would pass a point off
            // the path (and every later level, warm-started from it, inherits
            // the missing columns) as a solution. The current level stays, so
            // a later call retries this level from the iterate reached.
            logWarning("executeStep: the full-path grid ends above level " +
                       std::to_string(level) + ": its solve hit the sweep budget (" +
                       std::to_string(max_sweeps_) + ") before converging.");
            return;
        }
        lambda_cur_ = level;
        recordCrossingStep(level);
        --levels_left;
    }
}

void TCDLASSO_Solver::ensureCdState() {
    forgetLowRankSystem();
    if (cd_state_ready_) return;
    const auto P = static_cast<Eigen::Index>(p_ + d_);
    if (beta_cd_.size() != P) {
        // First build; a loaded solver keeps its iterate and residual.
        beta_cd_ = Eigen::VectorXd::Zero(P);
        penalty_grad_ = Eigen::VectorXd::Zero(P);
        in_work_set_.assign(static_cast<std::size_t>(P), 0);
        residual_ = y_;
    }
    excluded_.assign(static_cast<std::size_t>(P), 0);
    for (const std::size_t j : dropped_) excluded_[j] = 1;
    computeColumnProducts();
    dropCorrelationReference();
    newton_factor_ = NewtonFactor{};
    configurePenaltyDiag();
    resetGramCache();
    data_fault_ = findDataFault();
    cd_state_ready_ = true;
}

void TCDLASSO_Solver::computeColumnProducts() {
    dropScoreColumns();
    const auto P = static_cast<Eigen::Index>(p_ + d_);
    col_sq_norms_ = Eigen::VectorXd::Ones(P);
    xty_ = Eigen::VectorXd::Zero(P);
    const int threads = teamFor(static_cast<double>(P) * static_cast<double>(y_.size()));
    // Each column is summed by one thread, so the products do not depend on
    // the thread count.
    utils::openmp::parallel_for(threads, P, [&](Eigen::Index j) {
        if (excluded_[static_cast<std::size_t>(j)] != 0) return;
        const ColumnView x = getColumn(static_cast<std::size_t>(j));
        col_sq_norms_[j] = x.squaredNorm();
        xty_[j] = x.dot(y_);
    });
    col_norms_ = col_sq_norms_.cwiseSqrt();
}

std::optional<std::string> TCDLASSO_Solver::findDataFault() const {
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        const auto k = static_cast<Eigen::Index>(j);
        if (excluded_[j] == 0 && !(std::isfinite(col_sq_norms_[k]) && std::isfinite(xty_[k]))) {
            return "executeStep: column " + std::to_string(j) +
                   " of [X | D] or y holds a non-finite value; the path ends.";
        }
    }
    if (!std::isfinite(lambda_max_)) {
        return "executeStep: lambda_max (" + std::to_string(lambda_max_) +
               ") is not finite: a column of [X | D] or y holds a non-finite value; the path "
               "ends.";
    }
    return std::nullopt;
}

void TCDLASSO_Solver::resetGramCache() {
    gram_slot_.assign(p_ + d_, -1);
    gram_cols_.clear();
    gram_rows_.clear();
    gram_corr_.resize(0);
    gram_mode_ = true;
    residual_stale_ = false;
    if (active_set_.empty()) return;
    if (active_set_.size() >= gram_cap_) {
        gram_mode_ = false;
        return;
    }
    for (const std::size_t j : active_set_) gramEnter(j);
    recomputeGramCorrelations();
}

void TCDLASSO_Solver::recomputeGramCorrelations() {
    for (std::size_t s = 0; s < gram_cols_.size(); ++s) {
        double fitted = 0.0;
        for (std::size_t k = 0; k < gram_cols_.size(); ++k) {
            fitted += beta_cd_[static_cast<Eigen::Index>(gram_cols_[k])] *
                      gram_rows_[s][static_cast<Eigen::Index>(k)];
        }
        gram_corr_[static_cast<Eigen::Index>(s)] =
            xty_[static_cast<Eigen::Index>(gram_cols_[s])] - fitted;
    }
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
