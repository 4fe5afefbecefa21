// The solver option list: the named R list that configures every path solver
// R creates, turned into the SolverOptions record the solver constructors take.
#pragma once

#include <Rcpp.h>

#include <cstdint>
#include <string>

#include "solvers/base/solver_options.h"

namespace zelk::r_bindings {

// Starts from the defaults of SolverOptions and reads the 23 keys of
// r_bindings/solver_option_keys.def, one after another in its order; a key that is absent keeps its default,
// names that are not keys are never looked at, and of a name given twice the
// first entry counts. Values are converted by r_interface/scalar_arguments.h
// and readCount. The first bad key in that order is the one reported, with
// std::invalid_argument, "parse_solver_options: options key \"<key>\" must be
// ... Got: <value>." (r_bindings/key_list.h), which the routine's barrier
// begins with the routine's name:
//   - for a value of the wrong type or length;
//   - for a word outside a key's vocabulary, for a flag
//     other than TRUE, FALSE, 1 or 0, for a number that is NA or NaN or of
//     another type, a fractional integer, a tol or a tie seed that is not
//     finite, and for cd_gram_cap or cd_max_sweeps when they are not whole
//     numbers in [0, 2^64).
// Numeric ranges are the business of the solver that uses the field.
tsolvers::ad::SolverOptions parse_solver_options(const Rcpp::List& options);

// The seed of a solver's tie engine, as the key "tie_seed" and the setter
// tsolver_set_tie_seed take it: one finite number (singleNumber's rule),
// truncated toward zero by tsolvers::ad::tieSeedFromDouble. NA, NaN and the
// infinities name no seed and are refused with std::invalid_argument
// "<who>: <what> must be a finite number. Got: <value>.".
std::int64_t tieSeedArgument(SEXP value, const std::string& who, const std::string& what);

}  // namespace zelk::r_bindings
