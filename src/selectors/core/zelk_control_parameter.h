// The control record of the core selector, filled from an R control list and
// handed by value to the ZelkSelector constructor; the selector variants embed
// it as their member zelk_ctrl. Every field holds the value that a control list
// without the entry yields.
#pragma once

#include "selectors/core/data_normalizer.h"
#include "selectors/core/dummy_distributions.h"
#include "selectors/core/lloop_strategy.h"
#include "selectors/core/solver_dispatch.h"
#include "solvers/base/solver_options.h"
#include "utils/value_range.h"

#include <cstdint>

namespace zelk::zelk_selector_methods::ad::zelk_core {

using utils::data_normalizer::ScalingMode;
using utils::solver_dispatch::SolverTypeForZelk;
using zelk::utils::datageneration::dummygen::Distribution;

// The values a selector accepts, which its help pages state from here.
inline constexpr zelk::utils::ValueRange kTargetFdrs = zelk::utils::closedRange(0, 1);
// Two experiments give the smallest vote that a relative occurrence can split.
inline constexpr zelk::utils::ValueRange kExperimentCounts = zelk::utils::wholeAtLeast(2);
inline constexpr zelk::utils::ValueRange kDummyMultipliers = zelk::utils::wholeAtLeast(1);
inline constexpr zelk::utils::ValueRange kOptThresholds = zelk::utils::closedRange(0, 1);
// Every solver but TAFS ignores rho_afs; TAFS takes its own, narrower range.
inline constexpr zelk::utils::ValueRange kRhoAfs = zelk::utils::closedRange(0, 1);
// The codes of the TNCGMP solver's two updates.
inline constexpr zelk::utils::ValueRange kNcgmpVariantCodes = zelk::utils::wholeRange(0, 1);
using zelk::tsolvers::ad::kRidgeWeights;

struct ZelkControlParameter {
    std::uint64_t K = 20;                    // experiments per step; at least 2
    std::uint64_t max_dummy_multiplier = 10;  // largest l of the L-loop; SKIPL's l
    bool use_max_T_stop = true;               // cap the T-loop at ceil(n / 2) included dummies
    double opt_threshold = 0.75;              // voting level whose FDP estimate drives the L-loop
    Distribution dummy_distribution;          // law of the dummies (Normal)
    LLoopStrategy lloop_strategy = LLoopStrategy::STANDARD;
    bool tloop_stagnation_stop = false;
    // Whether the list set tloop_stagnation_stop; when it did not, the selector
    // chooses the stop by solver and sets this flag.
    bool tloop_stagnation_stop_set = false;
    std::uint64_t tloop_max_stagnant_steps = 5;
    bool parallel_rnd_experiments = false;  // run a step's experiments in parallel
    std::int32_t max_outer_threads = 1;     // threads of the experiment loop; lowered to K
    std::int32_t max_inner_threads = 1;     // threads of normaliser, generator and each solver
    bool use_memory_mapping = false;        // dummies in memory-mapped temporary files
    SolverTypeForZelk solver_type = SolverTypeForZelk::KAVRA;  // list entry "solver"
    // Handed to every solver unchanged.
    double lambda2 = 0.1;
    double rho_afs = 0.3;
    std::int32_t ncgmp_variant = 0;
    double tol = 1e-6;  // also the selector's numerical floor when positive
    double exch_tie_alpha = 0.0;
    double exch_tie_floor = 0.5;
    bool tenet_aug_use_lars = false;
    double cd_lambda_rel_tol = 1e-6;
    double cd_tol_certify = -1.0;
    double cd_tol_probe = -1.0;
    std::uint64_t cd_gram_cap = 0;
    std::uint64_t cd_max_sweeps = 0;
    bool cd_certified_localization = true;
    ScalingMode scaling_mode = ScalingMode::L2;  // dummies use L2 when this is NONE
};

// The size of the design a record is checked against before X is read
// (zelk_selector.h says how every selector does it).
struct DesignShape {
    std::uint64_t n = 0;  // rows of X
    std::uint64_t p = 0;  // columns of X
};

// X and y as a record's check of the response reads them (zelk_selector.h).
using ConstDesignRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
using ConstResponseRef = Eigen::Ref<const Eigen::VectorXd>;

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
