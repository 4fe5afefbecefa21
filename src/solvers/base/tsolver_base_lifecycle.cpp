// Construction, in-place preprocessing under buffer claims, restore and
// write-back, reconnection and the settings of TSolver_Base.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "solvers/base/buffer_registry.h"
#include "solvers/base/tsolver_base.h"
#include "utils/bounded_read.h"
#include "utils/first_non_finite.h"
#include "utils/scalable_columns.h"
#include "utils/openmp_budget.h"

namespace zelk::tsolvers::ad {

namespace registry = solver_utils::buffer_registry;
using solver_utils::preprocessing::centerResponse;
using solver_utils::preprocessing::ColumnFault;
using solver_utils::preprocessing::findColumnFault;
using solver_utils::preprocessing::firstNonFinite;
using solver_utils::preprocessing::preprocessMatStatistics;
using solver_utils::preprocessing::restoreMatStatistics;

namespace {

// Upper clamp applied by setExchangeableTie(), so the stored floor stays strictly below 1.
constexpr double kTieFloorMax = 0.9999999999999998;  // 1 - 2^-52
// std::mt19937 is seeded from a 32-bit word, so the constructor reduces a wider tie seed modulo
// this value: 4294967301 becomes 5 and gives the same stream as seed 5.
constexpr std::int64_t kTwo32 = std::int64_t{1} << 32;

// Gives the tie generator a starting value that differs between solvers unless the options or
// setTieSeed() fix one.
std::mt19937::result_type randomSeed() {
    std::random_device device("default");
    return device();
}

// Both factors become double before the multiplication, so a large matrix cannot overflow an
// integer product. The result only sizes the thread team in teamFor().
double work(Eigen::Index rows, std::size_t cols) {
    return static_cast<double>(rows) * static_cast<double>(cols);
}

}  // namespace

// The source is left with a null address, so the claim has one holder and is not released twice.
TSolver_Base::BufferClaim::BufferClaim(BufferClaim&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)) {}

TSolver_Base::BufferClaim::~BufferClaim() { release(); }

void TSolver_Base::BufferClaim::claim(const void* address, const std::string& message,
                                      const std::string& holder) {
    // The new claim comes first: if it throws, address_ and the claim already held are unchanged.
    registry::claimOrThrow(address, message, holder);
    release();
    address_ = address;
}

// Clearing address_ matters because the destructor calls this again after an explicit release. By
// then another solver may have claimed the same buffer, and a stale address would release that
// claim.
void TSolver_Base::BufferClaim::release() noexcept {
    registry::release(address_);
    address_ = nullptr;
}

void TSolver_Base::requireSampleRows(const MatrixMap& X, const MatrixMap& D, const VectorMap& y) const {
    if (X.rows() != y.size()) {
        throw std::invalid_argument("TSolver_Base: X rows (" + std::to_string(X.rows()) +
                                    ") do not match y entries (" + std::to_string(y.size()) + ")");
    }
    // D must have as many rows as X even when it has no columns.
    if (D.rows() != X.rows()) {
        throw std::invalid_argument("TSolver_Base: D rows (" + std::to_string(D.rows()) +
                                    ") do not match X rows (" + std::to_string(X.rows()) + ")");
    }
    // Centring a single sample would leave a response of zero, and n_eff_ would be 1 - 1 = 0, so
    // no column could enter.
    if (X.rows() == 1 && intercept_) {
        throw std::invalid_argument("TSolver_Base: cannot fit intercept with only one sample.");
    }
    // Without a sample the effective sample size would wrap below zero and the
    // column means would be 0/0.
    if (X.rows() == 0) {
        throw std::invalid_argument(
            "TSolver_Base: X has no rows; at least one sample is required.");
    }
}

