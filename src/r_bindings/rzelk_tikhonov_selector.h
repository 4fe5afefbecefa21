// RZelkTikhonovSelector: the handle of a Tikhonov selector. It copies the
// Tikhonov record, puts the core record into its zelk_ctrl, runs any solver
// other than TIKNET and TCDTIKNET as TCDTIKNET, and builds the
// ZelkTikhonovSelector on the handle's views; everything else is
// RZelkSelector's.
#pragma once

#include "r_bindings/rzelk_selector.h"
#include "selectors/variants/zelk_tikhonov_selector.h"

class RZelkTikhonovSelector : public RZelkSelector {
public:
    using ZelkTikhonovSelector = zelk::zelk_selector_methods::ad::zelk_tikhonov::ZelkTikhonovSelector;
    using ZelkTikhonovControlParameter =
        zelk::zelk_selector_methods::ad::zelk_tikhonov::ZelkTikhonovControlParameter;

    RZelkTikhonovSelector(XView X, YView y, double tFDR, const ZelkTikhonovControlParameter& tikhonov,
                          const ZelkControlParameter& core, int seed, bool verbose);

    // The Tikhonov record with core as its zelk_ctrl and a solver the selector
    // can run: TIKNET stays, anything else but TCDTIKNET becomes TCDTIKNET.
    static ZelkTikhonovControlParameter withCore(const ZelkTikhonovControlParameter& tikhonov,
                                                 const ZelkControlParameter& core);

    const ZelkTikhonovSelector& tikhonovSelector() const {
        return static_cast<const ZelkTikhonovSelector&>(selector());
    }
};

ZELK_HANDLE_CLASS(RZelkTikhonovSelector, "RZelkTikhonovSelector",
                  "a Tikhonov selector handle (zelk_tikhonov_create or zelk_tikhonov_mmap_create)")
