// RZelkDASelector: the handle of a dependency-aware selector. It copies the DA
// record, puts the core record into its zelk_ctrl, and builds the
// ZelkDASelector on the handle's views; everything else is RZelkSelector's.
#pragma once

#include "r_bindings/rzelk_selector.h"
#include "selectors/variants/zelk_da_selector.h"

class RZelkDASelector : public RZelkSelector {
public:
    using ZelkDASelector = zelk::zelk_selector_methods::ad::zelk_da::ZelkDASelector;
    using ZelkDAControlParameter = zelk::zelk_selector_methods::ad::zelk_da::ZelkDAControlParameter;

    RZelkDASelector(XView X, YView y, double tFDR, const ZelkDAControlParameter& da,
                    const ZelkControlParameter& core, int seed, bool verbose);

    // The selector this handle built.
    const ZelkDASelector& daSelector() const { return static_cast<const ZelkDASelector&>(selector()); }
};

ZELK_HANDLE_CLASS(RZelkDASelector, "RZelkDASelector",
                  "a dependency-aware selector handle (zelk_da_create or zelk_da_mmap_create)")
