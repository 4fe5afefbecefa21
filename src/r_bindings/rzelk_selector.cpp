/*
 * Makes the heap views, builds the core selector on them and forwards selection to it.
 */
#include "r_bindings/rzelk_selector.h"

RZelkSelector::RZelkSelector(XView X, YView y)
    : x_view(std::make_unique<XView>(X)), y_view(std::make_unique<YView>(y)) {}

RZelkSelector::RZelkSelector(XView X, YView y, double tFDR, const ZelkControlParameter& control, int seed,
                             bool verbose)
    : RZelkSelector(X, y) {
    // The delegated constructor has finished by now, so an exception here still runs the
    // destructor.
    build<ZelkSelector>(tFDR, control, seed, verbose);
}

RZelkSelector::ZelkSelector::SelectionResult RZelkSelector::select() { return selector_->select(); }
