// From relative occurrences to a selection: the deflated relative occurrences
// Phi', the estimated false discovery proportion of every voting level, and the
// choice of voting threshold and predictors under the target FDR.
//
// Phi is a p x T matrix: Phi(j, t) is the share of the K experiments in which
// predictor j is active at the first path step with at least t + 1 active
// dummies. phi is one of its columns (the occurrences at one T). The selector's
// members of the same names forward here with its own p, eps, tFDR and verbose
// flag; the free forms serve the variants and independent re-selection.
#pragma once

#include "selectors/core/selection_result.h"

#include <Eigen/Core>
#include <cstdint>

namespace zelk::zelk_selector_methods::ad::zelk_core::statistics {

using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXd>;
using ConstVectorRef = Eigen::Ref<const Eigen::VectorXd>;

// What the statistics read of a selector.
struct SelectionContext {
    std::uint64_t p = 0;  // candidate predictors
    double eps = 0.0;     // numerical floor of the deflation weights
    double tFDR = 0.0;    // target FDR
    bool verbose = false;
};

// Phi' at the T of phi, for L dummies: the per-step increments of Phi weighted
// by one minus the estimated share of null entries among the increments of the
// predictors with phi > 0.5, capped at 1 from above only. A step whose
// increment over those predictors is at most eps gets weight 0, so with no
// predictor above 0.5 Phi' is zero. One entry per row of Phi.
Eigen::VectorXd computePhiPrime(ConstMatrixRef Phi, ConstVectorRef phi, std::uint64_t L,
                                const SelectionContext& context);

// Per voting level v: the mean of 1 - Phi' over the predictors with phi > v,
// clamped to [0, 1] (NaN counts as 1); 0 when no predictor is above v.
Eigen::VectorXd computeFDPHat(ConstVectorRef levels, ConstVectorRef phi, ConstVectorRef phi_prime);

// Chooses the cell (T-step, level) with the most predictors above the level
// among the cells whose FDP estimate is at most tFDR, ties going to the higher
// level and then to the later T-step, over the first min(T_stop, rows) rows of
// FDP (rows x levels) and Phi (rows x p), the last of them left out when
// drop_last and more than one remains. Fills selected_var, voting_threshold
// and R_mat only. Without rows: nothing selected, threshold 1.0, empty R_mat
// (a progress line when verbose). Throws std::invalid_argument when FDP does
// not have one column per level or Phi not p columns.
SelectionResult selectedVariables(ConstMatrixRef FDP, ConstMatrixRef Phi, ConstVectorRef levels,
                                  std::uint64_t T_stop, bool drop_last,
                                  const SelectionContext& context);

// The statistics a T-loop would have recorded for T = 1 .. columns of Phi,
// rebuilt from one relative-occurrence matrix, and selectedVariables on them
// with T_stop = columns of Phi.
SelectionResult selectFromPhiT(ConstMatrixRef Phi, std::uint64_t L, ConstVectorRef levels,
                               bool drop_last, const SelectionContext& context);

}  // namespace zelk::zelk_selector_methods::ad::zelk_core::statistics
