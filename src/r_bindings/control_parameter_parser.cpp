#include "r_bindings/control_parameter_parser.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "r_bindings/key_list.h"
#include "r_bindings/key_table.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"
#include "r_interface/scaling_mode_name.h"
#include "utils/openmp_budget.h"
#include "utils/value_range.h"

namespace {

using zelk::zelk_selector_methods::ad::zelk_core::LLoopStrategy;
using zelk::zelk_selector_methods::ad::zelk_core::SolverTypeForZelk;
using zelk::zelk_selector_methods::ad::zelk_core::ZelkControlParameter;
namespace dummygen = zelk::utils::datageneration::dummygen;
using zelk::r_bindings::findEntry;
using zelk::r_bindings::KeyList;
using zelk::r_interface::kScalingModeNames;

using zelk::zelk_selector_methods::ad::zelk_core::kLLoopStrategies;

constexpr std::pair<const char*, SolverTypeForZelk> kSolverNames[] = {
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

constexpr std::pair<const char*, dummygen::DummyDistributionType> kDistributionTypes[] = {
    {"Normal", dummygen::DummyDistributionType::Normal},
    {"Uniform", dummygen::DummyDistributionType::Uniform},
    {"Rademacher", dummygen::DummyDistributionType::Rademacher},
    {"StudentT", dummygen::DummyDistributionType::StudentT},
    {"Laplace", dummygen::DummyDistributionType::Laplace},
    {"Gumbel", dummygen::DummyDistributionType::Gumbel},
    {"Triangle", dummygen::DummyDistributionType::Triangle},
    {"UniformSphere", dummygen::DummyDistributionType::UniformSphere},
    {"Mammen", dummygen::DummyDistributionType::Mammen},
    {"ConstrainedSparseRademacher", dummygen::DummyDistributionType::ConstrainedSparseRademacher},
    {"Logistic", dummygen::DummyDistributionType::Logistic},
};

// The law's "type" has no default: a list without it is refused with the
// words it takes.
template <class Code, std::size_t N>
void readRequiredName(const KeyList& list, const char* key, const std::pair<const char*, Code> (&words)[N],
                      Code& field) {
    if (findEntry(list.entries, key) == nullptr) {
        throw std::invalid_argument(std::string(list.parser) + ": " + list.name + " has no " +
                                    zelk::r_bindings::quoted(key) + "; give one of " +
                                    zelk::r_bindings::wordList(zelk::r_bindings::wordsOf(words)) + ".");
    }
    zelk::r_bindings::readName(list, key, words, field);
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
// The ranges of the laws' parameters, which the help page states from here.
constexpr zelk::utils::ValueRange kPositiveParameters = zelk::utils::above(0);
constexpr zelk::utils::ValueRange kStudentDfs = zelk::utils::atLeast(kMinStudentDf);
constexpr zelk::utils::ValueRange kSphereDims = zelk::utils::wholeAtLeast(2);
constexpr zelk::utils::ValueRange kSparsityShares = zelk::utils::leftOpenRange(0, 1);

// For the parameters the type's own checks leave open: a triangle's ends must
// be finite, and the draws must stay within kMaxDrawMagnitude.
void requireFiniteParameter(const KeyList& law, const char* key, double value) {
    if (!std::isfinite(value)) zelk::utils::refuseOutOfRange(value, zelk::r_bindings::kFiniteNumbers, law.parser, law.key(key));
}

void requireDrawsInRange(const KeyList& law, const char* key, double value, double reach) {
    if (reach <= kMaxDrawMagnitude) return;
    throw std::invalid_argument(std::string(law.parser) + ": " + law.key(key) +
                                " gives draws beyond 1e100 in magnitude, whose sums of squares over a dummy column "
                                "can overflow; give a smaller value. Got: " +
                                zelk::r_bindings::describeNumber(value) + ".");
}

// A parameter the range of its law refuses.
void requireParameter(const KeyList& law, const char* key, double value, const zelk::utils::ValueRange& range) {
    zelk::utils::requireInRange(value, range, law.parser, law.key(key));
}

// Location-scale families whose draws reach kTailScales scales from the
// location: the draws' reach is blamed on whichever of the two makes most of it.
void requireLocationScale(const KeyList& law, double location, double scale) {
    requireParameter(law, "scale", scale, kPositiveParameters);
    requireParameter(law, "location", location, zelk::r_bindings::kFiniteNumbers);
    const double reach = std::abs(location) + kTailScales * scale;
    if (std::abs(location) >= kTailScales * scale)
        requireDrawsInRange(law, "location", location, reach);
    else
        requireDrawsInRange(law, "scale", scale, reach);
}

// The triangle's corners in order, a < b < c; NaN fails the test.
void requireTriangle(const KeyList& law, const dummygen::Distribution& record) {
    if (record.triangle_a < record.triangle_b && record.triangle_b < record.triangle_c) return;
    using zelk::r_bindings::describeNumber;
    throw std::invalid_argument(std::string(law.parser) + ": " + law.name +
                                " keys \"a\", \"b\" and \"c\" must satisfy a < b < c. Got: a = " +
                                describeNumber(record.triangle_a) + ", b = " + describeNumber(record.triangle_b) +
                                ", c = " + describeNumber(record.triangle_c) + ".");
}

// The law of the dummies from its list, read by its key table; then the values
// of the chosen type's parameters are checked.
dummygen::Distribution parseDistribution(const KeyList& list) {
    using Type = dummygen::DummyDistributionType;
    dummygen::Distribution record;
#include "r_bindings/dummy_distribution_keys.def"
    switch (record.type) {
        case Type::Uniform:
            requireParameter(list, "a", record.uniform_a, kPositiveParameters);
            requireDrawsInRange(list, "a", record.uniform_a, record.uniform_a);
            break;
        case Type::StudentT:
            // Below kMinStudentDf the draws overflow to infinity.
            requireParameter(list, "df", record.student_df, kStudentDfs);
            break;
        case Type::Laplace:
            requireLocationScale(list, record.laplace_location, record.laplace_scale);
            break;
        case Type::Gumbel:
            requireLocationScale(list, record.gumbel_location, record.gumbel_scale);
            break;
        case Type::Triangle:
            requireTriangle(list, record);
            requireFiniteParameter(list, "a", record.triangle_a);
            requireFiniteParameter(list, "c", record.triangle_c);
            requireDrawsInRange(list, "a", record.triangle_a, std::abs(record.triangle_a));
            requireDrawsInRange(list, "c", record.triangle_c, std::abs(record.triangle_c));
            break;
        case Type::UniformSphere:
            requireParameter(list, "dim", record.sphere_dim, kSphereDims);
            break;
        case Type::ConstrainedSparseRademacher:
            requireParameter(list, "s", record.sparsity_s, kSparsityShares);
            break;
        case Type::Logistic:
            requireLocationScale(list, record.logistic_location, record.logistic_scale);
            break;
        case Type::Normal:
        case Type::Rademacher:
        case Type::Mammen:
            break;
    }
    return record;
}

// A list given here rewrites every parameter: the chosen type's from the list,
// all others with their defaults. A named vector, c(type = "Rademacher"), is
// read as the list R makes of it; a value without names would be read as
// entries without keys, so it is refused by the key's name.
void readDistribution(const KeyList& list, const char* key, dummygen::Distribution& field) {
    SEXP value = findEntry(list.entries, key);
    if (value == nullptr) return;
    const Rcpp::List law = TYPEOF(value) != VECSXP && !Rf_isNull(Rf_getAttrib(value, R_NamesSymbol))
                               ? Rcpp::as<Rcpp::List>(value)
                               : zelk::r_bindings::listEntry(value, list.parser, list.key(key), "a named list");
    field = parseDistribution(list.inner(law, key));
}

}  // namespace

ZelkControlParameter parse_control_parameter(const Rcpp::List& entries) {
    const KeyList list{entries, "parse_control_parameter", "control"};
    ZelkControlParameter record;
#include "r_bindings/core_control_keys.def"
    return record;
}

void validate_core_solver_type(const ZelkControlParameter& control) {
    const auto refuse = [](const char* name, const char* why) {
        Rcpp::stop(std::string("control key \"solver\" ") + why + ". Got: \"" + name + "\".");
    };
    constexpr const char* kGrouped = "names a solver that needs a group assignment; use the grouped selector "
                                     "(zelk_gvs_create) with gvs_type = \"IEN\"";
    constexpr const char* kTikhonov = "names a solver that needs a Tikhonov penalty matrix; use the Tikhonov selector "
                                      "(zelk_tikhonov_create)";
    switch (control.solver_type) {
        case SolverTypeForZelk::TIENET:
            refuse("TIENET", kGrouped);
        case SolverTypeForZelk::TIENET_AUG:
            refuse("TIENET_AUG", kGrouped);
        case SolverTypeForZelk::TCDIENET:
            refuse("TCDIENET", kGrouped);
        case SolverTypeForZelk::TIKNET:
            refuse("TIKNET", kTikhonov);
        case SolverTypeForZelk::TCDTIKNET:
            refuse("TCDTIKNET", kTikhonov);
        default:
            return;
    }
}
