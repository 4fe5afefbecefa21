// From a solver-type code and the description of one path run to one early-
// terminated path: the dispatch chooses the solver class, obtains the solver
// (kept from the previous step, resumed from a checkpoint file, or built
// afresh), runs it until T_stop dummies are active and returns its sparse path.
//
// The dispatch keeps no state: the experiment runner calls it from several
// threads at once, each call with its own SolverConfig, dummy view and warm
// solver or slot. Every refusal is a std::invalid_argument raised before any
// solver is built; what a solver throws passes through unchanged.
#pragma once

#include <Eigen/Core>
#include <cereal/archives/portable_binary.hpp>
#include <Eigen/SparseCore>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "solvers/base/solver_options.h"
#include "solvers/base/sparse_beta_path.h"
#include "solvers/base/tsolver_base.h"
#include "solvers/cd/tcdlasso_solver.h"
#include "utils/replace_file.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {
class TIKNET_Solver;
}

namespace zelk::tsolvers::ad::linear_model::cd_based {
class TCDENET_Solver;
class TCDIENET_Solver;
class TCDTIKNET_Solver;
}

namespace zelk::zelk_selector_methods::ad::utils::solver_dispatch {

using zelk::tsolvers::ad::SolverOptions;
using zelk::tsolvers::ad::SparseBetaPath;
using zelk::tsolvers::ad::TSolver_Base;

// The solver classes a selector can name. These codes are the control list's,
// not the solvers' own kind codes, which number the classes differently.
enum class SolverTypeForZelk : std::int32_t {
    KAVRA = 0,
    TLASSO = 1,
    TENET = 2,
    TENET_AUG = 3,
    TIENET = 4,
    TIENET_AUG = 5,
    TIKNET = 6,
    TSTEPWISE = 7,
    TSTAGEWISE = 8,
    TCDLASSO = 9,
    TCDENET = 10,
    TCDIENET = 11,
    TCDTIKNET = 12,
    TOMP = 13,
    TGP = 14,
    TACGP = 15,
    TMP = 16,
    TNCGMP = 17,
    TOOLS = 18,
    TAFS = 19,
};

// "KAVRA", "TLASSO", ... as the control list names the codes; "UNKNOWN" for a
// value outside 0..19.
std::string solverTypeName(SolverTypeForZelk type);

// The solver knobs a selector copies unchanged from its control record into
// every run. Defaults are the control record's.
struct SolverHyperparameters {
    double lambda2 = 0.1;
    double rho_afs = 0.3;
    std::int32_t ncgmp_variant = 0;  // 0 line search, 1 fully corrective
    double tol = 1e-6;
    double exch_tie_alpha = 0.0;
    double exch_tie_floor = 0.5;
    bool tenet_aug_use_lars = false;
    double cd_lambda_rel_tol = 1e-6;  // <= 0: the solver's default
    double cd_tol_certify = -1.0;     // <= 0: default; taken only with cd_tol_probe
    double cd_tol_probe = -1.0;       // <= 0: default; taken only with cd_tol_certify
    std::int64_t cd_gram_cap = 0;     // 0: default
    std::int64_t cd_max_sweeps = 0;   // 0: default
    bool cd_certified_localization = true;
};

// One path run. The caller owns everything the pointers reach; the dispatch
// changes only the solver behind warm_solver and the pointer behind warm_slot.
struct SolverConfig {
    using MatrixMap = Eigen::Map<Eigen::MatrixXd>;
    using VectorMap = Eigen::Map<Eigen::VectorXd>;

