// ZelkSelector: one Zelk selection on one design, and the base of every
// selector variant.
//
// Life of a selector:
//   constructed - parameters checked, X's buffer claimed, X centred and scaled
//                 in place (never copied), the selector's own copy of y
//                 centred and brought to its unit (data_normalizer::
//                 scaleYToItsUnit), dummy generator, warm starts and runner
//                 ready;
//   select()    - voting grid, L-loop (number of dummies), T-loop (number of
//                 included dummies), FDP estimate, threshold and selected set;
//                 the temporary storage and the dummy state are freed and X
//                 given back on every exit, errors included; the results stay
//                 readable;
//   restore()   - gives X back without selecting; select() is refused after;
//   destroyed   - gives X back when still held, then frees runner, storage,
//                 warm starts and generator, in that order; never throws.
// Giving X back means writing the unscaled values into the caller's memory
// and releasing the claim, so that another selector or solver may take X.
//
// The caller keeps the Map of X and the memory it views alive for the
// selector's lifetime. One thread uses a selector at a time; its parallel work
// happens inside the normaliser, the generator and the runner.
//
// Variants replace the virtual hooks; the driver calls every hook through the
// virtual table, so a replacement is used wherever the driver needs it. A
// variant that keeps data per T-step replaces the four accumulator hooks
// together.
#pragma once

#include "selectors/core/data_normalizer.h"
#include "selectors/core/dummy_generator.h"
#include "selectors/core/experiment_runner.h"
#include "selectors/core/fdp_estimate.h"
#include "selectors/core/memmap_manager.h"
#include "selectors/core/selection_result.h"
#include "selectors/core/warm_start_manager.h"
#include "selectors/core/zelk_control_parameter.h"
#include "utils/team_watch.h"

#include <Eigen/Core>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_core {

// Refuses the record's max_outer_threads and max_inner_threads as a selector's
// constructor does (below 1, or above the thread ceiling), with its messages.
void requireThreadCounts(const ZelkControlParameter& ctrl);

// Refuses tFDR and the record's values outside the ranges a selector takes,
// whatever the design and the machine: tFDR, K, max_dummy_multiplier,
// opt_threshold, lambda2, rho_afs (TAFS's own range for that solver),
// ncgmp_variant and the tie settings, with its messages, in its order.
void requireSelectorRanges(double tFDR, const ZelkControlParameter& ctrl);

// Refuses a "UniformSphere" dummy law whose dimension does not divide p: every
// block a selector draws from its law is a whole number of layers of p
// columns, and the law draws its points on blocks of dim columns. A variant
// that draws its dummies otherwise leaves the law out of its core record.
void requireDummyLawFits(const ZelkControlParameter& ctrl, DesignShape design);

// Refuses what a selector's constructor refuses of tFDR and the record over a
// design of this shape once the thread counts, X and y have passed: the
// ranges above, the dummy law (requireDummyLawFits), then the storage of K experiments and of the dummies at the
// cap (in memory; the free disk space of mapped files is measured when they
// are made).
void requireSelectorSettings(double tFDR, const ZelkControlParameter& ctrl, DesignShape design);

// The scale below which a selector over this record refuses a column of X:
// tol when positive, else the machine epsilon.
double designTolerance(const ZelkControlParameter& ctrl);

// The setting designTolerance reads, "tol", for the normaliser's refusals;
// null when the scale is the machine epsilon, which no setting gave.
const char* designToleranceSetting(const ZelkControlParameter& ctrl);

// Every selector checks its own record before X is scaled, so that a refusal
// of the record leaves X with every bit. Each variant's record type has one
// function beside it, in its own namespace:
//
//     ZelkControlParameter checkedRecord(Record& record, DesignShape design);
//
// It refuses (std::invalid_argument) what the variant refuses of its record
// without reading X's values, completes in place the fields whose defaults
// follow from the design's size, and returns the core record that the core
// part runs on. A variant constructs its core part through the constructor
// template of ZelkSelector, which calls it first; a driver that changes X
// before it builds its selectors calls requireSelectorRecord instead.

// A record whose settings ask something of the response, not only of X's
// shape, has one more function beside it, which refuses, before X is scaled,
// a y that those settings cannot use:
//
//     void checkedResponse(const Record& record, const ConstDesignRef& X, const ConstResponseRef& y);
//
// Records without one fall back to this, which accepts every y.
template <class Record>
void checkedResponse(const Record&, const ConstDesignRef&, const ConstResponseRef&) {}

