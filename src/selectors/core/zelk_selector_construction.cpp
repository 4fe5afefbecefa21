// Construction, validation and the giving back of X.
#include "selectors/core/zelk_selector.h"

#include "selectors/core/selector_progress.h"
#include "solvers/base/buffer_registry.h"
#include "solvers/afs/tafs_solver.h"
#include "solvers/base/solver_options.h"
#include "utils/binary_scale.h"
#include "utils/checked_arith.h"
#include "utils/console.h"
#include "utils/disk_space.h"
#include "utils/first_non_finite.h"
#include "utils/openmp_budget.h"
#include "utils/setting_refusal.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace zelk::zelk_selector_methods::ad::zelk_core {

namespace {

namespace buffer_registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
namespace data_normalizer = utils::data_normalizer;
using zelk::utils::physical_memory::requireFitsInMemory;

constexpr const char* kWho = "ZelkSelector";
constexpr double kMachineEpsilon = 2.220446049250313e-16;  // 2^-52

const char* const kClaimMessage =
    "ZelkSelector: the input matrix X is already held by another live Zelk selector or T-solver, "
    "which preprocesses X in place. Constructing a second one on the same matrix would corrupt "
    "both. Give each its own copy of X, restore() the solver first, or run them one at a time "
    "(construct, select, then rm() the object and call gc() before creating the next: R releases it "
    "only when it collects it).";

// Greedy solvers (stepwise, stagewise, pursuit, AFS) keep adding predictors
// long after the signal is exhausted, so the T-loop needs the stagnation stop
// to end for them.
bool isGreedySolver(SolverTypeForZelk type) {
    const auto code = static_cast<std::int32_t>(type);
    return code < 0 || code == 7 || code == 8 || code >= 13;
}

void requireThreadCount(const char* field, std::int32_t value) {
    zelk::utils::openmp::requireThreadCount(value, kWho, field);
}

// The record as the selector keeps it: thread counts checked (before any other
// check), the outer count capped at K, and the stagnation stop chosen by
// solver when the list left it unset.
ZelkControlParameter adjustedControl(ZelkControlParameter ctrl) {
    requireThreadCounts(ctrl);
    if (ctrl.K != 0 && static_cast<std::uint64_t>(ctrl.max_outer_threads) > ctrl.K)
        ctrl.max_outer_threads = static_cast<std::int32_t>(ctrl.K);
    if (!ctrl.tloop_stagnation_stop_set) {
        ctrl.tloop_stagnation_stop = isGreedySolver(ctrl.solver_type);
        ctrl.tloop_stagnation_stop_set = true;
    }
    return ctrl;
}

// The strategies that regenerate every experiment's dummies in turn need only
// one file; the stored strategies keep one per experiment.
bool sharesOneDummyFile(LLoopStrategy strategy) {
    return strategy == LLoopStrategy::PERMUTATION ||
           strategy == LLoopStrategy::PERMUTATION_SEEDED || strategy == LLoopStrategy::SEEDED;
}

// What K experiments hold before the first one runs: a warm-start slot each
// and a summary each per step. Sized before anything is allocated, so that an
// absurd K is refused in a sentence instead of failing inside an allocation.
void requireExperimentStorage(std::uint64_t K) {
    requireFitsInMemory(K,
                        utils::warm_start_manager::WarmStartManager::kSlotBytes +
                            sizeof(utils::experiment_runner::ExperimentSummary),
                        "Number of random experiments K = " + std::to_string(K),
                        "per-experiment storage", "lower K");
}

// a x b x c, or the largest count when that overflows (refused as such).
std::uint64_t cellsOf(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    using zelk::utils::checked_arith::saturating_mul;
    return saturating_mul(a, saturating_mul(b, c));
}

// In memory, an experiment at the dummy cap holds an n x (multiplier x p)
// block of dummies, and the strategies that keep every experiment's dummies
// hold K blocks of at least n x p from the first step on, SKIPL K blocks at
// the cap. On disk the memory-mapped files are checked against the free space
// instead.
void requireDummyStorage(const ZelkControlParameter& ctrl, std::uint64_t n, std::uint64_t p) {
    requireFitsInMemory(cellsOf(n, ctrl.max_dummy_multiplier, p), sizeof(double),
                        "max_dummy_multiplier = " + std::to_string(ctrl.max_dummy_multiplier),
                        "dummies at its cap (n x max_dummy_multiplier x p doubles)",
                        "lower max_dummy_multiplier or set use_memory_mapping");
    if (sharesOneDummyFile(ctrl.lloop_strategy)) return;
    if (ctrl.lloop_strategy == LLoopStrategy::SKIPL) {
        // SKIPL stores every experiment's block at the cap at once.
        const std::uint64_t cells = cellsOf(n, ctrl.max_dummy_multiplier, p);
        requireFitsInMemory(zelk::utils::checked_arith::saturating_mul(ctrl.K, cells), sizeof(double),
                            "max_dummy_multiplier = " + std::to_string(ctrl.max_dummy_multiplier) +
                                " with lloop_strategy \"SKIPL\" and K = " + std::to_string(ctrl.K),
                            "stored dummies (K x n x max_dummy_multiplier x p doubles)",
                            "lower max_dummy_multiplier or K, or set use_memory_mapping");
        return;
    }
    requireFitsInMemory(cellsOf(ctrl.K, n, p), sizeof(double),
                        "Number of random experiments K = " + std::to_string(ctrl.K),
                        "stored dummies (K x n x p doubles)",
                        "lower K, set use_memory_mapping or use a strategy that regenerates the "
                        "dummies (PERMUTATION, PERMUTATION_SEEDED or SEEDED)");
}

std::uint64_t seedOrDrawn(int seed) {
    return seed >= 0 ? static_cast<std::uint64_t>(seed) : utils::dummy_generator::drawRandomSeed();
}

}  // namespace

