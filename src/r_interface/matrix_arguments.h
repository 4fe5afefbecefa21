// Matrices, vectors of data and memory-mapped matrix handles handed over from
// R. The wrappers' own conversions refuse a wrong value in words of their own,
// which name neither the argument nor what to give ("Not compatible with
// requested type: [type=list; target=double]" for a data frame, "Wrong R type
// for mapped matrix", "Not a matrix."). These arguments arrive as R objects
// and are converted here, once, into std::invalid_argument
// "<routine>: <argument> must be <what it takes>. Got: <what it is>; give <remedy>."
// where R's data frame, a vector without dimensions, a matrix of another
// storage type, an R matrix where a handle is taken and a handle where an R
// matrix or vector is taken each get the remedy that fits. Numbers are what
// list_entries.h's holdsNumbers says: a complex or raw value, a factor or any
// other classed value is refused too ("Got: a factor.").
#pragma once

#include <RcppEigen.h>

#include <string>

#include "r_interface/mmap_handle.h"

namespace zelk::r_bindings {

// Whether the routine has an _mmap form that takes this argument as a handle:
// the refusal of a handle points there, and otherwise at
// mmap_matrix_to_r_matrix.
enum class MappedForm { Exists, None };

// A matrix read as R's doubles: an integer or logical matrix is converted
// into a copy, as R would convert it.
Rcpp::NumericMatrix numericMatrix(SEXP value, const char* routine, const char* argument,
                                  MappedForm mapped = MappedForm::Exists);

// A double matrix viewed in place, for a routine that changes it or keeps a
// view of it: a matrix of any other storage type is refused, since a
// converted copy would take the change instead of the caller's matrix.
Eigen::Map<Eigen::MatrixXd> doubleMatrix(SEXP value, const char* routine, const char* argument,
                                         MappedForm mapped = MappedForm::Exists);

// A vector of numbers read as R's doubles, in place when it holds doubles
// (a matrix reads as its entries, column by column); an integer or logical
// vector is converted into a copy, as R would convert it.
Rcpp::NumericVector numericVector(SEXP value, const char* routine, const char* argument);

// An argument's name as the R code of a remedy writes it: a list's key,
// named as <list> key "<key>", as <list>$<key>; any other name as it is.
std::string inCode(const std::string& name);

// The vector of numbers itself (an integer, double or logical one), its data
// made readable in place. Expanding an ALTREP vector (a compact 1:n, a view
// that R shares) allocates, and an allocation may fail with an R error; that
// error leaves the C++ frames as an exception, which the routine wrapper turns
// back into R's error, instead of jumping over them. The converters above
// read their values this way.
SEXP inPlaceData(SEXP vector);

// The matrix behind a memory-mapped matrix handle (mmap_matrix_create), read
// as every handle is (r_interface::handleArgument).
inline FileMatrix& fileMatrixArgument(SEXP value, const char* routine, const char* argument) {
    return r_interface::handleArgument<FileMatrix>(value, routine, argument);
}

}  // namespace zelk::r_bindings
