// The class section of a saved coordinate-descent state
// (TCDLASSO_Solver::serialize), which follows the base section, and its checks.
// The elastic, group and Tikhonov nets append their own members.
#include <cmath>
#include <string>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

using solver_archive::failSavedState;
using solver_archive::requireSavedState;

// Writes or reads the coordinate-descent members through one function, so that a single field
// order serves both directions. Members that the archive cannot take directly pass through local
// copies, which are filled before a save and turned back into members after a load. A load runs
// the validators before it rebuilds the sparse matrix and the optional final coefficients. The
// validators tie the section to p_, d_, num_steps_ and active_set_, and check each certified point
// on its own and the frontier as a sequence.
template <class Archive>
void TCDLASSO_Solver::serialize(Archive& archive) {
    constexpr bool loading = Archive::is_loading::value;
    // The stored kind goes into a local, so a load compares it with this object's cd_type_ instead
    // of overwriting it.
    auto stored_type = static_cast<std::int32_t>(cd_type_);
    auto kind = static_cast<std::int32_t>(penalty_kind_);
    std::int32_t mode = localization_mode_;
    // The sparse matrix travels as three parallel lists of row, column and value; dimension 0
    // stands for no matrix.
    std::uint64_t K_dimension = 0;
    std::vector<std::int32_t> K_rows, K_cols;
    std::vector<double> K_values;
    bool has_beyond = beyond_last_.has_value();
    SparseBetaStep beyond;
    if constexpr (!loading) {
        if (has_beyond) beyond = *beyond_last_;
        K_dimension = static_cast<std::uint64_t>(tikhonov_K_.rows());
        for (Eigen::Index col = 0; col < tikhonov_K_.outerSize(); ++col) {
            for (SparseMatrix::InnerIterator it(tikhonov_K_, col); it; ++it) {
                K_rows.push_back(static_cast<std::int32_t>(it.row()));
                K_cols.push_back(static_cast<std::int32_t>(col));
                K_values.push_back(it.value());
            }
        }
    }

    using solver_archive::counted;
    // The base section has to come first on both sides, because the checks after a load measure
    // this section against the step count, the dimensions and the active set.
    archive(cereal::base_class<TSolver_Base>(this));
    // The binary archive stores no field names, so position alone identifies a value. Reordering,
    // inserting or retyping a field in these calls changes the format and makes existing saved
    // states unreadable.
    archive(stored_type, counted(lambda_path_, "the lambda path"), lambda_max_, lambda_cur_, kind,
            lambda2_, kappa_dummy_, ridge_weights_, K_dimension, counted(K_rows, "the K rows"),
            counted(K_cols, "the K columns"), counted(K_values, "the K values"), penalty_grad_,
            beta_cd_, counted(in_work_set_, "the working-set flags"));
    archive(prev_probe_lambda_, prev_probe_score_, lambda_rel_tol_, crossing_safety_, tol_certify_,
            tol_probe_, kkt_slack_, gram_cap_, grid_size_, grid_ratio_, removals_, num_solves_,
            full_kkt_checks_, candidate_kkt_checks_, total_sweeps_, max_sweeps_, sweep_cap_hits_,
            mode);
    archive(counted(ledger_top_, "the ledger top"), counted(frontier_, "the certified frontier"),
            counted(ledger_started_, "the ledger flag"),
            counted(certified_degraded_, "the degraded flag"), certify_calls_, certify_failures_,
            brackets_no_knot_, brackets_screened_, knots_localized_, bisections_,
            continuations_computed_, counted(record_gaps_, "the recorded gaps"),
            counted(record_kkt_, "the recorded KKT violations"),
            counted(record_proving_point_, "the proving-point flags"),
            counted(has_beyond, "the flag of the final coefficients"),
            counted(beyond, "the final coefficients"));

    if constexpr (loading) {
        // The kind and the mode must be assigned before the call below, since validateClassSection
        // reads them from the members and not from arguments.
        penalty_kind_ = static_cast<CdPenaltyKind>(kind);
        localization_mode_ = mode;
        validateClassSection(stored_type, K_dimension, K_rows, K_cols, K_values);
        validateBeyondLast(has_beyond, beyond);
        // An object that already held final coefficients must lose them when the loaded state has
        // none.
        beyond_last_.reset();
        if (has_beyond) beyond_last_ = std::move(beyond);
        if (K_dimension != 0) {
            std::vector<Eigen::Triplet<double, std::int32_t>> triplets;
            triplets.reserve(K_values.size());
            for (std::size_t i = 0; i < K_values.size(); ++i) {
                triplets.emplace_back(K_rows[i], K_cols[i], K_values[i]);
            }
            const auto dimension = static_cast<Eigen::Index>(K_dimension);
            tikhonov_K_.resize(dimension, dimension);
            // setFromTriplets accepts any order and adds up entries that share a position. The
            // lists were checked above to be of equal length and inside the dimension, which the
            // indexing and the insertion both need.
            tikhonov_K_.setFromTriplets(triplets.begin(), triplets.end());
            tikhonov_K_.makeCompressed();
        }
    }
    // The coordinate-descent state is rebuilt from the kept iterate by the
    // next step, after a load and after a save alike, so that both continue
    // identically.
    cd_state_ready_ = false;
}