double designTolerance(const ZelkControlParameter& ctrl) { return ctrl.tol > 0.0 ? ctrl.tol : kMachineEpsilon; }

const char* designToleranceSetting(const ZelkControlParameter& ctrl) { return ctrl.tol > 0.0 ? "tol" : nullptr; }

void requireThreadCounts(const ZelkControlParameter& ctrl) {
    requireThreadCount("max_outer_threads", ctrl.max_outer_threads);
    requireThreadCount("max_inner_threads", ctrl.max_inner_threads);
}

ZelkSelector::ZelkSelector(XMap& X_, YMap& y_, double tFDR_, ZelkControlParameter ctrl_, int seed_,
                           bool verbose_)
    : X(X_),
      y(y_),
      n(static_cast<std::uint64_t>(X_.rows())),
      p(static_cast<std::uint64_t>(X_.cols())),
      tFDR(tFDR_),
      ctrl(adjustedControl(std::move(ctrl_))),
      seed(seed_),
      verbose(verbose_),
      eps(designTolerance(ctrl)),
      generator(n, ctrl.dummy_distribution, verbose, ctrl.scaling_mode,
                zelk::utils::openmp::detail::default_threads().load(), seedOrDrawn(seed_)),
      warm_starts(ctrl.use_memory_mapping ? WarmStartManager::kCheckpointFiles
                                          : WarmStartManager::kSolversInMemory,
                  0) {
    validateZelkParameters();
    // The slots are sized only now that K has passed its checks.
    warm_starts.K = ctrl.K;
    warm_starts.invalidate();
    buffer_registry::claimOrThrow(X.data(), kClaimMessage, "ZelkSelector");
    try {
        // The dummy files come first: a temporary directory or disk that
        // cannot take them must fail before X or y changes.
        if (ctrl.use_memory_mapping) {
            // Files at the dummy cap, the largest L the L-loop can reach.
            const std::uint64_t cap = zelk::utils::checked_arith::checked_mul(
                ctrl.max_dummy_multiplier, p, "ZelkSelector");
            memmap = std::make_unique<MemmapManager>(n, cap, ctrl.K,
                                                     sharesOneDummyFile(ctrl.lloop_strategy));
            memmap->initialize();
        }
        data_normalizer::centerY(y, norm_params, ctrl.scaling_mode);
        y_unit_exponent = data_normalizer::scaleYToItsUnit(y);
        const zelk::utils::team_watch::TeamWatch scaling;
        data_normalizer::centerAndL2NormalizeX(X, norm_params, eps, verbose, ctrl.scaling_mode,
                                               ctrl.max_inner_threads, designToleranceSetting(ctrl));
        x_normalized = true;
        if (!scaling.regions().empty()) printProgress("Threads of the centring and scaling of X: " + scaling.regions());
        // Stored dummies are drawn before the experiment loop starts, so the
        // loop's threads are idle then: the generator takes the whole budget.
        generator.setNumThreads(zelk::utils::openmp::combined_budget(
            ctrl.parallel_rnd_experiments ? ctrl.max_outer_threads : 1, ctrl.max_inner_threads));
        runner = std::make_unique<ExperimentRunner>(X, y, generator, warm_starts, memmap.get());
    } catch (...) {
        // The destructor does not run for a failed construction: X must be
        // given back here, in its unscaled form, before the error leaves.
        if (x_normalized)
            giveXBackNoThrow();
        else
            buffer_registry::release(X.data());
        throw;
    }
    clearResults();
    resolved_seed = seedOrDrawn(seed);
}

