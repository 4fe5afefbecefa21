// The legacy localisation of TCDLASSO_Solver: predicted probes down the
// penalty level and a bisection of every bracket in which a dummy enters.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

// The sweeps over which the repeats of a capped solve must at least halve the
// working set's KKT violation, or change its support, to be repeated further:
// the default sweep budget, so that a small budget still gets as many sweeps
// as a default solve before it is judged.
constexpr std::int64_t kProgressSweeps = 2000;

}  // namespace

double TCDLASSO_Solver::predictNextCrossing() {
    double m = 0.0;
    for (std::size_t j = dummy_start_; j < p_ + d_; ++j) {
        if (in_work_set_[j] != 0 || excluded_[j] != 0) continue;
        m = std::max(m, std::abs(correlations_[at(j)] - penaltyGradient(j)));
    }
    return secantCrossing(m, lambda_cur_);
}

double TCDLASSO_Solver::secantCrossing(double m, double level) {
    double prediction = m;
    if (prev_probe_lambda_ > 0.0 && prev_probe_lambda_ > (1.0 + 1e-12) * level) {
        // The largest score moves along a line in the level; it meets the
        // level line where the next dummy enters.
        const double k = (m - prev_probe_score_) / (level - prev_probe_lambda_);
        if (k < 0.999) {
            const double L = (m - k * level) / (1.0 - k);
            if (L > 0.0 && L < level) prediction = L;
        }
    }
    prev_probe_lambda_ = level;
    prev_probe_score_ = m;
    return prediction;
}

void TCDLASSO_Solver::collectCandidates(double lambda, std::vector<std::size_t>& out) const {
    collectCandidatesFrom(0.9 * lambda, out);
}

void TCDLASSO_Solver::collectCandidatesFrom(double threshold, std::vector<std::size_t>& out) const {
    out.clear();
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        if (excluded_[j] != 0) continue;
        if (in_work_set_[j] != 0 || std::abs(correlations_[at(j)] - penaltyGradient(j)) >= threshold) {
            out.push_back(j);
        }
    }
}

bool TCDLASSO_Solver::supportOnlyDummyGrowth(const std::vector<std::size_t>& old_support,
                                             const std::vector<std::size_t>& new_support) const {
    const std::unordered_set<std::size_t> before(old_support.begin(), old_support.end());
    const std::unordered_set<std::size_t> after(new_support.begin(), new_support.end());
    for (const std::size_t j : before) {
        if (after.count(j) == 0) return false;
    }
    for (const std::size_t j : after) {
        if (before.count(j) == 0 && j < dummy_start_) return false;
    }
    return true;
}

