// The screening control list: the named R list that configures a screening
// selector beside its core list. Every key has a default (the record's own);
// unknown names are ignored and where a name occurs twice the first counts.
// Ranges are the selector constructor's to check.
#pragma once

#include <Rcpp.h>

#include "selectors/variants/screen_control_parameter.h"

// Reads the keys of r_bindings/screen_control_keys.def in its order: "R_boot"
// is a count (a negative, non-finite or too large number is refused).
// rho_thr_DA, rho and da_blocks have no key and keep their defaults. A bad
// entry throws std::invalid_argument in the words of r_bindings/key_list.h.
zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkControlParameter parse_screen_parameter(
    const Rcpp::List& screen_control);
