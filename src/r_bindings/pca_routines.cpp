// PCA from R: create over an R matrix or a writable memory-mapped matrix, fit,
// transform new rows, give X back and read the fitted model. X and new rows
// with an entry that is not finite are refused before anything reads them: a
// NaN mean would blank its whole column, for good once X is given back.
#include "zelk_routines.h"

#include "r_bindings/finite_data.h"
#include "r_bindings/matrix_views.h"
#include "r_interface/matrix_arguments.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "r_interface/scalar_arguments.h"

namespace {

using zelk::ml_methods::pca::PCA;
using zelk::r_bindings::flagArgument;
using zelk::r_bindings::integerArgument;
using zelk::r_bindings::requireFiniteMatrix;
using zelk::r_interface::handleObject;
using Handle = Rcpp::XPtr<PCA>;
using FileMatrix = zelk::utils::memmap::MemoryMappedMatrix<double>;

// protect is what the PCA views: the caller's double matrix or the
// memory-mapped matrix's handle. The finalizer also runs at R's exit, so an
// unrestored X is still written back.
Handle adopt(const Eigen::Map<Eigen::MatrixXd>& X, int M, bool center, bool scale, int n_threads, SEXP protect,
             const char* routine) {
    requireFiniteMatrix(X, routine, "X", n_threads);
    auto pca = std::make_unique<PCA>(X, M, center, scale, n_threads);
    Handle handle = zelk::r_interface::makeHandleFinalizedAtExit(pca.get(), protect);
    pca.release();
    return handle;
}

}  // namespace

Handle pca_create(SEXP X, SEXP M, SEXP center, SEXP scale, SEXP n_threads) {
    const int components = integerArgument(M, __func__, "M");
    const bool centred = flagArgument(center, __func__, "center");
    const bool scaled = flagArgument(scale, __func__, "scale");
    const int threads = integerArgument(n_threads, __func__, "n_threads");
    // The PCA centres and scales the caller's matrix itself: a converted copy
    // would take the change, and pca_restore could never name it.
    return adopt(zelk::r_bindings::doubleMatrix(X, __func__, "X"), components, centred, scaled, threads, X,
                 __func__);
}

Handle pca_create_mmap(SEXP X_arg, SEXP M, SEXP center, SEXP scale, SEXP n_threads) {
    const Rcpp::XPtr<FileMatrix> X = zelk::r_bindings::fileMatrixArgument(X_arg, __func__, "X");
    const int components = integerArgument(M, __func__, "M");
    const bool centred = flagArgument(center, __func__, "center");
    const bool scaled = flagArgument(scale, __func__, "scale");
    const int threads = integerArgument(n_threads, __func__, "n_threads");
    const auto view = zelk::r_interface::writableView(X, __func__, "a PCA may centre and scale X in place");
    return adopt(view, components, centred, scaled, threads, X, __func__);
}

SEXP pca_fit(Handle pca) {
    const zelk::ml_methods::pca::PCAFitResult fit = handleObject(pca)->fit();
    return Rcpp::List::create(Rcpp::Named("Z") = Rcpp::wrap(fit.Z), Rcpp::Named("V") = Rcpp::wrap(fit.V),
                              Rcpp::Named("explained_variance") = Rcpp::wrap(fit.explained_variance));
}

Eigen::MatrixXd pca_transform(Handle pca, SEXP X_new) {
    const Rcpp::NumericMatrix data = zelk::r_bindings::numericMatrix(X_new, __func__, "X_new");
    const PCA& model = *handleObject(pca);
    const zelk::r_bindings::ConstView rows = zelk::r_bindings::viewOf(data);
    requireFiniteMatrix(rows, __func__, "X_new", model.getNumThreads());
    return model.transform(rows);
}

Eigen::MatrixXd pca_transform_mmap(Handle pca, SEXP X_new) {
    const Rcpp::XPtr<FileMatrix> handle = zelk::r_bindings::fileMatrixArgument(X_new, __func__, "X_new");
    const PCA& model = *handleObject(pca);
    const FileMatrix& file = *handleObject(handle);
    const Eigen::Map<const Eigen::MatrixXd> rows = file.getMap();
    requireFiniteMatrix(rows, __func__, "X_new", model.getNumThreads());
    return model.transform(rows);
}

void pca_restore(Handle pca, SEXP X) {
    const Rcpp::NumericMatrix data = zelk::r_bindings::numericMatrix(X, __func__, "X");
    handleObject(pca)->restore(zelk::r_bindings::viewOf(data));
}

void pca_restore_mmap(Handle pca, SEXP X_arg) {
    const Rcpp::XPtr<FileMatrix> X = zelk::r_bindings::fileMatrixArgument(X_arg, __func__, "X");
    PCA& model = *handleObject(pca);
    model.restore(zelk::r_interface::writableView(X, __func__, "the PCA writes the unscaled values back into X"));
}

Eigen::VectorXd pca_get_means(Handle pca) { return handleObject(pca)->getMeans(); }

Eigen::VectorXd pca_get_norms(Handle pca) { return handleObject(pca)->getNorms(); }

Eigen::MatrixXd pca_get_loadings(Handle pca) { return handleObject(pca)->getLoadings(); }

Eigen::VectorXd pca_get_explained_variance(Handle pca) { return handleObject(pca)->getExplainedVariance(); }
