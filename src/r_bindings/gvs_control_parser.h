// The grouped selector's control list: the named R list that configures a
// ZelkGVSSelector beside its core list. Every key has a default (the
// record's own); unknown names are ignored and where a name occurs twice the
// first counts. Ranges are the selector constructor's to check.
#pragma once

#include <Rcpp.h>

#include "selectors/variants/gvs_control_parameter.h"

// Keys, in the order they are read: "gvs_type" ("EN", "IEN"), "en_solver"
// ("TENET", "TENET_AUG", "TCDENET"), "tenet_aug_use_lars", "corr_max",
// "hc_linkage" ("Single", "Complete", "Average", "WPGMA"), "lambda_2",
// "lambda2_method" (the eight method names), "groups" (NULL, or one 1-based
// group id per predictor; NA is refused), "cv_n_folds", "cv_n_lambda",
// "cv_n_lambda1", "cv_n_lambda2", "cv_dfmax_ratio", "cv_seed". An unknown
// name of a code stops with an R error; wrongly typed or sized values fail in
// the R bridge's conversion with its own messages.
zelk::zelk_selector_methods::ad::zelk_gvs::ZelkGVSControlParameter parse_gvs_parameter(
    const Rcpp::List& gvs_control);
