// The checks the Tikhonov-penalised solvers and selectors run on their penalty
// before accepting it: a matrix K that is finite, symmetric and positive
// semi-definite, each within a tolerance scaled by the largest entry, and a
// strength that leaves the data's part of the fit above the penalty's rounding.
#pragma once

#include <Eigen/Core>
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

// The scale a solver works on X at, for largestDataCurvature.
enum class CurvatureScale { UnitNorm, UnitVariance, AsGiven };

// The largest curvature X'X has on that scale: 1 for columns of unit norm,
// n - 1 for unit sample variance, and the largest squared column norm of X as
// it is (centring only lowers it).
double largestDataCurvature(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X,
                            CurvatureScale scale);

// Throws utils::SettingRefusal "<who>: <key> must be at most <limit> for this
// penalty and X: beyond it, <key> times the penalty's largest diagonal entry
// (<penalty>) exceeds 1/epsilon times the largest curvature of the data on the
// solvers' scale, which then no longer changes the fit in rounding. Got:
// <lambda_2>." for a strength lambda_2 above limit = curvature / epsilon /
// penalty, with penalty the largest diagonal entry of the penalty matrix and
// curvature the largest of X'X on the scale the solvers see (1 for columns of
// unit norm). The data's part of the fit then lies below the penalty's
// rounding, and coordinate descent on a singular K crawls along its null
// space until its sweep budget runs out at every level. 0, negative values,
// a penalty that is not above 0 and a limit that is not a number (data that
// are not finite, refused elsewhere) pass.
void requireResolvablePenalty(double lambda_2, double penalty, double curvature, const std::string& who,
                              const std::string& key);

}  // namespace zelk::tsolvers::ad::solver_utils::tikhonov
