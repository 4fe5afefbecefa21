// The option record handed to every path solver constructor. The solver base
// reads the first ten fields; the others belong to the solver families that
// name them. Defaults are those of an empty R option list.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "solvers/base/column_preprocessing.h"
#include "utils/value_range.h"

namespace zelk::tsolvers::ad {

// The penalty strengths a solver takes (its ridge weight lambda2, the dummies'
// kappa_dummy): an infinite or NaN one turns the whole path into NaN.
inline constexpr utils::ValueRange kRidgeWeights = utils::atLeast(0);

// Throws std::invalid_argument "<owner>: <name> must be a finite number of at
// least 0. Got: <value>." for a strength outside kRidgeWeights.
inline void requirePenaltyStrength(const std::string& owner, const char* name, double value) {
    utils::requireInRange(value, kRidgeWeights, owner, name);
}

struct SolverOptions {
    bool normalize = true;     // scale columns in place
    bool intercept = true;     // centre columns and y, fit an intercept
    bool precentered = false;  // data already centred: lowers n_eff by one
    solver_utils::preprocessing::ScalingMode scaling_mode =
        solver_utils::preprocessing::ScalingMode::L2;
    bool verbose = false;
    std::int32_t n_threads = 1;                           // refused below 1 by the solver
    double tol = std::numeric_limits<double>::epsilon();  // 2^-52
    std::int64_t tie_seed = 0;    // >= 0 seeds ties with tie_seed mod 2^32; < 0 random
    double exch_tie_alpha = 0.0;  // negative values are taken as 0; NaN is refused
    double exch_tie_floor = 0.5;  // clamped into [0, 1 - 2^-52]; NaN is refused

    double lambda2 = 0.0;
    double rho_afs = 1.0;
    std::int32_t ncgmp_variant = 0;  // 0 line search, 1 fully corrective
    bool tenet_aug_use_lars = false;
    double kappa_dummy = 1.0;
    bool fold_dummies = false;
    std::int32_t group_penalty = 0;  // 0 MEAN, 1 CENTERING
    double cd_lambda_rel_tol = 0.001;
    double cd_tol_certify = 1e-10;
    double cd_tol_probe = 1e-8;
    std::uint64_t cd_gram_cap = 400;
    std::uint64_t cd_max_sweeps = 2000;
    bool cd_certified_localization = true;
};

// The tie seed as R hands it over, a double, converted for SolverOptions:
// truncated toward zero. A value beyond the signed 64-bit range is reduced
// without undefined behaviour to one that seeds the same engine: a positive one
// to its exact residue modulo 2^32, a negative one to the smallest int64 (any
// negative seed means "random"). Throws std::invalid_argument for NaN or an
// infinity, which name no seed at all.
std::int64_t tieSeedFromDouble(double value);

// The clamps of the tie rule would turn a NaN weight into "rule off" and keep
// a NaN floor, under which every candidate passes the floor test, so a NaN in
// either is refused before anything is set, with std::invalid_argument
// "<owner>: exch_tie_alpha is NaN or NA; give a number (0 or below turns the tie rule off)."
// "<owner>: exch_tie_floor is NaN or NA; give a number (it is clamped into [0, 1))."
// (the weight first). Every other value, an infinite one included, is the
// clamps' to take.
void requireTieSettings(double alpha, double floor, const std::string& owner);

}  // namespace zelk::tsolvers::ad
