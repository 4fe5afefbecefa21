// How every solver creation routine builds its handle. A routine parses the
// option list, views X (an R matrix or a memory-mapped matrix), D and y without
// copying them, constructs its solver class on those views and hands the
// handle to R, whose external pointer keeps X, D and y alive. The routines
// differ only in the class and its optional fifth argument, so each is one
// call of createSolver or createSolverOverFile (see solver_creators.cpp).
#pragma once

#include <RcppEigen.h>

#include <memory>
#include <utility>

#include "r_interface/list_entries.h"
#include "r_interface/matrix_arguments.h"
#include "r_bindings/finite_data.h"
#include "r_bindings/setting_words.h"
#include "r_bindings/solver_options_parser.h"
#include "r_bindings/tsolver_handle.h"
#include "r_bindings/unknown_keys.h"
#include "r_interface/mmap_handle.h"

namespace zelk::r_bindings {

// Whether a solver of this class centres and scales the caller's X and D in
// place under the given options. A class that works on copies of its own
// specialises this to answer false.
template <class Solver>
struct TransformsCallerData {
    static bool under(const tsolvers::ad::SolverOptions& options) {
        return options.normalize || options.intercept;
    }
};

// Whether a solver of this class keeps reading the caller's X and D through
// its views for its whole life. A class that works on copies of its own
// specialises this to false: it neither shares nor claims the buffers.
template <class Solver>
struct ViewsCallerData {
    static constexpr bool value = true;
};

namespace detail {

inline TSolverRcpp::MatrixMap viewOf(Rcpp::NumericMatrix& m) {
    return TSolverRcpp::MatrixMap(m.begin(), m.nrow(), m.ncol());
}

// Constructs Solver(X, D, y, convert()..., options) inside a new handle, once y
// and D are found to have one entry and one row per row of X (finite_data.h),
// and,
// when the options ask for neither centring nor scaling, refuses data with a
// non-finite entry as the solver's preprocessing would. When a conversion,
// the constructor, the check or the reader's share throws, the handle and
// everything in it are freed and nothing is claimed; no external pointer
// exists yet.
template <class Solver, class... Convert>
Rcpp::XPtr<TSolverRcpp> makeSolverHandle(const char* routine, const TSolverRcpp::MatrixMap& X, SEXP x_owner,
                                         Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                         const tsolvers::ad::SolverOptions& options,
                                         const Convert&... convert) {
    requireResponsePerRow(X.rows(), y.size(), routine);
    requireRowPerRow(X.rows(), D.nrow(), routine, "D");
    // Made before the solver, which may scale X and D in place: an R
    // allocation failing after it would raise an R error over its frame.
    const Rcpp::List owners = Rcpp::List::create(x_owner, D, y);
    auto handle =
        std::make_unique<TSolverRcpp>(X, viewOf(D), TSolverRcpp::VectorMap(y.begin(), y.size()));
    handle->solver = std::make_unique<Solver>(handle->x_view, handle->d_view, handle->y_view,
                                              convert()..., options);
    // A solver checks the data its options ask it to centre or scale; what it
    // reads as it is, R hands over unchecked, and a path over a non-finite
    // entry is NaN throughout.
    if (!(options.normalize || options.intercept)) {
        handle->solver->requireUsableData(handle->x_view, handle->d_view.cols() > 0 ? &handle->d_view : nullptr,
                                          handle->y_view);
    }
    handle->transforms_caller_data = TransformsCallerData<Solver>::under(options);
    // A reader sees the caller's values as they are: no selector or solver may
    // scale them underneath it while it lives.
    if (!handle->transforms_caller_data && ViewsCallerData<Solver>::value) handle->shareCallerData();
    return r_interface::makeHandle(std::move(handle), owners);
}

// The option list of `routine`, refused unless it is a list or NULL, with
// the warning about its unknown keys.
inline tsolvers::ad::SolverOptions parsedOptions(const char* routine, SEXP options) {
    const Rcpp::List list = listArgument(options, routine, "options");
    tsolvers::ad::SolverOptions parsed = parse_solver_options(list);
    warnUnknownKeys(routine, {{list, "options", kSolverOptionKeys}});
    return parsed;
}

}  // namespace detail

// A solver over R's matrix X, made by `routine`. Option errors come before
// anything is built, and so does the warning about unknown option keys; an
// option the solver refuses against the data names the options list too.
// convert are callables that return the class's fifth constructor argument
// (lambdas around as_zero_based_groups or as_tikhonov_k); they run after the
// options are parsed.
template <class Solver, class... Convert>
Rcpp::XPtr<TSolverRcpp> createSolver(const char* routine, SEXP X_arg, SEXP D_arg, SEXP y_arg,
                                     SEXP options, const Convert&... convert) {
    Rcpp::NumericMatrix X = numericMatrix(X_arg, routine, "X");
    Rcpp::NumericMatrix D = numericMatrix(D_arg, routine, "D", MappedForm::None);
    Rcpp::NumericVector y = numericVector(y_arg, routine, "y");
    const tsolvers::ad::SolverOptions parsed = detail::parsedOptions(routine, options);
    return inListWords({{"options", kSolverOptionKeys}}, [&] {
        return detail::makeSolverHandle<Solver>(routine, detail::viewOf(X), X, D, y, parsed, convert...);
    });
}

// A solver over a memory-mapped X, which must be writable even when the
// solver would not preprocess it; the handle of X is read first.
template <class Solver, class... Convert>
Rcpp::XPtr<TSolverRcpp> createSolverOverFile(const char* routine, SEXP X_arg, SEXP D_arg, SEXP y_arg,
                                             SEXP options, const Convert&... convert) {
    FileMatrix& X = fileMatrixArgument(X_arg, routine, "X");
    Rcpp::NumericMatrix D = numericMatrix(D_arg, routine, "D", MappedForm::None);
    Rcpp::NumericVector y = numericVector(y_arg, routine, "y");
    const TSolverRcpp::MatrixMap view =
        r_interface::writableView(X, routine, "a solver may centre and scale X in place");
    const tsolvers::ad::SolverOptions parsed = detail::parsedOptions(routine, options);
    return inListWords({{"options", kSolverOptionKeys}}, [&] {
        return detail::makeSolverHandle<Solver>(routine, view, X_arg, D, y, parsed, convert...);
    });
}

}  // namespace zelk::r_bindings
