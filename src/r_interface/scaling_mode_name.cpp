/*
 * Reads a scaling mode by name through wordCode; the kScalingModeNames table decides both what is
 * accepted and what a refusal lists.
 */
#include "r_interface/scaling_mode_name.h"

#include "r_interface/scalar_arguments.h"

namespace zelk::r_interface {

zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode scalingModeArgument(SEXP value,
                                                                                         const char* routine,
                                                                                         const char* argument) {
    return zelk::r_bindings::wordCode(value, routine, argument, kScalingModeNames);
}

}  // namespace zelk::r_interface
