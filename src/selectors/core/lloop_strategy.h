// How a selection calibrates its number of dummies L (the L-loop) and where
// the dummies of each step live.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zelk::zelk_selector_methods::ad::zelk_core {

enum class LLoopStrategy : std::int32_t {
    SKIPL = 0,               // one step with L = max_dummy_multiplier * p, no calibration
    STANDARD = 1,            // K fresh stored blocks of l * p columns per step
    HCONCAT = 2,             // the stored blocks widened by p columns per step
    PERMUTATION = 3,         // one base block widened per step; experiment k permutes its rows
    PERMUTATION_SEEDED = 4,  // nothing stored; each experiment regenerates and permutes a base
    SEEDED = 5,              // nothing stored; each experiment regenerates its block from seeds
};

// The strategies by the names a caller writes in the control list.
inline constexpr std::pair<const char*, LLoopStrategy> kLLoopStrategies[] = {
    {"SKIPL", LLoopStrategy::SKIPL},
    {"STANDARD", LLoopStrategy::STANDARD},
    {"HCONCAT", LLoopStrategy::HCONCAT},
    {"PERMUTATION", LLoopStrategy::PERMUTATION},
    {"PERMUTATION_SEEDED", LLoopStrategy::PERMUTATION_SEEDED},
    {"SEEDED", LLoopStrategy::SEEDED},
};

// A strategy as the control list names it ("\"SKIPL\"", quoted), or its code
// outside the table.
std::string strategyWord(LLoopStrategy strategy);

// Screening runs one pass at L = p, T = 1, so a strategy that describes how
// L grows from step to step has nothing to act on; who heads the refusal, a
// utils::SettingRefusal of "lloop_strategy" that ends with the strategy.
void requireSinglePassStrategy(const std::string& who, LLoopStrategy strategy);

// Refuses the PERMUTATION family for a selector whose dummies cannot be row
// permutations of one base, saying why: a utils::SettingRefusal "<who>:
// lloop_strategy must not be "PERMUTATION" or "PERMUTATION_SEEDED": <why>.
// Got: "<strategy>"."
void refusePermutationStrategy(const std::string& who, LLoopStrategy strategy, const std::string& why);

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
