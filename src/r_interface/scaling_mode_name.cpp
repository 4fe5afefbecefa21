#include "r_interface/scaling_mode_name.h"

#include <Rcpp.h>

namespace zelk::r_interface {

zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode scalingModeFromName(const std::string& name) {
    using zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode;
    if (name == "L2") return ScalingMode::L2;
    if (name == "ZSCORE") return ScalingMode::ZSCORE;
    if (name == "NONE") return ScalingMode::NONE;
    Rcpp::stop("Unknown scaling_mode: " + name + " (expected \"L2\", \"ZSCORE\" or \"NONE\")");
}

}  // namespace zelk::r_interface
