// The selector's statistics, voting grid and stored results.
#include "selectors/core/zelk_selector.h"

#include "selectors/core/voting_grid.h"

namespace zelk::zelk_selector_methods::ad::zelk_core {

// Built afresh on each call, so the statistics see the current p, eps, tFDR and verbose rather
// than values cached at construction.
statistics::SelectionContext ZelkSelector::statisticsContext() const {
    return statistics::SelectionContext{p, eps, tFDR, verbose};
}

Eigen::VectorXd ZelkSelector::computePhiPrime(const Eigen::MatrixXd& Phi, const Eigen::VectorXd& phi,
                                              std::uint64_t L) const {
    return statistics::computePhiPrime(Phi, phi, L, statisticsContext());
}

Eigen::VectorXd ZelkSelector::computeFDPHat(const Eigen::VectorXd& levels, const Eigen::VectorXd& phi,
                                            const Eigen::VectorXd& phi_prime) const {
    return statistics::computeFDPHat(levels, phi, phi_prime);
}

ZelkSelector::SelectionResult ZelkSelector::selectedVariables(const Eigen::MatrixXd& FDP,
                                                              const Eigen::MatrixXd& Phi,
                                                              const Eigen::VectorXd& levels,
                                                              std::uint64_t T_stop_,
                                                              bool drop_last) const {
    return statistics::selectedVariables(FDP, Phi, levels, T_stop_, drop_last, statisticsContext());
}

// Works from Phi and L alone, without the FDP matrix that selectedVariables needs.
ZelkSelector::SelectionResult ZelkSelector::selectFromPhiT(const Eigen::MatrixXd& Phi, std::uint64_t L,
                                                           const Eigen::VectorXd& levels,
                                                           bool drop_last) const {
    return statistics::selectFromPhiT(Phi, L, levels, drop_last, statisticsContext());
}

// selected_var has to be assigned before updateSelectedIndices, which reads the member and not the
// argument. Only these fields are stored here; runSelection sets phi_prime and the accumulators
// itself.
void ZelkSelector::storeResults(const SelectionResult& result) {
    selected_var = result.selected_var;
    voting_threshold = result.voting_threshold;
    R_mat = result.R_mat;
    updateSelectedIndices();
}

// Turns the 0/1 flags into ascending 0-based positions: flags (0, 1, 0, 1) give {1, 3}. Clearing
// first keeps a repeated call from adding duplicates.
void ZelkSelector::updateSelectedIndices() {
    selected_indices.clear();
    for (Eigen::Index j = 0; j < selected_var.size(); ++j)
        if (selected_var[j] == 1) selected_indices.push_back(static_cast<std::int64_t>(j));
}

Eigen::VectorXd ZelkSelector::createVotingGrid(std::uint64_t K) const {
    return statistics::createVotingGrid(K);
}

Eigen::VectorXd ZelkSelector::createVotingGrid() const { return createVotingGrid(ctrl.K); }

// Needs voting_grid to be filled already. The resulting opt_point is the level whose FDP estimate
// the L-loop compares with tFDR, so it must lie below the number of estimates a step returns.
void ZelkSelector::setPercentOptPoint(std::uint64_t levels, double threshold) {
    opt_point = statistics::optPointIndex(voting_grid, levels, threshold);
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
