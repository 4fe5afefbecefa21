// The routines of the two column scalers. Both families are the same thin
// functions over DataTransformer, defined once by ZELK_SCALER_ROUTINES.
//
// Order of checks: a routine on an R matrix reads the scaler handle first; an
// _mmap routine reads the matrix handle first, and every one but fit_mmap
// takes the matrix's writable view before the scaler handle is read, so a
// read-only matrix can be fitted but never transformed.
//
// Once both handles are read, a fit refuses a matrix with an entry that is not
// finite: a NaN centre or scale would turn its whole column into NaN. Transform
// and inverse take such entries, which stay non-finite in their own places, so
// that the inverse takes every output of the transform (as R's scale() does).
//
// The in-place routines refuse a matrix whose buffer a live selector, solver or
// PCA holds centred and scaled: that holder writes its own values back over it
// later, which would turn the scaler's output into garbage. The refusal comes
// before the scaler or X changes.
#include "zelk_routines.h"

#include <memory>
#include <utility>
#include <stdexcept>
#include <string>

#include "r_bindings/finite_data.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/scalar_arguments.h"
#include "r_interface/path_argument.h"
#include "r_interface/file_refusal.h"
#include "solvers/base/buffer_registry.h"
#include "utils/openmp_budget.h"

namespace {

using zelk::ml_methods::scaler_methods::DataTransformer;
using zelk::ml_methods::scaler_methods::LpNormScaler;
using zelk::ml_methods::scaler_methods::ZScoreScaler;
using zelk::r_bindings::doubleMatrix;
using zelk::r_bindings::fileMatrixArgument;
using zelk::r_bindings::flagArgument;
using zelk::r_bindings::integerArgument;
using zelk::r_bindings::numberArgument;
using zelk::r_bindings::requireFiniteMatrix;
using zelk::r_bindings::FileMatrix;
using zelk::r_interface::pathArgument;
using MatrixMap = Eigen::Map<Eigen::MatrixXd>;

enum class InPlace { Transform, FitTransform, Inverse };

// A fit needs a column to measure and a row to measure it on, and every
// entry finite: a NaN centre or scale would turn its whole column into NaN.
template <class View>
void requireFittable(const View& X, const char* routine, const char* name, int n_threads) {
    zelk::r_bindings::requireEntries(X.rows(), X.cols(), routine, name);
    requireFiniteMatrix(X, routine, name, n_threads);
}

void requireUnclaimed(const MatrixMap& X, const char* routine) {
    if (zelk::tsolvers::ad::solver_utils::buffer_registry::isClaimed(X.data())) {
        throw std::runtime_error(
            std::string(routine) +
            ": X is held centred and scaled in place by a live selector, solver or PCA, which "
            "writes its own values back over it later; restore that object first "
            "(zelk_selector_restore, tsolver_restore or pca_restore), then transform X.");
    }
}

// A transform or inverse reads the centres and scales of a fit on a matrix
// of the same width; the scaler class refuses otherwise too, but only the
// routine knows the argument's name.
void requireFittedTo(const DataTransformer& scaler, const MatrixMap& X, const char* routine, const char* name) {
    if (!scaler.is_fitted()) {
        throw std::invalid_argument(std::string(routine) + ": scaler has not been fitted; fit it on a matrix first.");
    }
    const auto width = static_cast<Eigen::Index>(scaler.get_scales().size());
    if (X.cols() != width) {
        throw std::invalid_argument(std::string(routine) + ": " + name + " must have " + std::to_string(width) +
                                    " columns, as many as the matrix scaler was fitted on. Got: " +
                                    std::to_string(X.cols()) + ".");
    }
}

// name is the matrix argument as the routine's page calls it.
void applyInPlace(DataTransformer& scaler, MatrixMap X, const char* routine, const char* name, InPlace what,
                  double tol = 0.0) {
    if (what == InPlace::FitTransform) requireFittable(X, routine, name, scaler.get_n_threads());
    requireUnclaimed(X, routine);
    if (what != InPlace::FitTransform) requireFittedTo(scaler, X, routine, name);
    switch (what) {
        case InPlace::Transform:
            scaler.transform_inplace(X);
            break;
        case InPlace::FitTransform:
            scaler.fit(X, tol).transform_inplace(X);
            break;
        case InPlace::Inverse:
            scaler.inverse_transform_inplace(X);
            break;
    }
}

// The scaler handle given to `routine` as its argument `scaler`.
template <class Scaler>
Scaler& scalerOf(SEXP scaler, const char* routine) {
    return zelk::r_interface::handleArgument<Scaler>(scaler, routine, "scaler");
}

template <class Scaler>
void applyToFile(SEXP scaler, FileMatrix& M, const char* routine, InPlace what, double tol = 0.0) {
    const MatrixMap view =
        zelk::r_interface::writableFile(M, routine, "M", "the scaler writes its result into M").getMap();
    applyInPlace(scalerOf<Scaler>(scaler, routine), view, routine, "M", what, tol);
}

// name as for applyInPlace.
template <class View>
void fitChecked(DataTransformer& scaler, const View& X, const char* routine, const char* name, double tol) {
    requireFittable(X, routine, name, scaler.get_n_threads());
    scaler.fit(X, tol);
}

// A column whose scale lies below the floor is dropped: every finite floor
// means that, where an infinite one would drop every column.
double scaleFloor(SEXP tol, const char* routine) {
    return numberArgument(tol, routine, "tol", zelk::r_bindings::kFiniteNumbers);
}

template <class Scaler>
void fitFile(SEXP scaler, const FileMatrix& M, const char* routine, double tol) {
    fitChecked(scalerOf<Scaler>(scaler, routine), M.getMap(), routine, "M", tol);
}

// The handle owns the scaler from here on; a scaler that R never receives is
// deleted.
template <class Scaler>
Rcpp::XPtr<Scaler> makeScalerHandle(std::unique_ptr<Scaler> scaler) {
    return zelk::r_interface::makeHandle(std::move(scaler));
}

}  // namespace

