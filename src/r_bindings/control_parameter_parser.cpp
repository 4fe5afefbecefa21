#include "r_bindings/control_parameter_parser.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "r_bindings/list_entries.h"
#include "r_interface/scaling_mode_name.h"

namespace {

using zelk::zelk_selector_methods::ad::zelk_core::LLoopStrategy;
using zelk::zelk_selector_methods::ad::zelk_core::SolverTypeForZelk;
using zelk::zelk_selector_methods::ad::zelk_core::ZelkControlParameter;
namespace dummygen = zelk::utils::datageneration::dummygen;
using zelk::r_bindings::codeFromName;
using zelk::r_bindings::findEntry;
using zelk::r_bindings::readEntry;

void readCount(const Rcpp::List& list, const char* key, std::uint64_t& field) {
    zelk::r_bindings::readCount(list, key, field, "parse_control_parameter");
}

LLoopStrategy lloopStrategyFromName(const std::string& name) {
    static const std::pair<const char*, LLoopStrategy> names[] = {
        {"SKIPL", LLoopStrategy::SKIPL},
        {"STANDARD", LLoopStrategy::STANDARD},
        {"HCONCAT", LLoopStrategy::HCONCAT},
        {"PERMUTATION", LLoopStrategy::PERMUTATION},
        {"PERMUTATION_SEEDED", LLoopStrategy::PERMUTATION_SEEDED},
        {"SEEDED", LLoopStrategy::SEEDED},
    };
    return codeFromName(names, name, "Unknown LLoopStrategy: ");
}

SolverTypeForZelk solverFromName(const std::string& name) {
    // Built once, on first use; the language makes the initialisation
    // thread-safe, and the map lives until the library is unloaded.
    static const std::unordered_map<std::string, SolverTypeForZelk> solvers = {
        {"KAVRA", SolverTypeForZelk::KAVRA},         {"TLASSO", SolverTypeForZelk::TLASSO},
        {"TENET", SolverTypeForZelk::TENET},         {"TENET_AUG", SolverTypeForZelk::TENET_AUG},
        {"TIENET", SolverTypeForZelk::TIENET},       {"TIENET_AUG", SolverTypeForZelk::TIENET_AUG},
        {"TIKNET", SolverTypeForZelk::TIKNET},       {"TSTEPWISE", SolverTypeForZelk::TSTEPWISE},
        {"TSTAGEWISE", SolverTypeForZelk::TSTAGEWISE}, {"TCDLASSO", SolverTypeForZelk::TCDLASSO},
        {"TCDENET", SolverTypeForZelk::TCDENET},     {"TCDIENET", SolverTypeForZelk::TCDIENET},
        {"TCDTIKNET", SolverTypeForZelk::TCDTIKNET}, {"TOMP", SolverTypeForZelk::TOMP},
        {"TGP", SolverTypeForZelk::TGP},             {"TACGP", SolverTypeForZelk::TACGP},
        {"TMP", SolverTypeForZelk::TMP},             {"TNCGMP", SolverTypeForZelk::TNCGMP},
        {"TOOLS", SolverTypeForZelk::TOOLS},         {"TAFS", SolverTypeForZelk::TAFS},
    };
    const auto found = solvers.find(name);
    if (found == solvers.end()) Rcpp::stop("Unknown Zelk selector solver: " + name);
    return found->second;
}

dummygen::DummyDistributionType distributionTypeFromName(const std::string& name) {
    using Type = dummygen::DummyDistributionType;
    static const std::pair<const char*, Type> names[] = {
        {"Normal", Type::Normal},
        {"Uniform", Type::Uniform},
        {"Rademacher", Type::Rademacher},
        {"StudentT", Type::StudentT},
        {"Laplace", Type::Laplace},
        {"Gumbel", Type::Gumbel},
        {"Triangle", Type::Triangle},
        {"UniformSphere", Type::UniformSphere},
        {"Mammen", Type::Mammen},
        {"ConstrainedSparseRademacher", Type::ConstrainedSparseRademacher},
        {"Logistic", Type::Logistic},
    };
    return codeFromName(names, name, "Unknown dummy distribution type: ");
}

// Written so that NaN fails every condition.
void require(bool condition, const char* message) {
    if (!condition) throw std::invalid_argument(message);
}

// Draws beyond this magnitude could overflow the sum of squares of a dummy
// column (n x 1e200 stays finite for any n a machine can hold), and the
// normalisation of the dummies would then turn them into NaN.
constexpr double kMaxDrawMagnitude = 1e100;
// The tail of an exponential, Gumbel or logistic draw from a 53-bit uniform
// reaches about 37 scale units from the location.
constexpr double kTailScales = 40.0;
// Below this the chi-square part of a Student-t draw underflows often enough
// that draws become infinite.
constexpr double kMinStudentDf = 0.5;

std::string parameterText(const char* key, double value) {
    return std::string("dummy_distribution parameter \"") + key + "\" = " +
           zelk::r_bindings::describeNumber(value);
}

// For the parameters the type's own checks leave open: a location must be
// finite, and the draws must stay within kMaxDrawMagnitude.
void requireFiniteParameter(const char* key, double value) {
    if (std::isfinite(value)) return;
    throw std::invalid_argument(parameterText(key, value) + " is not finite; give a finite number.");
}

void requireDrawsInRange(const char* key, double value, double reach) {
    if (reach <= kMaxDrawMagnitude) return;
    throw std::invalid_argument(parameterText(key, value) +
                                " gives draws beyond 1e100 in magnitude, whose sums of squares "
                                "over a dummy column can overflow; give a smaller value.");
}

// Location-scale families whose draws reach kTailScales scales from the location.
void requireLocationScale(double location, double scale) {
    requireFiniteParameter("location", location);
    requireDrawsInRange("scale", scale, std::abs(location) + kTailScales * scale);
}

// The law of the dummies from its list: "type" is required; the parameters of
// that type are read when present and checked, every other parameter keeps its
// default.
dummygen::Distribution parseDistribution(const Rcpp::List& law_list) {
    using Type = dummygen::DummyDistributionType;
    dummygen::Distribution law;
    law.type = distributionTypeFromName(Rcpp::as<std::string>(law_list["type"]));
    switch (law.type) {
        case Type::Uniform:
            readEntry(law_list, "a", law.uniform_a);
            require(law.uniform_a > 0.0, "Uniform distribution parameter a must be > 0.");
            requireDrawsInRange("a", law.uniform_a, law.uniform_a);
            break;
        case Type::StudentT:
            readEntry(law_list, "df", law.student_df);
            require(law.student_df > 0.0, "Student-t degrees of freedom must be > 0.");
            if (law.student_df < kMinStudentDf) {
                throw std::invalid_argument(parameterText("df", law.student_df) +
                                            " is below 0.5, where Student-t draws overflow to "
                                            "infinity; give df >= 0.5.");
            }
            break;
        case Type::Laplace:
            readEntry(law_list, "location", law.laplace_location);
            readEntry(law_list, "scale", law.laplace_scale);
            require(law.laplace_scale > 0.0, "Laplace distribution scale parameter must be > 0.");
            requireLocationScale(law.laplace_location, law.laplace_scale);
            break;
        case Type::Gumbel:
            readEntry(law_list, "location", law.gumbel_location);
            readEntry(law_list, "scale", law.gumbel_scale);
            require(law.gumbel_scale > 0.0, "Gumbel distribution scale parameter must be > 0.");
            requireLocationScale(law.gumbel_location, law.gumbel_scale);
            break;
        case Type::Triangle:
            readEntry(law_list, "a", law.triangle_a);
            readEntry(law_list, "b", law.triangle_b);
            readEntry(law_list, "c", law.triangle_c);
            require(law.triangle_a < law.triangle_b && law.triangle_b < law.triangle_c,
                    "Triangle distribution parameters must satisfy a < b < c.");
            requireFiniteParameter("a", law.triangle_a);
            requireFiniteParameter("c", law.triangle_c);
            requireDrawsInRange("a", law.triangle_a, std::abs(law.triangle_a));
            requireDrawsInRange("c", law.triangle_c, std::abs(law.triangle_c));
            break;
        case Type::UniformSphere:
            readEntry(law_list, "dim", law.sphere_dim);
            require(law.sphere_dim >= 2, "Sphere dimension must be >= 2.");
            break;
        case Type::ConstrainedSparseRademacher:
            readEntry(law_list, "s", law.sparsity_s);
            require(law.sparsity_s > 0.0 && law.sparsity_s <= 1.0, "Sparsity parameter s must be in (0, 1].");
            break;
        case Type::Logistic:
            readEntry(law_list, "location", law.logistic_location);
            readEntry(law_list, "scale", law.logistic_scale);
            require(law.logistic_scale > 0.0, "Logistic distribution scale parameter must be > 0.");
            requireLocationScale(law.logistic_location, law.logistic_scale);
            break;
        case Type::Normal:
        case Type::Rademacher:
        case Type::Mammen:
            break;
    }
    return law;
}

}  // namespace

