// RZelkScreeningSelector: the handle of a screening selector. It copies the
// screening record, puts the core record into its zelk_ctrl, and builds the
// ScreenZelkSelector on the handle's views (a screening has no target FDR);
// everything else is RZelkSelector's.
#pragma once

#include "r_bindings/rzelk_selector.h"
#include "selectors/variants/screen_zelk_selector.h"

class RZelkScreeningSelector : public RZelkSelector {
public:
    using ScreenZelkSelector = zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkSelector;
    using ScreenZelkControlParameter = zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkControlParameter;

    RZelkScreeningSelector(XView X, YView y, const ScreenZelkControlParameter& screen, const ZelkControlParameter& core,
                           int seed, bool verbose);

    // The selector this handle built.
    const ScreenZelkSelector& screenSelector() const { return static_cast<const ScreenZelkSelector&>(selector()); }
};

ZELK_HANDLE_CLASS(RZelkScreeningSelector, "RZelkScreeningSelector",
                  "a screening selector handle (zelk_screening_create or zelk_screening_mmap_create)")
