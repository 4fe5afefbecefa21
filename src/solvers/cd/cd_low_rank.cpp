// The low-rank route of TCDLASSO_Solver's systems over a support: the
// Newton steps, the certification's curvature and the continuation's piece
// of a quadratic penalty on supports far wider than the rows.
#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

// The widest block of the penalty the low-rank route diagonalises.
constexpr Eigen::Index kLowRankBlock = 64;

}  // namespace

std::shared_ptr<const LowRankNewton> TCDLASSO_Solver::lowRankSystem(const std::vector<std::size_t>& S) const {
    const auto rows = static_cast<std::size_t>(y_.size());
    if (!quadraticPenalty() || S.size() < low_rank_share_ * rows || S.size() > newton_factor_limit_) {
        return nullptr;
    }
    // The steps of one solve, the sweeps that time them, and the proof and
    // the piece that follow it meet the same support again and again.
    if (low_rank_kept_.asked && low_rank_kept_.support == S) return low_rank_kept_.system;
    low_rank_kept_ = LowRankKept{true, S, nullptr};
    const auto k = static_cast<Eigen::Index>(S.size());
    Eigen::MatrixXd columns(y_.size(), k);
    for (Eigen::Index a = 0; a < k; ++a) columns.col(a) = getColumn(S[static_cast<std::size_t>(a)]);
    std::vector<LowRankNewton::Entry> entries;
    penaltyEntries(S, true, [&entries](Eigen::Index a, Eigen::Index b, double value) {
        entries.push_back(LowRankNewton::Entry{a, b, value});
    });
    std::optional<LowRankNewton> built = LowRankNewton::build(entries, std::move(columns), kLowRankBlock);
    if (!built) return nullptr;
    low_rank_kept_.system = std::make_shared<const LowRankNewton>(std::move(*built));
    return low_rank_kept_.system;
}

void TCDLASSO_Solver::forgetLowRankSystem() const { low_rank_kept_ = LowRankKept{}; }

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
