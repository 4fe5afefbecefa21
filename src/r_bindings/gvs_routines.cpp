// The grouped selector from R: create over an R matrix or a memory-mapped
// matrix, select, and the getters of what only this selector has; the core
// selector's getters read its handle directly.
#include "zelk_routines.h"

#include <cstdint>
#include <string>
#include <vector>

#include "r_bindings/control_parameter_parser.h"
#include "r_interface/list_entries.h"
#include "r_interface/matrix_arguments.h"
#include "r_bindings/gvs_control_parser.h"
#include "r_bindings/lambda2_diagnostics_list.h"
#include "r_interface/scalar_arguments.h"
#include "r_bindings/selector_creation.h"
#include "r_bindings/unknown_keys.h"

namespace {

using zelk::r_bindings::listArgument;
using zelk::r_bindings::numericMatrix;

using zelk::r_bindings::kGvsControlKeys;
using zelk::r_bindings::warnUnknownVariantKeys;
using GVSSelector = RZelkGVSSelector::ZelkGVSSelector;

// Each routine below reaches its selector through here, passing its own __func__, so that a
// refused handle is reported under the routine R called and the argument name "handle".
RZelkGVSSelector& gvsHandle(SEXP handle, const char* routine) {
    return zelk::r_interface::handleArgument<RZelkGVSSelector>(handle, routine, "handle");
}
const GVSSelector& selectorOf(SEXP handle, const char* routine) { return gvsHandle(handle, routine).gvsSelector(); }
// The reference points into the selector behind the handle, so a getter takes its one field and
// returns it by value.
const GVSSelector::GVSSelectionResult& resultOf(SEXP handle, const char* routine) {
    return selectorOf(handle, routine).gvsResult();
}

// 0-based values as R's 1-based integers.
template <class Values>
Rcpp::IntegerVector oneBased(const Values& values) {
    // An empty input gives an integer vector of length 0, not NULL.
    Rcpp::IntegerVector out(static_cast<R_xlen_t>(values.size()));
    // The 1 is added before the narrowing to int, so 0, 2, 5 come back as 1, 3, 6. The shifted
    // value has to fit an int.
    for (std::size_t i = 0; i < values.size(); ++i) out[static_cast<R_xlen_t>(i)] = static_cast<int>(values[i] + 1);
    return out;
}

}  // namespace

// The core list is parsed without the core's solver check: the handle derives
// the solver from the grouped list.
Rcpp::XPtr<RZelkGVSSelector> zelk_gvs_create(SEXP X_arg, SEXP y_arg, SEXP tFDR, SEXP gvs_control_arg, SEXP control_arg,
                                             SEXP seed, SEXP verbose) {
    // Arguments are read one after another and the first bad one ends the call, so this order
    // decides which refusal the caller sees. Nothing is created until all of them have been read.
    const double target_fdr = zelk::r_bindings::targetFdrArgument(tFDR, __func__);
    const Rcpp::NumericMatrix X = numericMatrix(X_arg, __func__, "X");
    Rcpp::NumericVector y = zelk::r_bindings::numericVector(y_arg, __func__, "y");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    const Rcpp::List gvs_control = listArgument(gvs_control_arg, __func__, "gvs_control");
    const Rcpp::List control = listArgument(control_arg, __func__, "control");
    // The grouped list is parsed before the core list: when both hold a bad entry, the one in
    // gvs_control is reported.
    const auto gvs = parse_gvs_parameter(gvs_control);
    const auto core = parse_control_parameter(control);
    // The parsers pass over names they do not know, so a misspelt key would otherwise silently
    // leave its default in place. The check follows both parses, so a call refused for a bad entry
    // gives no such warning.
    warnUnknownVariantKeys(__func__, gvs_control, "gvs_control", kGvsControlKeys, control);
    return zelk::r_bindings::createSelectorHandle<RZelkGVSSelector>(
        __func__, {{"gvs_control", kGvsControlKeys}, {"control", zelk::r_bindings::kCoreControlKeys}}, X, y, target_fdr,
        gvs, core, run.seed, run.verbose);
}

// Takes the steps of zelk_gvs_create in the same order, except that X is not converted first: a
// bad tFDR, y or list entry is refused before X is looked at.
Rcpp::XPtr<RZelkGVSSelector> zelk_gvs_mmap_create(SEXP X_arg, SEXP y_arg, SEXP tFDR, SEXP gvs_control_arg,
                                                  SEXP control_arg, SEXP seed, SEXP verbose) {
    const double target_fdr = zelk::r_bindings::targetFdrArgument(tFDR, __func__);
    Rcpp::NumericVector y = zelk::r_bindings::numericVector(y_arg, __func__, "y");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    const Rcpp::List gvs_control = listArgument(gvs_control_arg, __func__, "gvs_control");
    const Rcpp::List control = listArgument(control_arg, __func__, "control");
    const auto gvs = parse_gvs_parameter(gvs_control);
    const auto core = parse_control_parameter(control);
    warnUnknownVariantKeys(__func__, gvs_control, "gvs_control", kGvsControlKeys, control);
    // X_arg goes on as the R object itself, where the other routine passes a converted matrix.
    return zelk::r_bindings::createSelectorHandleOverFile<RZelkGVSSelector>(
        __func__, {{"gvs_control", kGvsControlKeys}, {"control", zelk::r_bindings::kCoreControlKeys}}, X_arg, y,
        target_fdr, gvs, core, run.seed, run.verbose);
}

// Runs on the selector the handle holds and returns nothing; R reads the outcome afterwards
// through the getters, with the same handle.
void zelk_gvs_select(SEXP handle) { gvsHandle(handle, __func__).select(); }

double zelk_gvs_get_lambda2_used(SEXP handle) { return resultOf(handle, __func__).lambda2_used; }

// The diagnostics are read from the selector itself, not from its result record, and leave as a
// named list.
Rcpp::List zelk_gvs_get_lambda2_cv_diagnostics(SEXP handle) {
    return lambda2_cv_diagnostics_to_list(selectorOf(handle, __func__).lambda2Diagnostics());
}

std::string zelk_gvs_get_gvs_type(SEXP handle) {
    return zelk::zelk_selector_methods::ad::zelk_gvs::gvsTypeName(resultOf(handle, __func__).gvs_type);
}

int zelk_gvs_get_max_clusters(SEXP handle) { return static_cast<int>(resultOf(handle, __func__).max_clusters); }

// Positions count from 1, so they index R's columns directly; an empty selection gives integer(0).
Rcpp::IntegerVector zelk_gvs_get_selected_indices(SEXP handle) {
    return oneBased(selectorOf(handle, __func__).selectedIndices());
}

// Ids are kept from 0 and shifted back here, so they count as the "groups" key of the control list
// does: id 0 is group 1 in R.
Rcpp::IntegerVector zelk_gvs_get_groups(SEXP handle) { return oneBased(resultOf(handle, __func__).cluster_ids); }

std::vector<std::string> zelk_gvs_get_group_labels(SEXP handle) { return resultOf(handle, __func__).group_labels; }

std::string zelk_gvs_get_hc_method_used(SEXP handle) { return resultOf(handle, __func__).hc_method_used; }
