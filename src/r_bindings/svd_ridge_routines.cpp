// Truncated SVD and ridge regression from R: single calls that only read X, an
// R matrix or the read-only view of a memory-mapped matrix, and refuse it (and
// y) when an entry is not finite.
#include "zelk_routines.h"

#include <algorithm>
#include <cstdint>

#include "ml/ridge_solver.h"
#include "ml/svd_solver.h"
#include "r_bindings/finite_data.h"
#include "r_bindings/matrix_views.h"
#include "r_interface/capped_argument.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/scalar_arguments.h"
#include "utils/openmp_budget.h"

namespace {

using zelk::ml_methods::ridge::RidgeSolver;
using zelk::ml_methods::svd::SVDSolver;
using zelk::r_bindings::cappedArgument;
using zelk::r_bindings::ConstView;
using zelk::r_bindings::fileMatrixArgument;
using zelk::r_bindings::integerArgument;
using zelk::r_bindings::numberArgument;
using zelk::r_bindings::numericMatrix;
using zelk::r_bindings::numericVector;
using zelk::r_bindings::requireFiniteData;
using zelk::r_bindings::requireFiniteMatrix;
using zelk::r_bindings::viewOf;

// R passes the two sizes as doubles, whole ones by their ranges. Beyond any
// matrix's sides a size means what the largest one does (never randomise, one
// block), so it is held within the 64-bit range rather than truncated there.
std::int64_t sizeSetting(double whole) {
    constexpr double kLargest = 4611686018427387904.0;  // 2^62
    return static_cast<std::int64_t>(std::max(-kLargest, std::min(whole, kLargest)));
}

// view() is called only once the thread count has been accepted.
template <class View>
SEXP computeSvd(const View& view, SEXP M_argument, SEXP min_dim_for_randomized, SEXP block_rows,
                SEXP n_threads_argument, const char* routine) {
    const int n_threads =
        integerArgument(n_threads_argument, routine, "n_threads", zelk::utils::openmp::kThreadCounts);
    const double min_dim = numberArgument(min_dim_for_randomized, routine, "min_dim_for_randomized",
                                          zelk::ml_methods::svd::kRouteThresholds);
    const double block = numberArgument(block_rows, routine, "block_rows", zelk::ml_methods::svd::kBlockWidths);
    const auto X = view();
    // M is capped by X's shape: an X without entries is named before the cap
    // could blame M.
    zelk::r_bindings::requireEntries(X.rows(), X.cols(), routine, "X");
    const auto M = static_cast<int>(cappedArgument(M_argument, routine, "M", zelk::ml_methods::svd::kComponentCounts,
                                                   static_cast<double>(std::min(X.rows(), X.cols())), "min(n, p)"));
    requireFiniteMatrix(X, routine, "X", n_threads);
    const SVDSolver solver(sizeSetting(min_dim), sizeSetting(block), n_threads);
    const zelk::ml_methods::svd::SVDResult result = solver.compute(X, M);
    return Rcpp::List::create(Rcpp::Named("U") = Rcpp::wrap(result.U), Rcpp::Named("S") = Rcpp::wrap(result.S),
                              Rcpp::Named("V") = Rcpp::wrap(result.V));
}

template <class XArg>
Eigen::VectorXd solveRidge(const XArg& X, SEXP y, SEXP lambda, SEXP n_threads, const char* routine) {
    const Rcpp::NumericVector response = numericVector(y, routine, "y");
    const double penalty = numberArgument(lambda, routine, "lambda", zelk::ml_methods::ridge::kRidgePenalties);
    const int threads = integerArgument(n_threads, routine, "n_threads", zelk::utils::openmp::kThreadCounts);
    const ConstView view = viewOf(X);
    requireFiniteData(view, viewOf(response), routine, threads);
    return RidgeSolver::solve(view, viewOf(response), penalty, threads);
}

}  // namespace

SEXP svd_compute(SEXP X, SEXP M, SEXP min_dim_for_randomized, SEXP block_rows, SEXP n_threads) {
    const Rcpp::NumericMatrix data = numericMatrix(X, __func__, "X");
    return computeSvd([&] { return viewOf(data); }, M, min_dim_for_randomized, block_rows, n_threads, __func__);
}

SEXP svd_compute_mmap(SEXP X, SEXP M, SEXP min_dim_for_randomized, SEXP block_rows, SEXP n_threads) {
    const auto& file = fileMatrixArgument(X, __func__, "X");
    return computeSvd([&] { return file.getMap(); }, M, min_dim_for_randomized, block_rows, n_threads, __func__);
}

Eigen::VectorXd ridge_solve(SEXP X, SEXP y, SEXP lambda, SEXP n_threads) {
    return solveRidge(numericMatrix(X, __func__, "X"), y, lambda, n_threads, __func__);
}

Eigen::VectorXd ridge_solve_mmap(SEXP X, SEXP y, SEXP lambda, SEXP n_threads) {
    return solveRidge(fileMatrixArgument(X, __func__, "X"), y, lambda, n_threads, __func__);
}
