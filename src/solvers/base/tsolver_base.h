// TSolver_Base: the common state and machinery of every early-terminating path
// solver. A solver works on the unified column space [X | D] (the p columns of
// the design X, then the d dummy columns of D; index j < p is X's column j,
// index p + k is D's column k) through views of the caller's storage, and on
// its own copy of y.
//
// Life of a solver:
//   constructed with data  - views attached, options applied, nothing changed;
//   preprocess()           - (called by the derived constructor when normalize
//                            or intercept is set) claims X and D in the buffer
//                            registry, then centres and scales them in place;
//   restore() / destructor - writes the caller's values back, releases claims;
//   default-constructed    - detached, the state a saved solver is read into;
//   reconnect()            - attaches views to a detached solver; it never
//                            claims or transforms, so nothing is written back.
//
// A derived constructor runs this constructor, calls preprocess() when
// normalize_ or intercept_ is set, and only then builds its own state. Every
// executeStep begins with validateConnected().
//
// A solver is used by one thread at a time. Its own parallel regions take their
// team size from teamFor(), which is 1 inside an enclosing region.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "solvers/base/column_preprocessing.h"
#include "solvers/base/solver_options.h"
#include "solvers/base/sparse_beta_path.h"
#include "solvers/base/tolerance_end.h"
#include "utils/interrupt.h"
#include "utils/openmp_budget.h"

namespace zelk::tsolvers::ad {

// Result of a tie search: the running maximum of the absolute correlations at
// the end of the pass (0 when no column was examined) and the tied columns in
// the order of the pass.
struct TiedMaxCorrelations {
    double max_abs = 0.0;
    std::vector<std::size_t> indices;
};

class TSolver_Base {
public:
    using ScalingMode = solver_utils::preprocessing::ScalingMode;
    using MatrixMap = Eigen::Map<Eigen::MatrixXd>;
    using VectorMap = Eigen::Map<Eigen::VectorXd>;
    using ColumnView = Eigen::Map<const Eigen::VectorXd>;
    using FactorRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

    // One claimed buffer start address, or none. Claiming a new address
    // releases the previous one only after the new claim succeeded; destruction
    // releases what is held, which is what frees the claims of a construction
    // that fails after preprocess() claimed. Moving hands the claim over.
    class BufferClaim {
    public:
        BufferClaim() = default;
        BufferClaim(BufferClaim&& other) noexcept;
        BufferClaim& operator=(BufferClaim&&) = delete;
        BufferClaim(const BufferClaim&) = delete;
        BufferClaim& operator=(const BufferClaim&) = delete;
        ~BufferClaim();

        // Claims address for the writer class holder; throws
        // std::runtime_error(message) when another writer holds it already,
        // and names the reader when a reader shares it.
        void claim(const void* address, const std::string& message, const std::string& holder);
        void release() noexcept;

    private:
        const void* address_ = nullptr;
    };