// Checks the settings and shapes but leaves the elements of X and D as they are. Centring and
// scaling wait for preprocess(), which prepareColumns() calls at the start of a path.
TSolver_Base::TSolver_Base(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : X_(X),
      D_(D),
      y_(y),
      normalize_(options.normalize),
      scaling_mode_(options.scaling_mode),
      intercept_(options.intercept),
      precentered_(options.precentered),
      verbose_(options.verbose),
      eps_(options.tol),
      connected_(true),
      tie_rng_(randomSeed()) {
    setExchangeableTie(options.exch_tie_alpha, options.exch_tie_floor);
    // A negative tie_seed keeps the random seed drawn in the initializer list.
    if (options.tie_seed >= 0) {
        tie_rng_.seed(static_cast<std::mt19937::result_type>(options.tie_seed % kTwo32));
    }
    n_threads_ = resolveThreadBudget(options.n_threads);
    d_ = static_cast<std::size_t>(D.cols());
    p_ = static_cast<std::size_t>(X.cols());
    // Columns are numbered through [X | D]. With p_ = 3, indices 0 to 2 are columns of X and index
    // 3 is the first dummy.
    dummy_start_ = p_;

    // Has to run before n_eff_ is computed, because n is unsigned and n - 1 is only meaningful for
    // n >= 1.
    requireSampleRows(X, D, y);
    const auto n = static_cast<std::size_t>(X.rows());
    // Removing the mean uses up one degree of freedom, whether this solver does it or the caller
    // did: 100 samples give 99. prepareColumns() caps the active set with this value, and getCp()
    // adds the one back.
    n_eff_ = (intercept_ || precentered_) ? n - 1 : n;
}

// Leaves the solver without views of X and D, so validateConnected() throws until reconnect()
// supplies them.
TSolver_Base::TSolver_Base() : tie_rng_(randomSeed()) {}

// Writes into the caller's X and D if they are still transformed, so their memory must outlive the
// solver unless restore() ran before.
TSolver_Base::~TSolver_Base() { writeBackOwnedBuffers(); }

void TSolver_Base::preprocess() {
    // A second pass would replace the statistics in applied_ with those of data already
    // transformed, and the original values could no longer be recovered.
    if (owns_buffers_) {
        throw std::logic_error(solverTypeToString() +
                               "::preprocess: the matrices are preprocessed already; restore() "
                               "them first.");
    }
    MatrixMap& X = *X_;
    const bool with_dummies = D_.has_value() && d_ > 0;
    // Reads only, and runs before the claims, so input that is refused here is not registered as
    // held.
    requireUsableData(with_dummies);
    // Both claims are taken before the first write, so a buffer held by another solver is refused
    // while its contents are still intact.
    claimed_X_.claim(X.data(), writerClaimMessage("X"), solverTypeToString());
    if (with_dummies) claimed_D_.claim(D_->data(), writerClaimMessage("D"), solverTypeToString());

    // Every allocation happens before the first element of X or D changes, so
    // a failure leaves the caller's data as it was.
    const bool center = intercept_;
    const bool scale = normalize_;
    const Eigen::Index p = X.cols();
    const Eigen::Index d = with_dummies ? D_->cols() : 0;
    // The vectors in applied_ get their final size here, so that the copies made after the
    // transformation find storage of matching length.
    if (center) {
        X_means_.resize(p);
        applied_.X_means.resize(p);
        D_means_.resize(d);
        applied_.D_means.resize(d);
    }
    if (scale) {
        X_scales_.resize(p);
        applied_.X_scales.resize(p);
        D_scales_.resize(d);
        applied_.D_scales.resize(d);
    }
    // Room for the worst case, where every column of X and D is dropped. The push_back calls after
    // the transformation then need no reallocation.
    dropped_.reserve(dropped_.size() + p_ + d_);
    std::vector<std::size_t> dummy_dropped;
    dummy_dropped.reserve(d_);

    // Reports the X columns it drops straight into dropped_, since their index in X equals their
    // index in [X | D]. The D columns need a list of their own until they are shifted.
    preprocessMatStatistics(X, center, scale, eps_, X_means_, X_scales_, dropped_, scaling_mode_,
                            teamFor(work(X.rows(), p_)));
    // The write-back works from this view and not from X_, which reconnect() may point at another
    // matrix.
    applied_.X.emplace(X);
    if (with_dummies) {
        preprocessMatStatistics(*D_, center, scale, eps_, D_means_, D_scales_, dummy_dropped,
                                scaling_mode_, teamFor(work(X.rows(), d_)));
        applied_.D.emplace(*D_);
    }
    applied_.center = center;
    applied_.scale = scale;
    if (center) {
        // The second copy records what was really done to the buffers. Write-back and
        // requireStatisticsOf() read applied_, while X_means_ and its siblings serve the
        // coefficient readers.
        applied_.X_means = X_means_;
        applied_.D_means = D_means_;
    }
    if (scale) {
        applied_.X_scales = X_scales_;
        applied_.D_scales = D_scales_;
    }
    // From here on restore() and the destructor undo the transformation.
    owns_buffers_ = true;

    // Shifts a position in D to one in [X | D]: with dummy_start_ = 3, dummy 1 becomes column 4.
    for (std::size_t k : dummy_dropped) dropped_.push_back(dummy_start_ + k);
    // Only the response is centred here, not scaled. getIntercept() later starts from y_mean_.
    if (intercept_) centerResponse(y_, y_mean_);
    if (normalize_) {
        std::sort(dropped_.begin(), dropped_.end());
        for (std::size_t j : dropped_) {
            logWarning("Column " + std::to_string(j) + " has variance < eps_; dropped");
        }
    }
    // Uses the statistics just computed as evidence: means near 0 and scales near 1 show that the
    // pass had nothing to change.
    warnIfAlreadyPreprocessed("X", X_means_, X_scales_);
    if (with_dummies) warnIfAlreadyPreprocessed("D", D_means_, D_scales_);
}

void TSolver_Base::requireUsableData(bool with_dummies) const {
    requireUsableData(*X_, with_dummies ? &*D_ : nullptr, y_);
}

// Stops at the first fault in the order X, D, y, so the message names one matrix and one position
// even if several are bad. D may be null when there are no dummies.
void TSolver_Base::requireUsableData(const MatrixMap& X, const MatrixMap* D,
                                     const Eigen::Ref<const Eigen::VectorXd>& y) const {
    const std::string label = solverTypeToString();
    // The intercept and normalize flags go into the search, since whether a column can be scaled
    // depends on the transformation it is about to get.
    const auto check = [&](const MatrixMap& M, const char* name) {
        const ColumnFault fault = findColumnFault(
            M, intercept_, normalize_,
            teamFor(work(M.rows(), static_cast<std::size_t>(M.cols()))));
        if (fault.kind == ColumnFault::Kind::NON_FINITE_ENTRY) {
            throw std::invalid_argument(
                zelk::utils::nonFiniteEntryMessage(label, name, fault.row, fault.col, M(fault.row, fault.col)));
        }
        if (fault.kind == ColumnFault::Kind::SCALE_OVERFLOW) {
            throw std::invalid_argument(zelk::utils::scalable_columns::scaleOverflowMessage(
                label, M, fault.col, name, "constructing the solver"));
        }
    };
    check(X, "X");
    if (D != nullptr) check(*D, "D");
    // A negative index means that no entry of y was rejected.
    const Eigen::Index i = firstNonFinite(y);
    if (i >= 0) {
        throw std::invalid_argument(zelk::utils::nonFiniteVectorEntryMessage(label, "y", i, y(i)));
    }
    // The path's RSS starts at y's sum of squares about the centre taken off,
    // and R^2 and Cp divide by it.
    zelk::utils::scalable_columns::requireResponseScale(y, intercept_, label, "constructing the solver");
}

// The arguments serve only as proof that the caller means the right matrices; the writing goes
// through the views in applied_. A second call returns at once because owns_buffers_ is false by
// then.
void TSolver_Base::restore(MatrixMap& X, MatrixMap& D, VectorMap& y) const {
    if (!owns_buffers_) return;
    const std::string label = solverTypeToString();
    if (static_cast<std::size_t>(X.cols()) != p_) {
        throw std::invalid_argument(label + "::restore: X columns mismatch.");
    }
    if (static_cast<std::size_t>(D.cols()) != d_) {
        throw std::invalid_argument(label + "::restore: D columns mismatch.");
    }
    if (X.rows() != y.size()) {
        throw std::invalid_argument(label + "::restore: y length mismatch with X rows.");
    }
    // Matching dimensions are not enough. The caller would otherwise believe that this matrix was
    // restored, while the write went to another one.
    if (X.data() != applied_.X->data()) {
        throw std::invalid_argument(
            label + "::restore: X is not the matrix this solver was constructed on.");
    }
    // Without dummies D was not transformed, applied_.D is empty and any D of the right width is
    // accepted.
    if (applied_.D && D.data() != applied_.D->data()) {
        throw std::invalid_argument(
            label + "::restore: D is not the matrix this solver was constructed on.");
    }
    writeBackOwnedBuffers();
}

// Shared by restore() and the destructor. It reverses the changes to X and D only; y_ stays
// centred.
void TSolver_Base::writeBackOwnedBuffers() const noexcept {
    if (!owns_buffers_) return;
    const auto restoreOne = [this](const std::optional<MatrixMap>& view,
                                   const Eigen::VectorXd& means, const Eigen::VectorXd& scales) {
        if (!view) return;
        // Copying an Eigen Map copies the pointer and the shape, so target writes into the
        // caller's memory.
        MatrixMap target = *view;
        restoreMatStatistics(
            target, applied_.center, means, applied_.scale, scales,
            teamFor(work(target.rows(), static_cast<std::size_t>(target.cols()))));
    };
    try {
        restoreOne(applied_.X, applied_.X_means, applied_.X_scales);
        restoreOne(applied_.D, applied_.D_means, applied_.D_scales);
    } catch (...) {
        // Runs in the destructor: nothing may escape, and the claims must be
        // released whatever happened.
    }
    // Released only after the write-back, so no other solver can claim a buffer that is still
    // being changed.
    claimed_X_.release();
    claimed_D_.release();
    owns_buffers_ = false;
}

// Attaches matrices to a loaded solver. The response is not passed in; its saved length decides
// which row count is accepted.
void TSolver_Base::reconnect(MatrixMap& X, MatrixMap& D) {
    const std::string label = solverTypeToString();
    // Every later step assumes the row count of the saved response.
    const auto rows = static_cast<std::size_t>(X.rows());
    // Zero rows are refused separately, because they would otherwise match a saved state that has
    // no rows either.
    if (static_cast<std::size_t>(X.cols()) != p_ || rows == 0 || rows != savedRows()) {
        throw std::runtime_error(label +
                                 "::reconnect: X dimensions do not match serialized state.");
    }
    if (static_cast<std::size_t>(D.cols()) != d_ || D.rows() != X.rows()) {
        throw std::runtime_error(label +
                                 "::reconnect: D dimensions do not match serialized state.");
    }
    // Reset and emplace rebind the view. Plain assignment to an engaged Eigen Map would copy the
    // elements of X into the old buffer instead.
    X_.reset();
    X_.emplace(X);
    D_.reset();
    D_.emplace(D);
    connected_ = true;
    logInfo("[" + label + "] reconnect successful: Unified space ready.");
}

void TSolver_Base::rebindDummies(MatrixMap& D) {
    const std::string label = solverTypeToString();
    // applied_.D still refers to the transformed buffer, so exchanging D now would leave the
    // solver reading a matrix that lacks the same centring and scaling.
    if (owns_buffers_)
        throw std::logic_error(label + "::rebindDummies: D was preprocessed in place; restore() it first.");
    // X_ must be attached first, as its row count is what D is measured against.
    if (!X_ || static_cast<std::size_t>(D.cols()) != d_ || D.rows() != X_->rows()) {
        throw std::runtime_error(label +
                                 "::reconnect: D dimensions do not match serialized state.");
    }
    D_.reset();
    D_.emplace(D);
}

// Always throws. The exception carries the full sentence with the solver's label and also the bare
// fault text.
void TSolver_Base::refuseStateOfOtherData(const std::string& detail) const {
    const std::string fault = "the saved state was not made from the data this solver preprocessed: " + detail +
                              "; load it into a solver created over the data it was saved from";
    throw utils::InvalidFile(solverTypeToString() + "::load: " + fault + ".", fault);
}

// Here this solver holds the transformed data and loaded holds the state read from a file. If this
// solver changed nothing, there is nothing to compare.
void TSolver_Base::requireStatisticsOf(const TSolver_Base& loaded, const MatrixMap&, const MatrixMap&,
                                       const VectorMap&) const {
    if (!owns_buffers_) return;
    // Compared before the statistics, because means and scales can only be matched when both sides
    // applied the same transformations.
    if (loaded.intercept_ != applied_.center || loaded.normalize_ != applied_.scale) {
        refuseStateOfOtherData(std::string("it was ") + (loaded.intercept_ ? "" : "not ") + "centred and " +
                               (loaded.normalize_ ? "" : "not ") + "scaled, this solver's data were " +
                               (applied_.center ? "" : "not ") + "centred and " + (applied_.scale ? "" : "not ") +
                               "scaled");
    }
    // Relative test: 1000 and 1000.000001 differ by 1e-6, above the limit of 1e-9. The negated <=
    // makes a NaN count as different, while two zeros compare equal.
    const auto differs = [](double a, double b) {
        return !(std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b)));
    };
    // Column j of [X | D]: the first where a mean or a scale differs.
    const auto compare = [&](bool in_use, const Eigen::VectorXd& saved,
                             const Eigen::VectorXd& applied, std::size_t offset,
                             const char* what) {
        if (!in_use) return;
        for (Eigen::Index k = 0; k < applied.size(); ++k) {
            const bool missing = k >= saved.size();
            // The order matters: missing is tested first, so saved[k] is not read past the end of
            // a shorter vector.
            if (missing || differs(saved[k], applied[k])) {
                std::ostringstream text;
                // Seventeen digits tell any two doubles apart. With the default six, both numbers
                // in the message could look the same.
                text.precision(17);
                // Column numbers in the message start at 1: offset 3 and k = 0 give column 4.
                text << "column " << offset + static_cast<std::size_t>(k) + 1 << " of [X | D] has " << what << " ";
                if (missing) {
                    text << "none";
                } else {
                    text << saved[k];
                }
                text << " in the file but " << applied[k] << " in the data";
                refuseStateOfOtherData(text.str());
            }
        }
    };
    compare(applied_.center, loaded.X_means_, applied_.X_means, 0, "mean");
    compare(applied_.scale, loaded.X_scales_, applied_.X_scales, 0, "scale");
    compare(applied_.center && applied_.D.has_value(), loaded.D_means_, applied_.D_means, p_,
            "mean");
    compare(applied_.scale && applied_.D.has_value(), loaded.D_scales_, applied_.D_scales, p_,
            "scale");
}

