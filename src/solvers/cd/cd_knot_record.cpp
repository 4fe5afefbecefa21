// The coefficients TCDLASSO_Solver records with a certified step. The point
// that proves a dummy entry lies wherever the probes and splits happened to
// land below the knot, a fraction of a percent or a tenth of the level away,
// and it moves with them from one build to the next while the knot does
// not. The step therefore holds the solution just below the knot instead:
// the linear piece through the proving point gives it exactly, with the
// point's support and signs, so a step is the same wherever it was proven.
//
// A reader of the coefficients a path ends on (the screening's dummy
// coefficients, for one) wants those of a least-angle path, which ends each
// step at the next knot, where the columns that entered have coefficients of
// their own; 1e-8 below the knot they are noise. The step therefore also
// leaves the solution at the next knot, read from the same kind of piece.
#include <algorithm>
#include <map>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

// How far below its knot, relative to the knot, a step's solution is taken.
// A column that enters there has a coefficient of this order times its
// slope, far above what rounding can take to zero, while every coefficient
// is the knot's own to well within any tolerance a caller compares at.
constexpr double kBelowKnot = 1e-8;

// A walk past a dummy entry anchors the piece after a knot this far below
// it, relative to the knot, so that a column that has just entered or left
// lies on the side its new piece puts it and is not met at the knot again;
// it crosses knots closer together than kTiedKnots, relative to the level,
// as one (ties), and gives up after kMostCrossings of them.
constexpr double kPastKnot = 1e-10;
constexpr double kTiedKnots = 1e-12;
constexpr int kMostCrossings = 64;

}  // namespace

void TCDLASSO_Solver::recordKnotStep(const CertifiedPoint& lower, double knot,
                                     std::optional<SparseBetaStep> beyond) {
    Continuation up;
    double level = lower.lambda;
    const bool on_piece = loadBelowKnot(lower, knot, up, level);
    recordCrossingStep(knot);
    beyond_last_ = std::move(beyond);
    double gap = lower.gap, kkt = lower.kkt;
    if (on_piece) pieceGapAndKkt(up, level - lower.lambda, level, gap, kkt);
    record_gaps_.push_back(gap);
    record_kkt_.push_back(kkt);
    record_proving_point_.push_back(on_piece ? 0 : 1);
    // The path goes on from the proven point, exactly as it would had the
    // step kept that point's coefficients.
    loadIterate(lower);
    if (residual_stale_) refreshResidualCd();
    // The secant follows the largest inactive dummy score down the path.
    // A dummy that has just entered was most often the one behind the
    // remembered score, and the largest score left lies below it by the
    // gap between two columns: a secant through both has a slope near 1
    // and meets the level line far down the path, where the probe's solve
    // grows a support of thousands of columns for nothing. The next
    // prediction therefore starts afresh from the score itself. The memory
    // is saved with the state, so a resumed path predicts alike.
    prev_probe_lambda_ = -1.0;
}

bool TCDLASSO_Solver::loadBelowKnot(const CertifiedPoint& lower, double knot, Continuation& up,
                                    double& level) {
    // Lower's support holds from its level up to the first knot of its piece
    // above it. That is the step's knot itself unless further knots within
    // the resolution below it were merged into the step (the support is then
    // the one after the last of them, whose solution is taken instead).
    if (continuationCached(lower, false, up) && up.valid) {
        const double top = up.has_event ? lower.lambda + up.step : knot;
        level = std::max(lower.lambda, (1.0 - kBelowKnot) * top);
        const double t = level - lower.lambda;
        CertifiedPoint below;
        below.lambda = level;
        below.support = lower.support;
        below.signs = lower.signs;
        below.beta.resize(lower.support.size());
        bool kept_signs = true;
        for (std::size_t a = 0; a < below.beta.size(); ++a) {
            const double beta = up.beta_at_anchor[at(a)] - t * up.beta_slope[at(a)];
            below.beta[a] = beta;
            kept_signs = kept_signs && beta * static_cast<double>(lower.signs[a]) > 0.0;
        }
        if (kept_signs) {
            loadIterate(below);
            return true;
        }
    }
    level = lower.lambda;
    loadIterate(lower);
    return false;
}

