// The names by which R lists and arguments choose a selector's scaling mode.
#pragma once

#include <Rcpp.h>

#include <string>
#include <utility>

#include "selectors/core/data_normalizer.h"

namespace zelk::r_interface {

inline constexpr std::pair<const char*, zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode>
    kScalingModeNames[] = {
        {"L2", zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode::L2},
        {"ZSCORE", zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode::ZSCORE},
        {"NONE", zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode::NONE},
};

// The refusal of any other name: kUnknownScalingMode, the name, then the
// three names (r_interface/list_entries.h, codeFromName).
inline constexpr const char* kUnknownScalingMode = "Unknown scaling_mode: ";

// The routine argument `argument` of `routine`: one of kScalingModeNames,
// matched exactly. A value that is not one string is refused by stringArgument
// (r_interface/scalar_arguments.h), with the three names as what it takes; any
// other name stops with an R error that lists the three.
zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode scalingModeArgument(SEXP value,
                                                                                         const char* routine,
                                                                                         const char* argument);

}  // namespace zelk::r_interface
