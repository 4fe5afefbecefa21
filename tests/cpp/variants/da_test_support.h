// Test support for the dependency-aware selector: designs, a selector over
// owned inputs, and partitions in a form that ignores how clusters are named.
#pragma once

#include "selector/selector_fixtures.h"
#include "selectors/variants/zelk_da_selector.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace da_test {

namespace zelk_da = zelk::zelk_selector_methods::ad::zelk_da;
using zelk_da::ZelkDAControlParameter;
using zelk_da::ZelkDASelector;

// A selector with its inputs, which must outlive it.
struct Selector {
    std::unique_ptr<selector_fixtures::Inputs> in;
    std::unique_ptr<ZelkDASelector> s;

    Selector(Eigen::MatrixXd X, ZelkDAControlParameter ctrl, unsigned seed = 3) {
        Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 2, 1.0, seed);
        in = std::make_unique<selector_fixtures::Inputs>(std::move(X), std::move(y));
        s = std::make_unique<ZelkDASelector>(in->X, in->y, 0.1, std::move(ctrl), static_cast<int>(seed), false);
    }
    ZelkDASelector* operator->() { return s.get(); }
};

// Labels numbered by first appearance: equal for two labelings exactly when
// they describe the same partition.
inline std::vector<std::int64_t> canonical(const std::vector<double>& labels) {
    std::map<double, std::int64_t> seen;
    std::vector<std::int64_t> out;
    for (double label : labels) out.push_back(seen.emplace(label, static_cast<std::int64_t>(seen.size())).first->second);
    return out;
}

inline std::vector<std::int64_t> canonical(const zelk_da::LevelPartition& level, std::size_t p) {
    std::vector<double> labels(p);
    for (std::size_t c = 0; c + 1 < level.starts.size(); ++c)
        for (std::int64_t i = level.starts[c]; i < level.starts[c + 1]; ++i)
            labels[static_cast<std::size_t>(level.members[i])] = static_cast<double>(c);
    return canonical(labels);
}

// Columns in blocks of `width` that share a factor, so that within-block
// correlations are near 1 / (1 + noise^2).
inline Eigen::MatrixXd blockDesign(long n, long blocks, long width, double noise, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd X(n, blocks * width);
    for (long b = 0; b < blocks; ++b) {
        Eigen::VectorXd factor(n);
        for (long r = 0; r < n; ++r) factor[r] = normal(engine);
        for (long c = 0; c < width; ++c)
            for (long r = 0; r < n; ++r) X(r, b * width + c) = factor[r] + noise * normal(engine);
    }
    return X;
}

}  // namespace da_test
