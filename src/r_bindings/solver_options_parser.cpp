#include "r_bindings/solver_options_parser.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zelk::r_bindings {

namespace {

using tsolvers::ad::SolverOptions;
using ScalingMode = tsolvers::ad::solver_utils::preprocessing::ScalingMode;

// The value of the first entry named key, or nullptr when there is none.
SEXP findEntry(const Rcpp::List& list, const char* key) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (Rf_isNull(names)) return nullptr;
    const R_xlen_t count = Rf_xlength(names);
    for (R_xlen_t i = 0; i < count; ++i) {
        SEXP name = STRING_ELT(names, i);
        if (name != NA_STRING && std::strcmp(CHAR(name), key) == 0) return VECTOR_ELT(list, i);
    }
    return nullptr;
}

std::string describe(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

template <class T>
void readScalar(const Rcpp::List& list, const char* key, T& field) {
    if (SEXP value = findEntry(list, key)) field = Rcpp::as<T>(value);
}

// A two-word vocabulary: the first word gives code 0, the second code 1.
// Words are compared exactly, without case folding or trimming.
void readWord(const Rcpp::List& list, const char* key, const char* word0, const char* word1,
              std::int32_t& field) {
    SEXP value = findEntry(list, key);
    if (value == nullptr) return;
    const std::string word = Rcpp::as<std::string>(value);
    if (word == word0) {
        field = 0;
    } else if (word == word1) {
        field = 1;
    } else {
        throw std::invalid_argument(std::string("tsolver_options: ") + key + " must be \"" + word0 +
                                    "\" or \"" + word1 + "\"; got " + word);
    }
}

// A count given as an R number, truncated toward zero. A negative or
// non-finite value would wrap to an enormous budget, so it is refused.
void readCount(const Rcpp::List& list, const char* key, std::uint64_t& field) {
    SEXP entry = findEntry(list, key);
    if (entry == nullptr) return;
    const double value = Rcpp::as<double>(entry);
    const double truncated = std::trunc(value);
    constexpr double two64 = 18446744073709551616.0;  // 2^64, exact
    if (!(truncated >= 0.0 && truncated < two64)) {
        throw std::invalid_argument(std::string("tsolver_options: ") + key +
                                    " must be a count from 0 to 2^64 - 1; got " + describe(value));
    }
    field = static_cast<std::uint64_t>(truncated);
}

}  // namespace

SolverOptions parse_solver_options(const Rcpp::List& options) {
    SolverOptions o;
    readScalar(options, "normalize", o.normalize);
    readScalar(options, "intercept", o.intercept);
    readScalar(options, "precentered", o.precentered);
    readScalar(options, "verbose", o.verbose);
    std::int32_t scaling = static_cast<std::int32_t>(o.scaling_mode);
    readWord(options, "scaling_mode", "L2", "ZSCORE", scaling);
    o.scaling_mode = static_cast<ScalingMode>(scaling);
    readScalar(options, "tol", o.tol);
    if (SEXP seed = findEntry(options, "tie_seed"))
        o.tie_seed = tsolvers::ad::tieSeedFromDouble(Rcpp::as<double>(seed));
    readScalar(options, "n_threads", o.n_threads);
    readScalar(options, "exch_tie_alpha", o.exch_tie_alpha);
    readScalar(options, "exch_tie_floor", o.exch_tie_floor);
    readScalar(options, "lambda2", o.lambda2);
    readScalar(options, "rho_afs", o.rho_afs);
    readWord(options, "ncgmp_variant", "line_search", "fully_corrective", o.ncgmp_variant);
    readScalar(options, "tenet_aug_use_lars", o.tenet_aug_use_lars);
    readScalar(options, "kappa_dummy", o.kappa_dummy);
    readScalar(options, "fold_dummies", o.fold_dummies);
    readWord(options, "group_penalty", "MEAN", "CENTERING", o.group_penalty);
    readScalar(options, "cd_lambda_rel_tol", o.cd_lambda_rel_tol);
    readScalar(options, "cd_tol_certify", o.cd_tol_certify);
    readScalar(options, "cd_tol_probe", o.cd_tol_probe);
    readCount(options, "cd_gram_cap", o.cd_gram_cap);
    readCount(options, "cd_max_sweeps", o.cd_max_sweeps);
    readScalar(options, "cd_certified_localization", o.cd_certified_localization);
    return o;
}

}  // namespace zelk::r_bindings
