// The certified localisation of the dummy entries of TCDLASSO_Solver: from
// the ledger top (the last proven point) the path is followed downwards by
// brackets of certified points, closed where the linear pieces through their
// two ends meet, skipped where no knot or no dummy entry can lie, and split
// otherwise. One step is recorded per rise of the dummy count, at the knot,
// with the solution just below it (cd_knot_record.cpp).
#include <algorithm>
#include <cmath>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

bool TCDLASSO_Solver::certifyNudged(double level, double floor, CertifiedPoint& out) {
    for (std::size_t retry = 0;; ++retry) {
        if (certifyPoint(level, out)) return true;
        if (retry >= nudge_retries_) return false;
        // A level on a knot can leave a coefficient within the radius of 0;
        // slightly below it the support is settled.
        level *= 1.0 - 2.0 * lambda_rel_tol_;
        if (!(level > floor && level > 0.0)) return false;
    }
}

namespace {

// How many of its spans below the level the secant's crossing may lie.
constexpr double kSecantReach = 2.0;

}  // namespace

double TCDLASSO_Solver::probeBelow(double S, double V, double W) const {
    double K = std::min(0.999 * S, crossing_safety_ * V);
    if (!(K > 0.0)) K = 0.5 * S;
    double h = std::max(1e-4 * S, K);
    if (W > 0.0) h = std::min((1.0 - 2.0 * lambda_rel_tol_) * W, h);
    return h;
}

double TCDLASSO_Solver::predictNextCrossingFrom(const Eigen::VectorXd& z, double level) {
    double m = 0.0;
    for (std::size_t j = p_; j < p_ + d_; ++j) {
        if (excluded_[j] != 0) continue;
        const double score = std::abs(z[static_cast<Eigen::Index>(j)]);
        if (score < level) m = std::max(m, score);
    }
    const double baseline = prev_probe_lambda_ - level;
    const double prediction = secantCrossing(m, level);
    // The secant is a line through two scores, and the score bends at every
    // knot the path passes. Over a few knots its slope can lie near 1, and
    // the crossing it extrapolates then falls dozens of baselines down the
    // path, where the probe's solve grows a support of hundreds of columns
    // while the next dummy enters near the level. The crossing is therefore
    // taken no further down than twice the span the secant was drawn over;
    // a farther crossing is reached by the predictions that follow, whose
    // spans grow with each probe.
    if (baseline > 1e-12 * level) return std::max(prediction, std::min(m, level - kSecantReach * baseline));
    return prediction;
}

