// The routines that drive and read any path solver through its base class.
#include "zelk_routines.h"

#include <climits>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "r_bindings/solver_options_parser.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"
#include "solvers/base/solver_options.h"
#include "solvers/lars/augmented_lars_net.h"
#include "utils/checked_arith.h"
#include "utils/openmp_budget.h"

namespace {

using zelk::r_bindings::integerArgument;
using zelk::r_bindings::numberArgument;
using zelk::r_bindings::readableSolver;
using zelk::r_bindings::solverHandle;

// R's integers, whose negative ones mean something of their own here.
constexpr zelk::utils::ValueRange kDummyLimit =
    zelk::utils::wholeRange(-2147483647.0, 2147483647.0, "; a negative one means no limit");
// The lower bound stops at -2147483647 because R reserves -2147483648 for NA_integer_.
constexpr zelk::utils::ValueRange kPathStep =
    zelk::utils::wholeRange(-2147483647.0, 2147483647.0, "; a negative one means the last step");
// Cp divides by the noise variance.
constexpr zelk::utils::ValueRange kNoiseVariances = zelk::utils::above(0);

// R has no unsigned 64-bit integer, so the values go out as doubles, which hold whole numbers
// exactly up to 2^53. They are not shifted to R's counting from 1.
Rcpp::NumericVector asNumeric(const std::vector<std::size_t>& values) {
    return Rcpp::NumericVector(values.begin(), values.end());
}

}  // namespace

// Both arguments are converted before the solver is requested, so a bad T or early_stop throws
// with no step taken.
void tsolver_execute_step(SEXP handle, SEXP T_argument, SEXP early_stop) {
    TSolverRcpp& held = solverHandle(handle, __func__);
    const int T = integerArgument(T_argument, __func__, "T", kDummyLimit);
    const bool stop_early = zelk::r_bindings::flagArgument(early_stop, __func__, "early_stop");
    // Every negative T becomes the same largest size_t: -1 and -5 both mean no limit, whereas a
    // bare cast would turn -5 into a slightly smaller number. T = 0 is passed on as 0.
    const std::size_t T_stop =
        T < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(T);
    held.solverForStepping().executeStep(T_stop, stop_early);
}

void tsolver_restore(SEXP handle) { solverHandle(handle, __func__).restoreCallerData(); }

void tsolver_set_tolerance(SEXP handle, SEXP tol) {
    TSolverRcpp& held = solverHandle(handle, __func__);
    held.solverForReading().setTolerance(numberArgument(tol, __func__, "tol", zelk::r_bindings::kTolerances));
}

// The engine takes the low 32 bits of the truncated seed: a negative seed
// here reseeds it (-1 with 4294967295) rather than drawing a random one.
void tsolver_set_tie_seed(SEXP handle, SEXP seed) {
    auto& solver = readableSolver(handle, __func__);
    const std::int64_t truncated = zelk::r_bindings::tieSeedArgument(seed, __func__, "seed");
    // The cast to unsigned keeps the bits modulo 2^64 and the second one keeps them modulo 2^32,
    // so seeds a multiple of 2^32 apart coincide: 4294967301 reseeds with 5.
    solver.setTieSeed(static_cast<std::uint32_t>(static_cast<std::uint64_t>(truncated)));
}

void tsolver_set_num_threads(SEXP handle, SEXP n) {
    TSolverRcpp& held = solverHandle(handle, __func__);
    const int threads = integerArgument(n, __func__, "n", zelk::utils::openmp::kThreadCounts);
    held.solverForReading().setNumThreads(threads);
}

// An augmented net breaks its ties in its inner solver, which these values
// never reach: they are stored, but the call must not pass for a setting that
// took effect.
void tsolver_set_exchangeable_tie(SEXP handle, SEXP alpha, SEXP floor) {
    TSolverRcpp& held = solverHandle(handle, __func__);
    // No range is given for either value, so this layer sets no bounds of its own. Both are
    // converted before the setter runs, so a bad floor cannot leave a new alpha stored alone.
    const double tie_alpha = numberArgument(alpha, __func__, "alpha");
    const double tie_floor = numberArgument(floor, __func__, "floor");
    auto& solver = held.solverForReading();
    solver.setExchangeableTie(tie_alpha, tie_floor);
    // The pointer form of dynamic_cast yields null for other classes, so only an augmented net
    // warns. It comes after the setter, so values the setter refuses by throwing leave no warning
    // behind.
    if (auto* net = dynamic_cast<zelk::tsolvers::ad::linear_model::lars_based::AugmentedLarsNet*>(&solver)) {
        net->warnTieSettingsUnused();
    }
}

void tsolver_clear_warnings(SEXP handle) { readableSolver(handle, __func__).clearWarnings(); }

// A negative step is handed on unchanged, unlike T in tsolver_execute_step, so getBeta itself has
// to take it as the last step.
Eigen::VectorXd tsolver_get_beta(SEXP handle, SEXP step) {
    TSolverRcpp& held = solverHandle(handle, __func__);
    const int path_step = integerArgument(step, __func__, "step", kPathStep);
    return held.solverForReading().getBeta(path_step);
}

// Follows the step convention of tsolver_get_beta, so the same step value pairs an intercept with
// its coefficients.
double tsolver_get_intercept(SEXP handle, SEXP step) {
    TSolverRcpp& held = solverHandle(handle, __func__);
    const int path_step = integerArgument(step, __func__, "step", kPathStep);
    return held.solverForReading().getIntercept(path_step);
}