std::optional<SparseBetaStep> TCDLASSO_Solver::solutionPastEntry(const CertifiedPoint& above,
                                                                 const CertifiedPoint& below,
                                                                 std::size_t T_stop) {
    // A least-angle path ends the step at which its count reaches T_stop,
    // or the one that brought below's count where that is lower.
    const std::size_t target = std::min(below.num_dummies, T_stop);
    if (!above.at_lambda_max) {
        if (auto end = walkPastEntry(above, target, (1.0 - lambda_rel_tol_) * below.lambda)) return end;
    }
    return walkPastEntry(below, target, 0.0);
}

std::optional<SparseBetaStep> TCDLASSO_Solver::walkPastEntry(const CertifiedPoint& point,
                                                             std::size_t target, double floor) {
    CertifiedPoint from = point;
    for (int crossings = 0; crossings <= kMostCrossings; ++crossings) {
        Continuation down;
        if (!continuation(from, true, down, kTiedKnots * from.lambda) || !down.valid) return std::nullopt;
        // Below level 0 the path has no knot: a least-angle path ends there too.
        const double t = down.has_event ? std::min(down.step, from.lambda) : from.lambda;
        if (from.num_dummies >= target) {
            SparseBetaStep end;
            for (std::size_t a = 0; a < from.support.size(); ++a) {
                const double a0 = down.beta_at_anchor[at(a)];
                const double b = down.beta_slope[at(a)];
                // The column whose coefficient meets 0 at the knot leaves
                // there, as a least-angle step drops it; the same quotient
                // found the knot.
                if (down.has_event && b != 0.0 && -a0 / b == t) continue;
                end.indices.push_back(from.support[a]);
                end.values.push_back(a0 + t * b);
            }
            return end;
        }
        const double knot = from.lambda - t;
        if (!down.has_event || !(knot > 0.0) || knot < floor) return std::nullopt;
        // Across the knot the columns that leave there are out, and those
        // that enter are in with the sign they enter with.
        std::map<std::size_t, std::int32_t> signs;
        for (std::size_t a = 0; a < from.support.size(); ++a) signs[from.support[a]] = from.signs[a];
        for (std::size_t e = 0; e < down.event_cols.size(); ++e) {
            if (down.event_kinds[e] < 0) {
                signs.erase(down.event_cols[e]);
            } else {
                signs[down.event_cols[e]] = down.event_signs[e];
            }
        }
        // A piece reads its support, signs and level only.
        CertifiedPoint next;
        next.lambda = (1.0 - kPastKnot) * knot;
        for (const auto& [j, sign] : signs) {
            next.support.push_back(j);
            next.signs.push_back(sign);
            if (j >= p_) ++next.num_dummies;
        }
        next.beta.assign(next.support.size(), 0.0);
        from = std::move(next);
    }
    return std::nullopt;
}

TCDLASSO_Solver::CertifiedPoint TCDLASSO_Solver::iterateAt(double level) const {
    CertifiedPoint point;
    point.lambda = level;
    point.support = active_set_;
    std::sort(point.support.begin(), point.support.end());
    for (const std::size_t j : point.support) {
        const double beta = beta_cd_[at(j)];
        point.beta.push_back(beta);
        point.signs.push_back(beta > 0.0 ? 1 : -1);
        if (j >= p_) ++point.num_dummies;
    }
    return point;
}

void TCDLASSO_Solver::pieceGapAndKkt(const Continuation& up, double t, double level, double& gap,
                                     double& kkt) const {
    double s_max = 0.0;
    kkt = 0.0;
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        if (excluded_[j] != 0) continue;
        // Going up by t the scores are z0 - t z1.
        const double s = up.score_at_anchor[at(j)] - t * up.score_slope[at(j)];
        s_max = std::max(s_max, std::abs(s));
        const double beta = in_work_set_[j] != 0 ? beta_cd_[at(j)] : 0.0;
        const double violation =
            beta != 0.0 ? std::abs(s - (beta > 0.0 ? level : -level)) : std::abs(s) - level;
        kkt = std::max(kkt, violation);
    }
    Eigen::VectorXd scores(at(active_set_.size()));
    for (std::size_t k = 0; k < active_set_.size(); ++k) {
        const std::size_t j = active_set_[k];
        scores[at(k)] = up.score_at_anchor[at(j)] - t * up.score_slope[at(j)];
    }
    gap = gapFromScores(level, scores, s_max);
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
