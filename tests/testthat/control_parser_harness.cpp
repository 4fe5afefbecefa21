// Compiled by test-selector-control.R: the control-list parser of the package
// sources, and the record it fills turned into a named R list, so that every
// field can be compared with what the list asked for. Enumerations come back
// as their codes, an unset stagnation stop as NA.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(RcppEigen, Rcereal)]]
#include <Rcpp.h>

#include "r_bindings/control_parameter_parser.cpp"
#include "r_bindings/key_list.cpp"
#include "r_interface/list_entries.cpp"
#include "r_interface/scalar_arguments.cpp"
#include "utils/value_range.cpp"
#include "r_interface/scaling_mode_name.cpp"

namespace {

// Copies every parameter whatever d.type is, so the caller can also see values in fields that the
// selected type may not use. harness_parse nests the result as one entry of its own list.
Rcpp::List distributionFields(const dummygen::Distribution& d) {
    // Rcpp::List::create takes at most 20 entries and this call uses 15, so a longer record would
    // have to be split or filled by name as in harness_parse.
    return Rcpp::List::create(
        Rcpp::Named("type") = static_cast<int>(d.type), Rcpp::Named("uniform_a") = d.uniform_a,
        Rcpp::Named("student_df") = d.student_df, Rcpp::Named("laplace_location") = d.laplace_location,
        Rcpp::Named("laplace_scale") = d.laplace_scale, Rcpp::Named("gumbel_location") = d.gumbel_location,
        Rcpp::Named("gumbel_scale") = d.gumbel_scale, Rcpp::Named("triangle_a") = d.triangle_a,
        Rcpp::Named("triangle_b") = d.triangle_b, Rcpp::Named("triangle_c") = d.triangle_c,
        Rcpp::Named("sphere_dim") = d.sphere_dim,
        Rcpp::Named("mammen_weights") = Rcpp::NumericVector{d.mammen_weights[0], d.mammen_weights[1]},
        Rcpp::Named("sparsity_s") = d.sparsity_s, Rcpp::Named("logistic_location") = d.logistic_location,
        Rcpp::Named("logistic_scale") = d.logistic_scale);
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List harness_parse(const Rcpp::List& control) {
    // Only the parser runs here. The solver type check is left to harness_validate, so an error
    // from this call comes from parsing and no partly filled list reaches R.
    const ZelkControlParameter c = parse_control_parameter(control);
    // Filled by name because the record has more entries than List::create accepts. Assigning to a
    // name that is not there yet appends it, so a misspelt name adds an entry and raises no error.
    Rcpp::List fields;
    // R has no built-in 64-bit integer, so counts cross as doubles, exact up to 2^53. A count of
    // 3000000000 would not fit an R integer, which ends at 2147483647.
    fields["K"] = static_cast<double>(c.K);
    fields["max_dummy_multiplier"] = static_cast<double>(c.max_dummy_multiplier);
    fields["use_max_T_stop"] = c.use_max_T_stop;
    fields["opt_threshold"] = c.opt_threshold;
    fields["dummy_distribution"] = distributionFields(c.dummy_distribution);
    // The code is the enumerator's numeric value, so renumbering the enumeration changes what R
    // receives.
    fields["lloop_strategy"] = static_cast<int>(c.lloop_strategy);
    Rcpp::LogicalVector stagnation_stop(1);
    // NA_LOGICAL is an int, and passing it through a C++ bool would make it TRUE. A stop set to
    // false gives 0, while an unset one gives NA whatever the flag holds.
    stagnation_stop[0] = c.tloop_stagnation_stop_set ? static_cast<int>(c.tloop_stagnation_stop) : NA_LOGICAL;
    fields["tloop_stagnation_stop"] = stagnation_stop;
    fields["tloop_max_stagnant_steps"] = static_cast<double>(c.tloop_max_stagnant_steps);
    fields["parallel_rnd_experiments"] = c.parallel_rnd_experiments;
    fields["max_outer_threads"] = c.max_outer_threads;
    fields["max_inner_threads"] = c.max_inner_threads;
    fields["use_memory_mapping"] = c.use_memory_mapping;
    fields["solver_type"] = static_cast<int>(c.solver_type);
    fields["lambda2"] = c.lambda2;
    fields["rho_afs"] = c.rho_afs;
    fields["ncgmp_variant"] = c.ncgmp_variant;
    fields["tol"] = c.tol;
    fields["exch_tie_alpha"] = c.exch_tie_alpha;
    fields["exch_tie_floor"] = c.exch_tie_floor;
    fields["tenet_aug_use_lars"] = c.tenet_aug_use_lars;
    fields["cd_lambda_rel_tol"] = c.cd_lambda_rel_tol;
    fields["cd_tol_certify"] = c.cd_tol_certify;
    fields["cd_tol_probe"] = c.cd_tol_probe;
    fields["cd_gram_cap"] = static_cast<double>(c.cd_gram_cap);
    fields["cd_max_sweeps"] = static_cast<double>(c.cd_max_sweeps);
    fields["cd_certified_localization"] = c.cd_certified_localization;
    fields["scaling_mode"] = static_cast<int>(c.scaling_mode);
    return fields;
}

// [[Rcpp::export]]
void harness_validate(const Rcpp::List& control) { validate_core_solver_type(parse_control_parameter(control)); }
