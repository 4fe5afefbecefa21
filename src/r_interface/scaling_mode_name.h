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

// The routine argument `argument` of `routine`: one of kScalingModeNames,
// matched exactly. A value that is not one of them is refused by wordCode
// (r_interface/scalar_arguments.h), with the three names as what it takes.
zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode scalingModeArgument(SEXP value,
                                                                                         const char* routine,
                                                                                         const char* argument);

}  // namespace zelk::r_interface
