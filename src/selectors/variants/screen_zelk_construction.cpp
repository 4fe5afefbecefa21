// Construction and the checks of the screening's own fields.
#include "selectors/variants/screen_zelk_selector.h"

#include "selectors/core/selector_progress.h"
#include "selectors/variants/screen_bootstrap.h"
#include "utils/setting_refusal.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace zelk::zelk_selector_methods::ad::zelk_screening {

namespace {

using zelk_core::LLoopStrategy;

// Default stream text: "0", "-0.1", "nan", "1e-09".
std::string streamed(double value) {
    // A stream keeps six significant digits, where std::to_string would print 1e-09 as 0.000000
    // and hide the refused value.
    std::ostringstream os;
    os << value;
    return os.str();
}

}  // namespace

const char* screenMethodLabel(ScreenZelkMethod method) {
    switch (method) {
        case ScreenZelkMethod::ZELK: return "Zelk";
        case ScreenZelkMethod::ZELK_DA_AR1: return "DA-AR1";
        case ScreenZelkMethod::ZELK_DA_EQUI: return "DA-EQUI";
        case ScreenZelkMethod::ZELK_DA_BLOCK_EQUI: return "DA-BLOCK-EQUI";
    }
    // Reached only by a value that is none of the enumerators.
    return "UNKNOWN";
}

// Only reads the record it is given and returns a changed copy of its core part. The tests need no
// selector object, which is why the validators have static forms.
zelk_core::ZelkControlParameter checkedRecord(ScreenZelkControlParameter& ctrl, zelk_core::DesignShape) {
    ScreenZelkSelector::validateScreenZelkStrategy(ctrl);
    ScreenZelkSelector::validateScreenParameters(ctrl);
    // The bootstrap sizes its means again when it runs, at the end of
    // select(); an impossible R_boot is refused while X is as it was.
    if (ctrl.use_bootstrap_CI) requireBootstrapStorage(ctrl.R_boot);
    zelk_core::ZelkControlParameter core = ctrl.zelk_ctrl;
    // One pass uses as many dummies as predictors, a multiplier of 1, whatever the caller's record
    // says; screen_ctrl keeps the caller's value.
    core.max_dummy_multiplier = 1;
    return core;
}

// The base is initialised before the members, so the core has finished reading ctrl when it is
// moved into screen_ctrl.
ScreenZelkSelector::ScreenZelkSelector(XMap& X, YMap& y, ScreenZelkControlParameter ctrl, int seed, bool verbose)
    : ZelkSelector(X, y, 0.0, ctrl, seed, verbose), screen_ctrl(std::move(ctrl)) {}

void ScreenZelkSelector::validateScreenZelkStrategy() const { validateScreenZelkStrategy(screen_ctrl); }

void ScreenZelkSelector::validateScreenParameters() const { validateScreenParameters(screen_ctrl); }

// Strategies that runnerStrategy cannot map are refused here, before any experiment runs.
void ScreenZelkSelector::validateScreenZelkStrategy(const ScreenZelkControlParameter& screen_ctrl) {
    requireSinglePassStrategy("ScreenZelkSelector", screen_ctrl.zelk_ctrl.lloop_strategy);
}

void ScreenZelkSelector::validateScreenParameters(const ScreenZelkControlParameter& screen_ctrl) {
    // Every range test is written so that NaN fails it.
    const double step = screen_ctrl.ci_grid_step;
    // The step must be positive for the level loop to advance at all; the lower limit of 1e-6
    // bounds it at about a million levels, and a step of 1 tries level 0 alone.
    if (!kCiGridSteps.contains(step))
        throw std::invalid_argument(
            "ScreenZelkSelector: ci_grid_step must be finite and in [1e-6, 1] (the level loop takes about 1 / "
            "ci_grid_step steps). Got: " +
            streamed(step));
    zelk::utils::requireSettingInRange(screen_ctrl.rho_thr_DA, kDependenceThresholds, "ScreenZelkSelector",
                                       "rho_thr_DA");
    // Tests finiteness only, since the value -2 that asks for an estimate must pass. A NaN would
    // differ from -2 and go into the adjustment as if it were a given correlation.
    if (!std::isfinite(screen_ctrl.rho))
        throw std::invalid_argument(
            "ScreenZelkSelector: rho must be a finite correlation, or exactly -2 to estimate it from X. Got: " +
            zelk::utils::numberText(screen_ctrl.rho));
    // The block split divides p by this number, so zero has to be stopped here.
    if (screen_ctrl.da_blocks < 1)
        throw std::invalid_argument("ScreenZelkSelector: da_blocks must be >= 1. Got: 0");
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_screening
