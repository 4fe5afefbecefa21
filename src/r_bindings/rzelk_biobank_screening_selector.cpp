/*
 * Each constructor copies the caller's maps to the heap, then builds the driver on references to
 * those copies; the view of the other response shape stays null.
 */
#include "r_bindings/rzelk_biobank_screening_selector.h"

#include <utility>

RZelkBiobankScreeningSelector::RZelkBiobankScreeningSelector(XView X, YView y, BiobankScreenZelkControl control,
                                                             int seed, bool verbose)
    : x_view(std::make_unique<XView>(X)), y_view(std::make_unique<YView>(y)) {
    // X and y end with this constructor, so the driver must get the heap copies, not the
    // arguments.
    driver_ = std::make_unique<BiobankScreenZelk>(*x_view, *y_view, std::move(control), seed, verbose);
}

RZelkBiobankScreeningSelector::RZelkBiobankScreeningSelector(XView X, YMatrixView Y, BiobankScreenZelkControl control,
                                                             int seed, bool verbose)
    : x_view(std::make_unique<XView>(X)), Y_view(std::make_unique<YMatrixView>(Y)) {
    driver_ = std::make_unique<BiobankScreenZelk>(*x_view, *Y_view, std::move(control), seed, verbose);
}
