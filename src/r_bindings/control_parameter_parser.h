// The core control list: the named R list that configures a core selector,
// and the check of the solver it names.
//
// Every key has a default (the record's own); unknown names are ignored, a
// list without names yields all defaults, and where a name occurs twice the
// first occurrence counts. Keys are read one after another in a fixed order,
// so with several bad entries the first in that order is reported. Ranges of
// the numeric settings are the selector constructor's to check; the parser
// checks the vocabularies, the parameters of the dummy distribution, that a
// logical key is not NA (which the bridge's conversion would read as TRUE),
// and that a count ("K", "max_dummy_multiplier", "tloop_max_stagnant_steps",
// "cd_gram_cap", "cd_max_sweeps") is a finite number >= 0 that fits 64 bits,
// so that a negative value never turns into a huge unsigned count.
#pragma once

#include <Rcpp.h>

#include "selectors/core/zelk_control_parameter.h"

// Fills a record from the list, reading the keys of
// r_bindings/core_control_keys.def in its order (and those of
// r_bindings/dummy_distribution_keys.def for "dummy_distribution", whose
// entries its refusals name as control$dummy_distribution's). A bad entry
// throws std::invalid_argument in the words of r_bindings/key_list.h.
zelk::zelk_selector_methods::ad::zelk_core::ZelkControlParameter parse_control_parameter(const Rcpp::List& control);

// Stops with an R error naming the variant selector to use for the five
// solvers that need a group assignment or a Tikhonov penalty matrix.
void validate_core_solver_type(const zelk::zelk_selector_methods::ad::zelk_core::ZelkControlParameter& control);
