// The Tikhonov selector from R: create over an R matrix or a memory-mapped
// matrix, select (the core getters read the handle), lambda_2 with how it was
// chosen, the pilot's record, the power rule, and K from a penalty operator.
#include "zelk_routines.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "r_bindings/finite_data.h"
#include "r_bindings/lambda2_diagnostics_list.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/list_entries.h"
#include "r_interface/number_vector.h"
#include "r_interface/scalar_arguments.h"
#include "r_bindings/selector_creation.h"
#include "r_bindings/solver_arguments.h"
#include "r_bindings/tikhonov_control_parser.h"
#include "r_bindings/unknown_keys.h"

namespace {

using zelk::r_bindings::listArgument;
using zelk::r_bindings::numericMatrix;

namespace tik = zelk::zelk_selector_methods::ad::zelk_tikhonov;
using zelk::r_bindings::kTikhonovControlKeys;
using zelk::r_bindings::warnUnknownVariantKeys;

// Resolves an R handle to the selector wrapper. The routine's name is passed along so that a
// refusal can name the function the R user called.
RZelkTikhonovSelector& tikhonovHandle(SEXP handle, const char* routine) {
    return zelk::r_interface::handleArgument<RZelkTikhonovSelector>(handle, routine, "handle");
}

// Read-only access for the getters below; select() needs the wrapper itself and goes through
// tikhonovHandle instead.
const RZelkTikhonovSelector::ZelkTikhonovSelector& selectorOf(SEXP handle, const char* routine) {
    return tikhonovHandle(handle, routine).tikhonovSelector();
}

// R has no 64-bit integer type, so counts travel as doubles, which hold whole numbers exactly up
// to 2^53.
template <class Count>
Rcpp::NumericVector asDoubles(const std::vector<Count>& values) {
    return Rcpp::NumericVector(values.begin(), values.end());
}

// One row per grid point, one column per t; 0 x 0 without rows.
template <class Count>
Rcpp::NumericMatrix curveMatrix(const std::vector<std::vector<Count>>& rows) {
    // The first row sets the width for the whole matrix.
    const std::size_t columns = rows.empty() ? 0 : rows.front().size();
    // R matrix dimensions are ints, so both sizes are checked before the casts below could change
    // them.
    if (rows.size() > static_cast<std::size_t>(INT_MAX) || columns > static_cast<std::size_t>(INT_MAX))
        throw std::invalid_argument("pilot curves cannot exceed INT_MAX rows or columns");
    // Rcpp fills the new matrix with zeros, so a row shorter than the first keeps zeros at its end
    // and a longer one is cut. Rows {3, 2, 1} and {4} give 3 2 1 and 4 0 0.
    Rcpp::NumericMatrix curve(static_cast<int>(rows.size()), static_cast<int>(columns));
    for (std::size_t j = 0; j < rows.size(); ++j)
        for (std::size_t t = 0; t < columns && t < rows[j].size(); ++t)
            curve(static_cast<int>(j), static_cast<int>(t)) = static_cast<double>(rows[j][t]);
    return curve;
}

// R's 1-based indices; R integers cannot count beyond INT_MAX predictors.
template <class Index>
Rcpp::IntegerVector oneBased(const std::vector<Index>& indices) {
    Rcpp::IntegerVector out(static_cast<R_xlen_t>(indices.size()));
    for (std::size_t k = 0; k < indices.size(); ++k) {
        // The bound leaves room for the + 1 below: index 2147483646 becomes 2147483647, the
        // largest R integer, while 2147483647 would overflow and is refused. Comparing as unsigned
        // long long also turns a negative index into a huge value, which is refused too.
        if (static_cast<unsigned long long>(indices[k]) >= static_cast<unsigned long long>(INT_MAX))
            throw std::invalid_argument("a selected index does not fit an R integer");
        out[static_cast<R_xlen_t>(k)] = static_cast<int>(indices[k]) + 1;
    }
    return out;
}

// Builds the same set of entries whether or not the pilot ran, so R code should look at "ran"
// before relying on the others. The index is shifted to R's counting, and counts go out as doubles
// because they may exceed R's integer range.
Rcpp::List pilotList(const tik::Lambda2PilotResult& r) {
    return Rcpp::List::create(
        Rcpp::Named("ran") = r.ran, Rcpp::Named("grid") = asDoubles(r.grid), Rcpp::Named("counts") = asDoubles(r.counts),
        Rcpp::Named("curve_majority") = curveMatrix(r.curve_majority),
        Rcpp::Named("curve_soft") = curveMatrix(r.curve_soft), Rcpp::Named("calibrated") = asDoubles(r.calibrated),
        Rcpp::Named("group_majority") = asDoubles(r.group_majority),
        Rcpp::Named("groups_qualifying") = asDoubles(r.groups_qualifying),
        Rcpp::Named("probe_seconds") = asDoubles(r.probe_seconds),
        Rcpp::Named("index") = static_cast<int>(r.index) + 1, Rcpp::Named("lambda2") = r.lambda2,
        Rcpp::Named("max_selected") = static_cast<double>(r.pick.max_selected),
        Rcpp::Named("n_ties") = static_cast<double>(r.pick.n_ties), Rcpp::Named("at_lower_end") = r.at_lower_end,
        Rcpp::Named("at_upper_end") = r.at_upper_end, Rcpp::Named("K_pilot") = static_cast<double>(r.K_pilot),
        Rcpp::Named("T_pilot") = static_cast<double>(r.T_pilot), Rcpp::Named("L_0") = static_cast<double>(r.L_0),
        Rcpp::Named("seconds") = r.seconds);
}

// Reports the chosen lambda_2 together with every probe behind the choice. Position j means the
// same probe in "grid", "counts" and "probes". With probes that select 5, 4 and 4 variables and
// r.index 1, R receives counts 5 4 4, index 2 and, as "selected", the set of the second probe.
Rcpp::List powerRuleList(const tik::Lambda2PowerRuleResult& r) {
    Rcpp::List probes(static_cast<R_xlen_t>(r.probes.size()));
    std::vector<double> grid, counts;
    for (std::size_t j = 0; j < r.probes.size(); ++j) {
        const tik::Lambda2Probe& probe = r.probes[j];
        probes[static_cast<R_xlen_t>(j)] = Rcpp::List::create(
            Rcpp::Named("lambda2") = probe.lambda2, Rcpp::Named("selected") = oneBased(probe.selected),
            Rcpp::Named("T_stop") = static_cast<double>(probe.T_stop), Rcpp::Named("seconds") = probe.seconds);
        // Grid and counts are rebuilt from the probes themselves, so the three cannot differ in
        // length or order.
        grid.push_back(probe.lambda2);
        counts.push_back(static_cast<double>(probe.selected.size()));
    }
    // r.index must address an existing probe, since the lookup for "selected" is unchecked; an
    // empty probe list is therefore not a valid input.
    return Rcpp::List::create(
        Rcpp::Named("lambda2") = r.lambda2, Rcpp::Named("index") = static_cast<int>(r.index) + 1,
        Rcpp::Named("selected") = oneBased(r.probes[r.index].selected), Rcpp::Named("grid") = grid,
        Rcpp::Named("counts") = counts, Rcpp::Named("probes") = probes,
        Rcpp::Named("max_selected") = static_cast<double>(r.pick.max_selected),
        Rcpp::Named("n_ties") = static_cast<double>(r.pick.n_ties), Rcpp::Named("at_lower_end") = r.at_lower_end,
        Rcpp::Named("at_upper_end") = r.at_upper_end, Rcpp::Named("seconds") = r.seconds);
}

}  // namespace

