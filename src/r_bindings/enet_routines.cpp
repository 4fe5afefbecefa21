// The elastic-net routines: a model behind a handle, fitted over R's X or a
// memory-mapped X (both read in place, never changed), read back and used to
// predict new rows. Each routine and its _mmap twin share one template over
// the kind of X. Every routine that takes data refuses a non-finite entry
// before anything else but the handles is read.
#include "zelk_routines.h"

#include "r_bindings/finite_data.h"
#include "r_bindings/matrix_views.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/number_vector.h"
#include "r_interface/scalar_arguments.h"
#include "utils/openmp_budget.h"

#include <memory>
#include <utility>
#include <stdexcept>
#include <string>

namespace {

using zelk::ml_methods::model_selection::enet_gaussian;
using zelk::ml_methods::model_selection::kEnetLambdaRatios;
using zelk::ml_methods::model_selection::kMixings;
using zelk::ml_methods::model_selection::kPenaltyLevels;
using zelk::r_bindings::kRCounts;
using zelk::r_bindings::kTolerances;
using zelk::r_bindings::ConstView;
using zelk::r_bindings::FileMatrix;
using zelk::r_bindings::fileMatrixArgument;
using zelk::r_bindings::flagArgument;
using zelk::r_bindings::integerArgument;
using zelk::r_bindings::numberArgument;
using zelk::r_bindings::numbersInRange;
using zelk::r_bindings::numericMatrix;
using zelk::r_bindings::numericVector;
using zelk::r_bindings::requireFiniteData;
using zelk::r_bindings::requireFiniteMatrix;
using zelk::r_bindings::viewOf;

// Returns a reference to the object behind the handle: a fit changes it in place, and the getters
// and predictions that follow see the new state.
enet_gaussian& modelOf(SEXP model, const char* routine) {
    return zelk::r_interface::handleArgument<enet_gaussian>(model, routine, "model");
}

// The switches every fit takes and its sweep limit, checked before any entry
// of X or y is read.
struct FitFlags {
    // fitFlags fills this struct by position, so the order of the fields is part of its contract;
    // swapping two of the bools would compile and silently exchange their meaning.
    bool standardize;
    bool intercept;
    bool strong_rules;
    int max_iter;
};

FitFlags fitFlags(SEXP standardize, SEXP intercept, SEXP strong_rules, SEXP max_iter, const char* routine) {
    // The switches are read one by one into locals, so with several bad values the error names the
    // first in this order, and max_iter comes last.
    const bool scaled = flagArgument(standardize, routine, "standardize");
    const bool centred = flagArgument(intercept, routine, "intercept");
    const bool screened = flagArgument(strong_rules, routine, "strong_rules");
    return {scaled, centred, screened, integerArgument(max_iter, routine, "max_iter", zelk::r_bindings::kSweepLimit)};
}

// Fits over a grid the model builds itself from n_lambda and lambda_ratio. XArg is R's matrix or
// the memory-mapped one; after viewOf both are a ConstView, so checks and fit are the same for
// either.
template <class XArg>
void fitGenerated(enet_gaussian& m, const XArg& X, const Rcpp::NumericVector& y, SEXP alpha, SEXP n_lambda,
                  SEXP lambda_ratio, const FitFlags& flags, SEXP tol, const char* routine) {
    const double mixing = numberArgument(alpha, routine, "alpha", kMixings);
    const int levels = integerArgument(n_lambda, routine, "n_lambda", kRCounts);
    const double ratio = numberArgument(lambda_ratio, routine, "lambda_ratio", kEnetLambdaRatios);
    const double tolerance = numberArgument(tol, routine, "tol", kTolerances);
    const ConstView view = viewOf(X);
    // Checks in turn that y has one entry per row, that X is finite and that y is finite. As this
    // precedes the row count, a one-row X holding NaN is refused for the NaN and not for its size.
    requireFiniteData(view, viewOf(y), routine, m.num_threads());
    zelk::r_bindings::requireRowsAtLeast(view.rows(), 2, routine);
    // The grid's top is the largest correlation with a column: none without columns.
    zelk::r_bindings::requireEntries(view.rows(), view.cols(), routine, "X");
    // levels and ratio describe the grid to generate; the overload used by fitGiven takes a view
    // of the penalties in their place.
    m.fit(view, viewOf(y), mixing, levels, ratio, flags.standardize, flags.intercept, flags.strong_rules,
          flags.max_iter, tolerance);
}

// Fits over the caller's penalties. There is no requireEntries call as in fitGenerated, because no
// top of the grid has to be derived from the columns of X.
template <class XArg>
void fitGiven(enet_gaussian& m, const XArg& X, const Rcpp::NumericVector& y, const Rcpp::NumericVector& grid,
              SEXP alpha, const FitFlags& flags, SEXP tol, const char* routine) {
    const double mixing = numberArgument(alpha, routine, "alpha", kMixings);
    const double tolerance = numberArgument(tol, routine, "tol", kTolerances);
    const ConstView view = viewOf(X);
    requireFiniteData(view, viewOf(y), routine, m.num_threads());
    zelk::r_bindings::requireRowsAtLeast(view.rows(), 2, routine);
    // The model receives views of y and the grid, so the vectors behind them must outlive this
    // call; the calling routines hold both as locals until it returns.
    m.fit(view, viewOf(y), viewOf(grid), mixing, flags.standardize, flags.intercept, flags.strong_rules,
          flags.max_iter, tolerance);
}

// An unfitted model predicts nothing for any finite X; a fitted one only for
// rows of its own width.
template <class XArg>
Eigen::MatrixXd predict(const enet_gaussian& m, const XArg& X_new, const char* routine) {
    // The finite check runs before the model's state is looked at, so a NaN in X_new is refused
    // even by an unfitted model.
    const ConstView X = viewOf(X_new);
    requireFiniteMatrix(X, routine, "X_new", m.num_threads());
    const Eigen::MatrixXd& coef = m.get_coef();
    // Must precede the width check, since an unfitted model has no width to compare with. An X_new
    // of 10 x 3 then gives a 10 x 0 matrix, not an error.
    if (m.get_lambdas().size() == 0) return Eigen::MatrixXd(X.rows(), 0);
    if (X.cols() != coef.rows())
        throw std::invalid_argument(std::string(routine) + ": X_new must have " + std::to_string(coef.rows()) +
                                    " columns, as many as the model was fitted on. Got: " +
                                    std::to_string(X.cols()) + ".");
    // One row per row of X_new and one column per penalty: 10 x 3 times 3 x 50 gives 10 x 50.
    Eigen::MatrixXd predictions = X * coef;
    // Adds to each column the intercept of its own penalty. With a row (1, 2), coefficients (0.5,
    // 1) and intercept 3, the prediction is 0.5 + 2 + 3 = 5.5.
    predictions.rowwise() += m.get_intercepts().transpose();
    return predictions;
}

}  // namespace

