// The common machinery of the data-augmentation nets: copies and their views,
// the inner solver and the records copied from it, forwarding, memory report
// and the checks of a saved state.
#include "solvers/lars/augmented_lars_net.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <typeinfo>

#include "solvers/base/memory_bytes.h"
#include "utils/checked_arith.h"
#include "utils/disk_space.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

using solver_archive::requireSavedState;

// Only a buffer of exactly the asked shape is handed out. The swap puts the target's old storage
// into the list entry, and erasing the entry frees it. The contents are what the last holder left,
// not zeros; when nothing fits, the target stays untouched.
bool SpareAugmentedD::take(Eigen::MatrixXd& target, Eigen::Index rows, Eigen::Index cols) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
        if (it->rows() != rows || it->cols() != cols) continue;
        target.swap(*it);
        buffers_.erase(it);
        return true;
    }
    return false;
}

// Takes a buffer of any shape and sets no limit on how many are held; each stays until a take of
// the same shape removes it.
void SpareAugmentedD::give(Eigen::MatrixXd&& buffer) {
    const std::lock_guard<std::mutex> lock(mutex_);
    buffers_.push_back(std::move(buffer));
}

AugmentedLarsNet::AugmentedLarsNet() = default;

AugmentedLarsNet::~AugmentedLarsNet() {
    // The inner solver views the copies, so it goes first.
    inner_.reset();
}

// Copies the options into the net's own fields and checks the tie settings and lambda2 on the way.
// It has to run before requireBufferMemory, which reads p_ and d_.
void AugmentedLarsNet::initialise(const SolverOptions& options, std::size_t n, std::size_t p,
                                  std::size_t d, const std::string& owner) {
    requireTieSettings(options.exch_tie_alpha, options.exch_tie_floor, "TSolver_Base");
    eps_ = options.tol;
    use_lars_inner_ = options.tenet_aug_use_lars;
    n_threads_ = resolveThreadBudget(options.n_threads);
    const double lambda2 = options.lambda2;
    requirePenaltyStrength(owner, "lambda2", lambda2);
    normalize_ = options.normalize;
    intercept_ = options.intercept;
    precentered_ = options.precentered;
    verbose_ = options.verbose;
    scaling_mode_ = options.scaling_mode;
    p_ = p;
    d_ = d;
    dummy_start_ = p;
    // Centring costs one observation: n = 100 gives 99. The n > 0 test keeps an unsigned 0 from
    // wrapping round.
    n_eff_ = (intercept_ || precentered_) && n > 0 ? n - 1 : n;
    lambda2_ = lambda2;
}

// "TENETAug" names the net, "TENET_Solver" the solver that forms no copies.
std::string AugmentedLarsNet::directNetName() const {
    const std::string kind = solverTypeToString();
    return kind.substr(0, kind.size() - 3) + "_Solver";
}

// Refuses copies that could not fit in memory before they are allocated. With 1100 rows, p = 100
// and d = 899, the 1000 columns (one of them y) take 1100 * 1000 * 8 = 8,800,000 bytes. The
// products are checked for overflow, as a wrapped size would slip under the limit.
void AugmentedLarsNet::requireBufferMemory(std::size_t rows) const {
    using utils::checked_arith::checked_mul;
    const std::string context = solverTypeToString() + "_Solver";
    const std::uint64_t bytes = checked_mul(
        checked_mul(rows, p_ + d_ + 1, context.c_str()), sizeof(double), context.c_str());
    const std::uint64_t physical = utils::physical_memory::physicalMemoryBytes();
    // A reported size of 0 switches the comparison off instead of refusing every problem.
    if (physical != 0 && bytes > physical) {
        throw std::runtime_error(
            context + ": the augmented copies of X, D and y need " + std::to_string(bytes) +
            " bytes, more than the machine's physical memory (" + std::to_string(physical) +
            " bytes). Use " + directNetName() +
            ", which follows the same path without forming them.");
    }
}

// Sets up the inner solver over the copies. For an augmented net they must already be filled;
// otherwise the data are copied here as they are, and normalize, intercept and precentered pass to
// the inner solver, which then does that work itself.
void AugmentedLarsNet::startInner(const MatrixMap& X, const MatrixMap& D, const VectorMap& y,
                                  bool augmented, const SolverOptions& options) {
    if (!augmented) {
        X_aug_ = X;
        D_aug_ = D;
        y_aug_ = y;
    }
    // The views must exist before the inner solver, which is constructed from them.
    buildMaps();
    buildInnerSolver(!augmented && options.normalize, !augmented && options.intercept,
                     !augmented && options.precentered, options.verbose, options.scaling_mode,
                     options.tie_seed, options.n_threads);
    // Comes before the sync, which is what carries own_warnings_ into the public list.
    warnIfFlagsIgnored();
    syncDiagnosticsFromInner();
}

