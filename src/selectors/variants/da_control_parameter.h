// The control record of the dependency-aware selector and the names of its
// methods. The record is filled from an R control list and handed by value to
// the ZelkDASelector constructor; every field holds the value that a list
// without the entry yields.
#pragma once

#include "clustering/clustering_codes.h"
#include "selectors/core/zelk_control_parameter.h"
#include "utils/value_range.h"

#include <cstdint>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_da {

// How the predictors that depend on one another are found. BT, NN and
// PRIOR_GROUPS repeat the FDP estimate over a grid of correlation thresholds
// (the "BT-style" methods); AR1 and EQUI correct one set of values.
enum class DAMethod : std::int32_t { AR1 = 0, EQUI = 1, BT = 2, NN = 3, PRIOR_GROUPS = 4 };

// "AR1", "EQUI", "BT", "NN", "PRIOR_GROUPS"; "UNKNOWN" for any other code.
const char* daMethodName(DAMethod method);

// What the selector accepts of rho_thr_DA and of the prior group labels.
inline constexpr zelk::utils::ValueRange kDependenceThresholds = zelk::utils::closedRange(0, 1);
// The correlation that AR1 and EQUI correct for; -2, which no correlation is,
// asks for an estimate from X.
inline constexpr double kEstimatedCorrelation = -2.0;
inline constexpr zelk::utils::ValueRange kCorrelations =
    zelk::utils::closedRange(-1, 1, "; -2 asks for an estimate from X");
// The lengths of the grid methods' threshold grid, 0 taking a default.
inline constexpr zelk::utils::ValueRange kThresholdGridLengths = zelk::utils::wholeRange(0, 2147483647.0);
inline constexpr zelk::utils::ValueRange kGroupLabels = zelk::utils::wholeAtLeast(0);

struct ZelkDAControlParameter {
    DAMethod da_method = DAMethod::BT;  // PRIOR_GROUPS whenever prior_groups is given
    // AR1 and EQUI: the correlation; exactly -2.0 asks for an estimate from X.
    double cor_coef = -2.0;
    // In [0, 1]: sizes the AR1 band; EQUI corrects only above it.
    double rho_thr_DA = 0.02;
    // BT and PRIOR_GROUPS: Single, Average, Complete or WPGMA.
    ml_methods::clustering::hierarchical::agglomerative::LinkageMethod hc_linkage =
        ml_methods::clustering::hierarchical::agglomerative::LinkageMethod::Single;
    // G, the levels of the rho grid of the BT-style methods; 0 means min(p, 20).
    std::int64_t hc_grid_length = 0;
    // Levels of labels, each one non-negative label per predictor; predictors
    // with equal labels on every level form one constraint group.
    std::vector<std::vector<std::int64_t>> prior_groups;
    // 0: the final BT-style choice considers only cells whose FDP estimate
    // meets the target; non-zero: every cell with the largest count.
    std::int32_t tie_ignore_fdp = 0;
    zelk_core::ZelkControlParameter zelk_ctrl;
};

// The selector's check of its record before X is scaled (zelk_selector.h):
// the storage of a BT-style grid against physical memory, then the grid
// length made min(p, 20) where it is 0 and PRIOR_GROUPS wherever prior groups
// are given, then ZelkDASelector::validateDAParameters. Returns zelk_ctrl.
zelk_core::ZelkControlParameter checkedRecord(ZelkDAControlParameter& ctrl, zelk_core::DesignShape design);

}  // namespace zelk::zelk_selector_methods::ad::zelk_da
