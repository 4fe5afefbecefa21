// Construction, settings, labels and the memory report of TCDLASSO_Solver.
// The step drivers are in tcdlasso_step.cpp, the engine in cd_engine.cpp, the
// penalty hooks in cd_penalty.cpp.
#include "solvers/cd/tcdlasso_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "solvers/base/memory_bytes.h"
#include "utils/openmp_budget.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

using solver_utils::memory_bytes::capacityBytes;
using solver_utils::memory_bytes::heapProduct;
using solver_utils::memory_bytes::saturatingAdd;
using solver_utils::memory_bytes::sizeBytes;

namespace {

// Below this many element operations a pass of the solver is over before a
// team would pay for itself: starting one, and the idle spinning of its
// workers until the next region, which slows the thread that sweeps, cost
// more than the pass on one thread (the 100-level path of n = 500, p = d =
// 2,000, whose column passes are 2e6, took longer on 2 threads than on 1; at
// n = 1,000, p = d = 20,000, 2e7, shorter).
constexpr double kLeastCdTeamWork = 4e6;

}  // namespace

TCDLASSO_Solver::TCDLASSO_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                                 const SolverOptions& options, SolverTypeCdBased type)
    : TSolver_Base(X, D, y, options), cd_type_(type) {
    // The tolerances go through the setters, so a value out of range logs a warning and leaves the
    // default in place instead of failing the construction.
    setLambdaRelTol(options.cd_lambda_rel_tol);
    setCdTolerances(options.cd_tol_certify, options.cd_tol_probe);
    gram_cap_ = options.cd_gram_cap;
    // Zero means no choice was made and keeps the built-in sweep limit.
    if (options.cd_max_sweeps != 0) max_sweeps_ = options.cd_max_sweeps;
    localization_mode_ = options.cd_certified_localization ? 1 : 0;

    beginPath();
    lambda_path_.reserve(max_steps_ + 1);
    // The path starts at the largest absolute correlation: 0.3, -0.8 and 0.5 give 0.8. Without
    // columns there is no maximum to take, as Eigen's maxCoeff needs at least one entry, so the
    // start is 0.
    lambda_max_ = correlations_.size() == 0 ? 0.0 : correlations_.cwiseAbs().maxCoeff();
    lambda_cur_ = lambda_max_;
}

TCDLASSO_Solver::TCDLASSO_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                                 const SolverOptions& options)
    : TCDLASSO_Solver(X, D, y, options, SolverTypeCdBased::TCDLASSO) {}

TCDLASSO_Solver::TCDLASSO_Solver(SolverTypeCdBased type) : cd_type_(type) {}

int TCDLASSO_Solver::teamFor(double work) const {
    return utils::openmp::threads_for(numThreads(), work, kLeastCdTeamWork);
}

TCDLASSO_Solver::TCDLASSO_Solver() : TCDLASSO_Solver(SolverTypeCdBased::TCDLASSO) {}

TCDLASSO_Solver::~TCDLASSO_Solver() = default;

std::string TCDLASSO_Solver::solverTypeToString() const { return solverTypeLabel(cd_type_); }

void TCDLASSO_Solver::setLambdaRelTol(double tolerance) {
    // Put as the condition to accept, so that a NaN fails it and ends in the warning.
    if (tolerance > 0.0 && tolerance < 1.0) {
        lambda_rel_tol_ = tolerance;
        return;
    }
    // A stream keeps small values readable; std::to_string would print 1e-9 as 0.000000.
    std::ostringstream current;
    current << lambda_rel_tol_;
    logWarning("Lambda tolerance must be in (0, 1); keeping current value (" + current.str() +
               ").");
}

void TCDLASSO_Solver::setCdTolerances(double certify, double probe) {
    // Both are taken or neither: one bad value also discards the other.
    if (certify > 0.0 && probe > 0.0) {
        tol_certify_ = certify;
        tol_probe_ = probe;
        return;
    }
    logWarning("CD tolerances must be positive; keeping current values.");
}

void TCDLASSO_Solver::setFullPathGrid(std::uint64_t levels, double ratio) {
    // A grid needs at least two levels and a ratio strictly between 0 and 1. The pair is accepted
    // or refused as a whole.
    if (levels > 1 && ratio > 0.0 && ratio < 1.0) {
        grid_size_ = levels;
        grid_ratio_ = ratio;
        return;
    }
    logWarning("Invalid full-path grid configuration; keeping current values.");
}

void TCDLASSO_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TCDLASSO_Solver TCDLASSO_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TCDLASSO_Solver>(path, X, D);
}

// Adds to a counter but stops at the int32 maximum instead of overflowing. Amounts of zero or less
// are ignored, so a counter never moves back.
void TCDLASSO_Solver::bumpCounter(std::int32_t& counter, std::int64_t amount) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (amount <= 0) return;
    // Compares with the room left, in 64 bits, before adding. At 2147483640 the room is 7, so an
    // amount of 10 gives the maximum 2147483647.
    counter = amount >= kMax - counter ? static_cast<std::int32_t>(kMax)
                                       : static_cast<std::int32_t>(counter + amount);
}

