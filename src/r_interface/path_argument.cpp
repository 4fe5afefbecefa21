/*
 * Turns an R path into a std::string, refusing NA before stringArgument converts it.
 */
#include "r_interface/path_argument.h"

#include <stdexcept>

#include "r_interface/scalar_arguments.h"

namespace zelk::r_interface {

std::string pathArgument(SEXP path, const char* routine) {
    // STRING_ELT needs a character vector that has an element 0, so type and length are tested
    // first.
    if (TYPEOF(path) == STRSXP && Rf_xlength(path) == 1 && STRING_ELT(path, 0) == NA_STRING) {
        throw std::invalid_argument(std::string(routine) + ": the path is NA; give the name of a file.");
    }
    return zelk::r_bindings::stringArgument(path, routine, "path");
}

}  // namespace zelk::r_interface
