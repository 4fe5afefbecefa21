// Test support for the screening selector: a selector over owned inputs, the
// control record with small K, and a design with its response.
#pragma once

#include "selector/selector_fixtures.h"
#include "selectors/variants/screen_zelk_selector.h"

#include <Eigen/Core>

#include <algorithm>
#include <memory>
#include <utility>

namespace screen_test {

namespace zelk_screening = zelk::zelk_selector_methods::ad::zelk_screening;
using zelk_screening::ScreenZelkControlParameter;
using zelk_screening::ScreenZelkMethod;
using zelk_screening::ScreenZelkSelectionResult;
using zelk_screening::ScreenZelkSelector;

inline ScreenZelkControlParameter control(std::uint64_t K = 10) {
    ScreenZelkControlParameter ctrl;
    ctrl.zelk_ctrl = selector_fixtures::control(K);
    return ctrl;
}

// A selector with its inputs, which must outlive it.
struct Selector {
    std::unique_ptr<selector_fixtures::Inputs> in;
    std::unique_ptr<ScreenZelkSelector> s;

    Selector(Eigen::MatrixXd X, Eigen::VectorXd y, ScreenZelkControlParameter ctrl, int seed = 3,
             bool verbose = false) {
        in = std::make_unique<selector_fixtures::Inputs>(std::move(X), std::move(y));
        s = std::make_unique<ScreenZelkSelector>(in->X, in->y, std::move(ctrl), seed, verbose);
    }
    Selector(long n, long p, ScreenZelkControlParameter ctrl, int seed = 3, bool verbose = false)
        : Selector(selector_fixtures::gaussianDesign(n, p, 5),
                   selector_fixtures::plantedResponse(selector_fixtures::gaussianDesign(n, p, 5), std::min(p, 3L), 1.0, 6),
                   std::move(ctrl), seed, verbose) {}
    ScreenZelkSelector* operator->() { return s.get(); }
};

}  // namespace screen_test
