// File paths handed over from R. Converted as a plain string, NA_character_
// would become the text "NA" and name a file "NA" in the working directory.
#pragma once

#include <Rcpp.h>

#include <string>

namespace zelk::r_interface {

// The path R gave as a character string of length 1, the argument `path` of
// `routine`. Throws std::invalid_argument
// "<routine>: the path is NA; give the name of a file." for NA, and
// stringArgument's refusal (r_interface/scalar_arguments.h) for a value that
// is not one string.
std::string pathArgument(SEXP path, const char* routine);

}  // namespace zelk::r_interface
