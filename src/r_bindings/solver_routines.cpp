// The routines that drive and read any path solver through its base class.
#include "zelk_routines.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"
#include "solvers/base/solver_options.h"
#include "solvers/lars/augmented_lars_net.h"
#include "utils/checked_arith.h"

namespace {

using Handle = Rcpp::XPtr<TSolverRcpp>;
using zelk::r_bindings::integerArgument;
using zelk::r_bindings::kRInteger;
using zelk::r_bindings::numberArgument;
using zelk::r_bindings::readableSolver;
using zelk::r_interface::handleObject;

// R's integers, whose negative ones mean something of their own here.
constexpr zelk::utils::ValueRange kDummyLimit =
    zelk::utils::wholeRange(kRInteger.low, kRInteger.high, "; a negative one means no limit");
constexpr zelk::utils::ValueRange kPathStep =
    zelk::utils::wholeRange(kRInteger.low, kRInteger.high, "; a negative one means the last step");

Rcpp::NumericVector asNumeric(const std::vector<std::size_t>& values) {
    return Rcpp::NumericVector(values.begin(), values.end());
}

}  // namespace

void tsolver_execute_step(Handle handle, SEXP T_argument, SEXP early_stop) {
    const int T = integerArgument(T_argument, __func__, "T", kDummyLimit);
    const bool stop_early = zelk::r_bindings::flagArgument(early_stop, __func__, "early_stop");
    const std::size_t T_stop =
        T < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(T);
    handleObject(handle)->solverForStepping().executeStep(T_stop, stop_early);
}

void tsolver_restore(Handle handle) { handleObject(handle)->restoreCallerData(); }

void tsolver_set_tolerance(Handle handle, SEXP tol) {
    const double tolerance = numberArgument(tol, __func__, "tol");
    readableSolver(handle).setTolerance(zelk::r_bindings::checkedTolerance(tolerance, "tol", __func__));
}

void tsolver_set_tie_seed(Handle handle, double seed) {
    if (!std::isfinite(seed)) {
        throw std::invalid_argument("tsolver_set_tie_seed: seed must be a finite number; got " +
                                    std::to_string(seed));
    }
    const std::int64_t truncated = zelk::tsolvers::ad::tieSeedFromDouble(seed);
    readableSolver(handle).setTieSeed(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(truncated)));
}

void tsolver_set_num_threads(Handle handle, SEXP n) {
    const int threads = integerArgument(n, __func__, "n");
    readableSolver(handle).setNumThreads(threads);
}

// An augmented net breaks its ties in its inner solver, which these values
// never reach: they are stored, but the call must not pass for a setting that
// took effect.
void tsolver_set_exchangeable_tie(Handle handle, SEXP alpha, SEXP floor) {
    const double tie_alpha = numberArgument(alpha, __func__, "alpha");
    const double tie_floor = numberArgument(floor, __func__, "floor");
    auto& solver = readableSolver(handle);
    solver.setExchangeableTie(tie_alpha, tie_floor);
    if (auto* net = dynamic_cast<zelk::tsolvers::ad::linear_model::lars_based::AugmentedLarsNet*>(&solver)) {
        net->warnTieSettingsUnused();
    }
}

void tsolver_clear_warnings(Handle handle) { readableSolver(handle).clearWarnings(); }

Eigen::VectorXd tsolver_get_beta(Handle handle, SEXP step) {
    const int path_step = integerArgument(step, __func__, "step", kPathStep);
    return readableSolver(handle).getBeta(path_step);
}

double tsolver_get_intercept(Handle handle, SEXP step) {
    const int path_step = integerArgument(step, __func__, "step", kPathStep);
    return readableSolver(handle).getIntercept(path_step);
}

int tsolver_get_num_steps(Handle handle) {
    return static_cast<int>(readableSolver(handle).numSteps());
}

double tsolver_get_memory_bytes(Handle handle) {
    return static_cast<double>(readableSolver(handle).memoryBytes());
}

Eigen::VectorXd tsolver_get_residuals(Handle handle) { return readableSolver(handle).residual(); }

SEXP tsolver_get_cp(Handle handle) { return Rcpp::wrap(readableSolver(handle).getCp()); }

std::vector<double> tsolver_get_cp_with_sigma(Handle handle, SEXP sigma2) {
    const double variance = numberArgument(sigma2, __func__, "sigma2");
    return readableSolver(handle).getCp(variance);
}

std::string tsolver_solver_type_to_string(Handle handle) {
    return readableSolver(handle).solverTypeToString();
}

std::vector<size_t> tsolver_get_active_predictor_indices(Handle handle) {
    return readableSolver(handle).getActivePredictorIndices();
}

std::vector<size_t> tsolver_get_active_dummy_indices(Handle handle) {
    return readableSolver(handle).getActiveDummyIndices();
}

int tsolver_get_num_actives(Handle handle) {
    return static_cast<int>(readableSolver(handle).numActive());
}

int tsolver_get_dummy_start_index(Handle handle) {
    return static_cast<int>(readableSolver(handle).dummyStart());
}

bool tsolver_is_connected(Handle handle) { return readableSolver(handle).isConnected(); }

int tsolver_get_num_threads(Handle handle) { return readableSolver(handle).numThreads(); }

std::vector<std::string> tsolver_get_warnings(Handle handle) {
    return readableSolver(handle).warnings();
}

// One row per column of [X | D], one column per recorded step.
Eigen::MatrixXd tsolver_get_beta_path(Handle handle) {
    const zelk::tsolvers::ad::SparseBetaPath path = readableSolver(handle).getBetaPathSparse();
    const std::size_t rows = path.total_columns;
    const std::size_t steps = path.steps.size();
    if (rows > static_cast<std::size_t>(INT_MAX) || steps > static_cast<std::size_t>(INT_MAX)) {
        throw Rcpp::exception("array dimensions cannot exceed INT_MAX");
    }
    // The byte count of the dense matrix, refused before Eigen sizes it.
    zelk::utils::checked_arith::checked_mul(
        zelk::utils::checked_arith::checked_mul(rows, steps, "tsolver_get_beta_path"),
        sizeof(double), "tsolver_get_beta_path");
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

std::vector<size_t> tsolver_get_dropped_indices(Handle handle) {
    return readableSolver(handle).droppedIndices();
}

SEXP tsolver_get_rss(Handle handle) { return Rcpp::wrap(readableSolver(handle).rssPath()); }

SEXP tsolver_get_r2(Handle handle) { return Rcpp::wrap(readableSolver(handle).r2Path()); }

SEXP tsolver_get_dof(Handle handle) { return asNumeric(readableSolver(handle).dofPath()); }

SEXP tsolver_get_actives(Handle handle) { return asNumeric(readableSolver(handle).activeSet()); }

SEXP tsolver_get_inactives(Handle handle) {
    return asNumeric(readableSolver(handle).inactiveSet());
}

SEXP tsolver_get_actions(Handle handle) {
    const auto& actions = readableSolver(handle).actions();
    Rcpp::List out(actions.size());
    for (std::size_t s = 0; s < actions.size(); ++s) {
        out[static_cast<R_xlen_t>(s)] = Rcpp::IntegerVector(actions[s].begin(), actions[s].end());
    }
    return out;
}
