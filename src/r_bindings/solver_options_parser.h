// The solver option list: the named R list that configures every path solver
// R creates, turned into the SolverOptions record the solver constructors take.
#pragma once

#include <Rcpp.h>

#include "solvers/base/solver_options.h"

namespace zelk::r_bindings {

// Starts from the defaults of SolverOptions and reads the 23 keys of
// r_bindings/solver_option_keys.def, one after another in its order; a key that is absent keeps its default,
// names that are not keys are never looked at, and of a name given twice the
// first entry counts. Values are converted as Rcpp converts scalars (a flag
// accepts any number; an integer truncates a number), except that a flag
// refuses NA. The first bad key in that order is the one reported:
//   - Rcpp's conversion errors for a value of the wrong length or type;
//   - std::invalid_argument for a word outside a key's vocabulary, for an NA
//     flag ("tsolver_options: \"<key>\" is NA; give TRUE or FALSE."), for a tol
//     or a tie seed that is not finite, and for cd_gram_cap or cd_max_sweeps
//     when they are negative, not finite or beyond 2^64 - 1 (they are
//     truncated toward zero otherwise).
// Numeric ranges are the business of the solver that uses the field.
tsolvers::ad::SolverOptions parse_solver_options(const Rcpp::List& options);

}  // namespace zelk::r_bindings
