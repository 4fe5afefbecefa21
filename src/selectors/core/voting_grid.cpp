/*
 * Builds the grid of voting levels and reads positions from it. Both readers scan upwards from
 * index 0, relying on the ascending order createVotingGrid produces, and stop at the shorter of
 * the lengths they are given.
 */
#include "selectors/core/voting_grid.h"

#include <algorithm>

namespace zelk::zelk_selector_methods::ad::zelk_core::statistics {

Eigen::VectorXd createVotingGrid(std::uint64_t K) {
    const double c = 2.0 * static_cast<double>(K);
    // K / 2 + 2 is an upper bound, trimmed at the end: K = 5 fills all 4 entries (0.5, 0.7, 0.9,
    // top), K = 4 only 3.
    Eigen::VectorXd grid(K / 2 + 2);
    Eigen::Index size = 0;
    for (std::uint64_t j = 0;; ++j) {
        const double level = (static_cast<double>(K) + 2.0 * static_cast<double>(j)) / c;
        // The negated test also ends the loop for K = 0, where level is NaN.
        if (!(level < 1.0)) break;
        grid[size++] = level;
    }
    grid[size++] = kTopVotingLevel;
    grid.conservativeResize(size);
    return grid;
}

std::uint64_t optPointIndex(const Eigen::VectorXd& grid, std::uint64_t levels, double threshold) {
    const std::uint64_t limit = std::min<std::uint64_t>(levels, static_cast<std::uint64_t>(grid.size()));
    std::uint64_t point = 0;
    for (std::uint64_t j = 0; j < limit && threshold >= grid[static_cast<Eigen::Index>(j)]; ++j)
        point = j;
    return point;
}

VotingLevelCount votingLevelAndCount(const Eigen::VectorXd& grid, const Eigen::VectorXd& fdp,
                                     const Eigen::VectorXd& phi, double tFDR, double eps) {
    VotingLevelCount result;
    if (grid.size() == 0) return result;
    Eigen::Index best = 0;
    const Eigen::Index levels = std::min(grid.size(), fdp.size());
    // There is no early exit, so a later level that qualifies wins even after one that failed.
    for (Eigen::Index j = 0; j < levels; ++j)
        if (tFDR >= fdp[j]) best = j;
    result.level = grid[best];
    if (result.level > eps)
        result.count = static_cast<std::uint64_t>((phi.array() > result.level).count());
    return result;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core::statistics
