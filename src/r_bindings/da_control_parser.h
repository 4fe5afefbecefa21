// The DA control list: the named R list that configures a dependency-aware
// selector beside its core list. Every key has a default (the record's own);
// unknown names are ignored and where a name occurs twice the first counts.
// Ranges are the selector constructor's to check.
#pragma once

#include <Rcpp.h>

#include "selectors/variants/da_control_parameter.h"

// Reads the keys of r_bindings/da_control_keys.def in its order:
// "hc_grid_length" as a 32-bit integer, "prior_groups" as NULL or a list whose
// elements, as integer vectors, are the levels of labels (any other value goes
// through as.list). PRIOR_GROUPS has no name of its own: prior groups select
// it. A bad entry throws std::invalid_argument in the words of r_bindings/key_list.h.
zelk::zelk_selector_methods::ad::zelk_da::ZelkDAControlParameter parse_da_parameter(const Rcpp::List& da_control);