ZelkControlParameter parse_control_parameter(const Rcpp::List& control) {
    ZelkControlParameter ctrl;
    readCount(control, "K", ctrl.K);
    readCount(control, "max_dummy_multiplier", ctrl.max_dummy_multiplier);
    readEntry(control, "use_max_T_stop", ctrl.use_max_T_stop);
    readEntry(control, "opt_threshold", ctrl.opt_threshold);
    if (SEXP value = findEntry(control, "lloop_strategy")) {
        ctrl.lloop_strategy = lloopStrategyFromName(Rcpp::as<std::string>(value));
    }
    if (SEXP value = findEntry(control, "scaling_mode")) {
        ctrl.scaling_mode = zelk::r_interface::scalingModeFromName(Rcpp::as<std::string>(value));
    }
    if (SEXP value = findEntry(control, "tloop_stagnation_stop"); value != nullptr && !Rf_isNull(value)) {
        ctrl.tloop_stagnation_stop = Rcpp::as<bool>(value);
        ctrl.tloop_stagnation_stop_set = true;
    }
    readCount(control, "tloop_max_stagnant_steps", ctrl.tloop_max_stagnant_steps);
    readEntry(control, "parallel_rnd_experiments", ctrl.parallel_rnd_experiments);
    readEntry(control, "max_outer_threads", ctrl.max_outer_threads);
    readEntry(control, "max_inner_threads", ctrl.max_inner_threads);
    readEntry(control, "use_memory_mapping", ctrl.use_memory_mapping);
    if (SEXP value = findEntry(control, "solver")) ctrl.solver_type = solverFromName(Rcpp::as<std::string>(value));
    readEntry(control, "lambda2", ctrl.lambda2);
    readEntry(control, "rho_afs", ctrl.rho_afs);
    readEntry(control, "ncgmp_variant", ctrl.ncgmp_variant);
    zelk::r_bindings::readTolerance(control, "tol", ctrl.tol, "parse_control_parameter");
    readEntry(control, "exch_tie_alpha", ctrl.exch_tie_alpha);
    readEntry(control, "exch_tie_floor", ctrl.exch_tie_floor);
    readEntry(control, "tenet_aug_use_lars", ctrl.tenet_aug_use_lars);
    readEntry(control, "cd_certified_localization", ctrl.cd_certified_localization);
    readEntry(control, "cd_lambda_rel_tol", ctrl.cd_lambda_rel_tol);
    readEntry(control, "cd_tol_certify", ctrl.cd_tol_certify);
    readEntry(control, "cd_tol_probe", ctrl.cd_tol_probe);
    readCount(control, "cd_gram_cap", ctrl.cd_gram_cap);
    readCount(control, "cd_max_sweeps", ctrl.cd_max_sweeps);
    if (SEXP value = findEntry(control, "dummy_distribution")) {
        ctrl.dummy_distribution = parseDistribution(Rcpp::as<Rcpp::List>(value));
    }
    return ctrl;
}

void validate_core_solver_type(const ZelkControlParameter& control) {
    switch (control.solver_type) {
        case SolverTypeForZelk::TIENET:
            Rcpp::stop("solver = \"TIENET\" is a GVS-only solver (needs a group assignment); use ZelkGVSSelector "
                       "with gvs_type = \"IEN\".");
        case SolverTypeForZelk::TIENET_AUG:
            Rcpp::stop("solver = \"TIENET_AUG\" is a GVS-only solver; use ZelkGVSSelector with gvs_type = \"IEN\".");
        case SolverTypeForZelk::TIKNET:
            Rcpp::stop("solver = \"TIKNET\" needs a Tikhonov penalty matrix; use ZelkTikhonovSelector.");
        case SolverTypeForZelk::TCDIENET:
            Rcpp::stop("solver = \"TCDIENET\" needs a group assignment; use ZelkGVSSelector with gvs_type = \"IEN\".");
        case SolverTypeForZelk::TCDTIKNET:
            Rcpp::stop("solver = \"TCDTIKNET\" needs a Tikhonov penalty matrix; use ZelkTikhonovSelector.");
        default:
            return;
    }
}
