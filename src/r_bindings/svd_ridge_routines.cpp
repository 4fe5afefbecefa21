// Truncated SVD and ridge regression from R: single calls that only read X, an
// R matrix or the read-only view of a memory-mapped matrix, and refuse it (and
// y) when an entry is not finite.
#include "zelk_routines.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ml/ridge_solver.h"
#include "ml/svd_solver.h"
#include "r_bindings/finite_data.h"
#include "r_bindings/matrix_views.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/scalar_arguments.h"
#include "utils/openmp_budget.h"

namespace {

using zelk::ml_methods::ridge::RidgeSolver;
using zelk::ml_methods::svd::SVDSolver;
using zelk::r_bindings::ConstView;
using zelk::r_bindings::fileMatrixArgument;
using zelk::r_bindings::integerArgument;
using zelk::r_bindings::numberArgument;
using zelk::r_bindings::numericMatrix;
using zelk::r_bindings::numericVector;
using zelk::r_bindings::requireFiniteData;
using zelk::r_bindings::requireFiniteMatrix;
using zelk::r_bindings::viewOf;

// R passes the two sizes as doubles; truncating one that is not finite or lies
// outside the 64-bit range would be undefined.
std::int64_t truncatedSize(double value, const char* name) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (!std::isfinite(value) || value < -kTwo63 || value >= kTwo63) {
        throw std::invalid_argument(std::string("svd_compute: ") + name +
                                    " must be finite and within the 64-bit integer range.");
    }
    return static_cast<std::int64_t>(value);
}

// view() is called only once the thread count has been accepted.
template <class View>
SEXP computeSvd(const View& view, SEXP M_argument, SEXP min_dim_for_randomized, SEXP block_rows,
                SEXP n_threads_argument, const char* routine) {
    const int M = integerArgument(M_argument, routine, "M");
    const int n_threads = integerArgument(n_threads_argument, routine, "n_threads");
    zelk::utils::openmp::requireThreadCount(n_threads, "SVDSolver");
    const double min_dim = numberArgument(min_dim_for_randomized, routine, "min_dim_for_randomized");
    const double block = numberArgument(block_rows, routine, "block_rows", zelk::ml_methods::svd::kBlockWidths);
    const auto X = view();
    requireFiniteMatrix(X, routine, "X", n_threads);
    const SVDSolver solver(truncatedSize(min_dim, "min_dim_for_randomized"), truncatedSize(block, "block_rows"),
                           n_threads);
    const zelk::ml_methods::svd::SVDResult result = solver.compute(X, M);
    return Rcpp::List::create(Rcpp::Named("U") = Rcpp::wrap(result.U), Rcpp::Named("S") = Rcpp::wrap(result.S),
                              Rcpp::Named("V") = Rcpp::wrap(result.V));
}

template <class XArg>
Eigen::VectorXd solveRidge(const XArg& X, SEXP y, SEXP lambda, SEXP n_threads, const char* routine) {
    const Rcpp::NumericVector response = numericVector(y, routine, "y");
    const double penalty = numberArgument(lambda, routine, "lambda");
    const int threads = integerArgument(n_threads, routine, "n_threads");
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