// Turns the allowance per step into an absolute value of num_solves_: after 120 solves, an
// allowance of 50 ends at 170. It works on a copy, so asking does not use up any of the budget,
// and the sum saturates as the counter does.
std::int32_t TCDLASSO_Solver::solveBudgetEnd() const {
    std::int32_t end = num_solves_;
    bumpCounter(end, max_solves_per_step_);
    return end;
}

// A lasso solution needs no more nonzero coefficients than there are observations, but a quadratic
// penalty lifts that limit, so every column not dropped may enter. With p = 1000, d = 2000 and 3
// dropped columns the cap is 2997.
std::size_t TCDLASSO_Solver::maxActiveForStep() const {
    return quadraticPenalty() ? p_ + d_ - dropped_.size() : n_eff_;
}

namespace {

// Counts only what the point's vectors hold on the heap; the struct itself is part of the solver
// or of its container's capacity.
std::size_t pointBytes(const TCDLASSO_Solver::CertifiedPoint& point) {
    return saturatingAdd(saturatingAdd(capacityBytes(point.support), capacityBytes(point.signs)),
                         capacityBytes(point.beta));
}

std::size_t continuationBytes(const TCDLASSO_Solver::Continuation& c) {
    std::size_t bytes = saturatingAdd(capacityBytes(c.event_cols), capacityBytes(c.event_kinds));
    bytes = saturatingAdd(bytes, capacityBytes(c.event_signs));
    for (const Eigen::VectorXd* v :
         {&c.beta_at_anchor, &c.beta_slope, &c.score_at_anchor, &c.score_slope}) {
        // An Eigen vector holds exactly its size, with no spare capacity, so sizeBytes is enough
        // here.
        bytes = saturatingAdd(bytes, sizeBytes(*v));
    }
    return bytes;
}

}  // namespace

std::size_t TCDLASSO_Solver::memoryBytes() const {
    std::size_t total = TSolver_Base::memoryBytes();
    // Every term goes through a saturating sum, so a huge design reports the largest value instead
    // of wrapping to a small one.
    const auto add = [&total](std::size_t term) { total = saturatingAdd(total, term); };

    add(capacityBytes(lambda_path_));
    add(sizeBytes(ridge_weights_));
    const auto K_cols = static_cast<std::size_t>(tikhonov_K_.outerSize());
    // A compressed column matrix has one start per column and one more at the end. With 1,000
    // columns and room for 5,000 entries that is 1,001 indices of 4 bytes, plus 5,000 slots of 12
    // bytes counted below.
    if (tikhonov_K_.outerIndexPtr() != nullptr) {
        add(heapProduct(saturatingAdd(K_cols, 1), 1, sizeof(std::int32_t)));
    }
    // Eigen keeps entry counts per column only while the matrix is uncompressed; otherwise this
    // pointer is null.
    if (tikhonov_K_.innerNonZeroPtr() != nullptr) {
        add(heapProduct(K_cols, 1, sizeof(std::int32_t)));
    }
    // Uses the allocated size, not the number of nonzeros, so reserved but unfilled slots count
    // too.
    add(heapProduct(static_cast<std::size_t>(tikhonov_K_.data().allocatedSize()), 1,
                    sizeof(double) + sizeof(std::int32_t)));
    for (const Eigen::VectorXd* v : {&penalty_diag_, &penalty_grad_, &beta_cd_, &col_sq_norms_, &col_norms_}) {
        add(sizeBytes(*v));
    }
    add(capacityBytes(in_work_set_));
    add(capacityBytes(excluded_));
    add(sizeBytes(xty_));
    add(capacityBytes(gram_slot_));
    add(capacityBytes(gram_cols_));
    add(capacityBytes(gram_rows_));
    // The capacity above covers the vector objects; this loop adds the buffer each of them owns.
    // The score columns, the frontier and the continuation cache are counted in the same two
    // parts.
    for (const Eigen::VectorXd& row : gram_rows_) add(sizeBytes(row));
    add(sizeBytes(gram_corr_));
    add(capacityBytes(score_columns_));
    for (const Eigen::VectorXd& column : score_columns_) add(sizeBytes(column));
    add(capacityBytes(score_column_owner_));
    add(capacityBytes(score_column_slot_));
    add(sizeBytes(corr_ref_products_));
    add(sizeBytes(corr_ref_residual_));
    add(capacityBytes(corr_fresh_));
    add(capacityBytes(newton_factor_.position));
    add(capacityBytes(newton_factor_.order));
    // Counted as the full rectangle that is stored, not just a triangle of it.
    add(heapProduct(static_cast<std::size_t>(newton_factor_.lower.rows()),
                    static_cast<std::size_t>(newton_factor_.lower.cols()), sizeof(double)));
    add(pointBytes(ledger_top_));
    add(capacityBytes(frontier_));
    for (const CertifiedPoint& point : frontier_) add(pointBytes(point));
    add(capacityBytes(continuation_cache_));
    for (const Continuation& c : continuation_cache_) add(continuationBytes(c));
    add(capacityBytes(record_gaps_));
    add(capacityBytes(record_kkt_));
    add(capacityBytes(record_proving_point_));
    if (beyond_last_) add(capacityBytes(beyond_last_->indices) + capacityBytes(beyond_last_->values));
    return total;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
