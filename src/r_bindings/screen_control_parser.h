// The screening control list: the named R list that configures a screening
// selector beside its core list. Every key has a default (the record's own);
// unknown names are ignored and where a name occurs twice the first counts.
// Ranges are the selector constructor's to check.
#pragma once

#include <Rcpp.h>

#include "selectors/variants/screen_control_parameter.h"

// Keys, in the order they are read: "use_bootstrap_CI" (logical),
// "R_boot" (a count: a negative, non-finite or too large number is refused),
// "ci_grid_step" (number) and "zelk_method" ("ZELK", "ZELK_DA_AR1",
// "ZELK_DA_EQUI", "ZELK_DA_BLOCK_EQUI", exactly; anything else stops with
// "Unknown ScreenZelkMethod: " and the name). rho_thr_DA, rho and da_blocks
// have no key and keep their defaults. Wrongly typed or sized values fail in
// the R bridge's conversion with its own messages.
zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkControlParameter parse_screen_parameter(
    const Rcpp::List& screen_control);