void TCDLASSO_Solver::executeStepLegacy(std::size_t T_stop, std::int32_t solve_budget_end,
                                        std::size_t max_active) {
    // A solve that spent its sweep budget is solved again from the iterate it
    // reached: its pruned entrants and unconverged coefficients would decide
    // a bracket, or be recorded, as if they were the solution. When the solve
    // budget runs out first the path ends there, recording nothing, and
    // lambda_cur_ stays the last accepted level for a later call. So it does
    // when the repeats stop closing in: a support whose Newton system is
    // singular (a folded net on a few rows, once it holds more real columns
    // paired with their dummies than there are rows) leaves the sweeps
    // crawling along the free direction, each repeat taking seconds and
    // shaving a ten-thousandth off the violation, up to the 100,000 solves
    // of the budget.
    const auto solve = [this, solve_budget_end](double lambda, double tol,
                                                const std::vector<std::size_t>* list) {
        double marked_violation = std::numeric_limits<double>::infinity();
        // A repeat that swaps columns moves on, whatever the support's size.
        const auto sortedSupport = [this] {
            std::vector<std::size_t> support = active_set_;
            std::sort(support.begin(), support.end());
            return support;
        };
        std::vector<std::size_t> marked_support = sortedSupport();
        std::int64_t sweeps_since_mark = 0;
        do {
            // Each repeat is a whole solve.
            zelk::utils::interrupt::checkpoint();
            const std::int32_t sweeps = solveAtLambda(lambda, tol, list);
            bumpCounter(total_sweeps_, sweeps);
            bumpCounter(num_solves_, 1);
            if (!last_solve_capped_) return true;
            sweeps_since_mark += sweeps;
            if (sweeps_since_mark < kProgressSweeps) continue;
            const double violation = workingSetViolation(lambda);
            std::vector<std::size_t> support = sortedSupport();
            if (!(violation < 0.5 * marked_violation) && support == marked_support) {
                logWarning("executeStep: the legacy localization ends above level " + std::to_string(lambda) +
                           ": its solves hit the sweep budget (" + std::to_string(max_sweeps_) +
                           ") and " + std::to_string(sweeps_since_mark) +
                           " further sweeps did not halve their KKT violation.");
                return false;
            }
            marked_violation = violation;
            marked_support = std::move(support);
            sweeps_since_mark = 0;
        } while (num_solves_ < solve_budget_end);
        logWarning("executeStep: the legacy localization ends above level " +
                   std::to_string(lambda) + ": its solves hit the sweep budget (" +
                   std::to_string(max_sweeps_) + ") until the solve budget ran out.");
        return false;
    };
    // Its points are not the certified driver's: none of theirs may answer.
    continuation_cache_.clear();
    while (num_steps_ < max_steps_) {
        // A step that the user's interrupt cuts short, here or anywhere in its
        // solves, leaves the solver as the step found it: the next call
        // repeats the step from the same bits, and records what an uncut call
        // records.
        SolveStateGuard cut_short(*this);
        zelk::utils::interrupt::checkpoint();
        if (active_set_.size() >= max_active || num_solves_ >= solve_budget_end ||
            count_active_dummies_ >= T_stop) {
            return;
        }
        const std::size_t target = count_active_dummies_ + 1;
        const double S = lambda_cur_;
        // The prediction moves the secant's memory; it is kept only once the
        // probe's level is solved, so that a call that ends before (a solve
        // that does not settle) leaves the next call to predict the same
        // probe from the same level.
        const double memory_level = prev_probe_lambda_;
        const double memory_score = prev_probe_score_;
        const auto forgetPrediction = [&] {
            prev_probe_lambda_ = memory_level;
            prev_probe_score_ = memory_score;
        };
        double K = std::min(0.999 * S, crossing_safety_ * predictNextCrossing());
        if (!(K > 0.0)) K = 0.5 * S;
        const double probe = std::max(1e-4 * S, K);
        if (!(probe < S)) {
            // Level 0: no dummy enters below it, so T_stop is out of reach.
            logInfo("legacy localization: the penalty level cannot fall further \u2014 path "
                    "exhausted before T_stop dummies entered.");
            return;
        }

        std::vector<std::size_t> upper = active_set_;
        if (!solve(probe, tol_probe_, nullptr)) {
            forgetPrediction();
            return;
        }
        std::size_t k = countActiveDummiesCd();
        if (active_set_.empty() || k < target) {
            count_active_dummies_ = k;
            lambda_cur_ = probe;
            continue;
        }

        // A dummy entered between S and the probe: bisect, restricted to the
        // columns that can matter in the bracket.
        double lo = probe;
        double hi = S;
        std::vector<std::size_t> lower = active_set_;
        std::vector<std::size_t> candidates;
        collectCandidates(probe, candidates);
        while (!(k == target && supportOnlyDummyGrowth(upper, lower)) &&
               lambda_rel_tol_ < (hi - lo) / hi) {
            const double mid = (lo + hi) * 0.5;
            if (!solve(mid, tol_probe_, &candidates)) return;
            const std::size_t count = countActiveDummiesCd();
            if (active_set_.empty() || count < target) {
                hi = mid;
                upper = active_set_;
            } else {
                lo = mid;
                lower = active_set_;
                k = count;
            }
        }

        if (!solve(lo, tol_certify_, nullptr)) return;
        cut_short.release();
        lambda_cur_ = lo;
        count_active_dummies_ = countActiveDummiesCd();
        if (count_active_dummies_ >= target) {
            recordCrossingStep(lo);
            const CertifiedPoint solved = iterateAt(lo);
            beyond_last_ = solutionPastEntry(solved, solved, T_stop);
        }
    }
}

void TCDLASSO_Solver::fallBackToLegacy(std::size_t T_stop, std::int32_t solve_budget_end, std::size_t max_active,
                                       SolveStateGuard& cut_short) {
    logWarning(
        "certified localization: certification unavailable (A0-w boundary, e.g. active set near "
        "saturation); falling back to LEGACY localization for the remaining path \u2014 further "
        "records are uncertified (gap/kkt = -1).");
    certified_degraded_ = true;
    // Continue from the last proven point, not from a failed attempt's iterate.
    if (!ledger_top_.at_lambda_max && !ledger_top_.support.empty()) loadIterate(ledger_top_);
    bumpCounter(total_sweeps_, solveAtLambda(lambda_cur_, tol_probe_, nullptr));
    bumpCounter(num_solves_, 1);
    // The legacy driver keeps its own steps whole from here.
    cut_short.release();
    executeStepLegacy(T_stop, solve_budget_end, max_active);
    padUncertifiedRecords();
}

void TCDLASSO_Solver::padUncertifiedRecords() {
    if (record_gaps_.size() < num_steps_) record_gaps_.resize(num_steps_, -1.0);
    if (record_kkt_.size() < num_steps_) record_kkt_.resize(num_steps_, -1.0);
    if (record_proving_point_.size() < num_steps_) record_proving_point_.resize(num_steps_, 0);
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
