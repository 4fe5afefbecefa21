/*
 * Merges two control records into one and builds a dependency-aware selector from it, on views the
 * base constructor has already made.
 */
#include "r_bindings/rzelk_da_selector.h"

#include <utility>

RZelkDASelector::RZelkDASelector(XView X, YView y, double tFDR, const ZelkDAControlParameter& da,
                                 const ZelkControlParameter& core, int seed, bool verbose)
    : RZelkSelector(X, y) {
    ZelkDAControlParameter record = da;
    // Replaces whatever zelk_ctrl da carried.
    record.zelk_ctrl = core;
    build<ZelkDASelector>(tFDR, std::move(record), seed, verbose);
}
