// Test support for the Tikhonov selector: control records, penalty matrices
// and a selector over owned inputs.
#pragma once

#include "selector/selector_fixtures.h"
#include "selectors/variants/zelk_tikhonov_selector.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstdint>
#include <memory>
#include <vector>

namespace tik_test {

namespace tik = zelk::zelk_selector_methods::ad::zelk_tikhonov;
using tik::ZelkTikhonovControlParameter;
using tik::ZelkTikhonovSelector;
using SparseMatrix = Eigen::SparseMatrix<double>;

inline SparseMatrix identityK(Eigen::Index p) {
    SparseMatrix K(p, p);
    K.setIdentity();
    return K;
}

// Fixed lambda_2 on K = I, independent dummies, K experiments: the cheapest
// record the constructor accepts.
inline ZelkTikhonovControlParameter plainControl(Eigen::Index p, std::uint64_t K = 10) {
    ZelkTikhonovControlParameter ctrl;
    ctrl.tikhonov_K = identityK(p);
    ctrl.lambda_2 = 0.5;
    ctrl.cluster_dummies = false;
    ctrl.zelk_ctrl.K = K;
    return ctrl;
}

// Groups of `width` consecutive predictors.
inline std::vector<std::int64_t> blockGroups(std::int64_t p, std::int64_t width) {
    std::vector<std::int64_t> groups(static_cast<std::size_t>(p));
    for (std::int64_t k = 0; k < p; ++k) groups[static_cast<std::size_t>(k)] = k / width;
    return groups;
}

// A selector with its inputs, which must outlive it.
struct Selector {
    std::unique_ptr<selector_fixtures::Inputs> in;
    std::unique_ptr<ZelkTikhonovSelector> s;

    Selector(Eigen::MatrixXd X, ZelkTikhonovControlParameter ctrl, int seed = 3, long actives = 2) {
        Eigen::VectorXd y = selector_fixtures::plantedResponse(X, actives, 1.0, 11);
        in = std::make_unique<selector_fixtures::Inputs>(std::move(X), std::move(y));
        s = std::make_unique<ZelkTikhonovSelector>(in->X, in->y, 0.1, std::move(ctrl), seed, false);
    }
    ZelkTikhonovSelector* operator->() { return s.get(); }
    // The response as the selector holds it: centred.
    Eigen::VectorXd centredY() const { return in->y_data.array() - in->y_data.mean(); }
};

}  // namespace tik_test
