// Read-only views of the two kinds of X a learning-method routine accepts (an
// R matrix and a memory-mapped matrix) and of an R vector, all read in place.
#pragma once

#include <RcppEigen.h>

#include "r_interface/mmap_handle.h"

namespace zelk::r_bindings {

using ConstView = Eigen::Map<const Eigen::MatrixXd>;
using ConstVectorView = Eigen::Map<const Eigen::VectorXd>;

inline ConstView viewOf(const Rcpp::NumericMatrix& X) { return ConstView(X.begin(), X.nrow(), X.ncol()); }

inline ConstVectorView viewOf(const Rcpp::NumericVector& v) { return ConstVectorView(v.begin(), v.size()); }

inline ConstView viewOf(const FileMatrix& X) { return X.getMap(); }

}  // namespace zelk::r_bindings
