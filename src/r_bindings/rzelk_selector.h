// RZelkSelector: what R holds, through an external pointer, for a core
// selector, and the base of the handles of the selector variants. The handle
// owns the two views of R's memory (or of a memory-mapped file) that the
// selector works on, and the selector itself. The views live on the heap
// because the selector keeps references to them: they must stay at one address
// for the selector's whole life. The views never own their data; R keeps it
// alive through the pointer's protection list.
//
// A variant's handle derives from this class, adds no members and builds its
// own selector on the views with build(); the core routines then read the
// variant through this base (ZELK_HANDLE_ALIASES in selector_handles.h).
//
// Destruction deletes the selector first (which gives X back at its unscaled
// values when neither a finished selection nor a restore has), then the y view,
// then the X view; the handle never touches the data itself. A constructor that
// fails releases what it built in the same order.
#pragma once

#include <RcppEigen.h>

#include <memory>
#include <utility>

#include "r_interface/handles.h"
#include "selectors/core/zelk_selector.h"

class RZelkSelector {
public:
    using ZelkSelector = zelk::zelk_selector_methods::ad::zelk_core::ZelkSelector;
    using ZelkControlParameter = zelk::zelk_selector_methods::ad::zelk_core::ZelkControlParameter;
    using XView = Eigen::Map<Eigen::MatrixXd>;
    using YView = Eigen::Map<Eigen::VectorXd>;

    // Builds the core selector over heap copies of the views; a failure frees
    // what was built and passes the selector's exception on unchanged.
    RZelkSelector(XView X, YView y, double tFDR, const ZelkControlParameter& control, int seed, bool verbose);
    virtual ~RZelkSelector() = default;

    RZelkSelector(const RZelkSelector&) = delete;
    RZelkSelector& operator=(const RZelkSelector&) = delete;

    // The held selector's own selection, unchanged.
    virtual ZelkSelector::SelectionResult select();

    ZelkSelector& selector() { return *selector_; }
    const ZelkSelector& selector() const { return *selector_; }

protected:
    // Only the views; the derived constructor builds its selector next.
    RZelkSelector(XView X, YView y);

    // Constructs Selector(X view, y view, args...) and takes it over.
    template <class Selector, class... Args>
    void build(Args&&... args) {
        selector_ = std::make_unique<Selector>(*x_view, *y_view, std::forward<Args>(args)...);
    }

private:
    // Declared in the reverse of their teardown order.
    std::unique_ptr<XView> x_view;
    std::unique_ptr<YView> y_view;
    std::unique_ptr<ZelkSelector> selector_;
};

ZELK_HANDLE_CLASS(RZelkSelector, "RZelkSelector",
                  "a selector handle (zelk_selector_create or zelk_selector_mmap_create)")
