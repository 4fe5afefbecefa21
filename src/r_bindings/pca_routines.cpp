// PCA from R: create over an R matrix or a writable memory-mapped matrix, fit,
// transform new rows, give X back and read the fitted model. X and new rows
// with an entry that is not finite are refused before anything reads them: a
// NaN mean would blank its whole column, for good once X is given back.
#include "zelk_routines.h"

#include "ml/svd_solver.h"
#include "r_bindings/finite_data.h"
#include "r_bindings/matrix_views.h"
#include "r_interface/matrix_arguments.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <stdexcept>
#include <string>

#include "r_interface/capped_argument.h"
#include "r_interface/scalar_arguments.h"
#include "utils/openmp_budget.h"

namespace {

using zelk::ml_methods::pca::PCA;
using zelk::r_bindings::FileMatrix;
using zelk::r_bindings::flagArgument;
using zelk::r_bindings::integerArgument;
using zelk::r_bindings::requireFiniteMatrix;
using Handle = Rcpp::XPtr<PCA>;

// protect is what the PCA views: the caller's double matrix or the
// memory-mapped matrix's handle. The finalizer also runs at R's exit, so an
// unrestored X is still written back.
Handle adopt(const Eigen::Map<Eigen::MatrixXd>& X, SEXP M_argument, bool center, bool scale, int n_threads,
             SEXP protect, const char* routine) {
    // M is capped by X's shape: an X without entries is named before the cap
    // could blame M. A variance needs two rows, which the PCA would refuse
    // without naming X.
    zelk::r_bindings::requireEntries(X.rows(), X.cols(), routine, "X");
    const auto M = static_cast<int>(zelk::r_bindings::cappedArgument(
        M_argument, routine, "M", zelk::ml_methods::svd::kComponentCounts,
        static_cast<double>(std::min(X.rows(), X.cols())), "min(n, p)"));
    zelk::r_bindings::requireRowsAtLeast(X.rows(), 2, routine);
    requireFiniteMatrix(X, routine, "X", n_threads);
    auto pca = std::make_unique<PCA>(X, M, center, scale, n_threads);
    return zelk::r_interface::makeHandleFinalizedAtExit(std::move(pca), protect);
}

PCA& pcaOf(SEXP pca, const char* routine) { return zelk::r_interface::handleArgument<PCA>(pca, routine, "pca"); }

// A PCA whose fit a routine reads: an unfitted one is refused.
const PCA& requireFitted(const PCA& model, const char* routine) {
    zelk::r_bindings::requireFitted(model.isFitted(), routine, "pca", "pca_fit");
    return model;
}

// Scores of new rows, which must be finite and have the columns of the
// PCA's data.
Eigen::MatrixXd scores(const PCA& model, const Eigen::Ref<const Eigen::MatrixXd>& rows, const char* routine) {
    requireFiniteMatrix(rows, routine, "X_new", model.getNumThreads());
    requireFitted(model, routine);
    if (rows.cols() != model.columns()) {
        throw std::invalid_argument(std::string(routine) + ": X_new must have the " + std::to_string(model.columns()) +
                                    " columns of the data the PCA was created on. Got: " +
                                    std::to_string(rows.cols()) + ".");
    }
    return model.transform(rows);
}

}  // namespace

Handle pca_create(SEXP X, SEXP M, SEXP center, SEXP scale, SEXP n_threads) {
    const bool centred = flagArgument(center, __func__, "center");
    const bool scaled = flagArgument(scale, __func__, "scale");
    const int threads = integerArgument(n_threads, __func__, "n_threads", zelk::utils::openmp::kThreadCounts);
    // The PCA centres and scales the caller's matrix itself: a converted copy
    // would take the change, and pca_restore could never name it.
    return adopt(zelk::r_bindings::doubleMatrix(X, __func__, "X"), M, centred, scaled, threads, X,
                 __func__);
}

Handle pca_create_mmap(SEXP X_arg, SEXP M, SEXP center, SEXP scale, SEXP n_threads) {
    FileMatrix& X = zelk::r_bindings::fileMatrixArgument(X_arg, __func__, "X");
    const bool centred = flagArgument(center, __func__, "center");
    const bool scaled = flagArgument(scale, __func__, "scale");
    const int threads = integerArgument(n_threads, __func__, "n_threads", zelk::utils::openmp::kThreadCounts);
    const auto view = zelk::r_interface::writableView(X, __func__, "a PCA may centre and scale X in place");
    return adopt(view, M, centred, scaled, threads, X_arg, __func__);
}

SEXP pca_fit(SEXP pca) {
    PCA& model = pcaOf(pca, __func__);
    if (model.isFitted()) throw std::runtime_error("pca_fit: pca is fitted already; a PCA fits once.");
    const zelk::ml_methods::pca::PCAFitResult fit = model.fit();
    return Rcpp::List::create(Rcpp::Named("Z") = Rcpp::wrap(fit.Z), Rcpp::Named("V") = Rcpp::wrap(fit.V),
                              Rcpp::Named("explained_variance") = Rcpp::wrap(fit.explained_variance));
}

Eigen::MatrixXd pca_transform(SEXP pca, SEXP X_new) {
    const PCA& model = pcaOf(pca, __func__);
    const Rcpp::NumericMatrix data = zelk::r_bindings::numericMatrix(X_new, __func__, "X_new");
    return scores(model, zelk::r_bindings::viewOf(data), __func__);
}

Eigen::MatrixXd pca_transform_mmap(SEXP pca, SEXP X_new) {
    const PCA& model = pcaOf(pca, __func__);
    const FileMatrix& file = zelk::r_bindings::fileMatrixArgument(X_new, __func__, "X_new");
    return scores(model, file.getMap(), __func__);
}

void pca_restore(SEXP pca, SEXP X) {
    PCA& model = pcaOf(pca, __func__);
    const Rcpp::NumericMatrix data = zelk::r_bindings::numericMatrix(X, __func__, "X");
    model.restore(zelk::r_bindings::viewOf(data));
}

void pca_restore_mmap(SEXP pca, SEXP X_arg) {
    PCA& model = pcaOf(pca, __func__);
    FileMatrix& X = zelk::r_bindings::fileMatrixArgument(X_arg, __func__, "X");
    model.restore(zelk::r_interface::writableView(X, __func__, "the PCA writes the unscaled values back into X"));
}

Eigen::VectorXd pca_get_means(SEXP pca) { return pcaOf(pca, __func__).getMeans(); }

Eigen::VectorXd pca_get_norms(SEXP pca) { return pcaOf(pca, __func__).getNorms(); }

Eigen::MatrixXd pca_get_loadings(SEXP pca) { return requireFitted(pcaOf(pca, __func__), __func__).getLoadings(); }

Eigen::VectorXd pca_get_explained_variance(SEXP pca) {
    return requireFitted(pcaOf(pca, __func__), __func__).getExplainedVariance();
}