void TCDLASSO_Solver::validateClassSection(std::int32_t stored_type, std::uint64_t K_dimension,
                                           const std::vector<std::int32_t>& K_rows,
                                           const std::vector<std::int32_t>& K_cols,
                                           const std::vector<double>& K_values) const {
    const std::string label = solverTypeToString();
    requireSavedState(stored_type == static_cast<std::int32_t>(cd_type_), label,
                      "the file holds a solver of kind " + std::to_string(stored_type) + " (" +
                          solverTypeLabel(static_cast<SolverTypeCdBased>(stored_type)) +
                          "), not " + label);
    requireSavedState(usesPenaltyKind(penalty_kind_), label,
                      "penalty kind " + std::to_string(static_cast<std::int32_t>(penalty_kind_)) +
                          " is not one this solver uses");
    requireSavedState(localization_mode_ == 0 || localization_mode_ == 1, label,
                      "localization mode " + std::to_string(localization_mode_) +
                          " is neither 0 nor 1");
    requireSavedState(lambda_path_.size() == num_steps_, label,
                      "the lambda path does not have one entry per step");
    // The three records run in parallel, one entry each per recorded item, but may be shorter than
    // the number of steps.
    requireSavedState(record_gaps_.size() == record_kkt_.size() &&
                          record_gaps_.size() == record_proving_point_.size() &&
                          record_gaps_.size() <= num_steps_,
                      label, "the gap and KKT records, and the proving-point flags, differ in length or exceed the steps");
    for (const std::uint8_t flag : record_proving_point_) {
        requireSavedState(flag <= 1, label, "a proving-point flag is neither 0 nor 1");
    }

    const std::size_t columns = p_ + d_;
    // Length 0 is the state before any coefficients exist; otherwise real and dummy columns all
    // have an entry.
    const auto length = static_cast<std::size_t>(beta_cd_.size());
    requireSavedState((length == 0 || length == columns) &&
                          static_cast<std::size_t>(penalty_grad_.size()) == length &&
                          in_work_set_.size() == length,
                      label,
                      "the coefficients, the penalty gradient and the working-set flags are not "
                      "all empty or all of length p + d");
    // The flags are derived again from active_set_ so that the two descriptions of the working set
    // can be compared. With six columns and active set {1, 4}, the stored flags must read 0, 1, 0,
    // 0, 1, 0.
    std::vector<std::uint8_t> flags(length, 0);
    for (const std::size_t j : active_set_) {
        if (length != 0) flags[j] = 1;
    }
    // The loop above skips its writes at length 0, so a non-empty active set would otherwise match
    // the empty flags unnoticed.
    requireSavedState(length != 0 || active_set_.empty(), label,
                      "a working set without coefficients");
    requireSavedState(flags == in_work_set_, label,
                      "the working-set flags do not mark exactly the active set");
    for (std::size_t j = 0; j < length; ++j) {
        // Only columns outside the set are tested: a zero coefficient inside it is legitimate. NaN
        // compares unequal to 0 and is therefore rejected outside the set as well.
        if (flags[j] == 0 && beta_cd_[static_cast<Eigen::Index>(j)] != 0.0) {
            failSavedState(label, "column " + std::to_string(j) +
                                      " has a coefficient outside the working set");
        }
    }

    // The matrix spans the p real columns only, not the dummies.
    requireSavedState(K_dimension == 0 || K_dimension == p_, label,
                      "the Tikhonov matrix dimension is neither 0 nor p");
    requireSavedState(K_rows.size() == K_values.size() && K_cols.size() == K_values.size(),
                      label, "the Tikhonov matrix lists differ in length");
    // With dimension 0 no index is small enough, so this loop also rejects entries stored without
    // a matrix.
    for (std::size_t i = 0; i < K_values.size(); ++i) {
        if (K_rows[i] < 0 || K_cols[i] < 0 || static_cast<std::uint64_t>(K_rows[i]) >= K_dimension ||
            static_cast<std::uint64_t>(K_cols[i]) >= K_dimension) {
            failSavedState(label, "a Tikhonov matrix entry lies outside its dimension");
        }
    }
    requireSavedState(ridge_weights_.size() == 0 ||
                          static_cast<std::size_t>(ridge_weights_.size()) == p_,
                      label, "the ridge weights are neither empty nor of length p");

    validateCertifiedPoint(ledger_top_, "the ledger top");
    for (std::size_t i = 0; i < frontier_.size(); ++i) {
        validateCertifiedPoint(frontier_[i], "frontier point " + std::to_string(i));
        // Each frontier point is compared with its predecessor, the first with the ledger top. A
        // top at 0.8 with points at 0.6 and 0.5 passes, while 0.6 twice fails.
        // executeStepCertified takes the front point as the lower end of its next bracket, which
        // relies on this order.
        const double above = i == 0 ? ledger_top_.lambda : frontier_[i - 1].lambda;
        requireSavedState(frontier_[i].lambda < above, label,
                          "the frontier does not decrease strictly below the ledger top");
    }

    requireSavedState(std::isfinite(lambda_max_) && std::isfinite(lambda_cur_) &&
                          lambda_cur_ <= lambda_max_,
                      label, "lambda_max and the current level are not finite and ordered");
    // Any comparison with NaN is false, so a NaN tolerance or ratio fails here without a separate
    // test.
    requireSavedState(lambda_rel_tol_ > 0.0 && lambda_rel_tol_ < 1.0 && tol_certify_ > 0.0 &&
                          tol_probe_ > 0.0 && grid_size_ > 1 && grid_ratio_ > 0.0 &&
                          grid_ratio_ < 1.0 && max_sweeps_ > 0,
                      label, "a tolerance, the grid or the sweep budget is out of range");
    // Zero is valid for both values, whereas infinity would satisfy the >= tests and needs the
    // finiteness checks.
    requireSavedState(std::isfinite(lambda2_) && lambda2_ >= 0.0 && std::isfinite(kappa_dummy_) &&
                          kappa_dummy_ >= 0.0,
                      label, "lambda2 or the dummy factor is not finite and >= 0");
}