int tsolver_get_num_steps(SEXP handle) { return static_cast<int>(readableSolver(handle, __func__).numSteps()); }

// Returned as a double because an R integer ends at 2147483647, which a solver of 2 GiB would
// already exceed.
double tsolver_get_memory_bytes(SEXP handle) {
    return static_cast<double>(readableSolver(handle, __func__).memoryBytes());
}

Eigen::VectorXd tsolver_get_residuals(SEXP handle) { return readableSolver(handle, __func__).residual(); }

// Calls the getCp overload without an argument, so the caller supplies no noise variance;
// tsolver_get_cp_with_sigma passes one.
SEXP tsolver_get_cp(SEXP handle) { return Rcpp::wrap(readableSolver(handle, __func__).getCp()); }

std::vector<double> tsolver_get_cp_with_sigma(SEXP handle, SEXP sigma2) {
    TSolverRcpp& held = solverHandle(handle, __func__);
    const double variance = numberArgument(sigma2, __func__, "sigma2", kNoiseVariances);
    return held.solverForReading().getCp(variance);
}

std::string tsolver_solver_type_to_string(SEXP handle) { return readableSolver(handle, __func__).solverTypeToString(); }

// Indices leave as the solver holds them: no 1 is added here, unlike oneBasedSets in
// spca_routines.cpp.
std::vector<size_t> tsolver_get_active_predictor_indices(SEXP handle) {
    return readableSolver(handle, __func__).getActivePredictorIndices();
}

std::vector<size_t> tsolver_get_active_dummy_indices(SEXP handle) {
    return readableSolver(handle, __func__).getActiveDummyIndices();
}

int tsolver_get_num_actives(SEXP handle) { return static_cast<int>(readableSolver(handle, __func__).numActive()); }

// tsolver_load compares this same value with the column count of X, so it doubles as the number of
// predictors. With 100 columns in X it is 100, and rows 0 to 99 of the beta path belong to X.
int tsolver_get_dummy_start_index(SEXP handle) {
    return static_cast<int>(readableSolver(handle, __func__).dummyStart());
}

bool tsolver_is_connected(SEXP handle) { return readableSolver(handle, __func__).isConnected(); }

int tsolver_get_num_threads(SEXP handle) { return readableSolver(handle, __func__).numThreads(); }

std::vector<std::string> tsolver_get_warnings(SEXP handle) { return readableSolver(handle, __func__).warnings(); }

// One row per column of [X | D], one column per recorded step.
Eigen::MatrixXd tsolver_get_beta_path(SEXP handle) {
    const zelk::tsolvers::ad::SparseBetaPath path = readableSolver(handle, __func__).getBetaPathSparse();
    const std::size_t rows = path.total_columns;
    const std::size_t steps = path.steps.size();
    // R stores matrix dimensions as ints, so each side is checked alone first. That does not bound
    // the product: two sides of 2147483647 give about 4.6e18 elements, or 3.7e19 bytes, more than
    // a 64-bit size_t holds, hence the checked multiplications below.
    if (rows > static_cast<std::size_t>(INT_MAX) || steps > static_cast<std::size_t>(INT_MAX)) {
        throw Rcpp::exception("array dimensions cannot exceed INT_MAX");
    }
    // The byte count of the dense matrix, refused before Eigen sizes it.
    zelk::utils::checked_arith::checked_mul(
        zelk::utils::checked_arith::checked_mul(rows, steps, "tsolver_get_beta_path"),
        sizeof(double), "tsolver_get_beta_path");
    // Must start at zero, because the loop writes only the indices a step lists. With three rows,
    // a step listing index 1 with value 0.5 becomes the column 0, 0.5, 0.
    Eigen::MatrixXd dense =
        Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(steps));
    for (std::size_t s = 0; s < steps; ++s) {
        const auto& step = path.steps[s];
        for (std::size_t k = 0; k < step.indices.size(); ++k) {
            dense(static_cast<Eigen::Index>(step.indices[k]), static_cast<Eigen::Index>(s)) =
                step.values[k];
        }
    }
    return dense;
}

std::vector<size_t> tsolver_get_dropped_indices(SEXP handle) {
    return readableSolver(handle, __func__).droppedIndices();
}

SEXP tsolver_get_rss(SEXP handle) { return Rcpp::wrap(readableSolver(handle, __func__).rssPath()); }

SEXP tsolver_get_r2(SEXP handle) { return Rcpp::wrap(readableSolver(handle, __func__).r2Path()); }

// The degrees of freedom are size_t counts, so they take asNumeric, where the rss and r2 paths are
// wrapped directly.
SEXP tsolver_get_dof(SEXP handle) { return asNumeric(readableSolver(handle, __func__).dofPath()); }

SEXP tsolver_get_actives(SEXP handle) { return asNumeric(readableSolver(handle, __func__).activeSet()); }

SEXP tsolver_get_inactives(SEXP handle) { return asNumeric(readableSolver(handle, __func__).inactiveSet()); }

// Builds a list rather than a matrix because steps may record different numbers of actions. Entry
// s belongs to step s, a step without actions gives an empty integer vector, and the values are
// copied without a shift.
SEXP tsolver_get_actions(SEXP handle) {
    const auto& actions = readableSolver(handle, __func__).actions();
    Rcpp::List out(actions.size());
    for (std::size_t s = 0; s < actions.size(); ++s) {
        out[static_cast<R_xlen_t>(s)] = Rcpp::IntegerVector(actions[s].begin(), actions[s].end());
    }
    return out;
}
