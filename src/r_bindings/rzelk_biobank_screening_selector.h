// RZelkBiobankScreeningSelector: what R holds for a biobank screening driver.
// It owns the heap views of X and of the single response or the response
// matrix, and the driver built on them; the views stay at one address because
// the driver keeps pointers to them. It is a handle class of its own, not a
// selector handle: the selector routines refuse it.
//
// The driver does not hold X between screenings, so the handle never leaves
// R's X scaled; destruction deletes the driver, then the response view, then
// the X view.
#pragma once

#include <RcppEigen.h>

#include <memory>

#include "r_interface/handles.h"
#include "selectors/variants/biobank_screen_zelk.h"

class RZelkBiobankScreeningSelector {
public:
    using BiobankScreenZelk = zelk::zelk_selector_methods::ad::zelk_biobank_screening::BiobankScreenZelk;
    using BiobankScreenZelkControl = zelk::zelk_selector_methods::ad::zelk_biobank_screening::BiobankScreenZelkControl;
    using XView = Eigen::Map<Eigen::MatrixXd>;
    using YView = Eigen::Map<Eigen::VectorXd>;
    using YMatrixView = Eigen::Map<Eigen::MatrixXd>;

    // One response.
    RZelkBiobankScreeningSelector(XView X, YView y, BiobankScreenZelkControl control, int seed, bool verbose);
    // One response per column of Y.
    RZelkBiobankScreeningSelector(XView X, YMatrixView Y, BiobankScreenZelkControl control, int seed, bool verbose);

    RZelkBiobankScreeningSelector(const RZelkBiobankScreeningSelector&) = delete;
    RZelkBiobankScreeningSelector& operator=(const RZelkBiobankScreeningSelector&) = delete;

    BiobankScreenZelk& driver() { return *driver_; }

private:
    // Declared in the reverse of their teardown order.
    std::unique_ptr<XView> x_view;
    std::unique_ptr<YView> y_view;
    std::unique_ptr<YMatrixView> Y_view;
    std::unique_ptr<BiobankScreenZelk> driver_;
};

ZELK_HANDLE_CLASS(RZelkBiobankScreeningSelector, "RZelkBiobankScreeningSelector",
                  "a biobank screening handle (a zelk_biobank_screening_*_create routine)")