// Refuses what building a selector over `record` with tFDR on a design of
// this shape would refuse before reading X's values, with its messages and in
// its order: checkedRecord, the thread counts, requireSelectorSettings.
template <class Record>
void requireSelectorRecord(Record record, double tFDR, DesignShape design) {
    const ZelkControlParameter core = checkedRecord(record, design);
    requireThreadCounts(core);
    requireSelectorSettings(tFDR, core, design);
}

class ZelkSelector {
public:
    using SelectionResult = zelk_core::SelectionResult;
    using XMap = Eigen::Map<Eigen::MatrixXd>;
    using YMap = Eigen::Map<Eigen::VectorXd>;
    using ExperimentStrategy = utils::experiment_runner::ExperimentStrategy;
    using ExperimentRunnerConfig = utils::experiment_runner::ExperimentRunnerConfig;
    using ExperimentResults = utils::experiment_runner::ExperimentResults;
    using ExperimentRunner = utils::experiment_runner::ExperimentRunner;
    using DummyGenerator = utils::dummy_generator::DummyGenerator;
    using WarmStartManager = utils::warm_start_manager::WarmStartManager;
    using MemmapManager = utils::memmap_manager::MemmapManager;
    using NormalizationParams = utils::data_normalizer::NormalizationParams;

    // One step of the L-loop as prepareDummiesForLStep sees it.
    struct LStepContext {
        std::uint64_t l = 0;            // 1, 2, ...; max_dummy_multiplier for SKIPL
        std::uint64_t num_dummies = 0;  // L
        LLoopStrategy strategy = LLoopStrategy::STANDARD;
        // Output: leading dummy columns already in place in memory-mapped files.
        std::uint64_t base_columns = 0;
    };

    // How a calibrated L-loop obtains its dummies.
    struct LLoopPolicyContext {
        ExperimentStrategy strategy = ExperimentStrategy::STANDARD;
        bool layered = false;  // pass l as the runner's seed layer, else 0
        // Prepares the dummies of step (l, L); returns the base columns.
        std::function<std::uint64_t(std::uint64_t, std::uint64_t)> prepare;
    };

    // One evaluated (L, T) point.
    struct StepView {
        ExperimentResults results;
        Eigen::VectorXd fdp_hat;    // one estimate per voting level
        Eigen::VectorXd phi_T;      // relative occurrences at T
        Eigen::VectorXd phi_prime;  // deflated relative occurrences at T
    };

    // Checks the thread counts, then the parameters (std::invalid_argument,
    // before X is touched), claims X (std::runtime_error when another live
    // selector or solver holds it), normalises y's copy and X in place and
    // builds the owned components. A failure after X was normalised gives X
    // back before it propagates.
    ZelkSelector(XMap& X, YMap& y, double tFDR, ZelkControlParameter ctrl, int seed, bool verbose);
    virtual ~ZelkSelector();

    ZelkSelector(const ZelkSelector&) = delete;
    ZelkSelector& operator=(const ZelkSelector&) = delete;

    // The whole selection. Refused after restore() and once X has been given
    // back by an earlier select(). The results are stored on the object before
    // the clean-up; a temporary directory that cannot be removed afterwards is
    // reported as a warning and the result is returned.
    virtual SelectionResult select();

    void validateZelkParameters() const;
    // Gives X back when still held and refuses later selections; idempotent.
    void restore();
    // Gives X back when still held, for variants that finish on their own.
    void denormalizeAndReleaseX();
    void ensureNotReleased() const;
    // "[Zelk Selector] " + message + empty line, when verbose.
    void printProgress(const std::string& message) const;

    // The selection statistics with this selector's p, eps, tFDR and verbose.
    Eigen::VectorXd computePhiPrime(const Eigen::MatrixXd& Phi, const Eigen::VectorXd& phi,
                                    std::uint64_t L) const;
    Eigen::VectorXd computeFDPHat(const Eigen::VectorXd& levels, const Eigen::VectorXd& phi,
                                  const Eigen::VectorXd& phi_prime) const;
    SelectionResult selectedVariables(const Eigen::MatrixXd& FDP, const Eigen::MatrixXd& Phi,
                                      const Eigen::VectorXd& levels, std::uint64_t T_stop,
                                      bool drop_last) const;
    SelectionResult selectFromPhiT(const Eigen::MatrixXd& Phi, std::uint64_t L,
                                   const Eigen::VectorXd& levels, bool drop_last) const;
    // Copies selected_var, voting_threshold and R_mat onto the selector.
    void storeResults(const SelectionResult& result);
    void updateSelectedIndices();

