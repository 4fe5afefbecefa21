// RZelkSelector: what R holds, through an external pointer, for a core
// selector. The handle owns the two views of R's memory (or of a memory-mapped
// file) that the selector works on, and the selector itself. The views live on
// the heap because the selector keeps references to them: they must stay at
// one address for the selector's whole life. The views never own their data;
// R keeps it alive through the pointer's protection list.
//
// Destruction deletes the selector first (which gives X back at its unscaled
// values when neither a finished selection nor a restore has), then the y view,
// then the X view; the handle never touches the data itself.
#pragma once

#include <RcppEigen.h>

#include <memory>

#include "r_interface/handles.h"
#include "selectors/core/zelk_selector.h"

class RZelkSelector {
public:
    using ZelkSelector = zelk::zelk_selector_methods::ad::zelk_core::ZelkSelector;
    using ZelkControlParameter = zelk::zelk_selector_methods::ad::zelk_core::ZelkControlParameter;

    // Builds the selector over heap copies of the views; a failure frees what
    // was built and passes the selector's exception on unchanged.
    RZelkSelector(Eigen::Map<Eigen::MatrixXd> X, Eigen::Map<Eigen::VectorXd> y, double tFDR,
                  const ZelkControlParameter& control, int seed, bool verbose);
    virtual ~RZelkSelector() = default;

    RZelkSelector(const RZelkSelector&) = delete;
    RZelkSelector& operator=(const RZelkSelector&) = delete;

    // The held selector's own selection, unchanged.
    virtual ZelkSelector::SelectionResult select();

    ZelkSelector& selector() { return *selector_; }
    const ZelkSelector& selector() const { return *selector_; }

private:
    // Declared in the reverse of their teardown order.
    std::unique_ptr<Eigen::Map<Eigen::MatrixXd>> x_view;
    std::unique_ptr<Eigen::Map<Eigen::VectorXd>> y_view;
    std::unique_ptr<ZelkSelector> selector_;
};

ZELK_HANDLE_CLASS(RZelkSelector, "RZelkSelector")
