// The first checks of every learning-method routine on the data and the model
// it is given, in the routine's words. An NA, NaN or infinity would otherwise
// surface far from its cause: as a degenerate penalty grid, a NaN centre that
// blanks its column, or NaN scores. The message names the entry as R indexes
// it, so the caller can find it.
#pragma once

#include <RcppEigen.h>

namespace zelk::r_bindings {

// Throws std::invalid_argument
// "<routine>: <name>[<row>, <column>] is <value>; <name> must hold finite numbers only."
// for the first entry of X that is NA, NaN or infinite: the smallest column
// holding one and, within it, the smallest row, both counted from 1; <value>
// is R's text of the entry (NA, NaN, Inf or -Inf). X is only read, by up to
// n_threads threads.
void requireFiniteMatrix(const Eigen::Ref<const Eigen::MatrixXd>& X, const char* routine, const char* name,
                         int n_threads);

// The refusal of requireFiniteMatrix for the entry at (row, column), 0-based,
// of a matrix that another check found.
[[noreturn]] void refuseNonFiniteEntry(const char* routine, const char* name, Eigen::Index row, Eigen::Index column,
                                       double value);

// The same for the stored entries of a sparse matrix, in the same order.
void requireFiniteSparse(const Eigen::SparseMatrix<double>& M, const char* routine, const char* name);

// The same for a vector, whose entry is named "<name>[<index>]".
void requireFiniteVector(const Eigen::Ref<const Eigen::VectorXd>& y, const char* routine, const char* name);

// Throws std::invalid_argument "<routine>: y must have one entry per row of X
// (n = <rows>). Got: <entries>." unless the counts agree.
void requireResponsePerRow(Eigen::Index rows, Eigen::Index entries, const char* routine);

// The same for a matrix beside X: "<routine>: <name> must have one row per
// row of X (n = <rows>). Got: <given>."
void requireRowPerRow(Eigen::Index rows, Eigen::Index given, const char* routine, const char* name);

// Throws std::invalid_argument "<routine>: X must have at least <least>
// rows. Got: <rows>." for fewer.
void requireRowsAtLeast(Eigen::Index rows, Eigen::Index least, const char* routine);

// Throws std::invalid_argument "<routine>: <name> must have at least one row
// and one column. Got: <rows> x <cols>." for a matrix without entries, which
// the routine cannot fit, scale or decompose.
void requireEntries(Eigen::Index rows, Eigen::Index cols, const char* routine, const char* name);

// Throws std::runtime_error "<routine>: <argument> is not fitted yet; call
// <fit> first." unless fitted.
void requireFitted(bool fitted, const char* routine, const char* argument, const char* fit);

// The data of a fit: y must have one entry per row of X
// (requireResponsePerRow), then X and y are checked as above under the names
// "X" and "y".
void requireFiniteData(const Eigen::Ref<const Eigen::MatrixXd>& X, const Eigen::Ref<const Eigen::VectorXd>& y,
                       const char* routine, int n_threads);

}  // namespace zelk::r_bindings