// Checks the final coefficients while they are still locals of serialize, before they move into
// beyond_last_. With the flag off both lists must be empty; with it on they may also be empty,
// which describes a solution with all coefficients zero.
void TCDLASSO_Solver::validateBeyondLast(bool has_beyond, const SparseBetaStep& beyond) const {
    const std::string label = solverTypeToString();
    requireSavedState(beyond.indices.size() == beyond.values.size() &&
                          (has_beyond || beyond.indices.empty()),
                      label, "the final coefficients and their columns differ in length");
    requireSavedState(!has_beyond || num_steps_ > 0, label, "final coefficients without a step");
    for (const std::size_t j : beyond.indices) {
        requireSavedState(j < p_ + d_, label, "a final coefficient's column lies beyond p + d");
    }
}

// Holds a loaded point to the shape that certifyPoint produces: a sorted support with a sign and a
// coefficient for each column. An empty support passes, as it must for the starting point at
// lambda_max.
void TCDLASSO_Solver::validateCertifiedPoint(const CertifiedPoint& point,
                                             const std::string& name) const {
    const std::string label = solverTypeToString();
    // Equal lengths come first because the loop below indexes the signs by position in the
    // support.
    requireSavedState(point.signs.size() == point.support.size() &&
                          point.beta.size() == point.support.size(),
                      label, name + " has support, signs and coefficients of unequal lengths");
    for (std::size_t i = 0; i < point.support.size(); ++i) {
        // The strict comparison rules out duplicates as well as disorder: 2, 5, 9 passes, 2, 5, 5
        // does not. Since the support ascends, the bound on each column holds for the largest too.
        requireSavedState(point.support[i] < p_ + d_ &&
                              (i == 0 || point.support[i - 1] < point.support[i]),
                          label, name + " has a support that is not ascending below p + d");
        requireSavedState(point.signs[i] == 1 || point.signs[i] == -1, label,
                          name + " has a sign that is neither +1 nor -1");
    }
    // Equality is allowed, as every supporting column may be a dummy.
    requireSavedState(point.num_dummies <= point.support.size(), label,
                      name + " counts more dummies than its support holds");
    requireSavedState(std::isfinite(point.lambda) && point.lambda >= 0.0, label,
                      name + " has a level that is not finite and >= 0");
}

// The template's body lives in this source file, so other translation units can link only against
// the instantiations listed here. Supporting another archive type needs a further line.
template void TCDLASSO_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TCDLASSO_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