    Eigen::VectorXd createVotingGrid(std::uint64_t K) const;
    Eigen::VectorXd createVotingGrid() const;
    // opt_point over the first `levels` voting levels for threshold.
    void setPercentOptPoint(std::uint64_t levels, double threshold);

    // What the R routines report.
    std::uint64_t numRows() const { return n; }
    std::uint64_t numPredictors() const { return p; }
    double targetFDR() const { return tFDR; }
    const ZelkControlParameter& control() const { return ctrl; }
    const NormalizationParams& normalizationParams() const { return norm_params; }
    double epsilon() const { return eps; }
    bool isXNormalized() const { return x_normalized; }
    bool isReleased() const { return released; }
    const Eigen::VectorXi& selectedVar() const { return selected_var; }
    const std::vector<std::int64_t>& selectedIndices() const { return selected_indices; }
    std::uint64_t tStop() const { return T_stop; }
    std::uint64_t numDummies() const { return num_dummies; }
    const Eigen::VectorXd& votingGrid() const { return voting_grid; }
    double votingThreshold() const { return voting_threshold; }
    const Eigen::MatrixXd& fdpHatMat() const { return FDP_hat_mat; }
    const Eigen::MatrixXd& phiMat() const { return Phi_mat; }
    const Eigen::MatrixXd& rMat() const { return R_mat; }
    const Eigen::VectorXd& phiPrime() const { return phi_prime; }
    std::uint64_t optPoint() const { return opt_point; }
    std::uint64_t dummyMultiplierL() const { return dummy_multiplier_l; }
    std::uint64_t resolvedSeed() const { return resolved_seed; }
    const DummyGenerator& dummyGenerator() const { return generator; }

protected:
    // The core part of a variant over its own record: checkedRecord(record,
    // X's shape) and checkedResponse(record, X, y) first, then the constructor
    // above on the core record it returns. The record is completed in place,
    // for the variant to keep.
    template <class Record>
    ZelkSelector(XMap& X, YMap& y, double tFDR, Record& record, int seed, bool verbose)
        : ZelkSelector(X, y, tFDR, checkedRecordAndResponse(record, X, y), seed, verbose) {}

    template <class Record>
    static ZelkControlParameter checkedRecordAndResponse(Record& record, const XMap& X, const YMap& y) {
        ZelkControlParameter core = checkedRecord(record, shapeOf(X));
        checkedResponse(record, X, y);
        return core;
    }

    static DesignShape shapeOf(const XMap& X) {
        return {static_cast<std::uint64_t>(X.rows()), static_cast<std::uint64_t>(X.cols())};
    }

    // --- Hooks, in the order the variants know them ---
    virtual void onSelectBegin();
    virtual void prepareDummiesForLStep(LStepContext& context);
    virtual SelectionResult finalizeSelectionResult(SelectionResult&& result);
    virtual StepView evaluateStep(std::uint64_t L, std::uint64_t T, bool warm_start,
                                  ExperimentStrategy strategy, std::uint64_t seed_layer,
                                  std::uint64_t base_columns);
    virtual void initTAccumulators(std::uint64_t rows, std::uint64_t levels);
    virtual void growTAccumulators(std::uint64_t old_rows, std::uint64_t new_rows);
    virtual void appendTRow(std::int64_t row, const StepView& view);
    virtual void trimTAccumulators(std::int64_t rows);
    // The solver knobs of every run, copied from the control record.
    utils::solver_dispatch::SolverHyperparameters solverHyperparameters() const;
    virtual ExperimentRunnerConfig buildRunnerConfig(std::uint64_t L, std::uint64_t T, bool warm_start,
                                                     ExperimentStrategy strategy,
                                                     std::uint64_t seed_layer,
                                                     std::uint64_t base_columns) const;
    // Frees what a variant keeps for the experiments of one selection (kept
    // solvers, views of its dummies). Runs on every exit of a selection,
    // errors included, before the dummy files are unmapped that such views
    // may point into. Nothing in the core; never throws.
    virtual void releaseExperimentState() noexcept;

    // The K experiments of one step, configured by buildRunnerConfig: what
    // every evaluateStep starts from.
    ExperimentResults runStepExperiments(std::uint64_t L, std::uint64_t T, bool warm_start,
                                         ExperimentStrategy strategy, std::uint64_t seed_layer,
                                         std::uint64_t base_columns);
    // The K experiments of one configured step, with the console's queued
    // lines written afterwards.
    ExperimentResults runExperiments(const ExperimentRunnerConfig& config);

