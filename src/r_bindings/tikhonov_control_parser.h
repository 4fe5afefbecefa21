// The Tikhonov control list: the named R list that configures a Tikhonov
// selector beside its core list. Every key has a default (the record's own);
// unknown names are ignored and where a name occurs twice the first counts.
// Ranges are the selector constructor's to check.
#pragma once

#include <Rcpp.h>

#include "selectors/variants/tikhonov_control_parameter.h"

// Reads the keys of r_bindings/tikhonov_control_keys.def in its order:
// "tikhonov_K", "pilot_grid" and "prior_groups" keep their defaults when NULL;
// "pilot_K", "pilot_T" and "pilot_L_multiplier" are R integers >= 0;
// "prior_groups" holds 1-based ids without NA, stored 0-based. A bad entry
// throws std::invalid_argument in the words of r_bindings/key_list.h. Names are
// compared exactly. The embedded core record keeps its defaults: it comes from
// the core list.
zelk::zelk_selector_methods::ad::zelk_tikhonov::ZelkTikhonovControlParameter parse_tikhonov_parameter(
    const Rcpp::List& control);