    MatrixMap* X = nullptr;  // n x p real predictors
    MatrixMap* D = nullptr;  // n x d dummies of this experiment
    VectorMap* y = nullptr;
    bool normalize = false;
    bool intercept = false;
    bool precentered = false;
    bool verbose = false;
    std::int32_t scaling_mode = 0;  // the solvers' 0 L2, 1 ZSCORE
    std::uint64_t T_stop = 1;
    bool early_stop = true;
    // A checkpoint of this run exists at checkpoint_path.
    bool resume_from_checkpoint = false;
    // Where the run's solver is saved after it ran; empty: nowhere.
    std::string checkpoint_path;
    SolverHyperparameters hyperparameters;
    std::int64_t tie_seed = -1;  // negative: random tie breaking
    std::int32_t n_threads = 1;
    // A solver kept from an earlier run of this experiment; it is continued on
    // the views it was built on, and X, D, y and tie_seed are not looked at.
    TSolver_Base* warm_solver = nullptr;
    // Receives the newly built solver instead of its being destroyed.
    std::unique_ptr<TSolver_Base>* warm_slot = nullptr;
    const Eigen::SparseMatrix<double>* tikhonov_K = nullptr;  // p x p
    bool tikhonov_fold_dummies = false;  // FOLDED (true) or INDEPENDENT_RIDGE coupling
    bool tikhonov_group_centering = false;
    const Eigen::VectorXi* tikhonov_groups = nullptr;  // 0-based group id per predictor
    // Gram columns shared with the other runs over these same X and D
    // buffers; a newly built coordinate-descent solver takes part.
    std::shared_ptr<zelk::tsolvers::ad::linear_model::cd_based::SharedGramColumns> shared_gram_columns;
};

// Checks the code and the run against what the code needs and forwards to
// dispatchSolver of the class that serves it. A code whose class is not part
// of this build is refused with a message naming the solver.
SparseBetaPath dispatchByType(SolverTypeForZelk type, const SolverConfig& config);

// The options of a newly built solver: the config's flags, thread budget, tie
// seed and knobs, with the default of every CD knob left at its marker.
SolverOptions toSolverOptions(const SolverConfig& config);

// The coordinate-descent knobs of a newly built solver: each of hp's, or the
// solver's default where hp holds its marker (the two tolerances are taken
// only together).
void setCdOptions(SolverOptions& options, const SolverHyperparameters& hp);

// Refreshes the settings a kept or resumed solver takes from the run: the
// tolerance, the exchangeable-tie weight (negative gives 0) and floor
// (clamped to [0, 1 - 2^-52]) and the thread budget.
void applyRunSettings(TSolver_Base& solver, const SolverConfig& config);

// Re-applies the coordinate-descent knobs of the run to a solver resumed from
// a checkpoint: a knob left at its default marker (<= 0, or 0 for the two
// counts) keeps the value the checkpoint restored, the two tolerances are
// taken only together, and the localisation switch is always the run's.
void applyCdKnobs(zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver& solver,
                  const SolverHyperparameters& hp);

// How the fresh way builds a solver: from X, D, y and toSolverOptions. A
// class that needs more of the run (a Tikhonov matrix, a group vector) has a
// recipe of its own, which refuses a run that lacks it with
// std::invalid_argument before any constructor runs.
template <class Solver>
std::unique_ptr<Solver> makeSolverForConfig(const SolverConfig& config) {
    return std::make_unique<Solver>(*config.X, *config.D, *config.y, toSolverOptions(config));
}

// The Tikhonov matrix behind tikhonov_K, with FOLDED dummy coupling only.
template <>
std::unique_ptr<zelk::tsolvers::ad::linear_model::lars_based::TIKNET_Solver>
makeSolverForConfig<zelk::tsolvers::ad::linear_model::lars_based::TIKNET_Solver>(
    const SolverConfig& config);

// The coordinate-descent nets (cd_solver_recipes.cpp): TCDENET_Solver from the
// options; TCDIENET_Solver over tikhonov_groups with the options' CENTERING
// penalty, refused without groups; TCDTIKNET_Solver over tikhonov_K with the
// coupling of tikhonov_fold_dummies, refused without K.
template <>
std::unique_ptr<zelk::tsolvers::ad::linear_model::cd_based::TCDENET_Solver>
makeSolverForConfig<zelk::tsolvers::ad::linear_model::cd_based::TCDENET_Solver>(
    const SolverConfig& config);
template <>
std::unique_ptr<zelk::tsolvers::ad::linear_model::cd_based::TCDIENET_Solver>
makeSolverForConfig<zelk::tsolvers::ad::linear_model::cd_based::TCDIENET_Solver>(
    const SolverConfig& config);
template <>
std::unique_ptr<zelk::tsolvers::ad::linear_model::cd_based::TCDTIKNET_Solver>
makeSolverForConfig<zelk::tsolvers::ad::linear_model::cd_based::TCDTIKNET_Solver>(
    const SolverConfig& config);

// Saves the solver through a temporary file beside path that is renamed over
// it only when complete, so that a failed save never leaves a truncated
// checkpoint behind: path keeps its previous state. A file that cannot be
// opened fails with the solver's own save error.
template <class Solver>
void saveCheckpoint(const Solver& solver, const std::string& path) {
    zelk::utils::files::replaceFile(
        path,
        [&](std::ostream& stream) {
            cereal::PortableBinaryOutputArchive archive(stream);
            archive(solver);
        },
        solver.solverTypeToString() + "::save: Cannot open '" + path + "'", "zelk_solver_dispatch");
}

// One run with solver class Solver, in the first of three ways that applies:
//  reuse  - warm_solver is set: it is re-parameterised (applyRunSettings) and
//           continued; it stays with the caller and nothing is saved;
//  resume - resume_from_checkpoint with a checkpoint_path: Solver::load over
//           X and D (y and the tie engine come from the file), re-parameterised
//           (a coordinate-descent solver also by applyCdKnobs), continued,
//           saved back over the file and destroyed;
//  fresh  - built by makeSolverForConfig, run, saved when a
//           checkpoint_path is given, then handed to *warm_slot (destroying
//           what the slot held) or destroyed.
// A fresh solver whose run or save fails is destroyed, never handed over.
template <class Solver>
SparseBetaPath dispatchSolver(const SolverConfig& config) {
    if (config.warm_solver != nullptr) {
        TSolver_Base& kept = *config.warm_solver;
        applyRunSettings(kept, config);
        kept.executeStep(config.T_stop, config.early_stop);
        return kept.getBetaPathSparse();
    }
    if (config.resume_from_checkpoint && !config.checkpoint_path.empty()) {
        auto solver = std::make_unique<Solver>(Solver::load(config.checkpoint_path, *config.X, *config.D));
        applyRunSettings(*solver, config);
        if constexpr (std::is_base_of_v<zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver, Solver>) {
            applyCdKnobs(*solver, config.hyperparameters);
        }
        solver->executeStep(config.T_stop, config.early_stop);
        SparseBetaPath path = solver->getBetaPathSparse();
        saveCheckpoint(*solver, config.checkpoint_path);
        return path;
    }
    std::unique_ptr<Solver> solver = makeSolverForConfig<Solver>(config);
    if constexpr (std::is_base_of_v<zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver, Solver>) {
        solver->shareScoreColumns(config.shared_gram_columns);
    }
    solver->executeStep(config.T_stop, config.early_stop);
    SparseBetaPath path = solver->getBetaPathSparse();
    if (!config.checkpoint_path.empty()) saveCheckpoint(*solver, config.checkpoint_path);
    if (config.warm_slot != nullptr) *config.warm_slot = std::move(solver);
    return path;
}

}  // namespace zelk::zelk_selector_methods::ad::utils::solver_dispatch