Rcpp::XPtr<ZScoreScaler> zscore_scaler_create(SEXP with_center, SEXP with_scale, SEXP n_threads) {
    const bool center = flagArgument(with_center, __func__, "with_center");
    const bool scale = flagArgument(with_scale, __func__, "with_scale");
    const int threads = integerArgument(n_threads, __func__, "n_threads", zelk::utils::openmp::kThreadCounts);
    return makeScalerHandle(std::make_unique<ZScoreScaler>(center, scale, threads));
}

Rcpp::XPtr<LpNormScaler> lpnorm_scaler_create(SEXP p, SEXP with_center, SEXP with_scale, SEXP n_threads) {
    // 1 is the L1 norm and every other order the L2 norm, Inf and fractions
    // included; only NA and NaN name no order.
    const int norm = numberArgument(p, __func__, "p") == 1.0 ? 1 : 2;
    const bool center = flagArgument(with_center, __func__, "with_center");
    const bool scale = flagArgument(with_scale, __func__, "with_scale");
    const int threads = integerArgument(n_threads, __func__, "n_threads", zelk::utils::openmp::kThreadCounts);
    return makeScalerHandle(std::make_unique<LpNormScaler>(norm, center, scale, threads));
}

int lpnorm_scaler_get_norm_type(SEXP scaler) { return scalerOf<LpNormScaler>(scaler, __func__).get_norm_type(); }

