// The R form of how a selector chose its ridge weight lambda2, shared by the
// grouped and Tikhonov selectors' routines.
#pragma once

#include <Rcpp.h>

#include "ml/lambda2_cv_diagnostics.h"

// A named list of 14 length-one elements, in the record's field order:
// "ran", "seconds", "n_profile_at_edge" (truncated to 32 bits),
// "support_cap" (-1: no cap), "dfmax_ratio", "low_dimensional",
// "grid_index" (0-based, -1: no pick), "grid_size", "at_grid_edge",
// "profile_at_edge", "profile_at_support_cap", "boundary_pick",
// "minimum_index" (as "grid_index"), "minimum_at_grid_edge".
Rcpp::List lambda2_cv_diagnostics_to_list(
    const zelk::ml_methods::model_selection::lambda2_cv_diagnostics& diagnostics);
