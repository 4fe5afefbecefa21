// Stand-alone design normalisation for R: the data normaliser of the selectors
// run on copies of X and y, returned with the statistics it recorded.
#include "zelk_routines.h"

#include "r_bindings/finite_data.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/scalar_arguments.h"
#include "r_interface/scaling_mode_name.h"
#include "selectors/core/data_normalizer.h"

namespace {

namespace dn = zelk::zelk_selector_methods::ad::utils::data_normalizer;

}  // namespace

// The normaliser works on copies, so that the caller's X and y never change.
Rcpp::List rcpp_normalize_design(SEXP X_argument, SEXP y_argument, SEXP scaling_mode, SEXP eps,
                                 SEXP n_threads) {
    using zelk::r_bindings::MappedForm;
    const Rcpp::NumericMatrix X_given = zelk::r_bindings::numericMatrix(X_argument, __func__, "X", MappedForm::None);
    const Rcpp::NumericVector y_given = zelk::r_bindings::numericVector(y_argument, __func__, "y");
    Eigen::MatrixXd X = Eigen::Map<const Eigen::MatrixXd>(X_given.begin(), X_given.nrow(), X_given.ncol());
    Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(y_given.begin(), y_given.size());
    const double floor = zelk::r_bindings::numberArgument(eps, __func__, "eps", zelk::r_bindings::kFiniteNumbers);
    const int threads =
        zelk::r_bindings::integerArgument(n_threads, __func__, "n_threads", zelk::utils::openmp::kThreadCounts);
    const dn::ScalingMode mode = zelk::r_interface::scalingModeArgument(scaling_mode, __func__, "scaling_mode");
    zelk::r_bindings::requireResponsePerRow(X.rows(), y.size(), __func__);
    dn::NormalizationParams params;
    dn::centerY(y, params, mode);
    dn::centerAndL2NormalizeX(X, params, floor, false, mode, threads, "eps");
    return Rcpp::List::create(Rcpp::Named("X") = X, Rcpp::Named("y") = y, Rcpp::Named("X_means") = params.x_means,
                              Rcpp::Named("X_scales") = params.x_l2_norms, Rcpp::Named("y_mean") = params.y_mean);
}
