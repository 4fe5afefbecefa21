// A number whose upper end another argument sets: a fold count at most the
// rows of X, a component count at most min(n, p). Read as numberArgument
// reads any number, against the range with that end, so that a value beyond
// it is refused in words that state the end; where the end lies below the
// range's own low end (folds of a one-row X), no value fits and the refusal
// says so (utils::unfittableWords) instead of stating an empty range.
#pragma once

#include <Rcpp.h>

#include <string>

#include "utils/value_range.h"

namespace zelk::r_bindings {

// The value when utils::cappedAt(range, bound) holds it; refused with
// std::invalid_argument "<who>: <what> must be <words>. Got: <value>."
// otherwise, `bound_name` naming what sets the bound ("n").
double cappedArgument(SEXP value, const std::string& who, const std::string& what, const utils::ValueRange& range,
                      double bound, const std::string& bound_name);

}  // namespace zelk::r_bindings
