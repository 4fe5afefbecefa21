// Test support for the grouped selector: a selector over owned inputs whose
// hooks a test may call one by one, and block designs.
#pragma once

#include "da_test_support.h"
#include "selector/selector_fixtures.h"
#include "selectors/variants/zelk_gvs_selector.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace gvs_test {

namespace zelk_gvs = zelk::zelk_selector_methods::ad::zelk_gvs;
namespace core = zelk::zelk_selector_methods::ad::zelk_core;
using zelk_gvs::GVSType;
using zelk_gvs::LambdaSelectionMethod;
using zelk_gvs::ZelkGVSControlParameter;
using zelk_gvs::ZelkGVSSelector;
using da_test::blockDesign;

// The hooks the core calls during select(), callable from a test.
class Probe : public ZelkGVSSelector {
public:
    using ZelkGVSSelector::ZelkGVSSelector;
    using ZelkGVSSelector::evaluateStep;
    using ZelkGVSSelector::onSelectBegin;
    using ZelkGVSSelector::prepareDummiesForLStep;

    // The dummies of step (l, l p) under strategy.
    void prepare(std::uint64_t l, core::LLoopStrategy strategy) {
        LStepContext context{l, l * numPredictors(), strategy, 0};
        prepareDummiesForLStep(context);
    }
};

// A selector (of class S) with its inputs, which must outlive it.
template <class S = Probe>
struct Selector {
    std::unique_ptr<selector_fixtures::Inputs> in;
    std::unique_ptr<S> s;

    Selector(Eigen::MatrixXd X, ZelkGVSControlParameter ctrl, int seed = 5, Eigen::VectorXd y = {}) {
        if (y.size() == 0) y = selector_fixtures::plantedResponse(X, 3, 1.0, 11);
        in = std::make_unique<selector_fixtures::Inputs>(std::move(X), std::move(y));
        s = std::make_unique<S>(in->X, in->y, 0.1, std::move(ctrl), seed, false);
    }
    S* operator->() { return s.get(); }
};

// The record with K experiments and the given lambda_2 (negative: CV).
inline ZelkGVSControlParameter control(std::uint64_t K = 6, double lambda_2 = 0.1) {
    ZelkGVSControlParameter ctrl;
    ctrl.zelk_ctrl.K = K;
    ctrl.zelk_ctrl.max_dummy_multiplier = 3;
    ctrl.lambda_2 = lambda_2;
    return ctrl;
}

// Group i / width for each of p predictors.
inline std::vector<std::int64_t> blockIds(std::int64_t p, std::int64_t width) {
    std::vector<std::int64_t> ids(static_cast<std::size_t>(p));
    for (std::int64_t j = 0; j < p; ++j) ids[static_cast<std::size_t>(j)] = j / width;
    return ids;
}

}  // namespace gvs_test
