// The linear pieces of the path of TCDLASSO_Solver through certified points,
// the decision of a bracket between two of them, and the loading of a
// certified or extrapolated point as the coordinate-descent iterate.
#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "solvers/cd/dual_projection_ball.h"
#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

// A squared pivot of the support's Hessian below this share of its largest
// diagonal entry marks it singular.
constexpr double kSingularPivot = 1e-12;

struct Event {
    double t;
    std::size_t column;
    std::int32_t kind;
    std::int32_t sign;
};

}  // namespace

bool TCDLASSO_Solver::continuation(const CertifiedPoint& point, bool down, Continuation& out) {
    return continuation(point, down, out, lambda_rel_tol_ * point.lambda);
}

bool TCDLASSO_Solver::continuation(const CertifiedPoint& point, bool down, Continuation& out,
                                   double resolution) {
    out = Continuation{};
    out.down = down;
    out.lambda = point.lambda;
    if (!continuationPiece(point, out)) return false;
    continuationEvents(point, out, resolution);
    return true;
}

bool TCDLASSO_Solver::continuationPiece(const CertifiedPoint& point, Continuation& out) {
    if (point.at_lambda_max || point.support.empty()) return false;

    const std::vector<std::size_t>& S = point.support;
    const auto k = at(S.size());
    Eigen::VectorXd h(k), s(k);
    for (Eigen::Index a = 0; a < k; ++a) {
        s[a] = static_cast<double>(point.signs[static_cast<std::size_t>(a)]);
        h[a] = xty_[at(S[static_cast<std::size_t>(a)])] - s[a] * point.lambda;
    }
    if (const auto low_rank = lowRankSystem(S)) {
        // A direction along which G curves less than the pivots below allow
        // leaves the piece undetermined, as a vanishing pivot does.
        std::vector<Eigen::Index> all(S.size());
        std::iota(all.begin(), all.end(), Eigen::Index{0});
        for (const auto& [right, solved] : {std::pair{&h, &out.beta_at_anchor}, std::pair{&s, &out.beta_slope}}) {
            Eigen::Index free_directions = 0;
            if (low_rank->solve(all, *right, *solved, kSingularPivot, &free_directions) !=
                    LowRankNewton::Outcome::MINIMISER ||
                free_directions > 0) {
                return false;
            }
        }
    } else {
        Eigen::MatrixXd G;
        supportHessian(S, G);
        const Eigen::LLT<Eigen::MatrixXd> factor(G);
        if (factor.info() != Eigen::Success) return false;
        // Rounding lets an exactly singular G (a column repeated in the
        // support) pass the factorisation with a pivot of the order of the
        // rounding error, and its piece would then be noise.
        const Eigen::VectorXd pivots = Eigen::MatrixXd(factor.matrixL()).diagonal();
        if (!(pivots.cwiseAbs2().minCoeff() > kSingularPivot * G.diagonal().maxCoeff())) return false;
        out.beta_at_anchor = factor.solve(h);
        out.beta_slope = factor.solve(s);
    }
    Eigen::VectorXd qa, qb;
    penaltyMatVec(S, out.beta_at_anchor, qa);
    penaltyMatVec(S, out.beta_slope, qb);

    const auto P = at(p_ + d_);
    out.score_at_anchor = Eigen::VectorXd::Zero(P);
    out.score_slope = Eigen::VectorXd::Zero(P);
    if (S.size() <= scoreColumnCap()) {
        scoresFromColumns(S, qa, qb, out);
        return true;
    }

    const auto n = y_.size();
    Eigen::VectorXd fitted = Eigen::VectorXd::Zero(n);
    Eigen::VectorXd w = Eigen::VectorXd::Zero(n);
    for (Eigen::Index a = 0; a < k; ++a) {
        const ColumnView x = getColumn(S[static_cast<std::size_t>(a)]);
        fitted.noalias() += out.beta_at_anchor[a] * x;
        w.noalias() += out.beta_slope[a] * x;
    }
    const Eigen::VectorXd r0 = y_ - fitted;
    const double work = static_cast<double>(n) * 2.0 * static_cast<double>(P);
    const int threads = teamFor(work);
    utils::openmp::parallel_for(threads, P, [&](Eigen::Index j) {
        if (excluded_[static_cast<std::size_t>(j)] != 0) return;
        const ColumnView x = getColumn(static_cast<std::size_t>(j));
        out.score_at_anchor[j] = x.dot(r0) - qa[j];
        out.score_slope[j] = -x.dot(w) - qb[j];
    });
    return true;
}

