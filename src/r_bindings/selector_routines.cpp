// The core selector from R: create over an R matrix or a memory-mapped matrix,
// select, restore, and read the settings and the outcome of the last
// selection. Getters change nothing and hand R copies.
#include "zelk_routines.h"

#include <cstdint>

#include "r_bindings/selected_indices.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"
#include "r_bindings/selector_creation.h"
#include "r_bindings/unknown_keys.h"

namespace {

using zelk::r_bindings::listArgument;
using zelk::r_bindings::numericMatrix;

// Also accepts the handles of the variants, through the aliases listed in selector_handles.h, so a
// screening handle can be passed to the routines below. Mutable, because select and restore change
// the selector.
RZelkSelector& selectorHandle(SEXP handle, const char* routine) {
    return zelk::r_interface::handleArgument<RZelkSelector>(handle, routine, "handle");
}

// The getters' way in: the const reference keeps them from altering the selector they read.
const RZelkSelector::ZelkSelector& selectorOf(SEXP handle, const char* routine) {
    return selectorHandle(handle, routine).selector();
}

// 64-bit counts reach R as integers holding their low 32 bits.
int lowBits(std::uint64_t count) { return static_cast<int>(static_cast<std::uint32_t>(count)); }

}  // namespace

Rcpp::XPtr<RZelkSelector> zelk_selector_create(SEXP X_arg, SEXP y_arg, SEXP tFDR, SEXP control_arg, SEXP seed,
                                               SEXP verbose) {
    // Comes first so that a bad target is refused before X is looked at.
    const double target_fdr = zelk::r_bindings::targetFdrArgument(tFDR, __func__);
    const Rcpp::NumericMatrix X = numericMatrix(X_arg, __func__, "X");
    Rcpp::NumericVector y = zelk::r_bindings::numericVector(y_arg, __func__, "y");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    const Rcpp::List control = listArgument(control_arg, __func__, "control");
    // Parses the list and checks the solver ahead of the warning below, so a call that fails here
    // throws without first warning about unknown names.
    const auto ctrl = zelk::r_bindings::coreSelectorControl(control);
    zelk::r_bindings::warnUnknownKeys(__func__, {{control, "control", zelk::r_bindings::kCoreControlKeys}});
    // The arguments after y are forwarded unchanged to the RZelkSelector constructor, behind the
    // two views, so their order must match its parameters. X and y are put in the pointer's
    // protection list because the handle holds views of their memory, not copies.
    return zelk::r_bindings::createSelectorHandle<RZelkSelector>(
        __func__, {{"control", zelk::r_bindings::kCoreControlKeys}}, X, y, target_fdr, ctrl, run.seed, run.verbose);
}

// Same steps as zelk_selector_create, but the matrix handle is resolved last, inside
// createSelectorHandleOverFile, which also refuses a mapping that is not writable.
Rcpp::XPtr<RZelkSelector> zelk_selector_mmap_create(SEXP X_arg, SEXP y_arg, SEXP tFDR, SEXP control_arg, SEXP seed,
                                                    SEXP verbose) {
    const double target_fdr = zelk::r_bindings::targetFdrArgument(tFDR, __func__);
    Rcpp::NumericVector y = zelk::r_bindings::numericVector(y_arg, __func__, "y");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    const Rcpp::List control = listArgument(control_arg, __func__, "control");
    const auto ctrl = zelk::r_bindings::coreSelectorControl(control);
    zelk::r_bindings::warnUnknownKeys(__func__, {{control, "control", zelk::r_bindings::kCoreControlKeys}});
    return zelk::r_bindings::createSelectorHandleOverFile<RZelkSelector>(
        __func__, {{"control", zelk::r_bindings::kCoreControlKeys}}, X_arg, y, target_fdr, ctrl, run.seed, run.verbose);
}

void zelk_selector_select(SEXP handle) { selectorHandle(handle, __func__).select(); }

// Calls restore on the wrapped selector directly, whereas select above goes through the handle
// class's own method. It needs selectorHandle, since selectorOf gives only a const selector.
void zelk_selector_restore(SEXP handle) { selectorHandle(handle, __func__).selector().restore(); }

