// Compiled by bench/ien_vs_glmnet.R from the package sources: one
// integrated-elastic-net path with group penalty on one thread, timed inside.
// [[Rcpp::plugins(cpp17, openmp)]]
// [[Rcpp::depends(RcppEigen)]]
#include <RcppEigen.h>

#include <chrono>

#include "ml/ien_gaussian.cpp"
#include "utils/openmp_budget.cpp"

// [[Rcpp::export]]
Rcpp::List ien_solve(const Eigen::Map<Eigen::MatrixXd> X, const Eigen::Map<Eigen::VectorXd> y,
                     const Eigen::Map<Eigen::VectorXi> groups, double lambda2,
                     const Eigen::Map<Eigen::VectorXd> grid, double tol) {
    using zelk::ml_methods::model_selection::ien_gaussian;
    // Taken before the clock starts and held until return, so setting the thread budget is not
    // part of the reported seconds.
    zelk::utils::openmp::EigenThreadBudgetGuard guard(1);
    const auto start = std::chrono::steady_clock::now();
    ien_gaussian m;
    m.set_num_threads(1);
    // Validation, penalty set-up and preprocessing fall inside the timed span along with the
    // solve, so seconds covers the whole fit rather than the path alone.
    ien_gaussian::validate(X, y, lambda2, grid);
    m.setup_group_penalty(groups, X.cols());
    m.preprocess(X, y);
    m.solve(lambda2, grid, 100000, tol, 0.0, 1.0, -1);
    // Read before the list is built, so converting the path to an R object is not counted.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Rcpp::List::create(Rcpp::Named("path") = Rcpp::wrap(m.path()), Rcpp::Named("seconds") = seconds,
                              Rcpp::Named("sweeps") = m.total_iterations());
}
