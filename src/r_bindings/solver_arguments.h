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
// "as_zero_based_groups: group id <k> is <value>; every column of X needs a 1-based group id.",
// and a value that is not numbers as scalar_arguments.h's idVector says.
Eigen::VectorXi as_zero_based_groups(SEXP groups);

// The Tikhonov matrix K as a column-major sparse matrix. An S4 value must be a
// "dgCMatrix" ("Need S4 class dgCMatrix for a sparse matrix" otherwise) whose
// slots describe a well-formed compressed-column matrix; every stored entry is
// kept. Any other value must be a numeric or integer matrix ("Not a matrix."
// without a two-element dim); its exact zeros are left out.
Eigen::SparseMatrix<double> as_tikhonov_k(SEXP K);

}  // namespace zelk::r_bindings
