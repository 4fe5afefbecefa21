// What every selector create routine shares: the core list parsed and its
// solver checked before anything is allocated, the handle built over views of
// R's X (or of a memory-mapped file) and y, and the external pointer whose
// protection list (X or the file matrix's handle, y) keeps the viewed memory
// alive as long as the handle.
#pragma once

#include <RcppEigen.h>

#include <initializer_list>
#include <memory>
#include <utility>

#include "r_bindings/control_parameter_parser.h"
#include "r_bindings/finite_data.h"
#include "r_bindings/setting_words.h"
#include "r_interface/handles.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/mmap_handle.h"
#include "r_interface/scalar_arguments.h"

namespace zelk::r_bindings {

// The writable view of a memory-mapped X for a routine that runs selections:
// a read-only file is refused with std::invalid_argument "<routine>: X is
// mapped read-only, but a selector centres and scales X in place, so the
// matrix must be mapped writable (mmap_matrix_create with writable = 1)."
inline Eigen::Map<Eigen::MatrixXd> selectorView(FileMatrix& X, const char* routine) {
    return zelk::r_interface::writableView(X, routine, "a selector centres and scales X in place");
}

// The target FDR every selector routine takes, refused by the routine's name
// before X is read.
inline double targetFdrArgument(SEXP tFDR, const char* routine) {
    return numberArgument(tFDR, routine, "tFDR", zelk_selector_methods::ad::zelk_core::kTargetFdrs);
}

// The core record of a selector, refused before anything is allocated.
inline zelk::zelk_selector_methods::ad::zelk_core::ZelkControlParameter coreSelectorControl(
    const Rcpp::List& control) {
    auto ctrl = parse_control_parameter(control);
    validate_core_solver_type(ctrl);
    return ctrl;
}

// Handle(X view, y view, args...) wrapped in its external pointer, after
// y is checked to hold one entry per row of X (requireResponsePerRow); a
// setting the selector refuses is named in the lists the routine read
// (inListWords).
template <class Handle, class... Args>
Rcpp::XPtr<Handle> adoptSelectorHandle(const char* routine, std::initializer_list<ListKeys> lists,
                                       const Rcpp::List& protect, Eigen::Map<Eigen::MatrixXd> x_view,
                                       Rcpp::NumericVector& y, Args&&... args) {
    requireResponsePerRow(x_view.rows(), y.size(), routine);
    auto handle = inListWords(lists, [&] {
        return std::make_unique<Handle>(x_view, Eigen::Map<Eigen::VectorXd>(y.begin(), y.size()),
                                        std::forward<Args>(args)...);
    });
    return zelk::r_interface::makeHandle(std::move(handle), protect);
}

// Handle(X view, y view, args...) over R's matrix.
template <class Handle, class... Args>
Rcpp::XPtr<Handle> createSelectorHandle(const char* routine, std::initializer_list<ListKeys> lists,
                                        Rcpp::NumericMatrix X, Rcpp::NumericVector y, Args&&... args) {
    const Rcpp::List protect = Rcpp::List::create(X, y);
    return adoptSelectorHandle<Handle>(routine, lists, protect,
                                       Eigen::Map<Eigen::MatrixXd>(X.begin(), X.nrow(), X.ncol()), y,
                                       std::forward<Args>(args)...);
}

// The same over the memory-mapped matrix of the handle X, read here, after
// the routine has parsed its lists, and viewed writable: the selector
// normalises X in place, so a read-only file is refused (selectorView).
template <class Handle, class... Args>
Rcpp::XPtr<Handle> createSelectorHandleOverFile(const char* routine, std::initializer_list<ListKeys> lists, SEXP X,
                                                Rcpp::NumericVector y, Args&&... args) {
    FileMatrix& file = fileMatrixArgument(X, routine, "X");
    const Rcpp::List protect = Rcpp::List::create(X, y);
    return adoptSelectorHandle<Handle>(routine, lists, protect, selectorView(file, routine), y,
                                       std::forward<Args>(args)...);
}

}  // namespace zelk::r_bindings
