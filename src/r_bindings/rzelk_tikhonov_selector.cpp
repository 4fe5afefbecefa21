/*
 * Builds a Tikhonov selector on the base's views from one merged record, which withCore computes
 * without touching any handle, so it can also be called on its own.
 */
#include "r_bindings/rzelk_tikhonov_selector.h"

#include <utility>

RZelkTikhonovSelector::RZelkTikhonovSelector(XView X, YView y, double tFDR,
                                             const ZelkTikhonovControlParameter& tikhonov,
                                             const ZelkControlParameter& core, int seed, bool verbose)
    : RZelkSelector(X, y) {
    build<ZelkTikhonovSelector>(tFDR, withCore(tikhonov, core), seed, verbose);
}

RZelkTikhonovSelector::ZelkTikhonovControlParameter RZelkTikhonovSelector::withCore(
    const ZelkTikhonovControlParameter& tikhonov, const ZelkControlParameter& core) {
    using zelk::zelk_selector_methods::ad::zelk_core::SolverTypeForZelk;
    ZelkTikhonovControlParameter record = tikhonov;
    record.zelk_ctrl = core;
    // Tested after core is copied in, so core's solver decides and the one in tikhonov.zelk_ctrl
    // has no effect.
    if (record.zelk_ctrl.solver_type != SolverTypeForZelk::TIKNET)
        record.zelk_ctrl.solver_type = SolverTypeForZelk::TCDTIKNET;
    return record;
}