// One logical per flag, in the flags' order: flags 0, 1, 0 become FALSE, TRUE, FALSE. The vector
// starts all FALSE, so the loop writes only where a flag is nonzero.
SEXP zelk_selector_get_selected_var(SEXP handle) {
    const Eigen::VectorXi& flags = selectorOf(handle, __func__).selectedVar();
    Rcpp::LogicalVector selected(flags.size(), false);
    for (Eigen::Index j = 0; j < flags.size(); ++j) {
        if (flags[j] != 0) selected[j] = true;
    }
    return selected;
}

// The same selection as positions instead of flags, shifted to R's counting: index 0 becomes 1.
SEXP zelk_selector_get_selected_indices(SEXP handle) {
    return zelk::r_bindings::oneBasedIndices(selectorOf(handle, __func__).selectedIndices());
}

SEXP zelk_selector_get_fdp_hat_mat(SEXP handle) { return Rcpp::wrap(selectorOf(handle, __func__).fdpHatMat()); }

SEXP zelk_selector_get_phi_mat(SEXP handle) { return Rcpp::wrap(selectorOf(handle, __func__).phiMat()); }

SEXP zelk_selector_get_r_mat(SEXP handle) { return Rcpp::wrap(selectorOf(handle, __func__).rMat()); }

double zelk_selector_get_voting_threshold(SEXP handle) { return selectorOf(handle, __func__).votingThreshold(); }

double zelk_selector_get_y_mean(SEXP handle) { return selectorOf(handle, __func__).normalizationParams().y_mean; }

double zelk_selector_get_tfdr(SEXP handle) { return selectorOf(handle, __func__).targetFDR(); }

// Counts up to 2147483647 pass through lowBits unchanged. Beyond that the high bits are lost:
// 4294967301 (2^32 + 5) would arrive as 5, and 2147483648 as the smallest int, which R reads as
// NA.
int zelk_selector_get_t_stop(SEXP handle) { return lowBits(selectorOf(handle, __func__).tStop()); }

int zelk_selector_get_dummy_multiplier_l(SEXP handle) {
    return lowBits(selectorOf(handle, __func__).dummyMultiplierL());
}

// Comes from the control record, so it reports a setting rather than an outcome of the selection;
// the same holds for the dummy maximum below.
int zelk_selector_get_k(SEXP handle) { return lowBits(selectorOf(handle, __func__).control().K); }

int zelk_selector_get_max_num_dummies(SEXP handle) {
    return lowBits(selectorOf(handle, __func__).control().max_dummy_multiplier);
}

// Counted from the index list, so it equals the length of what zelk_selector_get_selected_indices
// returns.
int zelk_selector_get_num_selected(SEXP handle) {
    return lowBits(selectorOf(handle, __func__).selectedIndices().size());
}

int zelk_selector_get_num_dummies(SEXP handle) { return lowBits(selectorOf(handle, __func__).numDummies()); }

Eigen::VectorXd zelk_selector_get_voting_grid(SEXP handle) { return selectorOf(handle, __func__).votingGrid(); }

Eigen::VectorXd zelk_selector_get_phi_prime(SEXP handle) { return selectorOf(handle, __func__).phiPrime(); }

// Returned by value, so R's vector stays independent of the selector's normalisation data.
Eigen::VectorXd zelk_selector_get_x_means(SEXP handle) {
    return selectorOf(handle, __func__).normalizationParams().x_means;
}

Eigen::VectorXd zelk_selector_get_x_l2_norms(SEXP handle) {
    return selectorOf(handle, __func__).normalizationParams().x_l2_norms;
}

bool zelk_selector_get_max_t_stop(SEXP handle) { return selectorOf(handle, __func__).control().use_max_T_stop; }

// True only when the option was both set and switched on. If tloop_stagnation_stop_set is false
// the answer is FALSE, whatever tloop_stagnation_stop holds.
bool zelk_selector_get_stagnation_check(SEXP handle) {
    const auto& ctrl = selectorOf(handle, __func__).control();
    return ctrl.tloop_stagnation_stop_set && ctrl.tloop_stagnation_stop;
}
