/*
 * Merges the core record into a copy of the screening record and builds the selector from it, on
 * views the base constructor made.
 */
#include "r_bindings/rzelk_screening_selector.h"

#include <utility>

RZelkScreeningSelector::RZelkScreeningSelector(XView X, YView y, const ScreenZelkControlParameter& screen,
                                               const ZelkControlParameter& core, int seed, bool verbose)
    : RZelkSelector(X, y) {
    ScreenZelkControlParameter record = screen;
    // Replaces whatever zelk_ctrl screen carried.
    record.zelk_ctrl = core;
    build<ScreenZelkSelector>(std::move(record), seed, verbose);
}