// The views hold raw pointers into the copies, so they must be rebuilt whenever a copy gets new
// storage. New objects are made because assigning to an Eigen::Map writes into the mapped data
// instead of pointing it elsewhere.
void AugmentedLarsNet::buildMaps() {
    y_aug_map_ = std::make_unique<VectorMap>(y_aug_.data(), y_aug_.size());
    D_aug_map_ = std::make_unique<MatrixMap>(D_aug_.data(), D_aug_.rows(), D_aug_.cols());
    Eigen::MatrixXd& x_aug = augmentedXStorage();
    X_aug_map_ = std::make_unique<MatrixMap>(x_aug.data(), x_aug.rows(), x_aug.cols());
}

void AugmentedLarsNet::buildInnerSolver(bool normalize, bool intercept, bool precentered,
                                        bool verbose, ScalingMode scaling_mode,
                                        std::int64_t tie_seed, int n_threads) {
    // The old solver goes before the new one is built, so the two never take up memory together.
    inner_.reset();
    SolverOptions options;
    options.normalize = normalize;
    options.intercept = intercept;
    options.precentered = precentered;
    options.verbose = verbose;
    options.scaling_mode = scaling_mode;
    options.n_threads = n_threads;
    options.tie_seed = tie_seed;
    // Taken from eps_, the net's own tolerance, so initialise must have run first.
    options.tol = eps_;
    options.exch_tie_alpha = 0.0;
    options.exch_tie_floor = 0.5;
    // The penalty is already carried by the penalty rows of the copies; passing lambda2 on would
    // count it twice. The options below are likewise fixed here, whatever the caller asked for.
    options.lambda2 = 0.0;
    options.rho_afs = 1.0;
    options.ncgmp_variant = 0;
    options.tenet_aug_use_lars = false;
    options.kappa_dummy = 1.0;
    options.fold_dummies = false;
    options.group_penalty = 0;
    options.cd_lambda_rel_tol = 0.001;
    options.cd_tol_certify = 1e-10;
    options.cd_tol_probe = 1e-8;
    options.cd_gram_cap = 400;
    options.cd_max_sweeps = 2000;
    options.cd_certified_localization = true;
    // inner_ is held as a KAVRA_Solver, from which TLASSO_Solver derives, so the rest of the class
    // drives both kinds through one pointer.
    if (use_lars_inner_) {
        inner_ = std::make_unique<KAVRA_Solver>(*X_aug_map_, *D_aug_map_, *y_aug_map_, options);
    } else {
        inner_ = std::make_unique<TLASSO_Solver>(*X_aug_map_, *D_aug_map_, *y_aug_map_, options);
    }
}

// Replaces the net's records by the inner solver's, so that the base's accessors see the current
// path. The copy is complete each time: anything written straight into these fields is lost at the
// next call.
void AugmentedLarsNet::syncDiagnosticsFromInner() {
    if (!inner_) return;
    const KAVRA_Solver& inner = *inner_;
    rss_path_ = inner.rssPath();
    r2_path_ = inner.r2Path();
    dof_path_ = inner.dofPath();
    // The copies were neither centred nor scaled, but the intercept the flags
    // ask for still costs its degree of freedom.
    if (lambda2_ > 0.0 && (intercept_ || precentered_)) {
        // An inner path of 0, 1, 2 becomes 1, 2, 3. The path was copied afresh just above, so
        // repeated calls do not add up. With lambda2 = 0 the inner solver was given the flags
        // itself and nothing is added.
        for (std::size_t& dof : dof_path_) ++dof;
    }
    actions_ = inner.actions();
    active_set_ = inner.activeSet();
    inactive_set_ = inner.inactiveSet();
    dropped_ = inner.droppedIndices();
    residual_ = inner.residual();
    num_steps_ = inner.numSteps();
    count_active_dummies_ = inner.getActiveDummyIndices().size();
    connected_ = inner.isConnected();
    // Rebuilt from both sources, the net's own messages first; a message that should last belongs
    // in own_warnings_, not in warnings_.
    warnings_ = own_warnings_;
    warnings_.insert(warnings_.end(), inner.warnings().begin(), inner.warnings().end());
}

