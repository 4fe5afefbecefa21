// Which predictors count as dependent on one another, as the set-up of a
// dependency-aware selection finds them, and the penalties that follow from
// them for one step's relative occurrences.
//
// The BT-style methods have one neighbour set per predictor and grid level.
// BT and PRIOR_GROUPS neighbours are the other members of the predictor's
// cluster at that level, so each level is kept as a partition; NN neighbours
// are kept as links that carry how many levels they reach, and a level whose
// threshold is not above 0 holds every other predictor. Both give the same
// sets as explicit lists at a fraction of the memory: a level that joins all
// p predictors would need p (p - 1) entries.
#pragma once

#include "clustering/merge_step.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_da {

// The clusters of one level: cluster c is members[starts[c] .. starts[c + 1]),
// ascending; clusters in order of their smallest member.
struct LevelPartition {
    std::vector<std::int64_t> members;
    std::vector<std::int64_t> starts{0};
};

// NN: predictor j is a neighbour at levels 0 .. levels - 1.
struct NeighborLink {
    std::int64_t j = 0;
    std::int64_t levels = 0;
};

struct DASetupResult {
    bool bt_style = false;
    // BT and PRIOR_GROUPS: one partition per level.
    std::vector<LevelPartition> partitions;
    // NN: per predictor, ascending by j, the links that reach beyond the
    // leading `all_levels` levels, whose neighbours are every other predictor.
    std::vector<std::vector<NeighborLink>> links;
    std::uint64_t all_levels = 0;
    Eigen::VectorXd rho_grid;  // ascending
    std::uint64_t rho_grid_len = 0;
    std::uint64_t default_rho_index = 0;  // the level that drives the T-loop
    double cor_coef = -2.0;               // estimated or configured
    std::uint64_t kap = 0;                // AR1 half-width of the band

    // The other predictors that count as dependent on k at level g, ascending.
    std::vector<std::int64_t> neighbors(std::int64_t k, std::uint64_t g) const;

    // p x G: at level g, 2 - min(2, min |phi_T(k) - phi_T(q)| over k's
    // neighbours q), or 2 for a predictor without neighbours there.
    Eigen::MatrixXd levelPenalties(const Eigen::VectorXd& phi_T) const;
};

// The level that drives the T-loop for G levels: round(0.75 G) - 1 with halves
// away from zero; all bits set for G = 0.
std::uint64_t default_rho_index(std::uint64_t G);

// Nearest integer, halves away from zero, of a non-negative value.
std::uint64_t roundHalfUp(double value);

// p x T window penalties of the AR1 and EQUI corrections: for predictor k and
// column t, over the predictors l != k with |l - k| <= kap, 2 - min(2, min
// |M(k, t) - M(l, t)|); 0 where that window is empty.
Eigen::MatrixXd windowPenalties(const Eigen::MatrixXd& M, std::uint64_t kap);

// Adds the clusters of `items` (ascending predictors, numbered 0 .. m - 1 in
// `merges`) after every leading merge whose similarity 1 - distance is at
// least rho. The level's grid value is such a similarity, computed the same
// way, so the merge that defines a level always belongs to it; cutting at the
// height 1 - rho instead would lose it whenever 1 - (1 - d) rounds below d.
void appendClusters(const std::vector<ml_methods::clustering::hierarchical::agglomerative::MergeStep>& merges,
                    const std::vector<std::int64_t>& items, double rho,
                    std::vector<std::vector<std::int64_t>>& clusters);

// The partition made of the given clusters, each ascending.
LevelPartition partitionOf(std::vector<std::vector<std::int64_t>> clusters);

}  // namespace zelk::zelk_selector_methods::ad::zelk_da