void TCDLASSO_Solver::executeStepCertified(std::size_t T_stop, std::int32_t solve_budget_end,
                                           std::size_t max_active) {
    continuation_cache_.clear();
    if (!ledger_started_) {
        // Cut short, the start is made again from the same iterate.
        SolveStateGuard cut_short(*this);
        frontier_.clear();
        if (num_steps_ > 0 || !active_set_.empty()) {
            CertifiedPoint top;
            if (!certifyNudged(lambda_cur_, 0.0, top)) {
                fallBackToLegacy(T_stop, solve_budget_end, max_active, cut_short);
                return;
            }
            ledger_top_ = std::move(top);
        } else {
            ledger_top_ = CertifiedPoint{};
            ledger_top_.at_lambda_max = true;
            ledger_top_.lambda = lambda_max_;
        }
        ledger_started_ = true;
    }

    while (num_steps_ < max_steps_ && num_solves_ < solve_budget_end &&
           count_active_dummies_ < T_stop && pathGoesOnFrom(ledger_top_, max_active)) {
        // The ledger and the frontier are whole between two brackets. A
        // bracket that the user's interrupt cuts short, here or anywhere in
        // its solves, leaves them and the iterate as it found them, and the
        // next call takes it again from the same bits, as an uncut call does.
        SolveStateGuard cut_short(*this);
        zelk::utils::interrupt::checkpoint();
        const CertifiedPoint top = ledger_top_;
        const double S = top.lambda;
        Continuation c;
        bool use_c = false;
        bool probe = false;
        double h = 0.0;
        if (!top.at_lambda_max) {
            if (continuationCached(top, true, c) && c.valid) {
                if (!c.has_event || S <= c.step) {
                    logInfo("certified localization: no knot below the ledger top \u2014 path "
                            "exhausted before T_stop dummies entered.");
                    break;
                }
                use_c = true;
                if (frontier_.empty()) {
                    const double V = predictNextCrossingFrom(c.score_at_anchor, S);
                    h = probeBelow(S, V, S - c.step);
                    probe = true;
                }
            } else if (frontier_.empty()) {
                const double K = std::min(0.999 * S, 0.9 * crossing_safety_ * S);
                h = K > 0.0 ? std::max(1e-4 * S, K) : std::max(1e-4 * S, 0.5 * S);
                probe = true;
            }
        } else if (frontier_.empty()) {
            h = probeBelow(S, predictNextCrossingFrom(xty_, S), S);
            probe = true;
        }
        if (probe) {
            if (use_c) loadContinuation(top, c, c.step);
            CertifiedPoint point;
            if (!certifyNudged(h, 0.0, point)) {
                fallBackToLegacy(T_stop, solve_budget_end, max_active, cut_short);
                return;
            }
            frontierInsert(std::move(point));
        }

        CertifiedPoint lower = frontier_.front();
        const BracketVerdict v = certifyBracket(top, lower, use_c ? &c : nullptr);
        const std::size_t target = count_active_dummies_ + 1;
        switch (v.status) {
            case BracketStatus::NO_KNOT:
            case BracketStatus::NO_DUMMY_ENTRY:
                frontier_.erase(frontier_.begin());
                ledger_top_ = std::move(lower);
                break;
            case BracketStatus::LOCALIZED:
                frontier_.erase(frontier_.begin());
                closeEntry(top, lower, v.knot_lambda, target, T_stop, true, cut_short);
                ledger_top_ = std::move(lower);
                break;
            case BracketStatus::UNDECIDED: {
                const bool knots_usable = v.lower_knot > 0.0 && v.upper_knot > 0.0 &&
                                          v.upper_knot > v.lower_knot;
                const double mid = knots_usable ? (v.lower_knot + v.upper_knot) * 0.5
                                                : (S + lower.lambda) * 0.5;
                const double tau_S = lambda_rel_tol_ * S;
                const double u = std::min(S - 2.0 * tau_S, std::max(lower.lambda + 2.0 * tau_S, mid));
                if (lower.lambda < u && u < S) {
                    if (use_c) loadContinuation(top, c, std::min(S - u, c.step));
                    CertifiedPoint split;
                    if (!certifyNudged(u, lower.lambda + tau_S, split)) {
                        fallBackToLegacy(T_stop, solve_budget_end, max_active, cut_short);
                        return;
                    }
                    bumpCounter(bisections_, 1);
                    frontierInsert(std::move(split));
                } else {
                    // The bracket is at the resolution: accept it at the
                    // first knot below the top.
                    frontier_.erase(frontier_.begin());
                    const double knot = v.upper_knot > 0.0 ? v.upper_knot : S;
                    closeEntry(top, lower, knot, target, T_stop, false, cut_short);
                    bumpCounter(knots_localized_, 1);
                    ledger_top_ = std::move(lower);
                }
                break;
            }
        }
        lambda_cur_ = ledger_top_.lambda;
    }
    if (!ledger_top_.at_lambda_max) loadIterate(ledger_top_);
}

bool TCDLASSO_Solver::pathGoesOnFrom(const CertifiedPoint& top, std::size_t max_active) {
    // The path stands at the top: the probes and splits below it, whose
    // solves leave the working set, may already have crossed the knot at
    // which the support fills, and the entries above it are still to be
    // recorded.
    if (top.support.size() < max_active) return true;
    // A full support either spans the rows, where its fit at level 0 is
    // exact and the entries its piece shows are rounding about that fit, or
    // holds every column and leaves none to enter. The path goes on only
    // where a column leaves at the first knot below, after which the
    // support may fill again, with a further dummy.
    Continuation down;
    if (top.at_lambda_max || !continuationCached(top, true, down) || !down.valid || !down.has_event ||
        !(down.step < top.lambda)) {
        return false;
    }
    return std::find(down.event_kinds.begin(), down.event_kinds.end(), -1) != down.event_kinds.end();
}

void TCDLASSO_Solver::closeBatch(CertifiedPoint& lower, double knot_level) {
    const double window_floor = knot_level - lambda_rel_tol_ * knot_level;
    for (int pass = 0; pass < 8; ++pass) {
        if (lower.lambda <= window_floor) return;
        Continuation c;
        if (!continuationCached(lower, true, c) || !c.valid || !c.has_event) return;
        const double next_knot = lower.lambda - c.step;
        if (window_floor >= next_knot) return;
        const double below = (1.0 - 2.0 * lambda_rel_tol_) * next_knot;
        if (!(below > 0.0)) return;
        loadContinuation(lower, c, c.step);
        CertifiedPoint point;
        if (!certifyNudged(below, 0.0, point)) return;
        const BracketVerdict v = certifyBracket(lower, point, &c);
        if (v.status != BracketStatus::LOCALIZED) {
            frontierInsert(std::move(point));
            return;
        }
        const double level = point.lambda;
        lower = std::move(point);
        frontier_.erase(std::remove_if(frontier_.begin(), frontier_.end(),
                                       [level](const CertifiedPoint& q) { return q.lambda >= level; }),
                        frontier_.end());
    }
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