void AugmentedLarsNet::warnIfFlagsIgnored() {
    // precentered alone raises no message, since it only states what was done to the data
    // beforehand.
    if (!(lambda2_ > 0.0 && (normalize_ || intercept_))) return;
    const std::string message =
        solverTypeToString() +
        "_Solver: with lambda2 > 0 the augmented copies are neither centred nor scaled, "
        "so normalize and intercept have no effect; centre and scale the data beforehand "
        "(and set precentered) or use " +
        directNetName() + ".";
    logWarning(message);
    own_warnings_.push_back(message);
}

void AugmentedLarsNet::warnTieSettingsUnused() {
    const std::string message =
        "The exchangeable-tie settings were stored but have no effect: the inner solver breaks "
        "this solver's ties without the exchangeable rule.";
    logWarning(message);
    own_warnings_.push_back(message);
}

// All three lists must be emptied: a message left in own_warnings_ or in the inner solver would
// return with the next sync.
void AugmentedLarsNet::clearWarnings() {
    own_warnings_.clear();
    if (inner_) inner_->clearWarnings();
    warnings_.clear();
}

void AugmentedLarsNet::setTolerance(double tolerance) {
    eps_ = tolerance;
    if (inner_) inner_->setTolerance(tolerance);
}

// The seed is not stored in the net, so without an inner solver the call has no effect.
void AugmentedLarsNet::setTieSeed(unsigned seed) {
    if (inner_) inner_->setTieSeed(seed);
}

void AugmentedLarsNet::setNumThreads(int n) {
    n_threads_ = resolveThreadBudget(n);
    // The inner solver gets the request as given and resolves it itself; n_threads_ holds the
    // net's resolved value.
    if (inner_) inner_->setNumThreads(n);
}

void AugmentedLarsNet::executeStep(std::size_t T_stop, bool early_stop) {
    if (!inner_) {
        throw std::runtime_error(solverTypeToString() + " has no inner solver; load a saved state.");
    }
    // The inner solver reads D through its view, so the full copy must be back before the step.
    // Should the step throw, rest is not reached and the net stays awake, which the next wake
    // accepts as it is.
    wake();
    inner_->executeStep(T_stop, early_stop);
    syncDiagnosticsFromInner();
    rest();
}

// Gives up the full augmented D between steps and keeps a compact form: the data rows whole, the
// penalty rows as positions and values. It does nothing when the net does not rest, already rests
// or has no penalty rows.
void AugmentedLarsNet::rest() {
    const auto penalty_rows = static_cast<Eigen::Index>(penaltyRows());
    if (!restsCompactBetweenSteps() || resting_ || penalty_rows == 0) return;
    // The copies of an augmented net never change, so the compact form taken
    // at the first rest serves every later one.
    if (!compact_d_) {
        CompactD compact;
        compact.rows = D_aug_.rows();
        compact.data_rows = D_aug_.topRows(compact.rows - penalty_rows);
        const auto penalty = D_aug_.bottomRows(penalty_rows);
        for (Eigen::Index c = 0; c < penalty.cols(); ++c) {
            for (Eigen::Index r = 0; r < penalty_rows; ++r) {
                // A -0 or a NaN comes back as it was, not as the +0 of a fresh matrix.
                const double value = penalty(r, c);
                if (value != 0.0 || std::signbit(value)) {
                    // Positions count down the columns of the penalty block: with 4 penalty rows,
                    // row 1 of column 2 is stored as 2 * 4 + 1 = 9. expanded undoes exactly this.
                    compact.penalty_at.push_back(c * penalty_rows + r);
                    compact.penalty_values.push_back(value);
                }
            }
        }
        compact_d_ = std::move(compact);
    }
    if (spare_d_) spare_d_->give(std::move(D_aug_));
    // Frees the storage when there is no pool to take it, and leaves D_aug_ empty in either case.
    // Until wake, D_aug_map_ and the inner solver's view refer to storage the net no longer holds,
    // so nothing may read D through them.
    Eigen::MatrixXd().swap(D_aug_);
    resting_ = true;
}

bool AugmentedLarsNet::takeSpareD(Eigen::Index rows, Eigen::Index cols) {
    return spare_d_ && spare_d_->take(D_aug_, rows, cols);
}

