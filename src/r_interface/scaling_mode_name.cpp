#include "r_interface/scaling_mode_name.h"

#include "r_interface/list_entries.h"

namespace zelk::r_interface {

zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode scalingModeFromName(const std::string& name) {
    return zelk::r_bindings::codeFromName(kScalingModeNames, name, kUnknownScalingMode);
}

}  // namespace zelk::r_interface
