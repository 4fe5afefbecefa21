/*
 * Names L-loop strategies in messages and refuses those a selector cannot run. Both checks return
 * silently on an accepted strategy and otherwise build their message with strategyWord.
 */
#include "selectors/core/lloop_strategy.h"

#include "utils/setting_refusal.h"

namespace zelk::zelk_selector_methods::ad::zelk_core {

std::string strategyWord(LLoopStrategy strategy) {
    // A value missing from the table, such as a cast 7, falls through to the plain number without
    // quotes.
    for (const auto& [word, value] : kLLoopStrategies)
        if (value == strategy) return std::string("\"") + word + "\"";
    return std::to_string(static_cast<std::int32_t>(strategy));
}

void requireSinglePassStrategy(const std::string& who, LLoopStrategy strategy) {
    // Lists what is accepted, so a code outside the enum is refused too.
    if (strategy == LLoopStrategy::STANDARD || strategy == LLoopStrategy::PERMUTATION ||
        strategy == LLoopStrategy::PERMUTATION_SEEDED || strategy == LLoopStrategy::SEEDED)
        return;
    zelk::utils::refuseSetting(
        who, "lloop_strategy",
        "must be \"STANDARD\", \"SEEDED\", \"PERMUTATION\" or \"PERMUTATION_SEEDED\" (HCONCAT / SKIPL describe "
        "L-loop growth, which screening does not have: it runs a single pass at L = p, T = 1). Got: " +
            strategyWord(strategy) + ".");
}

void refusePermutationStrategy(const std::string& who, LLoopStrategy strategy, const std::string& why) {
    // Lists what is refused, so other values pass, even unknown codes. The text of why is followed
    // by a full stop and should not bring its own.
    if (strategy != LLoopStrategy::PERMUTATION && strategy != LLoopStrategy::PERMUTATION_SEEDED) return;
    zelk::utils::refuseSetting(who, "lloop_strategy",
                               "must not be \"PERMUTATION\" or \"PERMUTATION_SEEDED\": " + why + ". Got: " +
                                   strategyWord(strategy) + ".");
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
