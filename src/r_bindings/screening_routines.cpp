// The screening selector from R: create over an R matrix or a memory-mapped
// matrix, select, and the getters of what only a screening has. The core
// selector's getters read the same handle.
#include "zelk_routines.h"

#include "r_bindings/screen_control_parser.h"
#include "r_interface/list_entries.h"
#include "r_interface/matrix_arguments.h"
#include "r_bindings/selected_indices.h"
#include "r_interface/scalar_arguments.h"
#include "r_bindings/selector_creation.h"
#include "r_bindings/unknown_keys.h"

namespace {

using zelk::r_bindings::listArgument;
using zelk::r_bindings::numericMatrix;

using zelk::r_bindings::kScreenControlKeys;
using zelk::r_bindings::warnUnknownVariantKeys;
using ScreenResult = zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkSelectionResult;

// The reference is mutable because zelk_screening_select runs the selector through it; the getters
// go through selectorOf instead, which narrows it to const.
RZelkScreeningSelector& screeningHandle(SEXP handle, const char* routine) {
    return zelk::r_interface::handleArgument<RZelkScreeningSelector>(handle, routine, "handle");
}

const RZelkScreeningSelector::ScreenZelkSelector& selectorOf(SEXP handle, const char* routine) {
    return screeningHandle(handle, routine).screenSelector();
}

// Hands back a reference into the selector behind the handle, so each getter copies its field out
// within the same expression.
const ScreenResult& resultOf(SEXP handle, const char* routine) { return selectorOf(handle, routine).getScreenResult(); }

// A vector as a one-column matrix: 0 x 1 when empty.
Eigen::MatrixXd asColumn(const Eigen::VectorXd& values) { return values; }

}  // namespace

// Takes no tFDR, unlike zelk_selector_create: a screening estimates its FDR, which
// zelk_screening_get_estimated_fdr reads after the selection.
Rcpp::XPtr<RZelkScreeningSelector> zelk_screening_create(SEXP X_arg, SEXP y_arg, SEXP screen_control_arg,
                                                         SEXP control_arg, SEXP seed, SEXP verbose) {
    const Rcpp::NumericMatrix X = numericMatrix(X_arg, __func__, "X");
    Rcpp::NumericVector y = zelk::r_bindings::numericVector(y_arg, __func__, "y");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    const Rcpp::List screen_control = listArgument(screen_control_arg, __func__, "screen_control");
    const Rcpp::List control = listArgument(control_arg, __func__, "control");
    // Both lists are parsed before the unknown names are reported and before the handle is built,
    // so a bad entry or solver throws with nothing allocated.
    const auto screen = parse_screen_parameter(screen_control);
    const auto core = zelk::r_bindings::coreSelectorControl(control);
    warnUnknownVariantKeys(__func__, screen_control, "screen_control", kScreenControlKeys, control);
    // The tables are searched in this order when the selector refuses a setting: a key found in
    // screen_control is reported under that list, and control is tried only after it. The handle
    // views X and y, so the selector's centring and scaling of X acts on the viewed memory itself.
    return zelk::r_bindings::createSelectorHandle<RZelkScreeningSelector>(
        __func__, {{"screen_control", kScreenControlKeys}, {"control", zelk::r_bindings::kCoreControlKeys}}, X, y,
        screen, core, run.seed, run.verbose);
}

// Follows the same order as zelk_screening_create, except that X_arg stays an unread SEXP until
// the lists are parsed.
Rcpp::XPtr<RZelkScreeningSelector> zelk_screening_mmap_create(SEXP X_arg, SEXP y_arg, SEXP screen_control_arg,
                                                              SEXP control_arg, SEXP seed, SEXP verbose) {
    Rcpp::NumericVector y = zelk::r_bindings::numericVector(y_arg, __func__, "y");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    const Rcpp::List screen_control = listArgument(screen_control_arg, __func__, "screen_control");
    const Rcpp::List control = listArgument(control_arg, __func__, "control");
    const auto screen = parse_screen_parameter(screen_control);
    const auto core = zelk::r_bindings::coreSelectorControl(control);
    warnUnknownVariantKeys(__func__, screen_control, "screen_control", kScreenControlKeys, control);
    // Resolves X_arg to its file matrix, refuses a read-only mapping, then checks that y has one
    // entry per row. X_arg itself goes into the protection list, which keeps the mapping alive as
    // long as the selector.
    return zelk::r_bindings::createSelectorHandleOverFile<RZelkScreeningSelector>(
        __func__, {{"screen_control", kScreenControlKeys}, {"control", zelk::r_bindings::kCoreControlKeys}}, X_arg, y,
        screen, core, run.seed, run.verbose);
}

void zelk_screening_select(SEXP handle) { screeningHandle(handle, __func__).select(); }

double zelk_screening_get_estimated_fdr(SEXP handle) { return resultOf(handle, __func__).estimated_fdr; }

bool zelk_screening_get_used_bootstrap(SEXP handle) { return resultOf(handle, __func__).used_bootstrap; }

double zelk_screening_get_confidence_level(SEXP handle) { return resultOf(handle, __func__).confidence_level; }

double zelk_screening_get_estimated_correlation(SEXP handle) {
    return resultOf(handle, __func__).estimated_correlation;
}

// R receives a matrix rather than a plain vector: three coefficients arrive as 3 x 1.
Eigen::MatrixXd zelk_screening_get_beta_mat(SEXP handle) { return asColumn(resultOf(handle, __func__).beta_mat); }

Eigen::MatrixXd zelk_screening_get_dummy_betas(SEXP handle) { return asColumn(resultOf(handle, __func__).dummy_betas); }

// Reads the selector's own index list, not the screening result. Indices 0 and 4 reach R as 1 and
// 5; an empty selection gives an integer vector of length zero.
SEXP zelk_screening_get_selected_indices(SEXP handle) {
    return zelk::r_bindings::oneBasedIndices(selectorOf(handle, __func__).selectedIndices());
}