// Creates a selector over an R matrix in three stages: check the plain arguments, parse both
// lists, then warn and build. The selector is built last, so a refused argument or list leaves no
// handle behind.
Rcpp::XPtr<RZelkTikhonovSelector> zelk_tikhonov_create(SEXP X_arg, SEXP y_arg, SEXP tFDR, SEXP tikhonov_control_arg,
                                                       SEXP control_arg, SEXP seed, SEXP verbose) {
    const double fdr = zelk::r_bindings::targetFdrArgument(tFDR, __func__);
    const Rcpp::NumericMatrix X = numericMatrix(X_arg, __func__, "X");
    Rcpp::NumericVector y = zelk::r_bindings::numericVector(y_arg, __func__, "y");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    const Rcpp::List tikhonov_control = listArgument(tikhonov_control_arg, __func__, "tikhonov_control");
    const Rcpp::List control = listArgument(control_arg, __func__, "control");
    // Parsing must precede the unknown-key scan, which converts nested entries to lists on the
    // assumption that the parser has already accepted them.
    const auto tikhonov = parse_tikhonov_parameter(tikhonov_control);
    const auto core = parse_control_parameter(control);
    // This call may not return, because R can turn the warning into an error. It therefore stands
    // before the selector is created and can touch the caller's data.
    warnUnknownVariantKeys(__func__, tikhonov_control, "tikhonov_control", kTikhonovControlKeys, control);
    return zelk::r_bindings::createSelectorHandle<RZelkTikhonovSelector>(
        __func__, {{"tikhonov_control", kTikhonovControlKeys}, {"control", zelk::r_bindings::kCoreControlKeys}}, X, y,
        fdr, tikhonov, core, run.seed, run.verbose);
}

