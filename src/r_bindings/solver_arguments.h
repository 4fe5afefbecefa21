// Converters of the fifth argument of the group and Tikhonov solver creators.
// Neither checks what the solver constructors validate (group ids, the shape
// and definiteness of K); they only refuse what could not be converted safely.
#pragma once

#include <RcppEigen.h>

namespace zelk::r_bindings {

// 1-based group ids from R, one per column of X, as the 0-based ids the
// solvers take (every entry minus 1). An entry that is NA, NaN, a fraction or
// beyond R's integers has no 0-based counterpart and is refused with
// std::invalid_argument
// "<routine>: groups entry <k> is <value>; every column of X needs a 1-based group id.",
// and a value that is not numbers as scalar_arguments.h's idVector says.
Eigen::VectorXi as_zero_based_groups(SEXP groups, const char* routine);

// The Tikhonov matrix K, the argument `argument` of `routine`, as a
// column-major sparse matrix. An S4 value must be a "dgCMatrix" whose slots
// describe a well-formed compressed-column matrix ("<routine>: the dgCMatrix
// <argument> is malformed: ..." otherwise); every stored entry is kept. Any
// other value must be a matrix of numbers, as matrix_arguments.h's
// numericMatrix says; its exact zeros are left out. An S4 value of another
// class is refused with "<routine>: <argument> must be a numeric matrix or a
// dgCMatrix. Got: an object of class <class>; give as.matrix(<argument>) or a
// dgCMatrix."
Eigen::SparseMatrix<double> as_tikhonov_k(SEXP K, const char* routine, const char* argument);

}  // namespace zelk::r_bindings