    // What select() wraps around a selection, also for a variant that replaces
    // select(): refuses a released X (ensureNotReleased, then the text of an
    // X already given back), runs `selection` and, on every exit, errors
    // included, empties the temporary storage and gives X back.
    SelectionResult selectGivingXBack(const std::function<SelectionResult()>& selection);
    // The same clean-up around work that ends the selector's use of X without
    // a selection, such as a pilot run on its own; checks nothing first.
    void runGivingXBack(const std::function<void()>& work);

    // --- The driver; runLLoop and runTLoop leave the latest step's FDP
    // estimates and results in their arguments ---
    void runLLoop(Eigen::VectorXd& fdp, ExperimentResults& results);
    void runLLoopCalibration_SKIPL(Eigen::VectorXd& fdp, ExperimentResults& results);
    void runLLoopCalibration(const LLoopPolicyContext& policy, Eigen::VectorXd& fdp,
                             ExperimentResults& results);
    void runLLoopCalibration_Standard(Eigen::VectorXd& fdp, ExperimentResults& results);
    void runLLoopCalibration_HCONCAT(Eigen::VectorXd& fdp, ExperimentResults& results);
    void runLLoopCalibration_Permutation(Eigen::VectorXd& fdp, ExperimentResults& results);
    void runLLoopCalibration_Seeded(Eigen::VectorXd& fdp, ExperimentResults& results);
    void runTLoop(Eigen::VectorXd& fdp, ExperimentResults& results);
    // The verbose line of the threads a stage ran: the dummies' regions
    // (drawn before the experiments or inside each one), the experiment loop
    // and the other regions within the experiments, each against the count
    // asked and with why fewer ran.
    void printThreads(const std::string& stage, const zelk::utils::team_watch::TeamWatch& threads) const;

    // Coefficients of the experiments, which run on y in its unit, in y's own
    // units (reportedCoefficients) and back (experimentCoefficients); exact.
    Eigen::VectorXd reportedCoefficients(Eigen::VectorXd coefficients) const;
    Eigen::VectorXd experimentCoefficients(Eigen::VectorXd coefficients) const;

    statistics::SelectionContext statisticsContext() const;
    // Writes the unscaled X back and releases the claim; nothing when X is
    // not held.
    void giveXBack();

    XMap& X;
    // Centred unless scaling_mode is NONE, and divided by 2^y_unit_exponent:
    // the experiments' coefficients are in that unit.
    Eigen::VectorXd y;
    int y_unit_exponent = 0;
    std::uint64_t n;
    std::uint64_t p;
    double tFDR;
    ZelkControlParameter ctrl;
    std::int32_t seed;
    bool verbose;
    double eps;
    NormalizationParams norm_params;
    bool x_normalized = false;
    bool released = false;
    Eigen::VectorXi selected_var;
    std::vector<std::int64_t> selected_indices;
    std::uint64_t T_stop = 0;
    std::uint64_t num_dummies = 0;
    Eigen::VectorXd voting_grid;
    double voting_threshold = 0.0;
    Eigen::MatrixXd FDP_hat_mat;
    Eigen::MatrixXd Phi_mat;
    Eigen::MatrixXd R_mat;
    Eigen::VectorXd phi_prime;
    std::uint64_t opt_point = 0;
    Eigen::VectorXd last_phi_T;
    std::uint64_t dummy_multiplier_l = 0;
    std::uint64_t resolved_seed = 0;
    // Declared in the reverse of their teardown order: the runner goes first,
    // then the file-backed storage, the warm starts and the generator.
    DummyGenerator generator;
    WarmStartManager warm_starts;
    std::unique_ptr<MemmapManager> memmap;
    std::unique_ptr<ExperimentRunner> runner;

private:
    void clearResults();
    // Steps 2 to 11 of select(): everything up to the finished result.
    SelectionResult runSelection();
    // A calibrated L-loop whose steps prepare dummies under `code`.
    void runCalibratedLLoop(ExperimentStrategy strategy, bool layered, LLoopStrategy code,
                            Eigen::VectorXd& fdp, ExperimentResults& results);
    // Frees the variant's experiment state, empties the warm starts and the
    // file-backed storage and frees the generator's dummy state. A directory
    // that cannot be removed is reported as a warning; it stays known, and
    // the destructor tries again.
    void releaseSelectionStorage() noexcept;
    void giveXBackNoThrow() noexcept;
};

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
