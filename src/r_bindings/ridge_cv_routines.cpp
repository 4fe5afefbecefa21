// The ridge cross-validation routines: an estimator behind a handle, fitted
// over R's X or a memory-mapped X (read in place, never changed) and read
// back. The fit and its _mmap twin share one template over the kind of X.
// The estimator is handed y in its own unit, and its errors are given back on
// y's squared scale.
#include "zelk_routines.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "ml/cv_response.h"
#include "ml/fold_shuffle.h"
#include "r_bindings/finite_data.h"
#include "r_bindings/matrix_views.h"
#include "r_interface/capped_argument.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/scalar_arguments.h"
#include "utils/openmp_budget.h"

namespace {

using zelk::ml_methods::model_selection::crossValidationResponse;
using zelk::ml_methods::model_selection::kFoldCounts;
using zelk::ml_methods::model_selection::kRidgeLambdaRatios;
using zelk::ml_methods::model_selection::UnitResponse;
using zelk::r_bindings::cappedArgument;
using zelk::r_bindings::kRCounts;
using zelk::r_bindings::fileMatrixArgument;
using zelk::r_bindings::flagArgument;
using zelk::r_bindings::integerArgument;
using zelk::r_bindings::kFoldSeed;
using zelk::r_bindings::numberArgument;
using zelk::r_bindings::numericMatrix;
using zelk::r_bindings::numericVector;
using zelk::r_bindings::requireFiniteData;
using zelk::r_bindings::RidgeCvModel;
using zelk::r_bindings::seedArgument;
using zelk::r_bindings::viewOf;

RidgeCvModel& modelOf(SEXP model, const char* routine) {
    return zelk::r_interface::handleArgument<RidgeCvModel>(model, routine, "model");
}

// The model of a routine that reads a pick of its fit.
const RidgeCvModel& fittedModel(SEXP model, const char* routine) {
    const RidgeCvModel& m = modelOf(model, routine);
    zelk::r_bindings::requireFitted(m.cv.fitted(), routine, "model", "ridge_cv_fit");
    return m;
}

// Errors of y in its unit, on y's own squared scale. y's sum of squares about
// its mean is finite and normal (the fit refuses it otherwise), and so is
// y_unit^2; multiplying by y_unit twice keeps the product within range also
// where the square alone would leave it.
Eigen::VectorXd onSquaredScaleOfY(const RidgeCvModel& m, const Eigen::VectorXd& errors) {
    return errors * m.y_unit * m.y_unit;
}

// The routine has read the model and X; y is converted here, before the other
// arguments. y is checked as given, where its refusals (a sum of squares that
// overflows or underflows) speak of the errors that would be given back on its
// squared scale; the estimator is handed y in its unit. A constant y has no
// such scale, whatever its magnitude: centred, it is 0 (not a residue whose
// squares could overflow), and the estimator refuses it as leaving its grid
// no anchor.
template <class XArg>
void fitCv(RidgeCvModel& m, const XArg& X, SEXP y_arg, SEXP n_folds, SEXP n_lambda, SEXP lambda_ratio, SEXP seed,
           const char* routine) {
    const Rcpp::NumericVector y = numericVector(y_arg, routine, "y");
    const auto view = viewOf(X);
    const double ratio = numberArgument(lambda_ratio, routine, "lambda_ratio", kRidgeLambdaRatios);
    // The folds are capped by X's rows: an X too small to fit is named before
    // the cap could blame n_folds.
    zelk::r_bindings::requireRowsAtLeast(view.rows(), 2, routine);
    zelk::r_bindings::requireEntries(view.rows(), view.cols(), routine, "X");
    const auto folds = static_cast<int>(
        cappedArgument(n_folds, routine, "n_folds", kFoldCounts, static_cast<double>(view.rows()), "n"));
    const int levels = integerArgument(n_lambda, routine, "n_lambda", kRCounts);
    const auto fold_seed = static_cast<std::uint32_t>(seedArgument(seed, routine, "seed", kFoldSeed));
    requireFiniteData(view, viewOf(y), routine, m.cv.num_threads());
    const UnitResponse response = crossValidationResponse(viewOf(y));
    const bool constant = (response.values.array() == 0.0).all();
    using Response = zelk::ml_methods::model_selection::ridge_cv_svd::VectorView;
    m.cv.check_fit(view, constant ? Response(response.values) : Response(viewOf(y)), folds, levels, ratio);
    m.cv.fit(view, response.values, folds, levels, ratio, fold_seed);
    m.y_unit = response.divisor;
}

}  // namespace

Rcpp::XPtr<RidgeCvModel> ridge_cv_create(SEXP use_kernel, SEXP n_threads) {
    const bool kernel = flagArgument(use_kernel, __func__, "use_kernel");
    const int threads = integerArgument(n_threads, __func__, "n_threads", zelk::utils::openmp::kThreadCounts);
    auto model = std::make_unique<RidgeCvModel>(kernel);
    model->cv.set_num_threads(threads);
    return zelk::r_interface::makeHandle(std::move(model));
}

void ridge_cv_fit(SEXP model, SEXP X, SEXP y, SEXP n_folds, SEXP n_lambda, SEXP lambda_ratio, SEXP seed) {
    RidgeCvModel& m = modelOf(model, __func__);
    fitCv(m, numericMatrix(X, __func__, "X"), y, n_folds, n_lambda, lambda_ratio, seed, __func__);
}

void ridge_cv_fit_mmap(SEXP model, SEXP X, SEXP y, SEXP n_folds, SEXP n_lambda, SEXP lambda_ratio, SEXP seed) {
    RidgeCvModel& m = modelOf(model, __func__);
    fitCv(m, fileMatrixArgument(X, __func__, "X"), y, n_folds, n_lambda, lambda_ratio, seed, __func__);
}

double ridge_cv_min(SEXP model) { return fittedModel(model, __func__).cv.lambda_min(); }

double ridge_cv_1se(SEXP model) { return fittedModel(model, __func__).cv.lambda_1se(); }

int ridge_cv_index_min(SEXP model) { return static_cast<int>(modelOf(model, __func__).cv.index_min()); }

int ridge_cv_index_1se(SEXP model) { return static_cast<int>(modelOf(model, __func__).cv.index_1se()); }

Eigen::VectorXd ridge_cv_get_lambdas(SEXP model) { return modelOf(model, __func__).cv.get_lambdas(); }

Eigen::VectorXd ridge_cv_get_cv_errors(SEXP model) {
    const RidgeCvModel& m = modelOf(model, __func__);
    return onSquaredScaleOfY(m, m.cv.get_cv_errors());
}

Eigen::VectorXd ridge_cv_get_cv_std(SEXP model) {
    const RidgeCvModel& m = modelOf(model, __func__);
    return onSquaredScaleOfY(m, m.cv.get_cv_std());
}

bool ridge_cv_interpolates(SEXP model) { return modelOf(model, __func__).cv.interpolates(); }

bool ridge_cv_selection_at_grid_edge(SEXP model) { return modelOf(model, __func__).cv.selection_at_grid_edge(); }
