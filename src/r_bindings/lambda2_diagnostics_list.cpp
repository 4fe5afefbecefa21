#include "r_bindings/lambda2_diagnostics_list.h"

#include <cstdint>

namespace {

// The 32-bit value R's integer vector holds; counts and indices of a grid fit
// in it, wider values wrap as a C conversion would.
int truncated(std::int64_t value) { return static_cast<int>(static_cast<std::uint32_t>(value)); }

}  // namespace

Rcpp::List lambda2_cv_diagnostics_to_list(
    const zelk::ml_methods::model_selection::lambda2_cv_diagnostics& d) {
    return Rcpp::List::create(
        Rcpp::Named("ran") = d.ran, Rcpp::Named("seconds") = d.seconds,
        Rcpp::Named("n_profile_at_edge") = truncated(d.n_profile_at_edge),
        Rcpp::Named("support_cap") = truncated(d.support_cap), Rcpp::Named("dfmax_ratio") = d.dfmax_ratio,
        Rcpp::Named("low_dimensional") = d.low_dimensional, Rcpp::Named("grid_index") = truncated(d.grid_index),
        Rcpp::Named("grid_size") = truncated(d.grid_size), Rcpp::Named("at_grid_edge") = d.at_grid_edge,
        Rcpp::Named("profile_at_edge") = d.profile_at_edge,
        Rcpp::Named("profile_at_support_cap") = d.profile_at_support_cap,
        Rcpp::Named("boundary_pick") = d.boundary_pick, Rcpp::Named("minimum_index") = truncated(d.minimum_index),
        Rcpp::Named("minimum_at_grid_edge") = d.minimum_at_grid_edge);
}
