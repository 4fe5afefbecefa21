#include "selectors/core/lloop_strategy.h"

#include <stdexcept>

namespace zelk::zelk_selector_methods::ad::zelk_core {

void requireSinglePassStrategy(const std::string& who, LLoopStrategy strategy) {
    if (strategy == LLoopStrategy::STANDARD || strategy == LLoopStrategy::PERMUTATION ||
        strategy == LLoopStrategy::PERMUTATION_SEEDED || strategy == LLoopStrategy::SEEDED)
        return;
    std::string name = std::to_string(static_cast<std::int32_t>(strategy));
    for (const auto& [word, value] : kLLoopStrategies)
        if (value == strategy) name = word;
    throw std::invalid_argument(
        who + ": only the STANDARD, SEEDED, PERMUTATION, and PERMUTATION_SEEDED dummy strategies are supported "
              "(HCONCAT / SKIPL describe L-loop growth, which screening does not have: it runs a single pass at "
              "L = p, T = 1). Got: lloop_strategy = \"" + name + "\".");
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
