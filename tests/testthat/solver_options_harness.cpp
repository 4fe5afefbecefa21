// Compiled by test-solver-options.R against the package sources: the option
// parser and the fifth-argument converters, with readers that hand back what
// they produced, since no routine of the package returns a parsed record.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(RcppEigen, BH)]]
#include <RcppEigen.h>

#include "r_bindings/solver_arguments.cpp"
#include "r_interface/list_entries.cpp"
#include "r_interface/matrix_arguments.cpp"
#include "r_interface/scalar_arguments.cpp"
#include "utils/value_range.cpp"
#include "r_bindings/solver_options_parser.cpp"
#include "r_bindings/key_list.cpp"
#include "solvers/base/solver_options.cpp"

// [[Rcpp::export]]
Rcpp::List harness_parse_options(Rcpp::List options) {
    const zelk::tsolvers::ad::SolverOptions o = zelk::r_bindings::parse_solver_options(options);
    using Rcpp::_;
    // Rcpp::List::create takes at most 20 entries, so the record comes in two parts.
    Rcpp::List first = Rcpp::List::create(
        _["normalize"] = o.normalize, _["intercept"] = o.intercept,
        _["precentered"] = o.precentered, _["verbose"] = o.verbose,
        _["scaling_mode"] = static_cast<int>(o.scaling_mode), _["tol"] = o.tol,
        _["tie_seed"] = static_cast<double>(o.tie_seed), _["n_threads"] = o.n_threads,
        _["exch_tie_alpha"] = o.exch_tie_alpha, _["exch_tie_floor"] = o.exch_tie_floor,
        _["lambda2"] = o.lambda2, _["rho_afs"] = o.rho_afs);
    Rcpp::List second = Rcpp::List::create(
        _["ncgmp_variant"] = o.ncgmp_variant, _["tenet_aug_use_lars"] = o.tenet_aug_use_lars,
        _["kappa_dummy"] = o.kappa_dummy, _["fold_dummies"] = o.fold_dummies,
        _["group_penalty"] = o.group_penalty, _["cd_lambda_rel_tol"] = o.cd_lambda_rel_tol,
        _["cd_tol_certify"] = o.cd_tol_certify, _["cd_tol_probe"] = o.cd_tol_probe,
        _["cd_gram_cap"] = static_cast<double>(o.cd_gram_cap),
        _["cd_max_sweeps"] = static_cast<double>(o.cd_max_sweeps),
        _["cd_certified_localization"] = o.cd_certified_localization);
    return Rcpp::List::create(first, second);
}

// [[Rcpp::export]]
Rcpp::IntegerVector harness_zero_based_groups(Rcpp::IntegerVector groups) {
    const Eigen::VectorXi ids = zelk::r_bindings::as_zero_based_groups(groups, "harness_zero_based_groups");
    return Rcpp::IntegerVector(ids.data(), ids.data() + ids.size());
}

// The stored entries of K, column by column, with the dimensions.
// [[Rcpp::export]]
Rcpp::List harness_tikhonov_k(SEXP K) {
    const Eigen::SparseMatrix<double> k = zelk::r_bindings::as_tikhonov_k(K, "harness_tikhonov_k", "K");
    std::vector<int> rows, cols;
    std::vector<double> values;
    for (int j = 0; j < k.outerSize(); ++j) {
        for (Eigen::SparseMatrix<double>::InnerIterator it(k, j); it; ++it) {
            rows.push_back(static_cast<int>(it.row()));
            cols.push_back(static_cast<int>(it.col()));
            values.push_back(it.value());
        }
    }
    return Rcpp::List::create(Rcpp::_["dim"] = Rcpp::IntegerVector::create(k.rows(), k.cols()),
                              Rcpp::_["i"] = rows, Rcpp::_["j"] = cols, Rcpp::_["x"] = values);
}
