// The knot TCDLASSO_Solver records a certified step at, and its
// coefficients. A bracket of two certified points closes once the first knot
// below the upper one and the first above the lower one lie within the
// resolution of each other. On a few rows, where hundreds of columns enter
// between two dummies, several knots can lie in such a bracket, and the
// dummy enters at any of them; the step's knot is the one at which the exact
// path from the upper point, followed knot by knot, brings the count up.
//
// The point that proves a dummy entry lies wherever the probes and splits
// happened to land below the knot, a fraction of a percent or a tenth of the
// level away, and it moves with them from one build to the next while the
// knot does not. The step therefore holds the solution just below the knot
// instead: the linear piece through the proving point gives it exactly, with
// the point's support and signs, so a step is the same wherever it was
// proven, as long as that piece reaches up to the knot.
//
// A reader of the coefficients a path ends on (the screening's dummy
// coefficients, for one) wants those of a least-angle path, which ends each
// step at the next knot, where the columns that entered have coefficients of
// their own; 1e-8 below the knot they are noise. The step therefore also
// leaves the solution at the next knot, read from the same kind of piece.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

// How far below its knot, relative to the knot, a step's solution is taken.
// A column that enters there has a coefficient of this order times its
// slope, far above what rounding can take to zero, while every coefficient
// is the knot's own to well within any tolerance a caller compares at.
constexpr double kBelowKnot = 1e-8;

// Two knots found from two pieces are one where they agree to this,
// relative to the level: above the rounding of a piece's knot (which
// reaches 1e-9 on three rows and hundreds of columns), and a tenth of the
// distance below the knot at which a step's solution is taken.
constexpr double kSameKnot = 1e-9;

}  // namespace

void TCDLASSO_Solver::closeEntry(const CertifiedPoint& top, CertifiedPoint& lower, double knot,
                                 std::size_t target, std::size_t T_stop, bool merge,
                                 SolveStateGuard& cut_short) {
    if (lower.num_dummies < target) return;
    // The first knot below the top is the entry's where lower's piece
    // reaches up to it: no other knot lies between the two points. Where
    // the two pieces end at different knots, several lie in between, and
    // the dummy may enter at any of them (on a few rows hundreds of columns
    // enter between two dummies, a handful within the resolution of each
    // other): the exact path from the top tells at which. Where it cannot
    // be followed, the knot is not known and the step says so.
    std::optional<EntryOnPath> entry;
    const std::optional<double> above = knotAbove(lower);
    bool known = above && std::abs(*above - knot) <= kSameKnot * knot;
    if (!known) {
        entry = entryOnPath(top, target, lower.lambda);
        known = entry.has_value();
        if (known) knot = entry->knot;
    }
    if (merge) {
        closeBatch(lower, knot);
        if (lower.num_dummies < target) return;
    }
    // The step holds the solution just below the last knot lower's piece
    // reaches up to, which is the entry or one merged into it. A lower point
    // further down gives way to one proven on the piece below the last
    // merged knot; it goes back to the frontier, so that the entries between
    // the two get steps of their own.
    bool on_piece = known && reachesKnot(lower, knot);
    if (known && !on_piece) {
        if (!entry) entry = entryOnPath(top, target, lower.lambda);
        on_piece = entry && certifyOnPiece(*entry, lower);
    }
    cut_short.release();
    recordKnotStep(lower, knot, solutionPastEntry(top, lower, T_stop), on_piece);
}

std::optional<double> TCDLASSO_Solver::knotAbove(const CertifiedPoint& point) {
    Continuation up;
    if (!continuationCached(point, false, up) || !up.valid) return std::nullopt;
    return up.has_event ? point.lambda + up.step : std::numeric_limits<double>::infinity();
}

bool TCDLASSO_Solver::reachesKnot(const CertifiedPoint& point, double knot) {
    const std::optional<double> above = knotAbove(point);
    return above && *above <= (1.0 + kSameKnot) * knot &&
           *above >= (1.0 - lambda_rel_tol_ - kSameKnot) * knot;
}

bool TCDLASSO_Solver::certifyOnPiece(const EntryOnPath& entry, CertifiedPoint& lower) {
    // The middle of the piece's span above lower, as far from its knots as
    // the span allows, where a coefficient that has just entered is far
    // from zero.
    const double level = 0.5 * (entry.last_knot + std::max(entry.next_knot, lower.lambda));
    if (!(level > lower.lambda && level < entry.last_knot)) return false;
    Continuation piece;
    if (!continuationPiece(entry.piece, piece)) return false;
    CertifiedPoint start = entry.piece;
    start.lambda = level;
    const double t = entry.piece.lambda - level;
    for (std::size_t a = 0; a < start.beta.size(); ++a) {
        start.beta[a] = piece.beta_at_anchor[at(a)] + t * piece.beta_slope[at(a)];
    }
    loadIterate(start);
    CertifiedPoint proven;
    if (!certifyPoint(level, proven) || proven.support != entry.piece.support ||
        proven.signs != entry.piece.signs) {
        return false;
    }
    frontierInsert(std::move(lower));
    lower = std::move(proven);
    return true;
}

void TCDLASSO_Solver::recordKnotStep(const CertifiedPoint& lower, double knot,
                                     std::optional<SparseBetaStep> beyond, bool knot_reached) {
    Continuation up;
    double level = lower.lambda;
    bool on_piece = false;
    if (knot_reached) {
        on_piece = loadBelowKnot(lower, knot, up, level);
    } else {
        loadIterate(lower);
    }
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
