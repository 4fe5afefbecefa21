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
// team size from threadsFor(), which is 1 inside an enclosing region.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "solvers/base/column_preprocessing.h"
#include "solvers/base/solver_options.h"
#include "solvers/base/sparse_beta_path.h"

namespace zelk::tsolvers::ad {

class TSolver_Base {
public:
    using ScalingMode = solver_utils::preprocessing::ScalingMode;
    using MatrixMap = Eigen::Map<Eigen::MatrixXd>;
    using VectorMap = Eigen::Map<Eigen::VectorXd>;
    using ColumnView = Eigen::Map<const Eigen::VectorXd>;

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

        // Throws std::runtime_error(message) when address is claimed already.
        void claim(const void* address, const std::string& message);
        void release() noexcept;
        const void* address() const noexcept { return address_; }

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

    // Attaches X and D to a detached (loaded) solver; they are used as they
    // are. Throws std::runtime_error when X does not have p columns and the
    // saved response's row count, or D does not have d columns and X's rows.
    virtual void reconnect(MatrixMap& X, MatrixMap& D);

    // Heap bytes of the solver's containers (not the caller's X and D).
    virtual std::size_t memoryBytes() const;

    // Writes the solver's state to path.
    virtual void save(const std::string& path) const = 0;

    // Writes the caller's values back into X and D and releases the claims.
    // Does nothing when this solver did not preprocess them. Throws
    // std::invalid_argument, before writing anything, when X, D and y do not
    // match what the solver was built on; y is only compared by length.
    void restore(MatrixMap& X, MatrixMap& D, VectorMap& y) const;

    // Throws std::runtime_error unless X (and D when d > 0) is attached.
    void validateConnected() const;

    // Clamps as the constructor does: alpha below 0 or NaN gives 0; floor below
    // 0 gives 0, above 1 - 2^-52 gives 1 - 2^-52, NaN stays NaN.
    void setExchangeableTie(double alpha, double floor);
    void clearWarnings() { warnings_.clear(); }

    // Column j of [X | D] as a read-only view of n entries; no copy. The
    // caller guarantees j < p + d and a connected solver.
    ColumnView getColumn(std::size_t j) const;

    // What the R bindings read.
    std::size_t numSteps() const { return num_steps_; }
    std::size_t numActive() const { return active_set_.size(); }
    std::size_t dummyStart() const { return dummy_start_; }
    bool isConnected() const { return connected_; }
    int numThreads() const { return n_threads_; }
    const Eigen::VectorXd& residual() const { return residual_; }
    const std::vector<double>& rssPath() const { return rss_path_; }
    const std::vector<double>& r2Path() const { return r2_path_; }
    const std::vector<std::size_t>& dofPath() const { return dof_path_; }
    const std::vector<std::vector<std::int32_t>>& actions() const { return actions_; }
    const std::vector<std::size_t>& dummiesPerStep() const { return dummies_per_step_; }
    const std::vector<std::string>& warnings() const { return warnings_; }

protected:
    // Claims X (then D when it has columns) and centres and scales them, and
    // centres y_, in place; lists degenerate columns in dropped_ with a
    // warning each. Throws std::runtime_error, with nothing changed, when a
    // buffer is held by another live writer.
    void preprocess();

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

    // Team size of a region with the given work (element operations): 1 for a
    // budget below 2, work below 1e6 or inside a parallel region.
    int threadsFor(double work) const;

    void logMsg(const std::string& message) const;      // verbose only, output stream
    void logInfo(const std::string& message) const;     // verbose only, "[Info] " prefix
    void logWarning(const std::string& message) const;  // stored, and printed to the error stream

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
    std::vector<std::vector<std::int32_t>> actions_;  // j entered, ~j left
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