// The memory-mapped counterpart of zelk_tikhonov_create, with the same order of parsing, warning
// and building. X_arg is handed on as it came and is first examined in the creation step, so a bad
// y or control list is reported before a bad X, whereas the R matrix version looks at X before y.
Rcpp::XPtr<RZelkTikhonovSelector> zelk_tikhonov_mmap_create(SEXP X_arg, SEXP y_arg, SEXP tFDR,
                                                            SEXP tikhonov_control_arg, SEXP control_arg, SEXP seed,
                                                            SEXP verbose) {
    const double fdr = zelk::r_bindings::targetFdrArgument(tFDR, __func__);
    Rcpp::NumericVector y = zelk::r_bindings::numericVector(y_arg, __func__, "y");
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    const Rcpp::List tikhonov_control = listArgument(tikhonov_control_arg, __func__, "tikhonov_control");
    const Rcpp::List control = listArgument(control_arg, __func__, "control");
    const auto tikhonov = parse_tikhonov_parameter(tikhonov_control);
    const auto core = parse_control_parameter(control);
    warnUnknownVariantKeys(__func__, tikhonov_control, "tikhonov_control", kTikhonovControlKeys, control);
    return zelk::r_bindings::createSelectorHandleOverFile<RZelkTikhonovSelector>(
        __func__, {{"tikhonov_control", kTikhonovControlKeys}, {"control", zelk::r_bindings::kCoreControlKeys}}, X_arg,
        y, fdr, tikhonov, core, run.seed, run.verbose);
}

// Returns nothing to R: the outcome stays in the object behind the handle, where the getters read
// it.
void zelk_tikhonov_select(SEXP handle) { tikhonovHandle(handle, __func__).select(); }

double zelk_tikhonov_get_lambda2_used(SEXP handle) { return selectorOf(handle, __func__).getLambda2Used(); }

Rcpp::List zelk_tikhonov_get_lambda2_cv_diagnostics(SEXP handle) {
    return lambda2_cv_diagnostics_to_list(selectorOf(handle, __func__).getLambda2CVDiagnostics());
}

// The list's "index" counts from 1, so it can be used directly on "grid" and "counts" in R.
Rcpp::List zelk_tikhonov_get_lambda2_pilot_result(SEXP handle) {
    return pilotList(selectorOf(handle, __func__).getLambda2PilotResult());
}

