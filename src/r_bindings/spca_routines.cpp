// The sparse PCA from R: one call over an R matrix or a memory-mapped matrix
// runs the whole driver and returns its result as a list; nothing outlives
// the call.
#include "zelk_routines.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ml/svd_solver.h"
#include "r_interface/capped_argument.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"
#include "r_bindings/finite_data.h"
#include "r_bindings/selector_creation.h"
#include "r_bindings/spca_control_parser.h"
#include "r_bindings/unknown_keys.h"

namespace {

using zelk::zelk_selector_methods::ad::zelk_spca::ZelkSPCA;
using zelk::zelk_selector_methods::ad::zelk_spca::ZelkSPCAResult;

// Every index plus 1, as R counts predictors.
Rcpp::List oneBasedSets(const std::vector<std::vector<std::int64_t>>& sets) {
    Rcpp::List out(static_cast<R_xlen_t>(sets.size()));
    for (std::size_t i = 0; i < sets.size(); ++i) {
        Rcpp::IntegerVector set(static_cast<R_xlen_t>(sets[i].size()));
        for (std::size_t j = 0; j < sets[i].size(); ++j) {
            if (sets[i][j] >= INT_MAX)
                throw std::overflow_error("zelk_spca_select: predictor index " + std::to_string(sets[i][j]) +
                                          " does not fit an R integer.");
            set[static_cast<R_xlen_t>(j)] = static_cast<int>(sets[i][j] + 1);
        }
        out[static_cast<R_xlen_t>(i)] = set;
    }
    return out;
}

// M is read against X's sides once the list is, before anything is built.
Rcpp::List spca_select_impl(Eigen::Map<Eigen::MatrixXd> X, SEXP M_argument, double tFDR, SEXP control_arg,
                            const zelk::r_bindings::RunArguments& run, const char* routine) {
    const Rcpp::List control = zelk::r_bindings::listArgument(control_arg, routine, "control");
    auto ctrl = parse_spca_control(control);
    zelk::r_bindings::warnUnknownKeys(routine, {{control, "control", zelk::r_bindings::kSpcaControlKeys}});
    // M is capped by X's shape: an X without entries is named before the cap
    // could blame M. The components are a PCA's, which needs two rows and
    // would refuse fewer without naming X.
    zelk::r_bindings::requireEntries(X.rows(), X.cols(), routine, "X");
    const auto M = static_cast<std::int64_t>(zelk::r_bindings::cappedArgument(
        M_argument, routine, "M", zelk::ml_methods::svd::kComponentCounts,
        static_cast<double>(std::min(X.rows(), X.cols())), "min(n, p)"));
    zelk::r_bindings::requireRowsAtLeast(X.rows(), 2, routine);
    if (ctrl.gvs_ctrl.gvs_type != zelk::zelk_selector_methods::ad::zelk_gvs::GVSType::EN) {
        throw std::invalid_argument(std::string(routine) +
                                    ": gvs_type must be \"EN\": the sparse PCA is defined on the elastic net, and the "
                                    "informed elastic net (\"IEN\") is not supported.");
    }
    // The selections of the components check the list's core settings too.
    const ZelkSPCAResult result =
        zelk::r_bindings::inListWords({{"control", zelk::r_bindings::kSpcaControlKeys}}, [&] {
            ZelkSPCA driver(X, M, tFDR, std::move(ctrl), run.seed, run.verbose);
            return driver.select();
        });
    return Rcpp::List::create(Rcpp::Named("Z") = Rcpp::wrap(result.Z), Rcpp::Named("V") = Rcpp::wrap(result.V),
                              Rcpp::Named("active_sets") = oneBasedSets(result.active_sets),
                              Rcpp::Named("adjusted_ev") = Rcpp::wrap(result.adjusted_ev),
                              Rcpp::Named("cumulative_ev") = Rcpp::wrap(result.cumulative_ev));
}

}  // namespace

Rcpp::List zelk_spca_select(SEXP X_arg, SEXP M, SEXP tFDR, SEXP control, SEXP seed, SEXP verbose) {
    const double target_fdr = zelk::r_bindings::targetFdrArgument(tFDR, __func__);
    Rcpp::NumericMatrix X = zelk::r_bindings::numericMatrix(X_arg, __func__, "X");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    return spca_select_impl(Eigen::Map<Eigen::MatrixXd>(X.begin(), X.nrow(), X.ncol()), M, target_fdr, control, run,
                            __func__);
}

Rcpp::List zelk_spca_select_mmap(SEXP X_ptr, SEXP M, SEXP tFDR, SEXP control, SEXP seed, SEXP verbose) {
    const double target_fdr = zelk::r_bindings::targetFdrArgument(tFDR, __func__);
    zelk::r_bindings::FileMatrix& X = zelk::r_bindings::fileMatrixArgument(X_ptr, __func__, "X_ptr");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    return spca_select_impl(zelk::r_bindings::selectorView(X, __func__), M, target_fdr, control, run, __func__);
}
