// Exact and near ties among the largest absolute correlations: the tie search,
// the dummy budget, and the exchangeable tie break between real predictors.
// All randomness comes from the solver's own engine, so a fixed tie seed makes
// every path reproducible.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "solvers/base/tsolver_base.h"

namespace zelk::tsolvers::ad {

namespace {

// Collects the columns whose absolute correlation lies within eps_ of the largest, and narrows
// lists of such candidates. Both searches pass one column at a time through the same
// running-maximum rule and differ only in the columns they visit. The two narrowing methods edit
// the caller's vector in place and leave it alone when they do not apply. Both draw from tie_rng_,
// so the order of their calls affects which columns a fixed seed picks.
void offerTie(TiedMaxCorrelations& ties, std::size_t j, double magnitude, double eps) {
    if (magnitude > ties.max_abs + eps) {
        ties.indices.clear();
        ties.indices.push_back(j);
        ties.max_abs = magnitude;
    } else if (magnitude >= ties.max_abs - eps) {
        // max_abs keeps the value that opened the group: with max_abs 0.50 and eps 0.01, a
        // magnitude of 0.505 joins but the reference stays 0.50.
        ties.indices.push_back(j);
    }
}

TiedMaxCorrelations emptyTies() {
    TiedMaxCorrelations ties;
    ties.indices.reserve(10);
    return ties;
}

}  // namespace

TiedMaxCorrelations TSolver_Base::findTiedMaxCorrelations() const {
    TiedMaxCorrelations ties = emptyTies();
    for (std::size_t j : inactive_set_) {
        offerTie(ties, j, std::abs(correlations_[static_cast<Eigen::Index>(j)]), eps_);
    }
    return ties;
}

TiedMaxCorrelations TSolver_Base::findTiedMaxCorrelationsAllNonDropped() const {
    TiedMaxCorrelations ties = emptyTies();
    const std::unordered_set<std::size_t> dropped(dropped_.begin(), dropped_.end());
    // Active columns take part here too, unlike in the search over inactive_set_.
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        if (dropped.count(j) != 0) continue;
        offerTie(ties, j, std::abs(correlations_[static_cast<Eigen::Index>(j)]), eps_);
    }
    return ties;
}

void TSolver_Base::pruneTiedDummies(std::vector<std::size_t>& candidates, std::size_t T_stop,
                                    bool early_stop) {
    if (!early_stop || T_stop == 0 || candidates.size() < 2) return;
    // The budget below is an unsigned difference, which would wrap to a huge number if the count
    // exceeded T_stop.
    if (count_active_dummies_ >= T_stop) {
        throw std::logic_error(
            "TSolver_Base::pruneTiedDummies: dummy budget already exhausted "
            "(count_active_dummies_ >= T_stop)");
    }
    const std::size_t budget = T_stop - count_active_dummies_;
    std::vector<std::size_t> kept;
    std::vector<std::size_t> dummies;
    kept.reserve(candidates.size());
    dummies.reserve(candidates.size());
    for (std::size_t j : candidates) (j < dummy_start_ ? kept : dummies).push_back(j);
    // Returning before the shuffle keeps the candidates' order and consumes no random numbers when
    // every dummy fits.
    if (budget >= dummies.size()) return;
    std::shuffle(dummies.begin(), dummies.end(), tie_rng_);
    // Real columns all stay, ahead of the drawn dummies. With T_stop 5, three active dummies and
    // four tied ones, the budget is 2, so two of the four survive.
    kept.insert(kept.end(), dummies.begin(), dummies.begin() + static_cast<std::ptrdiff_t>(budget));
    candidates = std::move(kept);
}

void TSolver_Base::applyExchangeableTieBreak(std::vector<std::size_t>& candidates) {
    if (exch_tie_alpha_ <= 0.0 || candidates.empty()) return;
    const auto correlation = [this](std::size_t j) {
        return std::abs(correlations_[static_cast<Eigen::Index>(j)]);
    };
    std::size_t leader = candidates.front();
    for (std::size_t j : candidates) {
        if (correlation(j) > correlation(leader)) leader = j;
    }
    // Only a real leader is exchanged; a leading dummy leaves the candidates as they are.
    if (leader >= dummy_start_) return;

    const ColumnView x_leader = getColumn(leader);
    const double q_leader = x_leader.squaredNorm();
    const double gap_base = correlation(leader);
    const auto n = static_cast<double>(std::max<Eigen::Index>(residual_.size(), 1));
    const double noise = residual_.norm() / std::sqrt(n);

    std::vector<std::size_t> exchangeable{leader};
    for (std::size_t j : inactive_set_) {
        if (j == leader || j >= dummy_start_) continue;
        const ColumnView x_j = getColumn(j);
        const double q_j = x_j.squaredNorm();
        const double inner = x_j.dot(x_leader);
        const double t = std::sqrt(q_leader * q_j);
        if (eps_ >= t || std::abs(inner) / t < exch_tie_floor_) continue;
        // This is the distance between x_j and the leader after flipping x_j's sign if they
        // correlate negatively. Rounding can push the difference of nearly equal columns below 0,
        // hence the clamp.
        const double distance = std::sqrt(std::max(q_j + q_leader - 2.0 * std::abs(inner), 0.0));
        // The allowed shortfall grows with distance and noise. Squared norms of 1 and an inner
        // product of 0.98 give distance 0.2; with alpha times noise equal to 1, a column up to 0.2
        // behind the leader qualifies.
        if ((exch_tie_alpha_ * noise) * distance >= gap_base - correlation(j)) {
            exchangeable.push_back(j);
        }
    }
    if (exchangeable.size() < 2) return;
    std::uniform_int_distribution<std::size_t> draw(0, exchangeable.size() - 1);
    candidates.assign(1, exchangeable[draw(tie_rng_)]);
}

}  // namespace zelk::tsolvers::ad
