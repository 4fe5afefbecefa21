// The cross-validated elastic-net routines: an estimator behind a handle,
// fitted over R's X or a memory-mapped X (read in place, never changed) and
// read back. The fit and its _mmap twin share one template over the kind of X.
#include "zelk_routines.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "ml/fold_shuffle.h"
#include "r_bindings/finite_data.h"
#include "r_bindings/matrix_views.h"
#include "r_interface/capped_argument.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/scalar_arguments.h"
#include "utils/openmp_budget.h"

namespace {

using zelk::ml_methods::model_selection::enet_cv_ccd;
using zelk::ml_methods::model_selection::kEnetLambdaRatios;
using zelk::ml_methods::model_selection::kFoldCounts;
using zelk::ml_methods::model_selection::kMixings;
using zelk::r_bindings::cappedArgument;
using zelk::r_bindings::kRCounts;
using zelk::r_bindings::kTolerances;
using zelk::r_bindings::fileMatrixArgument;
using zelk::r_bindings::flagArgument;
using zelk::r_bindings::integerArgument;
using zelk::r_bindings::kFoldSeed;
using zelk::r_bindings::numberArgument;
using zelk::r_bindings::numericMatrix;
using zelk::r_bindings::numericVector;
using zelk::r_bindings::requireFiniteData;
using zelk::r_bindings::seedArgument;
using zelk::r_bindings::viewOf;

// Returns a reference to the model behind the handle, so a fit changes the very object that later
// getter calls read.
enet_cv_ccd& modelOf(SEXP model, const char* routine) {
    return zelk::r_interface::handleArgument<enet_cv_ccd>(model, routine, "model");
}

// The model of a routine that reads a pick of its fit.
const enet_cv_ccd& fittedModel(SEXP model, const char* routine) {
    // The handle is resolved first, so a wrong handle is reported as such and not as a missing
    // fit.
    const enet_cv_ccd& m = modelOf(model, routine);
    zelk::r_bindings::requireFitted(m.fitted(), routine, "model", "enet_cv_fit");
    return m;
}

// The routine has read the model and X; y is converted here, before the other
// arguments.
template <class XArg>
void fitCv(enet_cv_ccd& m, const XArg& X, SEXP y_arg, SEXP alpha, SEXP n_folds, SEXP n_lambda, SEXP lambda_ratio,
           SEXP seed, SEXP standardize, SEXP intercept, SEXP max_iter, SEXP tol, const char* routine) {
    // y stays a named local because the finite check and the fit both work through views of it.
    const Rcpp::NumericVector y = numericVector(y_arg, routine, "y");
    const auto view = viewOf(X);
    // These three numbers are checked before the shape of X, so a bad alpha is named even when X
    // is also too small.
    const double mixing = numberArgument(alpha, routine, "alpha", kMixings);
    const double ratio = numberArgument(lambda_ratio, routine, "lambda_ratio", kEnetLambdaRatios);
    const double tolerance = numberArgument(tol, routine, "tol", kTolerances);
    // The folds are capped by X's rows: an X too small to fit is named before
    // the cap could blame n_folds.
    zelk::r_bindings::requireRowsAtLeast(view.rows(), 2, routine);
    // Two rows are certain by now, so what this still refuses is an X without columns, such as 5 x
    // 0.
    zelk::r_bindings::requireEntries(view.rows(), view.cols(), routine, "X");
    // The cap is the row count, reported as "n": with 8 rows, n_folds = 9 exceeds it, since nine
    // folds cannot each hold a row.
    const auto folds = static_cast<int>(
        cappedArgument(n_folds, routine, "n_folds", kFoldCounts, static_cast<double>(view.rows()), "n"));
    const int levels = integerArgument(n_lambda, routine, "n_lambda", kRCounts);
    const auto fold_seed = static_cast<std::uint32_t>(seedArgument(seed, routine, "seed", kFoldSeed));
    const bool scaled = flagArgument(standardize, routine, "standardize");
    const bool centred = flagArgument(intercept, routine, "intercept");
    const int sweeps = integerArgument(max_iter, routine, "max_iter", zelk::r_bindings::kSweepLimit);
    // Scans the entries of X and y, so it comes after the cheap argument checks. It also compares
    // the length of y with the rows of X before the fit receives both views.
    requireFiniteData(view, viewOf(y), routine, m.num_threads());
    // The arguments go by position, and neighbours share types: folds and levels are both int,
    // scaled and centred both bool. A swapped pair would still compile.
    m.fit(view, viewOf(y), mixing, folds, levels, ratio, fold_seed, scaled, centred, sweeps, tolerance);
}

}  // namespace

Rcpp::XPtr<enet_cv_ccd> enet_cv_create(SEXP use_raw, SEXP n_threads) {
    const bool raw = flagArgument(use_raw, __func__, "use_raw");
    const int threads = integerArgument(n_threads, __func__, "n_threads", zelk::utils::openmp::kThreadCounts);
    // Built once both arguments have passed, so a refused call allocates no model. The unique_ptr
    // owns it until makeHandle takes over.
    auto model = std::make_unique<enet_cv_ccd>(raw, threads);
    return zelk::r_interface::makeHandle(std::move(model));
}

void enet_cv_fit(SEXP model, SEXP X, SEXP y, SEXP alpha, SEXP n_folds, SEXP n_lambda, SEXP lambda_ratio, SEXP seed,
                 SEXP standardize, SEXP intercept, SEXP max_iter, SEXP tol) {
    // Resolved in a statement of its own because C++ leaves the evaluation order of call arguments
    // open; this way a bad model handle is reported before a bad X.
    enet_cv_ccd& m = modelOf(model, __func__);
    fitCv(m, numericMatrix(X, __func__, "X"), y, alpha, n_folds, n_lambda, lambda_ratio, seed, standardize, intercept,
          max_iter, tol, __func__);
}

void enet_cv_fit_mmap(SEXP model, SEXP X, SEXP y, SEXP alpha, SEXP n_folds, SEXP n_lambda, SEXP lambda_ratio, SEXP seed,
                      SEXP standardize, SEXP intercept, SEXP max_iter, SEXP tol) {
    enet_cv_ccd& m = modelOf(model, __func__);
    // Differs from enet_cv_fit in how X is obtained; viewOf then hides the difference from the
    // rest of fitCv.
    fitCv(m, fileMatrixArgument(X, __func__, "X"), y, alpha, n_folds, n_lambda, lambda_ratio, seed, standardize,
          intercept, max_iter, tol, __func__);
}

// Reads through fittedModel, so a call before any fit throws and names enet_cv_fit as the routine
// to run first.
double enet_cv_min(SEXP model) { return fittedModel(model, __func__).lambda_min(); }

double enet_cv_1se(SEXP model) { return fittedModel(model, __func__).lambda_1se(); }

// Does not pass through fittedModel, so before a fit the caller gets whatever index_min() reports.
// No 1 is added here: the index counts as the model counts, not as R does.
int enet_cv_index_min(SEXP model) { return static_cast<int>(modelOf(model, __func__).index_min()); }

int enet_cv_index_1se(SEXP model) { return static_cast<int>(modelOf(model, __func__).index_1se()); }

// This getter and the two for the errors and their spread also skip the fitted check and hand back
// what the model holds at the time.
Eigen::VectorXd enet_cv_get_lambdas(SEXP model) { return modelOf(model, __func__).get_lambdas(); }

Eigen::VectorXd enet_cv_get_cv_errors(SEXP model) { return modelOf(model, __func__).get_cv_errors(); }

Eigen::VectorXd enet_cv_get_cv_std(SEXP model) { return modelOf(model, __func__).get_cv_std(); }
