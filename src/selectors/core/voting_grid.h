// The voting levels of a selection and the two rules that read them: the level
// that drives the L-loop, and the threshold and selection count that the T-loop
// tracks from step to step.
#pragma once

#include <Eigen/Core>
#include <cstdint>

namespace zelk::zelk_selector_methods::ad::zelk_core::statistics {

// 1 - 2^-52, the top voting level: just below 1, so that a predictor chosen by
// every experiment still clears it.
inline constexpr double kTopVotingLevel = 0.9999999999999998;

// (K + 2j) / (2K) for j = 0, 1, ... while below 1, then kTopVotingLevel:
// 0.5, 0.5 + 1/K, ..., ceil(K / 2) + 1 levels in all.
Eigen::VectorXd createVotingGrid(std::uint64_t K);

// The index of the last of the first `levels` grid entries, scanned from the
// start, that do not exceed threshold; 0 when the first already does.
std::uint64_t optPointIndex(const Eigen::VectorXd& grid, std::uint64_t levels, double threshold);

struct VotingLevelCount {
    double level = 0.0;      // v*
    std::uint64_t count = 0;  // R
};

// v* = grid[j*] for the largest j* with tFDR >= fdp[j*] (0 when none, NaN never
// qualifying; v* = 0 for an empty grid); R = the number of phi entries above
// v* when v* > eps, else 0.
VotingLevelCount votingLevelAndCount(const Eigen::VectorXd& grid, const Eigen::VectorXd& fdp,
                                     const Eigen::VectorXd& phi, double tFDR, double eps);

}  // namespace zelk::zelk_selector_methods::ad::zelk_core::statistics
