// A vector of numbers every one of which must lie in one range, such as a
// grid of penalties: read before any of them is used, since each may start a
// fit or a selection of its own, and the first one out of range would be
// refused only after those before it had run.
#pragma once

#include <Rcpp.h>

#include "utils/value_range.h"

namespace zelk::r_bindings {

// The vector as numericVector reads it. An empty one is refused with
// std::invalid_argument "<routine>: <argument> must hold at least one value.",
// and the first entry outside the range with
// "<routine>: <argument> entry <k> must be <range.words()>. Got: <value>."
// (k counted from 1, NA shown as NA).
Rcpp::NumericVector numbersInRange(SEXP value, const char* routine, const char* argument,
                                   const utils::ValueRange& range);

}  // namespace zelk::r_bindings
