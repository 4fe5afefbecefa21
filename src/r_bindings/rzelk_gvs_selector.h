// RZelkGVSSelector: the handle of a grouped selector. It copies the grouped
// record, puts the core record into its zelk_ctrl, derives the solver type
// from the grouped record and builds the ZelkGVSSelector on the handle's
// views; everything else is RZelkSelector's.
#pragma once

#include "r_bindings/rzelk_selector.h"
#include "selectors/variants/zelk_gvs_selector.h"

class RZelkGVSSelector : public RZelkSelector {
public:
    using ZelkGVSSelector = zelk::zelk_selector_methods::ad::zelk_gvs::ZelkGVSSelector;
    using ZelkGVSControlParameter = zelk::zelk_selector_methods::ad::zelk_gvs::ZelkGVSControlParameter;

    // IEN keeps TIENET, TIENET_AUG and TCDIENET and runs TIENET otherwise; EN
    // (or any other code) runs the solver en_solver names, whatever the core
    // record said.
    RZelkGVSSelector(XView X, YView y, double tFDR, const ZelkGVSControlParameter& gvs,
                     const ZelkControlParameter& core, int seed, bool verbose);

    // The selector this handle built.
    const ZelkGVSSelector& gvsSelector() const { return static_cast<const ZelkGVSSelector&>(selector()); }
};

ZELK_HANDLE_CLASS(RZelkGVSSelector, "RZelkGVSSelector",
                  "a grouped selector handle (zelk_gvs_create or zelk_gvs_mmap_create)")
