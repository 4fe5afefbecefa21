#include "r_interface/scaling_mode_name.h"

#include <vector>

#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"

namespace zelk::r_interface {

zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode scalingModeArgument(SEXP value,
                                                                                         const char* routine,
                                                                                         const char* argument) {
    std::vector<std::string> words;
    for (const auto& entry : kScalingModeNames) words.emplace_back(entry.first);
    const std::string name = zelk::r_bindings::stringArgument(value, routine, argument,
                                                              zelk::r_bindings::wordList(words));
    return zelk::r_bindings::codeFromName(kScalingModeNames, name, kUnknownScalingMode);
}

}  // namespace zelk::r_interface