void TCDLASSO_Solver::continuationEvents(const CertifiedPoint& point, Continuation& out,
                                         double resolution) {
    // Knots in this direction: a support coefficient reaching 0, or the
    // score of another column reaching the moving level.
    const bool down = out.down;
    const std::vector<std::size_t>& S = point.support;
    const auto k = at(S.size());
    std::vector<std::uint8_t> in_support(p_ + d_, 0);
    for (const std::size_t j : S) in_support[j] = 1;
    out.valid = true;
    out.has_event = false;
    out.step = std::numeric_limits<double>::max();
    out.event_cols.clear();
    out.event_kinds.clear();
    out.event_signs.clear();
    bumpCounter(continuations_computed_, 1);

    // Knots closer than the resolution to the first are one event. Only the
    // knots within the resolution of the first one so far are kept (in the
    // order met): a list of every knot, up to 2P of them per continuation,
    // cost more than the score pass at P = 10,000.
    std::vector<Event> near;
    const auto meet = [&](const Event& e) {
        // The first of the smallest, as std::min_element takes it.
        if (!out.has_event || e.t < out.step) {
            out.step = e.t;
            out.has_event = true;
            const double window = out.step + resolution;
            near.erase(std::remove_if(near.begin(), near.end(),
                                      [window](const Event& kept) { return !(kept.t <= window); }),
                       near.end());
        }
        if (e.t <= out.step + resolution) near.push_back(e);
    };
    for (Eigen::Index a = 0; a < k; ++a) {
        const double b = out.beta_slope[a];
        if (b == 0.0) continue;
        const double t = down ? -out.beta_at_anchor[a] / b : out.beta_at_anchor[a] / b;
        const auto position = static_cast<std::size_t>(a);
        if (t > 0.0) meet(Event{t, S[position], -1, point.signs[position]});
    }
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        if (excluded_[j] != 0 || in_support[j] != 0) continue;
        for (const int sigma : {-1, 1}) {
            const double rate = sigma * out.score_slope[at(j)] + 1.0;
            const double room = std::max(point.lambda - sigma * out.score_at_anchor[at(j)], 0.0);
            if (down && rate > 0.0) meet(Event{room / rate, j, 1, sigma});
            if (!down && rate < 0.0) meet(Event{room / -rate, j, 1, sigma});
        }
    }
    if (!out.has_event) return;
    const double window = out.step + resolution;
    for (const Event& e : near) {
        if (!(e.t <= window)) continue;
        out.event_cols.push_back(e.column);
        out.event_kinds.push_back(e.kind);
        out.event_signs.push_back(e.sign);
    }
}

bool TCDLASSO_Solver::continuationCached(const CertifiedPoint& point, bool down,
                                         Continuation& out) {
    const auto cached = [&](bool direction) -> const Continuation* {
        for (const Continuation& entry : continuation_cache_) {
            if (entry.valid && entry.down == direction && entry.lambda == point.lambda &&
                static_cast<std::size_t>(entry.beta_at_anchor.size()) == point.support.size()) {
                return &entry;
            }
        }
        return nullptr;
    };
    if (const Continuation* hit = cached(down)) {
        out = *hit;
        return true;
    }
    // The piece through a point is the same in both directions; only its
    // knots differ. The driver asks for a point upwards while it is the lower
    // end of a bracket and downwards once it is the top, so the score pass
    // over every column is paid once per point.
    if (const Continuation* twin = cached(!down)) {
        Continuation turned;
        turned.down = down;
        turned.lambda = point.lambda;
        turned.beta_at_anchor = twin->beta_at_anchor;
        turned.beta_slope = twin->beta_slope;
        turned.score_at_anchor = twin->score_at_anchor;
        turned.score_slope = twin->score_slope;
        out = std::move(turned);
        continuationEvents(point, out, lambda_rel_tol_ * point.lambda);
    } else if (!continuation(point, down, out)) {
        return false;
    }
    if (continuation_cache_.size() >= continuation_cache_cap_ && !continuation_cache_.empty()) {
        continuation_cache_.erase(continuation_cache_.begin());
    }
    continuation_cache_.push_back(out);
    return true;
}

