// The names by which R lists and arguments choose a selector's scaling mode.
#pragma once

#include <string>

#include "selectors/core/data_normalizer.h"

namespace zelk::r_interface {

// "L2", "ZSCORE" or "NONE", matched exactly; any other name stops with an R
// error that lists the three.
zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode scalingModeFromName(const std::string& name);

}  // namespace zelk::r_interface
