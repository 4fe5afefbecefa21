// The Tikhonov control list: the named R list that configures a Tikhonov
// selector beside its core list. Every key has a default (the record's own);
// unknown names are ignored and where a name occurs twice the first counts.
// Ranges are the selector constructor's to check.
#pragma once

#include <Rcpp.h>

#include "selectors/variants/tikhonov_control_parameter.h"

// Keys, in the order they are read: "tikhonov_K" (NULL keeps none; a numeric
// matrix or a "dgCMatrix", as_tikhonov_k), "penalty_structure"
// ("SPARSE_GENERAL", "GROUP_CENTERING"), "lambda_2", "lambda2_method"
// ("CV_1SE_IEN_CCD", "CV_MIN_IEN_CCD", "CV_1SE_TIK_SVD", "CV_MIN_TIK_SVD",
// "PILOT_KNEE"), "cv_n_folds", "cv_n_lambda", "cv_n_lambda1",
// "cv_n_lambda2", "cv_dfmax_ratio", "cv_seed", "pilot_grid" (NULL keeps the
// default), "pilot_K", "pilot_T", "pilot_L_multiplier" (R integers >= 0),
// "pilot_knee_tolerance", "pilot_statistic" ("MAJORITY", "CALIBRATED",
// "GROUP_MAJORITY"), "pilot_group_fraction", "pilot_shared_dummies",
// "fold_dummy_coupling", "cluster_dummies", "prior_groups" (NULL, or 1-based
// ids without NA, stored 0-based), "corr_max", "hc_linkage" ("Single",
// "Complete", "Average", "WPGMA"). Names are compared exactly. The embedded
// core record keeps its defaults: it comes from the core list.
zelk::zelk_selector_methods::ad::zelk_tikhonov::ZelkTikhonovControlParameter parse_tikhonov_parameter(
    const Rcpp::List& control);