// Undoes rest: brings back the full D, then renews the view and hands it to the inner solver. Both
// last steps are needed, as the new storage generally has another address.
void AugmentedLarsNet::wake() {
    if (!resting_) return;
    const CompactD& compact = *compact_d_;
    // Only the data rows are written into a spare buffer and its penalty rows stay as the giver
    // left them, so nets that share a pool must have equal penalty rows.
    if (takeSpareD(compact.rows, compact.data_rows.cols()))
        D_aug_.topRows(compact.data_rows.rows()) = compact.data_rows;
    else
        D_aug_ = expanded(compact);
    // Cleared only once D_aug_ is filled; if the allocation throws, the net still counts as
    // resting and a later wake can try again.
    resting_ = false;
    D_aug_map_ = std::make_unique<MatrixMap>(D_aug_.data(), D_aug_.rows(), D_aug_.cols());
    inner_->rebindDummies(*D_aug_map_);
}

Eigen::MatrixXd AugmentedLarsNet::expanded(const CompactD& compact) const {
    const Eigen::Index data_rows = compact.data_rows.rows();
    const Eigen::Index penalty_rows = compact.rows - data_rows;
    // Must start from zeros, because the compact form lists only the penalty entries that are not
    // +0.
    Eigen::MatrixXd whole = Eigen::MatrixXd::Zero(compact.rows, compact.data_rows.cols());
    whole.topRows(data_rows) = compact.data_rows;
    auto penalty = whole.bottomRows(penalty_rows);
    for (std::size_t k = 0; k < compact.penalty_at.size(); ++k) {
        const Eigen::Index at = compact.penalty_at[k];
        // With 4 penalty rows, position 9 gives row 9 % 4 = 1 and column 9 / 4 = 2.
        penalty(at % penalty_rows, at / penalty_rows) = compact.penalty_values[k];
    }
    return whole;
}

// Returns a full matrix in either state without waking the net; at rest each call builds it anew,
// so avoid it in loops.
Eigen::MatrixXd AugmentedLarsNet::augmentedD() const {
    return resting_ ? expanded(*compact_d_) : D_aug_;
}

Eigen::VectorXd AugmentedLarsNet::getBeta(int step) const {
    if (!inner_) throw std::runtime_error(solverTypeToString() + "::getBeta: No path available.");
    // The inner path is on the scale of the copies. With aug_scale_ = 0.5, an inner coefficient of
    // 1 is reported as 2.
    return inner_->getBeta(step) / aug_scale_;
}

double AugmentedLarsNet::getIntercept(int step) const {
    if (!inner_) throw std::runtime_error(solverTypeToString() + "::getBeta: No path available.");
    return inner_->getIntercept(step);
}

// Applies the same division as getBeta to a copy of the path, so the inner solver's values stay as
// they are. Without an inner solver it returns a path with no steps, where getBeta throws.
SparseBetaPath AugmentedLarsNet::getBetaPathSparse() const {
    if (!inner_) return SparseBetaPath{p_ + d_, {}, std::nullopt};
    SparseBetaPath path = inner_->getBetaPathSparse();
    for (SparseBetaStep& step : path.steps) {
        for (double& v : step.values) v /= aug_scale_;
    }
    return path;
}

std::size_t AugmentedLarsNet::memoryBytes() const {
    using solver_utils::memory_bytes::heapProduct;
    using solver_utils::memory_bytes::saturatingAdd;
    const auto count = [](Eigen::Index n) { return static_cast<std::size_t>(n); };
    std::size_t bytes = TSolver_Base::memoryBytes();
    const Eigen::MatrixXd& x_aug = augmentedX();
    bytes = saturatingAdd(bytes, heapProduct(count(x_aug.rows()), count(x_aug.cols()), sizeof(double)));
    // At rest D_aug_ is empty and adds nothing. After the first rest an awake net counts both this
    // matrix and the compact form, since it holds both; spare buffers in the pool are not counted.
    bytes = saturatingAdd(bytes, heapProduct(count(D_aug_.rows()), count(D_aug_.cols()), sizeof(double)));
    if (compact_d_) {
        const CompactD& compact = *compact_d_;
        bytes = saturatingAdd(
            bytes, heapProduct(count(compact.data_rows.rows()), count(compact.data_rows.cols()), sizeof(double)));
        bytes = saturatingAdd(bytes, heapProduct(compact.penalty_at.size(), 1, sizeof(Eigen::Index)));
        bytes = saturatingAdd(bytes, heapProduct(compact.penalty_values.size(), 1, sizeof(double)));
    }
    bytes = saturatingAdd(bytes, heapProduct(count(y_aug_.size()), 1, sizeof(double)));
    if (X_aug_map_) bytes = saturatingAdd(bytes, sizeof(MatrixMap));
    if (D_aug_map_) bytes = saturatingAdd(bytes, sizeof(MatrixMap));
    if (y_aug_map_) bytes = saturatingAdd(bytes, sizeof(VectorMap));
    if (inner_) {
        bytes = saturatingAdd(bytes, inner_->memoryBytes());
        bytes = saturatingAdd(bytes, sizeof(*inner_));
    }
    return bytes;
}

