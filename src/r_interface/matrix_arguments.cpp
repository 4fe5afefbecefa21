#include "r_interface/matrix_arguments.h"

#include "r_interface/list_entries.h"

#include <stdexcept>
#include <string>

namespace zelk::r_bindings {

namespace {

// Asks for the data pointer of a vector of numbers, which expands an ALTREP
// vector (a compact 1:n, a view that R shares) into memory of its own: an
// allocation, which may fail with an R error.
void expand(SEXP vector) {
    switch (TYPEOF(vector)) {
        case REALSXP: REAL(vector); break;
        case INTSXP: INTEGER(vector); break;
        default: LOGICAL(vector); break;
    }
}

// The value's doubles, ready to be read in place: an integer or logical
// vector is converted into a copy as R converts it (an allocation too).
SEXP doublesOf(SEXP value) {
    return Rcpp::unwindProtect([value]() -> SEXP {
        SEXP doubles = PROTECT(TYPEOF(value) == REALSXP ? value : Rf_coerceVector(value, REALSXP));
        expand(doubles);
        UNPROTECT(1);
        return doubles;
    });
}

// "Got: ...; give ...." for a value that is not a matrix of numbers.
std::string notAMatrix(SEXP value, const std::string& name, MappedForm mapped) {
    const std::string argument = inCode(name);
    if (Rf_inherits(value, "data.frame")) return "Got: a data frame; give as.matrix(" + argument + ").";
    if (TYPEOF(value) == EXTPTRSXP) {
        if (mapped == MappedForm::Exists)
            return "Got: a handle; give an R matrix, or the handle to the routine's _mmap form.";
        return "Got: a handle; give an R matrix, as mmap_matrix_to_r_matrix(" + argument + ") makes of it.";
    }
    if (holdsNumbers(value) && !Rf_isMatrix(value)) {
        return "Got: " + describeVector(value) + " without dimensions; give matrix(" + argument +
               ", nrow = 1) for one row, or matrix(" + argument + ", ncol = 1) for one column.";
    }
    return "Got: " + describeType(value) + ".";
}

// "Got: ...; give ...." for a value that is not a vector of numbers.
std::string notAVector(SEXP value, const std::string& name) {
    const std::string argument = inCode(name);
    if (Rf_inherits(value, "data.frame"))
        return "Got: a data frame; give one of its columns, as " + argument + "[[1]].";
    if (TYPEOF(value) == EXTPTRSXP) return "Got: a handle; give an R vector.";
    return "Got: " + describeType(value) + ".";
}

[[noreturn]] void refuse(const char* routine, const char* argument, const char* takes, const std::string& got) {
    throw std::invalid_argument(std::string(routine) + ": " + argument + " must be " + takes + ". " + got);
}

}  // namespace

std::string inCode(const std::string& name) {
    const std::size_t key = name.find(" key \"");
    if (key == std::string::npos || name.back() != '"') return name;
    const std::size_t first = key + 6;
    return name.substr(0, key) + "$" + name.substr(first, name.size() - 1 - first);
}

SEXP inPlaceData(SEXP vector) {
    return Rcpp::unwindProtect([vector]() -> SEXP {
        expand(vector);
        return vector;
    });
}

Rcpp::NumericMatrix numericMatrix(SEXP value, const char* routine, const char* argument, MappedForm mapped) {
    if (!holdsNumbers(value) || !Rf_isMatrix(value))
        refuse(routine, argument, "a numeric matrix", notAMatrix(value, argument, mapped));
    return Rcpp::NumericMatrix(doublesOf(value));
}

Eigen::Map<Eigen::MatrixXd> doubleMatrix(SEXP value, const char* routine, const char* argument, MappedForm mapped) {
    constexpr const char* kTakes = "a numeric (double) matrix";
    if (!holdsNumbers(value) || !Rf_isMatrix(value))
        refuse(routine, argument, kTakes, notAMatrix(value, argument, mapped));
    if (TYPEOF(value) != REALSXP) {
        refuse(routine, argument, kTakes,
               std::string("Got: a matrix of type ") + Rf_type2char(TYPEOF(value)) + ", which the routine cannot " +
                   "read in place; give storage.mode(" + argument + ") <- \"double\" first.");
    }
    return {REAL(inPlaceData(value)), Rf_nrows(value), Rf_ncols(value)};
}

Rcpp::NumericVector numericVector(SEXP value, const char* routine, const char* argument) {
    if (!holdsNumbers(value)) refuse(routine, argument, "a numeric vector", notAVector(value, argument));
    return Rcpp::NumericVector(doublesOf(value));
}

}  // namespace zelk::r_bindings