Rcpp::XPtr<enet_gaussian> enet_create(SEXP use_raw, SEXP n_threads) {
    // Both arguments are checked before the model is built, use_raw first, so a refused call
    // leaves nothing to release.
    const bool raw = flagArgument(use_raw, __func__, "use_raw");
    const int threads = integerArgument(n_threads, __func__, "n_threads", zelk::utils::openmp::kThreadCounts);
    auto model = std::make_unique<enet_gaussian>(raw, threads);
    return zelk::r_interface::makeHandle(std::move(model));
}

// The model, X, y and the grid are read in the order of the call, before any
// other argument.
void enet_fit(SEXP model, SEXP X, SEXP y, SEXP alpha, SEXP n_lambda, SEXP lambda_ratio, SEXP standardize,
              SEXP intercept, SEXP strong_rules, SEXP max_iter, SEXP tol) {
    enet_gaussian& m = modelOf(model, __func__);
    const Rcpp::NumericMatrix data = numericMatrix(X, __func__, "X");
    const Rcpp::NumericVector response = numericVector(y, __func__, "y");
    // fitFlags is evaluated as an argument, hence before the body of fitGenerated: a bad
    // strong_rules or max_iter is reported ahead of a bad alpha, n_lambda, lambda_ratio or tol.
    fitGenerated(m, data, response, alpha, n_lambda, lambda_ratio,
                 fitFlags(standardize, intercept, strong_rules, max_iter, __func__), tol, __func__);
}