void TSolver_Base::validateConnected() const {
    if (!connected_ || !X_) {
        throw std::runtime_error(solverTypeToString() +
                                 " is not connected to its design matrix X; tsolver_load attaches X and D "
                                 "to a loaded solver.");
    }
    // With d_ = 0 no column index reaches D, so its absence is accepted.
    if (d_ > 0 && !D_) {
        throw std::runtime_error(solverTypeToString() +
                                 " is not connected to its dummy matrix D; tsolver_load attaches X and D "
                                 "to a loaded solver.");
    }
}

// Returns n unchanged once the check has passed. The team for a given loop is chosen later, in
// teamFor(), from this budget and the amount of work.
int TSolver_Base::resolveThreadBudget(int n) const {
    zelk::utils::openmp::requireThreadCount(n, "TSolver_Base");
    return n;
}

int TSolver_Base::teamFor(double work) const {
    return zelk::utils::openmp::threads_for(n_threads_, work);
}

// Takes effect on later calls, in the variance test of preprocess() and the collinearity test of
// growFactor(). Columns already dropped or admitted are not examined again.
void TSolver_Base::setTolerance(double tolerance) { eps_ = tolerance; }

void TSolver_Base::setTieSeed(unsigned seed) { tie_rng_.seed(seed); }

void TSolver_Base::setNumThreads(int n) { n_threads_ = resolveThreadBudget(n); }

// The settings are checked before anything is stored, so a rejected call leaves the old pair in
// place. A floor of 1.0 that passes the check is stored as 0.9999999999999998.
void TSolver_Base::setExchangeableTie(double alpha, double floor) {
    requireTieSettings(alpha, floor, "TSolver_Base");
    exch_tie_alpha_ = alpha > 0.0 ? alpha : 0.0;
    if (floor < 0.0) floor = 0.0;
    if (floor > kTieFloorMax) floor = kTieFloorMax;
    exch_tie_floor_ = floor;
}

}  // namespace zelk::tsolvers::ad