// Works straight on X and y without a selector handle: it runs the rule over the given lambda_2
// grid and returns the result with all its probes. Since each grid value costs a whole selection,
// every argument is checked and both lists are parsed before the first run starts.
Rcpp::List zelk_tikhonov_lambda2_power_rule_impl(SEXP X_arg, SEXP y_arg, SEXP tFDR,
                                                 SEXP tikhonov_control_arg, SEXP control_arg,
                                                 SEXP seed, SEXP lambda2_grid_arg, SEXP knee_tolerance,
                                                 SEXP verbose) {
    const double fdr = zelk::r_bindings::targetFdrArgument(tFDR, __func__);
    const double knee =
        zelk::r_bindings::numberArgument(knee_tolerance, __func__, "knee_tolerance", zelk::r_bindings::kTolerances);
    Rcpp::NumericMatrix X = numericMatrix(X_arg, __func__, "X", zelk::r_bindings::MappedForm::None);
    Rcpp::NumericVector y = zelk::r_bindings::numericVector(y_arg, __func__, "y");
    // Each value runs a whole selection: all are read before the first runs.
    const Rcpp::NumericVector grid = zelk::r_bindings::numbersInRange(lambda2_grid_arg, __func__, "lambda2_grid",
                                                                      zelk::tsolvers::ad::kRidgeWeights);
    const auto run = zelk::r_bindings::runArguments(seed, verbose, __func__);
    const Rcpp::List tikhonov_control = listArgument(tikhonov_control_arg, __func__, "tikhonov_control");
    const Rcpp::List control = listArgument(control_arg, __func__, "control");
    const auto core = parse_control_parameter(control);
    // The power rule takes a single record, while parse_tikhonov_parameter leaves the embedded
    // core at its defaults; withCore joins the two. Without it the settings from "control" would
    // not reach the runs. The core list is parsed first here, so its errors come before those of
    // the Tikhonov list.
    const auto record = RZelkTikhonovSelector::withCore(parse_tikhonov_parameter(tikhonov_control), core);
    warnUnknownVariantKeys(__func__, tikhonov_control, "tikhonov_control", kTikhonovControlKeys, control);
    // These maps are writable views of the storage held by X and y, not copies, so both Rcpp
    // objects must stay in scope until the rule has returned.
    Eigen::Map<Eigen::MatrixXd> x_view(X.begin(), X.nrow(), X.ncol());
    Eigen::Map<Eigen::VectorXd> y_view(y.begin(), y.size());
    tik::Lambda2PowerRuleConfig config;
    config.grid.assign(grid.begin(), grid.end());
    config.knee_tolerance = knee;
    // The lambda captures by reference and runs to its end before powerRuleList converts the
    // result, so the locals it uses are still alive. The two key tables are the ones given to the
    // create routines.
    return powerRuleList(zelk::r_bindings::inListWords(
        {{"tikhonov_control", kTikhonovControlKeys}, {"control", zelk::r_bindings::kCoreControlKeys}}, [&] {
            return tik::tikhonov_lambda2_power_rule(x_view, y_view, fdr, record, run.seed, config, run.verbose);
        }));
}

// Forms K = t(Gamma) %*% Gamma, a square matrix with one row and column per column of Gamma, and
// refuses a result that a double cannot hold.
Eigen::SparseMatrix<double> zelk_tikhonov_gamma_to_k(SEXP Gamma) {
    const Eigen::SparseMatrix<double> penalty = zelk::r_bindings::as_tikhonov_k(Gamma, __func__, "Gamma");
    // Checking the input first keeps the two causes apart: a non-finite entry already in Gamma is
    // reported here, so whatever the loop below finds arose in the product.
    zelk::r_bindings::requireFiniteSparse(penalty, __func__, "Gamma");
    // Finite input is not enough: an entry of 1e200 passes the check above, but its square, 1e400,
    // lies beyond the largest double of about 1.8e308 and becomes infinite. Multiplying Gamma by
    // 0.1 multiplies K by 0.01.
    Eigen::SparseMatrix<double> K = RZelkTikhonovSelector::ZelkTikhonovSelector::gammaToK(penalty);
    // Finite entries whose products exceed the largest double would come back
    // as infinities, or as NaN where two of them cancel.
    for (Eigen::Index j = 0; j < K.outerSize(); ++j)
        for (Eigen::SparseMatrix<double>::InnerIterator it(K, j); it; ++it)
            if (!std::isfinite(it.value()))
                throw std::invalid_argument(std::string(__func__) + ": Gamma must have entries whose products " +
                                            "stay below the largest double: t(Gamma) %*% Gamma overflows at [" +
                                            std::to_string(it.row() + 1) + ", " + std::to_string(j + 1) +
                                            "]. Rescale Gamma (K scales with its square).");
    return K;
}