ZelkSelector::~ZelkSelector() { giveXBackNoThrow(); }

void requireSelectorRanges(double tFDR, const ZelkControlParameter& ctrl) {
    using zelk::utils::requireInRange;
    requireInRange(tFDR, kTargetFdrs, kWho, "tFDR");
    using zelk::utils::requireSettingInRange;
    requireSettingInRange(static_cast<double>(ctrl.K), kExperimentCounts, kWho, "K");
    requireSettingInRange(static_cast<double>(ctrl.max_dummy_multiplier), kDummyMultipliers, kWho,
                          "max_dummy_multiplier");
    requireSettingInRange(ctrl.opt_threshold, kOptThresholds, kWho, "opt_threshold");
    requireSettingInRange(ctrl.lambda2, zelk::tsolvers::ad::kRidgeWeights, kWho, "lambda2");
    // TAFS would refuse a shrinkage of 0 only when the experiments build
    // their solvers, with X scaled.
    const bool afs = ctrl.solver_type == SolverTypeForZelk::TAFS;
    requireSettingInRange(ctrl.rho_afs, afs ? zelk::tsolvers::ad::linear_model::afs_based::kShrinkages : kRhoAfs,
                          kWho, "rho_afs");
    if (ctrl.ncgmp_variant != 0 && ctrl.ncgmp_variant != 1)
        zelk::utils::refuseSetting(kWho, "ncgmp_variant",
                                   "must be 0 or 1. Got: " + std::to_string(ctrl.ncgmp_variant) + ".");
    // The solvers would refuse them too, but only once X is scaled and the
    // experiments run.
    zelk::tsolvers::ad::requireTieSettings(ctrl.exch_tie_alpha, ctrl.exch_tie_floor, kWho);
}

void requireDummyLawFits(const ZelkControlParameter& ctrl, DesignShape design) {
    const auto& law = ctrl.dummy_distribution;
    if (law.type != zelk::utils::datageneration::dummygen::DummyDistributionType::UniformSphere) return;
    // The parser has refused a dimension below 2, so the remainder is defined.
    if (design.p % static_cast<std::uint64_t>(law.sphere_dim) == 0) return;
    zelk::utils::refuseSetting(
        kWho, "dim",
        "must divide the number of columns of X (p = " + std::to_string(design.p) + "): the dummies come in layers "
        "of p columns, and each row of a block of dim of them is one point on the sphere. Got: " +
            std::to_string(law.sphere_dim) + ".");
}

void requireSelectorSettings(double tFDR, const ZelkControlParameter& ctrl, DesignShape design) {
    requireSelectorRanges(tFDR, ctrl);
    requireDummyLawFits(ctrl, design);
    requireExperimentStorage(ctrl.K);
    if (!ctrl.use_memory_mapping) requireDummyStorage(ctrl, design.n, design.p);
}

