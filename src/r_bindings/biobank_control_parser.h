// The three control lists of a biobank screening: the biobank list (the keys
// of r_bindings/biobank_control_keys.def, numbers), the screening list and the
// core list. Every
// key has a default and unknown names are ignored. The core record goes into
// the screening record, and a solver type that only a grouped or Tikhonov
// selector runs is refused.
#pragma once

#include <Rcpp.h>

#include "selectors/variants/biobank_screen_zelk.h"

zelk::zelk_selector_methods::ad::zelk_biobank_screening::BiobankScreenZelkControl parse_biobank_screen_parameter(
    const Rcpp::List& biobank_control, const Rcpp::List& screen_control, const Rcpp::List& control);
