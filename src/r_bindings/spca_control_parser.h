// The sparse-PCA control list: the named R list that configures the grouped
// selection run for every component and how the loadings are built. It reads
// nine keys; every other setting of the grouped record keeps the value a
// grouped list without the entry yields, and unknown names are ignored.
#pragma once

#include <Rcpp.h>

#include "selectors/variants/zelk_spca.h"

// Keys, in the order they are read: "mode" ("ActiveSet", "Thresholded"),
// "lambda2_ridge_loadings", "gvs_type" ("EN", "IEN"; IEN is refused later by
// the driver), "lambda_2", "en_solver" ("TENET", "TENET_AUG"),
// "tenet_aug_use_lars", "lambda2_method" ("CV_1SE_SVD", "CV_MIN_SVD",
// "CV_1SE_CCD", "CV_MIN_CCD"), and the counts "K" and "max_dummy_multiplier"
// of the core record. An unknown name stops with an R error; a negative,
// non-finite or too large count throws std::invalid_argument; wrongly typed or
// sized values fail in the R bridge's conversion with its own messages.
zelk::zelk_selector_methods::ad::zelk_spca::ZelkSPCAControlParameter parse_spca_control(const Rcpp::List& control);
