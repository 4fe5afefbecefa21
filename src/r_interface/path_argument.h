// File paths handed over from R. Converted as a plain string, NA_character_
// becomes the text "NA" and names a file "NA" in the working directory.
#pragma once

#include <Rcpp.h>

#include <string>

namespace zelk::r_interface {

// The path R gave as a character string of length 1. Throws
// std::invalid_argument "<routine>: the path is NA; give the name of a file."
// for NA; any other value is converted as the routine wrappers convert strings
// (with their messages for a wrong type or length).
std::string pathArgument(SEXP path, const char* routine);

}  // namespace zelk::r_interface
