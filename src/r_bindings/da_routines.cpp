// The dependency-aware selector from R: create over an R matrix or a
// memory-mapped matrix, select, a pointer through which the core selector's
// getters read it, and the getters of what only this selector has.
#include "zelk_routines.h"

#include <algorithm>
#include <climits>
#include <string>
#include <stdexcept>
#include <vector>

#include "r_bindings/da_control_parser.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"
#include "r_bindings/selector_creation.h"
#include "r_bindings/unknown_keys.h"
#include "utils/checked_arith.h"

namespace {

using zelk::r_bindings::listArgument;
using zelk::r_bindings::numericMatrix;

using zelk::r_bindings::kDaControlKeys;
using zelk::r_bindings::warnUnknownVariantKeys;
using DASelectionResult = RZelkDASelector::ZelkDASelector::DASelectionResult;

RZelkDASelector& daHandle(SEXP handle, const char* routine) {
    return zelk::r_interface::handleArgument<RZelkDASelector>(handle, routine, "handle");
}

const DASelectionResult& resultOf(SEXP handle, const char* routine) {
    return daHandle(handle, routine).daSelector().daResult();
}

// One matrix per rho level as an R array (rows, columns, levels); no levels
// give numeric(0).
SEXP levelsArray(const std::vector<Eigen::MatrixXd>& levels) {
    if (levels.empty()) return Rcpp::NumericVector(0);
    const Eigen::Index rows = levels.front().rows();
    const Eigen::Index cols = levels.front().cols();
    for (const Eigen::MatrixXd& level : levels)
        if (level.rows() != rows || level.cols() != cols)
            throw std::runtime_error("DA result matrices have inconsistent dimensions.");
    if (rows > INT_MAX || cols > INT_MAX || levels.size() > static_cast<std::size_t>(INT_MAX))
        throw std::invalid_argument("array dimensions cannot exceed INT_MAX");
    using zelk::utils::checked_arith::checked_mul;
    const std::uint64_t per_level =
        checked_mul(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols), "zelk_da arrays");
    Rcpp::NumericVector out(static_cast<R_xlen_t>(checked_mul(per_level, levels.size(), "zelk_da arrays")));
    double* next = out.begin();
    for (const Eigen::MatrixXd& level : levels) next = std::copy(level.data(), level.data() + level.size(), next);
    out.attr("dim") = Rcpp::IntegerVector::create(static_cast<int>(rows), static_cast<int>(cols),
                                                  static_cast<int>(levels.size()));
    return out;
}

}  // namespace

Rcpp::XPtr<RZelkDASelector> zelk_da_create(SEXP X_arg, SEXP y_arg, SEXP tFDR, SEXP da_control_arg, SEXP control_arg,
                                           SEXP seed, SEXP verbose) {
    const double fdr = zelk::r_bindings::targetFdrArgument(tFDR, __func__);
    const Rcpp::NumericMatrix X = numericMatrix(X_arg, __func__, "X");
    Rcpp::NumericVector y = zelk::r_bindings::numericVector(y_arg, __func__, "y");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    const Rcpp::List da_control = listArgument(da_control_arg, __func__, "da_control");
    const Rcpp::List control = listArgument(control_arg, __func__, "control");
    const auto da = parse_da_parameter(da_control);
    const auto core = zelk::r_bindings::coreSelectorControl(control);
    warnUnknownVariantKeys(__func__, da_control, "da_control", kDaControlKeys, control);
    return zelk::r_bindings::createSelectorHandle<RZelkDASelector>(
        __func__, {{"da_control", kDaControlKeys}, {"control", zelk::r_bindings::kCoreControlKeys}}, X, y, fdr, da,
        core, run.seed, run.verbose);
}

Rcpp::XPtr<RZelkDASelector> zelk_da_mmap_create(SEXP X_arg, SEXP y_arg, SEXP tFDR, SEXP da_control_arg,
                                                SEXP control_arg, SEXP seed, SEXP verbose) {
    const double fdr = zelk::r_bindings::targetFdrArgument(tFDR, __func__);
    Rcpp::NumericVector y = zelk::r_bindings::numericVector(y_arg, __func__, "y");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    const Rcpp::List da_control = listArgument(da_control_arg, __func__, "da_control");
    const Rcpp::List control = listArgument(control_arg, __func__, "control");
    const auto da = parse_da_parameter(da_control);
    const auto core = zelk::r_bindings::coreSelectorControl(control);
    warnUnknownVariantKeys(__func__, da_control, "da_control", kDaControlKeys, control);
    return zelk::r_bindings::createSelectorHandleOverFile<RZelkDASelector>(
        __func__, {{"da_control", kDaControlKeys}, {"control", zelk::r_bindings::kCoreControlKeys}}, X_arg, y, fdr, da,
        core, run.seed, run.verbose);
}

void zelk_da_select(SEXP handle) { daHandle(handle, __func__).select(); }

Rcpp::XPtr<RZelkSelector> zelk_da_to_base_ptr(SEXP handle) {
    // The same address under the DA handle's own tag, so that the core getters
    // convert it as the DA handle it is; no finalizer: only the DA pointer,
    // kept alive as the protection value, owns the handle.
    // The allocation runs under unwind protection, so that an R error leaves
    // these frames as a C++ exception rather than by a jump.
    void* address = &daHandle(handle, __func__);
    SEXP base = Rcpp::unwindProtect([address, handle]() -> SEXP {
        return R_MakeExternalPtr(address, R_ExternalPtrTag(handle), handle);
    });
    return Rcpp::XPtr<RZelkSelector>(base);
}

double zelk_da_get_rho_thresh(SEXP handle) { return resultOf(handle, __func__).rho_thresh; }

double zelk_da_get_cor_coef(SEXP handle) { return resultOf(handle, __func__).cor_coef; }

Eigen::VectorXd zelk_da_get_rho_grid(SEXP handle) { return resultOf(handle, __func__).rho_grid; }

std::string zelk_da_get_method_string(SEXP handle) {
    return zelk::zelk_selector_methods::ad::zelk_da::daMethodName(resultOf(handle, __func__).method);
}

SEXP zelk_da_get_fdp_hat_array_bt(SEXP handle) { return levelsArray(resultOf(handle, __func__).fdp_hat_array_bt); }

SEXP zelk_da_get_phi_array_bt(SEXP handle) { return levelsArray(resultOf(handle, __func__).phi_array_bt); }

SEXP zelk_da_get_r_array_bt(SEXP handle) { return levelsArray(resultOf(handle, __func__).r_array_bt); }
