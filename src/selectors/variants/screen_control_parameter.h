// The control record of the screening selector and the names of its
// dependency-aware adjustments. The record is filled from an R control list
// and handed by value to the ScreenZelkSelector constructor; every field holds
// the value that a list without the entry yields.
#pragma once

#include "selectors/core/zelk_control_parameter.h"
#include "selectors/variants/da_control_parameter.h"
#include "utils/value_range.h"

#include <cstdint>

namespace zelk::zelk_selector_methods::ad::zelk_screening {

// How the relative occurrences of correlated predictors are deflated before
// the selection.
enum class ScreenZelkMethod : std::int32_t {
    ZELK = 0,                // none
    ZELK_DA_AR1 = 1,         // neighbours within a window set by an AR(1) correlation
    ZELK_DA_EQUI = 2,        // every other predictor, when the common correlation is large enough
    ZELK_DA_BLOCK_EQUI = 3,  // the other predictors of the same contiguous block
};

// "Zelk", "DA-AR1", "DA-EQUI" or "DA-BLOCK-EQUI": the label of progress lines.
const char* screenMethodLabel(ScreenZelkMethod method);

// The steps between the confidence levels of the bootstrap selection: the
// level loop takes about 1 / step steps.
inline constexpr zelk::utils::ValueRange kCiGridSteps = zelk::utils::closedRange(1e-6, 1);
// rho_thr_DA is the dependency-aware selector's threshold.
using zelk_da::kDependenceThresholds;

struct ScreenZelkControlParameter {
    bool use_bootstrap_CI = false;  // select by the bootstrap interval instead of Phi > 0.5
    std::uint64_t R_boot = 1000;    // bootstrap resamples
    // Step of the confidence levels tried; in [1e-6, 1], so that the level
    // loop ends after at most about a million levels.
    double ci_grid_step = 0.001;
    ScreenZelkMethod zelk_method = ScreenZelkMethod::ZELK;
    double rho_thr_DA = 0.02;  // in [0, 1]: sizes the AR1 window; EQUI and BLOCK_EQUI run above it
    double rho = -2.0;         // the correlation of the adjustment; exactly -2 asks for an estimate from X
    std::uint64_t da_blocks = 5;  // contiguous blocks of BLOCK_EQUI; at least 1
    zelk_core::ZelkControlParameter zelk_ctrl;
};

// The selector's check of its record before X is scaled (zelk_selector.h):
// the strategy, then the screening's own fields, then the storage of the
// bootstrap means when the bootstrap selects. Returns zelk_ctrl with
// max_dummy_multiplier 1: one pass never widens its dummies, so the core
// sizes its files and memory checks for one block of p columns.
zelk_core::ZelkControlParameter checkedRecord(ScreenZelkControlParameter& ctrl, zelk_core::DesignShape design);

}  // namespace zelk::zelk_selector_methods::ad::zelk_screening
