// The coefficients TCDLASSO_Solver records with a certified step. The point
// that proves a dummy entry lies wherever the probes and splits happened to
// land below the knot, a fraction of a percent or a tenth of the level away,
// and it moves with them from one build to the next while the knot does
// not. The step therefore holds the solution just below the knot instead:
// the linear piece through the proving point gives it exactly, with the
// point's support and signs, so a step is the same wherever it was proven.
#include <algorithm>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

// How far below its knot, relative to the knot, a step's solution is taken.
// A column that enters there has a coefficient of this order times its
// slope, far above what rounding can take to zero, while every coefficient
// is the knot's own to well within any tolerance a caller compares at.
constexpr double kBelowKnot = 1e-8;

}  // namespace

void TCDLASSO_Solver::recordKnotStep(const CertifiedPoint& lower, double knot) {
    Continuation up;
    double level = lower.lambda;
    const bool on_piece = loadBelowKnot(lower, knot, up, level);
    recordCrossingStep(knot);
    double gap = lower.gap, kkt = lower.kkt;
    if (on_piece) pieceGapAndKkt(up, level - lower.lambda, level, gap, kkt);
    record_gaps_.push_back(gap);
    record_kkt_.push_back(kkt);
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