// Uses y_aug_ because it keeps its full length while D rests: 110 entries with 10 penalty rows
// give 100 data rows.
std::size_t AugmentedLarsNet::savedRows() const {
    return static_cast<std::size_t>(y_aug_.size()) - penaltyRows();
}

// The net works on its own copies, so only the shapes are compared here; different values in X or
// D of the right shape are not noticed.
void AugmentedLarsNet::reconnect(MatrixMap& X, MatrixMap& D) {
    const std::string label = solverTypeToString();
    if (static_cast<std::size_t>(X.cols()) != p_ || static_cast<std::size_t>(X.rows()) != savedRows()) {
        throw std::runtime_error(label + "::reconnect: X dimensions do not match serialized state.");
    }
    if (static_cast<std::size_t>(D.cols()) != d_ || D.rows() != X.rows()) {
        throw std::runtime_error(label + "::reconnect: D dimensions do not match serialized state.");
    }
}

// Checks a loaded state from the simple fields up to the inner solver; the order matters, as later
// checks compute with values that earlier ones have limited. D_aug_ must be in its full form here.
void AugmentedLarsNet::validateLoaded() const {
    const std::string label = solverTypeToString();
    // The comparison is also false for a NaN, which is therefore refused.
    requireSavedState(lambda2_ >= 0.0 && std::isfinite(lambda2_), label,
                      "lambda2 is negative or not finite");
    requireSavedState(dummy_start_ == p_, label, "the dummy start index differs from p");
    // Tested by subtraction, because the sum p_ + d_ could itself wrap round and look valid.
    requireSavedState(p_ <= std::numeric_limits<std::size_t>::max() - d_, label, "p + d overflows");
    const auto rows = static_cast<std::size_t>(augmentedX().rows());
    requireSavedState(static_cast<std::size_t>(augmentedX().cols()) == p_ &&
                          static_cast<std::size_t>(D_aug_.cols()) == d_ &&
                          static_cast<std::size_t>(D_aug_.rows()) == rows &&
                          static_cast<std::size_t>(y_aug_.size()) == rows,
                      label, "the augmented copies do not have p and d columns and equal rows");
    const std::size_t penalty_rows = penaltyRows();
    // Guarantees n >= 1 below, so neither rows - penalty_rows nor n - 1 can wrap round.
    requireSavedState(rows > penalty_rows, label,
                      "the augmented copies have " + std::to_string(rows) +
                          " rows, fewer than their " + std::to_string(penalty_rows) +
                          " penalty rows and one data row");
    const std::size_t n = rows - penalty_rows;
    requireSavedState(n_eff_ == ((intercept_ || precentered_) ? n - 1 : n), label,
                      "the effective sample size does not follow from the rows and the flags");
    // Must precede the typeid tests and the calls below, which dereference the pointer.
    requireSavedState(inner_ != nullptr, label, "there is no inner solver");
    // typeid compares the exact type. A dynamic_cast to KAVRA_Solver would also accept a
    // TLASSO_Solver, which derives from it, and miss a wrong kind flag.
    const bool exact_kavra = typeid(*inner_) == typeid(KAVRA_Solver);
    const bool lasso = typeid(*inner_) == typeid(TLASSO_Solver);
    requireSavedState(use_lars_inner_ ? exact_kavra : lasso, label,
                      use_lars_inner_ ? "the inner solver is not of kind KAVRA, as its kind flag says"
                                      : "the inner solver is not of kind TLASSO, as its kind flag says");
    // Ties the inner solver to these copies: its residual must cover the penalty rows as well as
    // the data rows.
    requireSavedState(inner_->dummyStart() == p_ && inner_->numDummies() == d_ &&
                          static_cast<std::size_t>(inner_->residual().size()) == rows,
                      label, "the inner solver was not built over the augmented copies");
}

// Compares the column counts only; the row count is tested in reconnect.
void AugmentedLarsNet::requireSavedDimensions(const MatrixMap& X, const MatrixMap& D) const {
    if (p_ != static_cast<std::size_t>(X.cols()) || d_ != static_cast<std::size_t>(D.cols())) {
        throw std::runtime_error(solverTypeToString() +
                                 "::load: X/D dimensions do not match serialized state.");
    }
}

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
