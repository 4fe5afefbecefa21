// The exact path of TCDLASSO_Solver followed knot by knot from a certified
// point: each piece is solved afresh from its support and signs, and its
// first knot below says which columns enter or leave there. Between two
// certified points that bracket a dummy entry the walk tells at which of the
// knots in between the dummy count rises, and where a least-angle path would
// end its last step.
#include <algorithm>
#include <cmath>
#include <map>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

// A walk anchors the piece after a knot this far below it, relative to the
// knot, so that a column that has just entered or left lies on the side its
// new piece puts it and is not met at the knot again; it crosses knots
// closer together than kTiedKnots, relative to the level, as one (ties),
// and gives up after kMostCrossings of them.
constexpr double kPastKnot = 1e-10;
constexpr double kTiedKnots = 1e-12;
constexpr int kMostCrossings = 64;

}  // namespace

TCDLASSO_Solver::CertifiedPoint TCDLASSO_Solver::pieceBelowKnot(const CertifiedPoint& from,
                                                                const Continuation& down,
                                                                double knot) const {
    // Across the knot the columns that leave there are out, and those that
    // enter are in with the sign they enter with.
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
    return next;
}

TCDLASSO_Solver::CertifiedPoint TCDLASSO_Solver::pieceBelowStart() const {
    // Below lambda_max the columns whose |x_j^T y| reaches it are in, each
    // with the sign of its product.
    CertifiedPoint first;
    first.lambda = (1.0 - kPastKnot) * lambda_max_;
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        const double score = xty_[at(j)];
        if (excluded_[j] != 0 || !(std::abs(score) >= (1.0 - kTiedKnots) * lambda_max_)) continue;
        first.support.push_back(j);
        first.signs.push_back(score > 0.0 ? 1 : -1);
        if (j >= p_) ++first.num_dummies;
    }
    first.beta.assign(first.support.size(), 0.0);
    return first;
}

std::optional<TCDLASSO_Solver::EntryOnPath> TCDLASSO_Solver::entryOnPath(const CertifiedPoint& top,
                                                                         std::size_t target,
                                                                         double floor) {
    CertifiedPoint from = top;
    std::optional<EntryOnPath> entry;
    if (top.at_lambda_max) {
        from = pieceBelowStart();
        if (from.support.empty()) return std::nullopt;
        if (from.num_dummies >= target) entry = EntryOnPath{lambda_max_, lambda_max_, 0.0, {}};
    }
    for (int crossings = 0; crossings <= kMostCrossings; ++crossings) {
        Continuation down;
        if (!continuation(from, true, down, kTiedKnots * from.lambda) || !down.valid) return std::nullopt;
        const double knot = down.has_event ? from.lambda - down.step : 0.0;
        if (entry) {
            // The step merges the knots within the resolution below its
            // first, as long as the count stays at the target.
            bool merges = down.has_event && knot > 0.0 && knot >= floor &&
                          knot >= (1.0 - lambda_rel_tol_) * entry->knot;
            CertifiedPoint next;
            if (merges) {
                next = pieceBelowKnot(from, down, knot);
                merges = next.num_dummies >= target;
            }
            if (!merges) {
                entry->next_knot = std::max(knot, 0.0);
                entry->piece = std::move(from);
                return entry;
            }
            entry->last_knot = knot;
            from = std::move(next);
            continue;
        }
        if (!down.has_event || !(knot > 0.0) || knot < floor) return std::nullopt;
        from = pieceBelowKnot(from, down, knot);
        if (from.num_dummies >= target) entry = EntryOnPath{knot, knot, 0.0, {}};
    }
    return std::nullopt;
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
        from = pieceBelowKnot(from, down, knot);
    }
    return std::nullopt;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