    // Connected solver over the caller's X (n x p) and D (n x d) and a copy of
    // y; nothing is claimed or changed yet. Throws std::invalid_argument for
    // n_threads < 1 (checked first), mismatched row counts, an intercept with
    // one sample, or a design without rows.
    TSolver_Base(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Detached solver in the default state that loading fills.
    TSolver_Base();

    // A moved-from solver neither owns nor claims anything, so only one of the
    // two can ever write back. Assignment is refused: assigning a view would
    // copy the caller's data instead of rebinding it.
    TSolver_Base(TSolver_Base&&) = default;
    TSolver_Base(const TSolver_Base&) = delete;
    TSolver_Base& operator=(const TSolver_Base&) = delete;
    TSolver_Base& operator=(TSolver_Base&&) = delete;

    // Pure, with a body: writes back what preprocess() changed and releases the
    // claims. Every derived destructor runs it.
    virtual ~TSolver_Base() = 0;

    virtual void setTolerance(double tolerance);  // eps_, without a check
    virtual void setTieSeed(unsigned seed);       // reseeds the tie engine
    // Throws std::invalid_argument for n < 1 and keeps the current budget.
    virtual void setNumThreads(int n);

    // Extends the path until T_stop dummies are active (when early_stop) or
    // the path ends.
    virtual void executeStep(std::size_t T_stop, bool early_stop) = 0;

    // The solver's type label, the first word of its messages ("KAVRA", ...).
    virtual std::string solverTypeToString() const = 0;

    // Dense coefficients of recorded step `step` (negative: the last) over
    // [X | D], in the units of the caller's data. Throws std::runtime_error on
    // an empty path and std::invalid_argument for a step beyond the last.
    virtual Eigen::VectorXd getBeta(int step) const;

    // Intercept of that step: 0 without an intercept, else the mean of y minus
    // the column means times getBeta(step).
    virtual double getIntercept(int step) const;

    // The recorded path in the caller's units; a copy the caller may keep.
    virtual SparseBetaPath getBetaPathSparse() const;

    // Mallows' Cp of every recorded step with the noise variance estimated
    // from the last step that leaves residual degrees of freedom and a
    // positive RSS; all NaN when there is none.
    virtual std::vector<double> getCp() const;

    // Attaches X and D to a detached (loaded) solver; they are used as they
    // are. Throws std::runtime_error when X does not have p columns and the
    // saved response's row count, or D does not have d columns and X's rows.
    virtual void reconnect(MatrixMap& X, MatrixMap& D);

    // The rows of the X a state belongs to, which reconnect requires: the
    // length of the saved response.
    virtual std::size_t savedRows() const { return static_cast<std::size_t>(y_.size()); }

    // Reads D from another buffer that holds the same values, for an owner
    // that moves the copy it handed over. Throws std::logic_error when the
    // solver preprocessed D in place (its restore would write to the old
    // buffer) and the reconnect message when D's shape differs.
    void rebindDummies(MatrixMap& D);

    // Heap bytes of the solver's containers (not the caller's X and D).
    virtual std::size_t memoryBytes() const;

    // Tie search over inactive_set_, in its order: a column more than eps_
    // above the running maximum restarts the list, one within eps_ of it
    // joins. Single pass and order dependent.
    virtual TiedMaxCorrelations findTiedMaxCorrelations() const;

protected:
    // The factor grown by column x (n entries) of a new active column:
    // R^T R = X_A^T X_A with X_A the active columns in active_set_ order. When
    // the squared norm of x outside the span of the active columns is below
    // threshold * ||x||^2 the new diagonal is threshold and R_size_ stays at
    // |active_set_| (collinear); otherwise R_size_ becomes |active_set_| + 1.
    // R_ itself is not changed: the caller keeps or discards the result.
    virtual Eigen::MatrixXd updateR(const Eigen::Ref<const Eigen::VectorXd>& x, double threshold);

    // The growth step of updateR for a design whose Gram matrix is not X^T X:
    // the new column's squared norm s and its products w with the active
    // columns (active_set_ order) in that Gram matrix.
    Eigen::MatrixXd growFactor(double s, const Eigen::Ref<const Eigen::VectorXd>& w,
                               double threshold);

    // Rows of the residual below the n data rows: 0 here; a solver whose
    // residual also covers penalty rows says how many, so that a saved state
    // is checked against the right length.
    virtual std::size_t penaltyRows() const { return 0; }

public:
    // Writes the solver's state to path.
    virtual void save(const std::string& path) const = 0;

    // The base section of a saved state, written or read; reading checks the
    // state before it can be used (solver_archive.h).
    template <class Archive>
    void serialize(Archive& archive);

    // Cp of every recorded step with the given noise variance; NaN for a step
    // without residual degrees of freedom or a sigma2 that is not positive
    // and finite. A solver that overrides getCp() hides this overload unless
    // it brings it back with a using-declaration.
    std::vector<double> getCp(double sigma2) const;

    // Active columns below / at or above dummy_start_, in order of entry.
    std::vector<std::size_t> getActivePredictorIndices() const;
    std::vector<std::size_t> getActiveDummyIndices() const;

    // Writes the caller's values back into X and D and releases the claims.
    // Does nothing when this solver did not preprocess them. Throws
    // std::invalid_argument, before writing anything, when X, D and y do not
    // match what the solver was built on; y is only compared by length.
    void restore(MatrixMap& X, MatrixMap& D, VectorMap& y) const;

    // Throws std::runtime_error unless X (and D when d > 0) is attached.
    void validateConnected() const;

    // Before a saved state replaces this solver's, which is then attached to
    // X, D and y: the state must have been made from the data this solver
    // preprocessed. When this solver preprocessed its X and D, the state must
    // record the same centring and scaling with the same column statistics (to
    // 1e-12 relative); X, D and y serve a class that takes its statistics from
    // the data it is attached to. Stepping on a state made from other data
    // gives meaningless results, and restore() would disagree with it. Throws
    // std::runtime_error naming the first differing column of [X | D]; changes
    // nothing.
    virtual void requireStatisticsOf(const TSolver_Base& loaded, const MatrixMap& X, const MatrixMap& D,
                                     const VectorMap& y) const;

    // Clamps as the constructor does: alpha below 0 gives 0; floor below 0
    // gives 0, above 1 - 2^-52 gives 1 - 2^-52. A NaN in either is refused as
    // requireTieSettings says, and the solver keeps its rule.
    void setExchangeableTie(double alpha, double floor);
    // Empties the stored warnings. A solver that gathers warnings from parts
    // of its own replaces it so that they stay cleared.
    virtual void clearWarnings() { warnings_.clear(); }

    // Column j of [X | D] as a read-only view of n entries; no copy. The
    // caller guarantees j < p + d and a connected solver.
    ColumnView getColumn(std::size_t j) const;

    // What the R bindings read.
    std::size_t numSteps() const { return num_steps_; }
    std::size_t numActive() const { return active_set_.size(); }
    std::size_t dummyStart() const { return dummy_start_; }
    std::size_t numDummies() const { return d_; }
    bool isConnected() const { return connected_; }
    int numThreads() const { return n_threads_; }
    const Eigen::VectorXd& residual() const { return residual_; }
    const std::vector<double>& rssPath() const { return rss_path_; }
    const std::vector<double>& r2Path() const { return r2_path_; }
    const std::vector<std::size_t>& dofPath() const { return dof_path_; }
    const std::vector<std::vector<std::int32_t>>& actions() const { return actions_; }
    const std::vector<std::size_t>& dummiesPerStep() const { return dummies_per_step_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    const std::vector<std::size_t>& activeSet() const { return active_set_; }
    const std::vector<std::size_t>& inactiveSet() const { return inactive_set_; }
    const std::vector<std::size_t>& droppedIndices() const { return dropped_; }
    std::size_t numAdditions() const { return num_additions_; }

    // What preprocess() refuses of the given data (D may be null), under this
    // solver's label and preprocessing flags; with neither step on, a
    // non-finite entry, over which every path is NaN, and a y whose sum of
    // squares overflows or underflows, over which the path's RSS, R^2 and Cp
    // would be Inf or 0 / 0. For a solver that preprocesses copies instead,
    // and for a caller that hands a solver that does not preprocess data
    // nobody has checked.
    void requireUsableData(const MatrixMap& X, const MatrixMap* D,
                           const Eigen::Ref<const Eigen::VectorXd>& y) const;

protected:
    // std::invalid_argument, with the constructor's messages, unless X, D
    // and y have the same number of rows, at least one, and more than one when
    // intercept_ is set: a solver that works on copies of its own checks the
    // caller's data as the constructor does.
    void requireSampleRows(const MatrixMap& X, const MatrixMap& D, const VectorMap& y) const;

    // ---- Saved state (solver_archive.h) ----
    // Writes solver, the very object this is called on, to a state file.
    template <class T>
    void saveImpl(const T& solver, const std::string& path) const;
    // A new T read from a state file and attached to X and D.
    template <class T>
    static T loadImpl(const std::string& path, MatrixMap& X, MatrixMap& D);
    // A new T read from a state file, checked but not attached to anything.
    template <class T>
    static T readImpl(const std::string& path);

    // ---- The frame of a greedy path ----
    // What a path solver's constructor does once this base is built: refuses
    // more columns than the int32 action entries can name, preprocesses X and
    // D when normalize or intercept is set, lists the inactive columns, limits
    // the active set to min(n_eff, p + d - dropped) columns and the path to 8
    // times that many steps, logs the summary (verbose only; the features line
    // splits p + d into real and dummy columns when split_features is set),
    // starts the residual at y and records step 0 with every correlation
    // computed.
    void beginPath(bool split_features = true);
    // The three parts of beginPath, for a solver with its own step limit or
    // summary: the columns and limits; the summary, with extra_line (ended by
    // a line break) before the step limit; the residual, step 0 and the
    // correlations.
    void prepareColumns();
    void logPathSummary(bool split_features, const std::string& extra_line) const;
    void startPath();

    // The loop of an executeStep: the connection check, the solver's thread
    // budget for Eigen during the call, the step limit, and before each step
    // a user's interrupt and the stop rules of stepAllowed. takeStep() takes one step and returns
    // false to end the call.
    template <class TakeStep>
    void runSteps(std::size_t T_stop, bool early_stop, TakeStep takeStep) {
        validateConnected();
        utils::openmp::EigenThreadBudgetGuard eigen_threads(n_threads_);
        if (num_steps_ >= max_steps_) return;
        do {
            // Between two steps the solver's state is whole, so a user's
            // interrupt can end the call here.
            utils::interrupt::checkpoint();
            if (!stepAllowed(T_stop, early_stop) || !takeStep()) return;
        } while (num_steps_ < max_steps_);
    }

    // False when the inactive set is empty, the active set holds
    // activeSetBound() columns or, with early_stop and T_stop > 0, T_stop
    // dummies are active.
    virtual bool stepAllowed(std::size_t T_stop, bool early_stop) const;
    // The active-set size at which the path ends: n_eff, the rank bound of a
    // design with n_eff effective rows. A ridge-augmented design has full
    // column rank and replaces it.
    virtual std::size_t activeSetBound() const { return n_eff_; }
    // The same without the inactive set: the rule of the solvers whose active
    // columns stay candidates.
    bool activeSizeAndDummiesAllow(std::size_t T_stop, bool early_stop) const;

    // Appends the residual sum of squares, R^2, the active-dummy count and the
    // degrees of freedom of the step just taken.
    void recordStepStatistics();

    // Offers inactive column j to the factor. A column collinear with the
    // active ones is dropped for good (it joins dropped_, inactive_dirty_ is
    // set, a warning is stored) and ~j is returned; otherwise R_ grows, j
    // joins the active set and leaves the inactive one, the addition and
    // active-dummy counts grow and j + 1 is returned.
    std::int32_t admitColumn(std::size_t j);
    // The two halves of admitColumn without the counts: growFactor returns
    // false for a collinear column, dropped as above; joinActiveSet moves j
    // from the inactive to the active set.
    bool growFactor(std::size_t j);
    // The factor grown by column j. A penalised net adds its penalty to the
    // Gram entries of j, which it finds by the column's index.
    virtual Eigen::MatrixXd growFactorFor(std::size_t j, double threshold) {
        return updateR(getColumn(j), threshold);
    }
    void joinActiveSet(std::size_t j);

    // Whether the class keeps R_ as the factor of its active columns. One that
    // keeps none holds R_ empty, and a saved state of it must do the same.
    virtual bool keepsFactor() const { return true; }
    // Whether keepsFactor() is known only once the class section is read; such
    // a class calls requireFactorShape() itself after reading it.
    virtual bool defersFactorCheck() const { return false; }
    // Refuses a read state whose factor does not fit keepsFactor().
    void requireFactorShape() const;

    // ---- Active, inactive and dropped sets; correlations ----
    // inactive_set_ = every index of [0, p + d) not in dropped_, ascending.
    void initializeInactives();
    // Rebuilds inactive_set_ from active_set_ and dropped_ when
    // inactive_dirty_ is set, and clears the flag; otherwise nothing.
    void updateInactiveSet();
    // correlations_ = p + d zeros, then x_j . y_ for every inactive j.
    void initializeCorrelations();
    // x_j . residual_ for every inactive j; other entries unchanged.
    void refreshInactiveCorrelations();
    // x_j . residual_ for every column, 0 for dropped ones.
    void refreshAllCorrelations();
    // Appends count_active_dummies_ to dummies_per_step_.
    void updateDummyTracking();

    // ---- Triangular factor (see updateR) ----
    // R with column k removed, re-triangularised by Givens rotations; a
    // rotation whose radius is at or below threshold writes threshold onto
    // the diagonal instead. One row and column fewer; empty for a 1 x 1 R.
    static Eigen::MatrixXd downdateR(const FactorRef& R, std::size_t k, double threshold);
    // x with R x = b, and with R^T x = b, reading only the upper triangle of
    // R; b itself for an empty R.
    static Eigen::VectorXd backsolve(const FactorRef& R,
                                     const Eigen::Ref<const Eigen::VectorXd>& b);
    static Eigen::VectorXd backsolveT(const FactorRef& R,
                                      const Eigen::Ref<const Eigen::VectorXd>& b);

    // ---- Ties ----
    // The tie search over every column that is not dropped, active included.
    TiedMaxCorrelations findTiedMaxCorrelationsAllNonDropped() const;
    // With early_stop, T_stop > 0 and two or more candidates: keeps the real
    // predictors in order, followed by as many dummies as the remaining budget
    // T_stop - count_active_dummies_ allows, chosen by shuffling with the tie
    // engine when they do not all fit. Throws std::logic_error when the budget
    // is spent already.
    void pruneTiedDummies(std::vector<std::size_t>& candidates, std::size_t T_stop,
                          bool early_stop);
    // With exch_tie_alpha_ > 0 and a real predictor leading: replaces the
    // candidates by one column drawn uniformly from the leader and the
    // inactive real predictors whose correlation gap to it the residual noise
    // can explain (at least exch_tie_floor_ correlated with it). Draws from the
    // tie engine only when there is a choice.
    void applyExchangeableTieBreak(std::vector<std::size_t>& candidates);

    // ---- Running beta and recorded path ----
    void clearRunningBeta();
    double runningBeta(std::size_t j) const;  // 0 when j has no coefficient
    // The stored coefficient of j, created as 0 when missing; valid until the
    // next creation.
    double& runningBetaRef(std::size_t j);
    // Removes j's coefficient by moving the last one into its place.
    void removeRunningBeta(std::size_t j);
    // Replaces the running beta; indices distinct and as many as values.
    void setRunningBeta(const std::vector<std::size_t>& indices,
                        const Eigen::Ref<const Eigen::VectorXd>& values);
    // Clears the running beta; the path becomes the single empty step 0.
    void initBetaPathStorage();
    // Appends a copy of the running beta, unsorted and zeros included.
    void recordBetaStep();
    // The recorded path with every value divided by divisor and by its
    // column's scale when the columns were normalised, its beyond_last too.
    SparseBetaPath makeScaledSparsePath(double divisor) const;
    // The coefficients the path ends on when they are not the last step's
    // (SparseBetaPath::beyond_last), in the solver's units; none here.
    virtual std::optional<SparseBetaStep> coefficientsBeyondLastStep() const { return std::nullopt; }
    // getBeta(step) with every value divided by divisor before the column
    // scales, in the order makeScaledSparsePath divides, so that both agree
    // to the bit.
    Eigen::VectorXd scaledBeta(int step, double divisor) const;

    // ---- Lifecycle ----
    // Claims X (then D when it has columns) and centres and scales them, and
    // centres y_, in place; lists degenerate columns in dropped_ with a
    // warning each. Throws, with nothing claimed or changed, std::invalid_argument
    // for data requireUsableData refuses and std::runtime_error when a buffer
    // is held by another live writer.
    void preprocess();

    // Refuses a non-finite entry of X, D (when with_dummies) or y_, and, when
    // either step is on, a column whose norm about its centre (the mean when
    // centring, else 0) overflows, naming the matrix and the first offending
    // entry or column (0-based); the preprocessed statistics would be NaN or
    // Inf, and restoring through them destroys the caller's column. Refuses
    // too a y of finite entries whose sum of squares about the centre taken
    // off (the mean when intercept_, else 0) overflows, or underflows (falls
    // below the smallest normal double) although y is not constant: the RSS
    // path starts there, and R^2 and Cp divide by it.
    void requireUsableData(bool with_dummies) const;

    // The write-back behind restore() and the destructor. Never throws: a
    // failure while restoring the values is discarded, and the claims are
    // released regardless.
    void writeBackOwnedBuffers() const noexcept;

    // Warns when the preprocessing just applied was (within 1e-10) the identity.
    void warnIfAlreadyPreprocessed(const char* name, const Eigen::VectorXd& means,
                                   const Eigen::VectorXd& scales) const;

    // The refusal text of a claim on matrix name ("X" or "D").
    std::string writerClaimMessage(const char* name) const;

    // n when n >= 1; otherwise throws std::invalid_argument.
    int resolveThreadBudget(int n) const;

    // The team a region of this solver starts with the given work (element
    // operations), by the package's rule (utils::openmp::threads_for) applied
    // to the solver's budget. A solver whose regions come in quick succession
    // asks more work of a team.
    virtual int teamFor(double work) const;

    // The refusal of a state made from other data (requireStatisticsOf): the
    // label's "::load: the saved state was not made from the data this solver
    // preprocessed: ", then the detail and the remedy.
    [[noreturn]] void refuseStateOfOtherData(const std::string& detail) const;

    void logMsg(const std::string& message) const;      // verbose only, output stream
    void logInfo(const std::string& message) const;     // verbose only, "[Info] " prefix
    // Stored, and printed to the error stream; inside an experiment of a
    // selection the selection's tally prints it once (utils/warning_tally.h).
    void logWarning(const std::string& message) const;

    // ---- Ends of a path at the tolerance ----
    // Called wherever a test of a quantity against 100 eps_ or eps_ ends the
    // path, with the value that fell below the limit. Such an end is silent
    // where the fit is exhausted; where y's scale ended the path instead
    // (tolerance_end::isScaleEnd, on ||y_|| and the largest norm of the
    // columns of [X | D]) it warns, naming the quantity, y's root mean square
    // and the remedy. Both measures are of y_ as this solver holds it, which
    // the inner solver of a net on augmented copies holds over the penalty
    // rows too: their zeros leave ||y|| as it is and lower the root mean
    // square it names.
    void warnIfScaleEndsPath(ToleranceEnd end, double value) const;
    // The same where a tie search (findTiedMaxCorrelations) ended the path,
    // its largest score below 100 eps_: the value is the largest score of
    // the tied columns, which the search's running maximum understates (it
    // stays 0 while every score lies within eps_ of 0). Nothing without a
    // tied column: no candidate left is no tolerance end. A class that ranks
    // columns by another score says so here.
    virtual void warnIfTiesEndPath(const TiedMaxCorrelations& ties) const;

    // A bool that a move hands over and leaves false behind.
    class HandOverFlag {
    public:
        HandOverFlag(bool value = false) noexcept : value_(value) {}
        HandOverFlag(HandOverFlag&& other) noexcept : value_(std::exchange(other.value_, false)) {}
        HandOverFlag& operator=(bool value) noexcept {
            value_ = value;
            return *this;
        }
        operator bool() const noexcept { return value_; }

    private:
        bool value_;
    };

    std::optional<MatrixMap> X_;  // rebind with emplace(), never assign
    std::optional<MatrixMap> D_;
    Eigen::VectorXd y_;
    Eigen::VectorXd residual_;
    Eigen::VectorXd correlations_;
    Eigen::MatrixXd R_;
    std::int32_t R_size_ = 0;
    std::vector<SparseBetaStep> beta_path_;
    std::vector<std::size_t> running_beta_idx_;
    std::vector<double> running_beta_val_;
    std::unordered_map<std::size_t, std::size_t> running_beta_pos_;
    std::vector<double> rss_path_;
    std::vector<double> r2_path_;
    std::vector<std::vector<std::int32_t>> actions_;  // per step: columns that entered or left
    std::vector<std::size_t> dof_path_;
    std::size_t num_additions_ = 0;
    std::vector<std::size_t> active_set_;
    std::vector<std::size_t> inactive_set_;
    std::vector<std::size_t> dropped_;
    bool inactive_dirty_ = false;
    bool normalize_ = true;
    ScalingMode scaling_mode_ = ScalingMode::L2;
    bool intercept_ = true;
    bool precentered_ = false;
    bool verbose_ = false;
    Eigen::VectorXd X_means_;
    Eigen::VectorXd X_scales_;
    Eigen::VectorXd D_means_;
    Eigen::VectorXd D_scales_;
    double y_mean_ = 0.0;
    std::size_t max_steps_ = 0;
    std::size_t num_steps_ = 0;
    std::size_t n_eff_ = 0;  // n - 1 with an intercept or precentred data, else n
    std::size_t max_active_ = 0;
    double eps_ = 2.220446049250313e-16;
    bool connected_ = false;
    mutable BufferClaim claimed_X_;
    mutable BufferClaim claimed_D_;
    mutable HandOverFlag owns_buffers_;
    std::size_t d_ = 0;
    std::size_t count_active_dummies_ = 0;
    std::size_t p_ = 0;
    std::size_t dummy_start_ = 0;
    std::vector<std::size_t> dummies_per_step_;
    std::mt19937 tie_rng_;
    double exch_tie_alpha_ = 0.0;
    double exch_tie_floor_ = 0.5;
    std::int32_t n_threads_ = 1;
    mutable std::vector<std::string> warnings_;

private:
    // c_j = x_j . v for the m columns columns[0..m) (for j = 0..m-1 when
    // columns is null), 0 for those in zeroed, in contiguous blocks over
    // teamFor(n * m) threads. Each column is summed by one thread, so the
    // result does not depend on the thread count.
    void correlationRegion(const std::size_t* columns, std::size_t m, const Eigen::VectorXd& v,
                           const std::unordered_set<std::size_t>* zeroed);

    // Exactly what preprocess() did to the caller's buffers: where, which
    // transformations and with which statistics. Kept apart from the members
    // above, which reading a saved state replaces, so that the write-back
    // always undoes the transformation that was really applied.
    struct AppliedTransform {
        std::optional<MatrixMap> X;
        std::optional<MatrixMap> D;  // engaged only when D had columns
        bool center = false;
        bool scale = false;
        Eigen::VectorXd X_means, X_scales, D_means, D_scales;
    };
    AppliedTransform applied_;
};

}  // namespace zelk::tsolvers::ad
