// The grouped selector's control list: the named R list that configures a
// ZelkGVSSelector beside its core list. Every key has a default (the
// record's own); unknown names are ignored and where a name occurs twice the
// first counts. Ranges are the selector constructor's to check.
#pragma once

#include <Rcpp.h>

#include <utility>

#include "selectors/variants/gvs_control_parameter.h"

namespace zelk::r_bindings {

// The names of the grouped selector's types, also those of the sparse PCA's list.
inline constexpr std::pair<const char*, zelk_selector_methods::ad::zelk_gvs::GVSType> kGvsTypes[] = {
    {"EN", zelk_selector_methods::ad::zelk_gvs::GVSType::EN},
    {"IEN", zelk_selector_methods::ad::zelk_gvs::GVSType::IEN}};

}  // namespace zelk::r_bindings

// Reads the keys of r_bindings/gvs_control_keys.def in its order. "groups"
// holds 1-based ids and is stored 0-based. A bad entry throws
// std::invalid_argument in the words of r_bindings/key_list.h.
zelk::zelk_selector_methods::ad::zelk_gvs::ZelkGVSControlParameter parse_gvs_parameter(
    const Rcpp::List& gvs_control);