TCDLASSO_Solver::BracketVerdict TCDLASSO_Solver::certifyBracket(
    const CertifiedPoint& upper, const CertifiedPoint& lower, const Continuation* upper_down) {
    const double f = upper.lambda;
    const double m = lower.lambda;
    const double tol = lambda_rel_tol_ * f;
    BracketVerdict verdict;
    verdict.differs = upper.support != lower.support || upper.signs != lower.signs;

    const Eigen::VectorXd* scores = &xty_;  // at the start point beta = 0
    const Eigen::VectorXd* beta = nullptr;
    double knot_below_upper = f;
    Continuation own;
    if (!upper.at_lambda_max) {
        const Continuation* c = upper_down;
        if (c == nullptr || !c->valid || !c->down || c->lambda != f) {
            if (!continuationCached(upper, true, own) || !own.valid) return verdict;
            c = &own;
        }
        if (!verdict.differs && c->step > (f - m) + tol) {
            bumpCounter(brackets_no_knot_, 1);
            verdict.status = BracketStatus::NO_KNOT;
            return verdict;
        }
        knot_below_upper = c->has_event ? f - c->step : m;
        scores = &c->score_at_anchor;
        beta = &c->beta_at_anchor;
    }
    verdict.upper_knot = knot_below_upper;

    bool dummy_may_enter = upper.num_dummies < lower.num_dummies;
    if (!dummy_may_enter) {
        std::vector<std::uint8_t> in_upper(p_ + d_, 0);
        for (const std::size_t j : upper.support) in_upper[j] = 1;
        const auto anyDummy = [&](const auto& mayReach) {
            for (std::size_t j = p_; j < p_ + d_; ++j) {
                if (excluded_[j] == 0 && in_upper[j] == 0 && mayReach(j)) return true;
            }
            return false;
        };
        // Gap-safe in the dual: between m and f the dual point moves at most
        // (1/m - 1/f) ||y|| from y / f, so a dummy whose score stays below the
        // boundary by that margin cannot become active in the bracket.
        const double radius = (1.0 / m - 1.0 / f) * y_.norm();
        dummy_may_enter = anyDummy([&](std::size_t j) {
            return outTestCoefficient(j) * radius + std::abs((*scores)[at(j)]) / f >= 1.0;
        });
        if (dummy_may_enter) {
            // The dual point also lies in the projection ball below f, far
            // narrower once the fit points along y. On a few rows, where
            // hundreds of columns enter between two dummies, the margin above
            // clears brackets of a knot or two, and each further knot costs
            // the driver a certified point.
            const std::optional<DualProjectionBall> ball = dualBallBelow(upper, beta);
            dummy_may_enter = !ball.has_value() || anyDummy([&](std::size_t j) {
                return !ball->staysInside(m, (*scores)[at(j)], xty_[at(j)], outTestCoefficient(j));
            });
        }
        if (!dummy_may_enter) {
            bumpCounter(brackets_screened_, 1);
            verdict.status = BracketStatus::NO_DUMMY_ENTRY;
            return verdict;
        }
    }

    Continuation up;
    if (!continuationCached(lower, false, up) || !up.valid) return verdict;
    const double knot_above_lower = up.has_event ? m + up.step : f;
    if (verdict.differs) {
        verdict.lower_knot = knot_above_lower;
        if (tol >= knot_below_upper - knot_above_lower) {
            bumpCounter(knots_localized_, 1);
            verdict.status = BracketStatus::LOCALIZED;
            verdict.knot_lambda = knot_below_upper;
        }
    } else if (up.step > (f - m) + tol) {
        bumpCounter(brackets_no_knot_, 1);
        verdict.status = BracketStatus::NO_KNOT;
    } else {
        verdict.lower_knot = knot_above_lower;
    }
    return verdict;
}

std::optional<DualProjectionBall> TCDLASSO_Solver::dualBallBelow(const CertifiedPoint& upper,
                                                                 const Eigen::VectorXd* beta) const {
    const double y_sq = y_.squaredNorm();
    if (beta == nullptr) return DualProjectionBall::below(upper.lambda, y_sq, 0.0, 0.0);
    const std::vector<std::size_t>& S = upper.support;
    Eigen::VectorXd fitted = Eigen::VectorXd::Zero(y_.size());
    for (std::size_t a = 0; a < S.size(); ++a) fitted.noalias() += (*beta)[at(a)] * getColumn(S[a]);
    Eigen::VectorXd q = Eigen::VectorXd::Zero(beta->size());
    addPenaltyOnSupport(S, *beta, q);
    return DualProjectionBall::below(upper.lambda, y_sq, y_.dot(fitted), fitted.squaredNorm() + beta->dot(q));
}

void TCDLASSO_Solver::frontierInsert(CertifiedPoint point) {
    auto it = frontier_.begin();
    while (it != frontier_.end() && it->lambda > point.lambda) ++it;
    if (it != frontier_.end() && it->lambda == point.lambda) {
        *it = std::move(point);
    } else {
        frontier_.insert(it, std::move(point));
    }
}

void TCDLASSO_Solver::loadIterate(const CertifiedPoint& point) {
    for (const std::size_t j : active_set_) in_work_set_[j] = 0;
    beta_cd_.setZero();
    active_set_ = point.support;
    for (std::size_t a = 0; a < active_set_.size(); ++a) {
        beta_cd_[at(active_set_[a])] = point.beta[a];
        in_work_set_[active_set_[a]] = 1;
    }
    rebuildPenaltyState();

    if (gram_mode_) {
        for (const std::size_t j : active_set_) {
            if (gram_slot_[j] >= 0) continue;
            if (gram_cols_.size() >= gram_cap_) {
                leaveGramMode();
                refreshResidualCd();
                lambda_cur_ = point.lambda;
                return;
            }
            gramEnter(j);
        }
        recomputeGramCorrelations();
        residual_stale_ = true;
    } else {
        refreshResidualCd();
    }
    lambda_cur_ = point.lambda;
}

void TCDLASSO_Solver::loadContinuation(const CertifiedPoint& point, const Continuation& c,
                                       double t) {
    if (!c.valid || !c.has_event || !(t > 0.0)) {
        loadIterate(point);
        return;
    }
    CertifiedPoint moved;
    moved.lambda = c.down ? point.lambda - t : point.lambda + t;
    moved.support = point.support;
    moved.signs = point.signs;
    moved.beta.resize(point.support.size());
    const double direction = c.down ? t : -t;
    for (std::size_t a = 0; a < moved.beta.size(); ++a) {
        moved.beta[a] = c.beta_at_anchor[at(a)] + direction * c.beta_slope[at(a)];
    }
    loadIterate(moved);
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
