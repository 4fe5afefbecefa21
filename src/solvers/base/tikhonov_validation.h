// The check the Tikhonov-penalised solvers run on their penalty matrix K before
// accepting it: finite, symmetric and positive semi-definite, each within a
// tolerance scaled by the largest entry.
#pragma once

#include <Eigen/SparseCore>
#include <string>

namespace zelk::tsolvers::ad::solver_utils::tikhonov {

// With t = tol * max(1, largest |entry|): throws std::invalid_argument, the
// message beginning with name, for a non-square K, a NaN or infinite entry, an
// entry of K - K^T beyond t (the first in column order), or a K + t I whose
// sparse LDL^T (AMD ordering) fails or has a pivot below -t. K is not changed.
// A compressed K identical, bit for bit, to the last one this thread accepted
// at the same tol passes at once; the thread keeps a copy of that K when it
// takes at most 4 MiB.
void validateTikhonovK(const Eigen::SparseMatrix<double>& K, const std::string& name, double tol);

// Throws std::invalid_argument "<name>: K must be p x p, with p = <p> the
// columns of X. Got: <rows> x <cols>." unless K has that shape: the caller
// hands K over as an argument of that name.
void requireTikhonovShape(const Eigen::SparseMatrix<double>& K, Eigen::Index p, const std::string& name);

}  // namespace zelk::tsolvers::ad::solver_utils::tikhonov
