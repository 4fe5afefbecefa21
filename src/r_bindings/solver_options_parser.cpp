#include "r_bindings/solver_options_parser.h"

#include "r_bindings/list_entries.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zelk::r_bindings {

namespace {

using tsolvers::ad::SolverOptions;
using ScalingMode = tsolvers::ad::solver_utils::preprocessing::ScalingMode;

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

}  // namespace

SolverOptions parse_solver_options(const Rcpp::List& options) {
    SolverOptions o;
    readEntry(options, "normalize", o.normalize);
    readEntry(options, "intercept", o.intercept);
    readEntry(options, "precentered", o.precentered);
    readEntry(options, "verbose", o.verbose);
    std::int32_t scaling = static_cast<std::int32_t>(o.scaling_mode);
    readWord(options, "scaling_mode", "L2", "ZSCORE", scaling);
    o.scaling_mode = static_cast<ScalingMode>(scaling);
    readTolerance(options, "tol", o.tol, "tsolver_options");
    if (SEXP seed = findEntry(options, "tie_seed"))
        o.tie_seed = tsolvers::ad::tieSeedFromDouble(Rcpp::as<double>(seed));
    readEntry(options, "n_threads", o.n_threads);
    readEntry(options, "exch_tie_alpha", o.exch_tie_alpha);
    readEntry(options, "exch_tie_floor", o.exch_tie_floor);
    readEntry(options, "lambda2", o.lambda2);
    readEntry(options, "rho_afs", o.rho_afs);
    readWord(options, "ncgmp_variant", "line_search", "fully_corrective", o.ncgmp_variant);
    readEntry(options, "tenet_aug_use_lars", o.tenet_aug_use_lars);
    readEntry(options, "kappa_dummy", o.kappa_dummy);
    readEntry(options, "fold_dummies", o.fold_dummies);
    readWord(options, "group_penalty", "MEAN", "CENTERING", o.group_penalty);
    readEntry(options, "cd_lambda_rel_tol", o.cd_lambda_rel_tol);
    readEntry(options, "cd_tol_certify", o.cd_tol_certify);
    readEntry(options, "cd_tol_probe", o.cd_tol_probe);
    readCount(options, "cd_gram_cap", o.cd_gram_cap, "tsolver_options");
    readCount(options, "cd_max_sweeps", o.cd_max_sweeps, "tsolver_options");
    readEntry(options, "cd_certified_localization", o.cd_certified_localization);
    return o;
}

}  // namespace zelk::r_bindings