void ZelkSelector::validateZelkParameters() const {
    if (X.rows() == 0 || X.cols() == 0)
        throw std::invalid_argument(std::string(kWho) + ": X must have at least one row and one column. Got: " +
                                    std::to_string(X.rows()) + " x " + std::to_string(X.cols()) + ".");
    if (static_cast<std::uint64_t>(y.size()) != n)
        throw std::invalid_argument(std::string(kWho) + ": y must have one entry per row of X (n = " +
                                    std::to_string(n) + "). Got: " + std::to_string(y.size()) + ".");
    if (const auto entry = zelk::utils::firstNonFinite(y, 1)) {
        throw std::invalid_argument(zelk::utils::nonFiniteVectorEntryMessage(kWho, "y", entry->row, y(entry->row)));
    }
    data_normalizer::requireCentrableY(y, ctrl.scaling_mode, "y");
    requireSelectorSettings(tFDR, ctrl, {n, p});

    const bool stagnation_stop = ctrl.tloop_stagnation_stop_set && ctrl.tloop_stagnation_stop;
    const bool greedy = isGreedySolver(ctrl.solver_type);
    if (!stagnation_stop && greedy)
        zelk::utils::console::err(
            "[ZelkSelector Warning] tloop_stagnation_stop is disabled for a greedy solver. Greedy "
            "solvers tend to run into a noise trap and select until all allowed dummies are "
            "selected. Convergence without stagnation detection is not guaranteed. Consider "
            "re-enabling it.\n");
    if (ctrl.lloop_strategy == LLoopStrategy::SKIPL && ctrl.max_dummy_multiplier >= 10 &&
        !stagnation_stop && !greedy)
        zelk::utils::console::err(
            "[ZelkSelector Warning] lloop_strategy SKIPL with max_dummy_multiplier >= 10 and "
            "tloop_stagnation_stop disabled can exceed the target FDR, because the T-loop runs deep "
            "and FDP_hat falls below the realized FDP. Consider tloop_stagnation_stop = true or a "
            "calibrated L-loop strategy.\n");
}

void ZelkSelector::giveXBack() {
    if (!x_normalized) return;
    data_normalizer::denormalizeX(X, norm_params, ctrl.max_inner_threads);
    x_normalized = false;
    buffer_registry::release(X.data());
}

void ZelkSelector::giveXBackNoThrow() noexcept {
    try {
        giveXBack();
    } catch (...) {
        // The values could not be written back; the claim must not outlive
        // the selector all the same.
        if (x_normalized) {
            x_normalized = false;
            buffer_registry::release(X.data());
        }
    }
}

void ZelkSelector::restore() {
    if (!x_normalized) return;
    giveXBack();
    released = true;
}

void ZelkSelector::denormalizeAndReleaseX() { giveXBack(); }

void ZelkSelector::ensureNotReleased() const {
    if (released)
        throw std::runtime_error(
            "ZelkSelector::select(): restore() gave X back before select() ran; this selector can no "
            "longer run, construct a new one.");
}

Eigen::VectorXd ZelkSelector::reportedCoefficients(Eigen::VectorXd coefficients) const {
    zelk::utils::binary_scale::scaleByPowerOfTwo(coefficients, y_unit_exponent);
    return coefficients;
}

Eigen::VectorXd ZelkSelector::experimentCoefficients(Eigen::VectorXd coefficients) const {
    zelk::utils::binary_scale::scaleByPowerOfTwo(coefficients, -y_unit_exponent);
    return coefficients;
}

void ZelkSelector::printProgress(const std::string& message) const {
    printSelectorProgress(verbose, message);
}

void ZelkSelector::clearResults() {
    selected_var.resize(0);
    selected_indices.clear();
    T_stop = 0;
    num_dummies = 0;
    voting_grid.resize(0);
    FDP_hat_mat.resize(0, 0);
    Phi_mat.resize(0, 0);
    R_mat.resize(0, 0);
    phi_prime.resize(0);
    last_phi_T.resize(0);
    dummy_multiplier_l = 0;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
