#include "r_interface/matrix_arguments.h"

#include <stdexcept>
#include <string>

namespace zelk::r_bindings {

namespace {

bool storesNumbers(SEXP value) {
    const int type = TYPEOF(value);
    return type == REALSXP || type == INTSXP || type == LGLSXP;
}

// "Got: ...; give ...." for a value that is not a matrix of numbers.
std::string notAMatrix(SEXP value, const std::string& argument, MappedForm mapped) {
    if (Rf_inherits(value, "data.frame")) return "Got: a data frame; give as.matrix(" + argument + ").";
    if (TYPEOF(value) == EXTPTRSXP) {
        if (mapped == MappedForm::Exists)
            return "Got: a handle; give an R matrix, or the handle to the routine's _mmap form.";
        return "Got: a handle; give an R matrix, as mmap_matrix_to_r_matrix(" + argument + ") makes of it.";
    }
    if (storesNumbers(value) && !Rf_isMatrix(value)) {
        const std::string type = Rf_type2char(TYPEOF(value));
        return "Got: " + std::string(type == "integer" ? "an " : "a ") + type +
               " vector without dimensions; give matrix(" + argument + ", nrow = 1) for one row, or matrix(" +
               argument + ", ncol = 1) for one column.";
    }
    return std::string("Got: a value of type ") + Rf_type2char(TYPEOF(value)) + ".";
}

// "Got: ...; give ...." for a value that is not a vector of numbers.
std::string notAVector(SEXP value, const std::string& argument) {
    if (Rf_inherits(value, "data.frame"))
        return "Got: a data frame; give one of its columns, as " + argument + "[[1]].";
    if (TYPEOF(value) == EXTPTRSXP) return "Got: a handle; give an R vector.";
    return std::string("Got: a value of type ") + Rf_type2char(TYPEOF(value)) + ".";
}

[[noreturn]] void refuse(const char* routine, const char* argument, const char* takes, const std::string& got) {
    throw std::invalid_argument(std::string(routine) + ": " + argument + " must be " + takes + ". " + got);
}

}  // namespace

Rcpp::NumericMatrix numericMatrix(SEXP value, const char* routine, const char* argument, MappedForm mapped) {
    if (!storesNumbers(value) || !Rf_isMatrix(value))
        refuse(routine, argument, "a numeric matrix", notAMatrix(value, argument, mapped));
    return Rcpp::NumericMatrix(value);
}

Eigen::Map<Eigen::MatrixXd> doubleMatrix(SEXP value, const char* routine, const char* argument, MappedForm mapped) {
    constexpr const char* kTakes = "a numeric (double) matrix";
    if (!storesNumbers(value) || !Rf_isMatrix(value))
        refuse(routine, argument, kTakes, notAMatrix(value, argument, mapped));
    if (TYPEOF(value) != REALSXP) {
        refuse(routine, argument, kTakes,
               std::string("Got: a matrix of type ") + Rf_type2char(TYPEOF(value)) + ", which the routine cannot " +
                   "read in place; give storage.mode(" + argument + ") <- \"double\" first.");
    }
    return {REAL(value), Rf_nrows(value), Rf_ncols(value)};
}

Rcpp::NumericVector numericVector(SEXP value, const char* routine, const char* argument) {
    if (!storesNumbers(value)) refuse(routine, argument, "a numeric vector", notAVector(value, argument));
    return Rcpp::NumericVector(value);
}

}  // namespace zelk::r_bindings
