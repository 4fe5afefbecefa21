// The low-rank route of TCDLASSO_Solver's systems over a support: the
// Newton steps, the certification's curvature and the continuation's piece
// of a quadratic penalty on supports far wider than the rows.
#include "solvers/cd/tcdlasso_solver.h"

#include <algorithm>

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

// The widest block of the penalty the low-rank route diagonalises.
constexpr Eigen::Index kLowRankBlock = 64;

// The supports whose answers are kept: a certification's solves and its proof.
constexpr std::size_t kKeptLowRankSystems = 2;

}  // namespace

std::shared_ptr<const LowRankNewton> TCDLASSO_Solver::lowRankSystem(const std::vector<std::size_t>& S) const {
    const auto rows = static_cast<std::size_t>(y_.size());
    if (!quadraticPenalty() || S.size() < low_rank_share_ * rows || S.size() > newton_factor_limit_) {
        return nullptr;
    }
    const auto kept = std::find_if(low_rank_kept_.begin(), low_rank_kept_.end(),
                                   [&S](const LowRankKept& entry) { return entry.support == S; });
    if (kept != low_rank_kept_.end()) {
        std::rotate(low_rank_kept_.begin(), kept, kept + 1);
        return low_rank_kept_.front().system;
    }
    if (low_rank_kept_.size() == kKeptLowRankSystems) low_rank_kept_.pop_back();
    low_rank_kept_.insert(low_rank_kept_.begin(), LowRankKept{S, nullptr});
    const auto k = static_cast<Eigen::Index>(S.size());
    Eigen::MatrixXd columns(y_.size(), k);
    for (Eigen::Index a = 0; a < k; ++a) columns.col(a) = getColumn(S[static_cast<std::size_t>(a)]);
    std::vector<LowRankNewton::Entry> entries;
    entries.reserve(2 * S.size());
    penaltyEntries(S, true, [&entries](Eigen::Index a, Eigen::Index b, double value) {
        entries.push_back(LowRankNewton::Entry{a, b, value});
    });
    std::optional<LowRankNewton> built = LowRankNewton::build(entries, std::move(columns), kLowRankBlock);
    if (!built) return nullptr;
    low_rank_kept_.front().system = std::make_shared<const LowRankNewton>(std::move(*built));
    return low_rank_kept_.front().system;
}

void TCDLASSO_Solver::forgetLowRankSystem() const { low_rank_kept_.clear(); }

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