void enet_fit_mmap(SEXP model, SEXP X, SEXP y, SEXP alpha, SEXP n_lambda, SEXP lambda_ratio, SEXP standardize,
                   SEXP intercept, SEXP strong_rules, SEXP max_iter, SEXP tol) {
    enet_gaussian& m = modelOf(model, __func__);
    // Bound as a reference to the matrix object behind X, so the mapped data is not copied here.
    // From here on the steps match those of enet_fit.
    const FileMatrix& data = fileMatrixArgument(X, __func__, "X");
    const Rcpp::NumericVector response = numericVector(y, __func__, "y");
    fitGenerated(m, data, response, alpha, n_lambda, lambda_ratio,
                 fitFlags(standardize, intercept, strong_rules, max_iter, __func__), tol, __func__);
}

void enet_fit_grid(SEXP model, SEXP X, SEXP y, SEXP lambda_grid, SEXP alpha, SEXP standardize, SEXP intercept,
                   SEXP strong_rules, SEXP max_iter, SEXP tol) {
    enet_gaussian& m = modelOf(model, __func__);
    const Rcpp::NumericMatrix data = numericMatrix(X, __func__, "X");
    const Rcpp::NumericVector response = numericVector(y, __func__, "y");
    // Every penalty is checked against kPenaltyLevels before the switches, alpha or tol are read,
    // so a bad entry of the grid is reported first.
    const Rcpp::NumericVector grid = numbersInRange(lambda_grid, __func__, "lambda_grid", kPenaltyLevels);
    fitGiven(m, data, response, grid, alpha, fitFlags(standardize, intercept, strong_rules, max_iter, __func__), tol,
             __func__);
}

void enet_fit_grid_mmap(SEXP model, SEXP X, SEXP y, SEXP lambda_grid, SEXP alpha, SEXP standardize, SEXP intercept,
                        SEXP strong_rules, SEXP max_iter, SEXP tol) {
    enet_gaussian& m = modelOf(model, __func__);
    const FileMatrix& data = fileMatrixArgument(X, __func__, "X");
    const Rcpp::NumericVector response = numericVector(y, __func__, "y");
    const Rcpp::NumericVector grid = numbersInRange(lambda_grid, __func__, "lambda_grid", kPenaltyLevels);
    // Shares fitGiven with enet_fit_grid, so a change to its checks reaches both routines.
    fitGiven(m, data, response, grid, alpha, fitFlags(standardize, intercept, strong_rules, max_iter, __func__), tol,
             __func__);
}

// The getters from here to enet_n_nonconverged have no fitted check; on an unfitted model they
// return what it holds, without an error.
Eigen::MatrixXd enet_get_coef(SEXP model) { return modelOf(model, __func__).get_coef(); }

Eigen::VectorXd enet_get_intercepts(SEXP model) { return modelOf(model, __func__).get_intercepts(); }

// Empty before a fit, which is what predict tests to recognise an unfitted model.
Eigen::VectorXd enet_get_lambdas(SEXP model) { return modelOf(model, __func__).get_lambdas(); }

Eigen::VectorXd enet_get_dev_ratio(SEXP model) { return modelOf(model, __func__).get_dev_ratio(); }

bool enet_converged(SEXP model) { return modelOf(model, __func__).converged(); }

int enet_n_nonconverged(SEXP model) { return modelOf(model, __func__).n_nonconverged(); }

Eigen::MatrixXd enet_predict(SEXP model, SEXP X_new) {
    const enet_gaussian& m = modelOf(model, __func__);
    // The converted matrix is a temporary that lives until this full expression ends, so the view
    // predict takes of it stays valid. The result is a matrix of its own and refers to neither.
    return predict(m, numericMatrix(X_new, __func__, "X_new"), __func__);
}

Eigen::MatrixXd enet_predict_mmap(SEXP model, SEXP X_new) {
    const enet_gaussian& m = modelOf(model, __func__);
    return predict(m, fileMatrixArgument(X_new, __func__, "X_new"), __func__);
}
