// The sparse-PCA control list: the named R list that configures the grouped
// selection run for every component and how the loadings are built. It reads
// nine keys; every other setting of the grouped record keeps the value a
// grouped list without the entry yields, and unknown names are ignored.
#pragma once

#include <Rcpp.h>

#include "selectors/variants/zelk_spca.h"

// Reads the keys of r_bindings/spca_control_keys.def in its order ("IEN" is
// accepted here and refused later by the driver; "K" and
// "max_dummy_multiplier" are counts of the core record). A bad entry throws
// std::invalid_argument in the words of r_bindings/key_list.h.
zelk::zelk_selector_methods::ad::zelk_spca::ZelkSPCAControlParameter parse_spca_control(const Rcpp::List& control);