#define ZELK_SCALER_ROUTINES(family, Scaler)                                                        \
    void family##_fit(SEXP scaler, SEXP X, SEXP tol) {                                              \
        DataTransformer& target = scalerOf<Scaler>(scaler, __func__);                               \
        fitChecked(target, doubleMatrix(X, __func__, "X"), __func__, "X", scaleFloor(tol, __func__)); \
    }                                                                                               \
    void family##_transform_inplace(SEXP scaler, SEXP X) {                                          \
        DataTransformer& target = scalerOf<Scaler>(scaler, __func__);                               \
        applyInPlace(target, doubleMatrix(X, __func__, "X"), __func__, "X", InPlace::Transform);    \
    }                                                                                               \
    void family##_fit_transform_inplace(SEXP scaler, SEXP X, SEXP tol) {                            \
        DataTransformer& target = scalerOf<Scaler>(scaler, __func__);                               \
        applyInPlace(target, doubleMatrix(X, __func__, "X"), __func__, "X", InPlace::FitTransform,  \
                     scaleFloor(tol, __func__));                                         \
    }                                                                                               \
    void family##_inverse_transform_inplace(SEXP scaler, SEXP X) {                                  \
        DataTransformer& target = scalerOf<Scaler>(scaler, __func__);                               \
        applyInPlace(target, doubleMatrix(X, __func__, "X"), __func__, "X", InPlace::Inverse);      \
    }                                                                                               \
    void family##_fit_mmap(SEXP scaler, SEXP M, SEXP tol) {                                         \
        const FileMatrix& file = fileMatrixArgument(M, __func__, "M");                              \
        fitFile<Scaler>(scaler, file, __func__, scaleFloor(tol, __func__));              \
    }                                                                                               \
    void family##_transform_inplace_mmap(SEXP scaler, SEXP M) {                                     \
        applyToFile<Scaler>(scaler, fileMatrixArgument(M, __func__, "M"), __func__, InPlace::Transform); \
    }                                                                                               \
    void family##_fit_transform_inplace_mmap(SEXP scaler, SEXP M, SEXP tol) {                       \
        FileMatrix& file = fileMatrixArgument(M, __func__, "M");                                    \
        applyToFile<Scaler>(scaler, file, __func__, InPlace::FitTransform, scaleFloor(tol, __func__)); \
    }                                                                                               \
    void family##_inverse_transform_inplace_mmap(SEXP scaler, SEXP M) {                             \
        applyToFile<Scaler>(scaler, fileMatrixArgument(M, __func__, "M"), __func__, InPlace::Inverse); \
    }                                                                                               \
    bool family##_is_fitted(SEXP scaler) { return scalerOf<Scaler>(scaler, __func__).is_fitted(); } \
    std::vector<size_t> family##_get_dropped_indices(SEXP scaler) {                                 \
        const auto& dropped = scalerOf<Scaler>(scaler, __func__).get_dropped_indices();             \
        return std::vector<size_t>(dropped.begin(), dropped.end());                                 \
    }                                                                                               \
    bool family##_get_center(SEXP scaler) {                                                         \
        return scalerOf<Scaler>(scaler, __func__).get_with_center();                                \
    }                                                                                               \
    bool family##_get_scale(SEXP scaler) { return scalerOf<Scaler>(scaler, __func__).get_with_scale(); } \
    Eigen::VectorXd family##_get_centers(SEXP scaler) {                                             \
        return scalerOf<Scaler>(scaler, __func__).get_centers();                                    \
    }                                                                                               \
    Eigen::VectorXd family##_get_scales(SEXP scaler) {                                              \
        return scalerOf<Scaler>(scaler, __func__).get_scales();                                     \
    }                                                                                               \
    void family##_save(SEXP scaler, SEXP path) {                                                    \
        scalerOf<Scaler>(scaler, __func__).save(pathArgument(path, #family "_save"));               \
    }                                                                                               \
    void family##_load(SEXP scaler, SEXP path) {                                                    \
        Scaler& target = scalerOf<Scaler>(scaler, __func__);                                        \
        const std::string file = pathArgument(path, __func__);                                      \
        zelk::r_interface::withFileRefusals(__func__, "load", file, [&] { target.load(file); });     \
    }

ZELK_SCALER_ROUTINES(zscore_scaler, ZScoreScaler)
ZELK_SCALER_ROUTINES(lpnorm_scaler, LpNormScaler)
