/*
 * Adds a penalty over groups of columns to the elastic net by overriding the lasso's penalty
 * hooks. The real columns' ids are checked and repeated over the dummies at construction, and a
 * load checks the stored ids against the same layering. ensureCdState then builds a coefficient
 * and a running sum per group, plus one sum per real column when centering. penaltyRankUpdate must
 * see every later coefficient change, because penaltyGradient reads only those sums. For other
 * penalty kinds the numerical hooks hand over to the lasso's versions.
 */
#include "solvers/cd/tcdienet_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "solvers/base/dummy_layers.h"
#include "solvers/base/memory_bytes.h"
#include "solvers/lars/group_layout.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace group_layout = lars_based::group_layout;

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

struct Layering {
    std::vector<std::int32_t> group_of;  // one id per column of [X | D]
    std::vector<std::size_t> sizes;      // real columns per group
    std::size_t layers = 0;
};

// Checks the ids, then derives the layout; construction, reassignment and loading all go through
// here, so they agree. With p = 3, d = 6 and ids 0, 0, 1 the column ids are 0, 0, 1, 0, 0, 1, 0,
// 0, 1, the sizes 2 and 1, and there are 2 layers.
Layering layerGroups(const Eigen::VectorXi& groups, std::size_t p, std::size_t d,
                     const std::string& label) {
    // With no id negative or missing below the largest, the ids index the sizes directly and no
    // group is empty, so the later divisions by a group size never divide by zero.
    const std::size_t groups_count = group_layout::checkedGroupCount(groups, p, label);
    solver_utils::requireDummyLayers(p, d, label, group_layout::kGroupAlignedLayers);
    Layering layering;
    layering.group_of = group_layout::columnGroups(groups, d);
    layering.sizes.assign(groups_count, 0);
    // Only real columns are counted: the dummies share their group's sum but do not enlarge its
    // size.
    for (std::size_t j = 0; j < p; ++j) {
        ++layering.sizes[static_cast<std::size_t>(layering.group_of[j])];
    }
    layering.layers = p == 0 ? 0 : d / p;
    return layering;
}

// The checks that must pass before X and D are claimed.
const SolverOptions& checkedInputs(const TSolver_Base::MatrixMap& X,
                                   const TSolver_Base::MatrixMap& D, const Eigen::VectorXi& groups,
                                   const SolverOptions& options) {
    requirePenaltyStrength("TCDIENET_Solver", "lambda2", options.lambda2);
    // Called only for its exceptions; the layering is built again once the object exists. The
    // label comes from the type code because there is no solver to ask yet.
    layerGroups(groups, static_cast<std::size_t>(X.cols()), static_cast<std::size_t>(D.cols()),
                solverTypeLabel(SolverTypeCdBased::TCDIENET));
    return options;
}

// The group penalties take no dummy factor: the layering already ties every
// dummy to its real column.
SolverOptions withUnitKappa(const SolverOptions& options) {
    SolverOptions copy = options;
    copy.kappa_dummy = 1.0;
    return copy;
}

}  // namespace

TCDIENET_Solver::TCDIENET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                                 const Eigen::VectorXi& groups, const SolverOptions& options)
    : TCDENET_Solver(X, D, y, withUnitKappa(checkedInputs(X, D, groups, options)),
                     SolverTypeCdBased::TCDIENET) {
    penalty_kind_ =
        options.group_penalty == 1 ? CdPenaltyKind::GROUP_CENTERING : CdPenaltyKind::GROUP;
    // Drops the unit weights the elastic net's constructor made: the group hooks do not read them,
    // and the check on loading accepts an empty vector for these kinds.
    ridge_weights_.resize(0);
    assignGroupsLayered(groups);
}

TCDIENET_Solver::TCDIENET_Solver() : TCDENET_Solver(SolverTypeCdBased::TCDIENET) {}

TCDIENET_Solver::~TCDIENET_Solver() = default;

void TCDIENET_Solver::assignGroupsLayered(const Eigen::VectorXi& groups) {
    const std::string label = solverTypeToString();
    // Built in a local first, so a refused assignment leaves the present ids and sizes as they
    // were.
    Layering layering = layerGroups(groups, p_, d_, label);
    group_of_ = std::move(layering.group_of);
    group_sizes_ = std::move(layering.sizes);
    logInfo("[" + label + "] layered groups: M = " + std::to_string(group_sizes_.size()) +
            " over p = " + std::to_string(p_) + " predictors, " + std::to_string(layering.layers) +
            " dummy layer(s).");
}

void TCDIENET_Solver::ensureCdState() {
    // Read before the base call, so that its build cannot change the answer. When a cut step is
    // resumed on ready state, the sums stay as the updates left them and are not rebuilt.
    const bool kept = cd_state_ready_ && resumes_cut_step_;
    TCDLASSO_Solver::ensureCdState();
    if (!groupKind() || kept) return;
    // Not saved, and cheap against a step: rebuilt from the coefficients.
    const std::size_t M = group_sizes_.size();
    group_coef_.resize(M);
    for (std::size_t g = 0; g < M; ++g) {
        // The factor lambda2 / m_g: with lambda2 = 6, groups of 2 and 1 real columns get 3 and 6.
        group_coef_[g] = lambda2_ / static_cast<double>(group_sizes_[g]);
    }
    group_sums_.assign(M, 0.0);
    if (centering()) folded_sums_ = Eigen::VectorXd::Zero(at(p_));
    // Runs over dummies too: a dummy adds to the group and the fold of the real column it copies.
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        const double beta = beta_cd_[at(j)];
        if (beta == 0.0) continue;  // a NaN counts
        group_sums_[static_cast<std::size_t>(group_of_[j])] += beta;
        if (centering()) folded_sums_[at(fold(j))] += beta;
    }
}

// Fills the diagonal of the penalty matrix, which must agree with penaltyPair(j, j). It divides by
// the group sizes itself because ensureCdState fills group_coef_ only after the base's build. With
// lambda2 = 6 and m = 3 the entry is 2 for the mean penalty and 4 for centering; a group of one
// real column gets 0 under centering.
void TCDIENET_Solver::configurePenaltyDiag() {
    if (!groupKind()) {
        TCDLASSO_Solver::configurePenaltyDiag();
        return;
    }
    const std::size_t P = p_ + d_;
    // Checked whatever lambda2 is: every group hook indexes group_of_.
    if (group_of_.size() != P) {
        throw std::logic_error(solverTypeToString() +
                               "::configurePenaltyDiag: groups not assigned (size " +
                               std::to_string(group_of_.size()) + ", expected " +
                               std::to_string(P) + ").");
    }
    penalty_diag_ = Eigen::VectorXd::Zero(at(P));
    if (lambda2_ <= 0.0) return;
    for (std::size_t j = 0; j < P; ++j) {
        const auto m = static_cast<double>(group_sizes_[static_cast<std::size_t>(group_of_[j])]);
        penalty_diag_[at(j)] = centering() ? lambda2_ * (1.0 - 1.0 / m) : lambda2_ / m;
    }
}

// A change of delta in one coefficient moves one group sum and, when centering, one folded sum.
// The sums are kept without lambda2, which penaltyGradient applies.
void TCDIENET_Solver::penaltyRankUpdate(std::size_t j, double delta) {
    if (!groupKind()) {
        TCDLASSO_Solver::penaltyRankUpdate(j, delta);
        return;
    }
    group_sums_[static_cast<std::size_t>(group_of_[j])] += delta;
    if (centering()) folded_sums_[at(fold(j))] += delta;
}

double TCDIENET_Solver::penaltyGradient(std::size_t j) const {
    if (!groupKind()) return TCDLASSO_Solver::penaltyGradient(j);
    const double group_part = coefOf(j) * group_sums_[static_cast<std::size_t>(group_of_[j])];
    return centering() ? lambda2_ * folded_sums_[at(fold(j))] - group_part : group_part;
}

// One entry of the penalty matrix. When centering with lambda2 = 6 and m = 2, a column and its
// dummy copy give 6 - 3 = 3, two different folds of one group give -3, and columns of different
// groups give 0.
double TCDIENET_Solver::penaltyPair(std::size_t i, std::size_t j) const {
    if (!groupKind()) return TCDLASSO_Solver::penaltyPair(i, j);
    if (lambda2_ <= 0.0) return 0.0;
    const double group_part = group_of_[i] == group_of_[j] ? coefOf(i) : 0.0;
    if (!centering()) return group_part;
    return (fold(i) == fold(j) ? lambda2_ : 0.0) - group_part;
}

// Multiplies the columns S of the penalty matrix by v, where v[k] belongs to column S[k], and
// fills out for all p + d rows. One pass gathers sums over S and a second spreads them, so the
// cost is |S| + p + d rather than their product. The sums are local; the running ones stay
// untouched.
void TCDIENET_Solver::penaltyMatVec(const std::vector<std::size_t>& S, const Eigen::VectorXd& v,
                                    Eigen::VectorXd& out) const {
    if (!groupKind()) {
        TCDLASSO_Solver::penaltyMatVec(S, v, out);
        return;
    }
    const std::size_t P = p_ + d_;
    out = Eigen::VectorXd::Zero(at(P));
    if (lambda2_ <= 0.0) return;
    std::vector<double> group_v(group_sizes_.size(), 0.0);
    Eigen::VectorXd folded_v = Eigen::VectorXd::Zero(at(centering() ? p_ : 0));
    for (std::size_t k = 0; k < S.size(); ++k) {
        group_v[static_cast<std::size_t>(group_of_[S[k]])] += v[at(k)];
        if (centering()) folded_v[at(fold(S[k]))] += v[at(k)];
    }
    for (std::size_t i = 0; i < P; ++i) {
        const double group_part = coefOf(i) * group_v[static_cast<std::size_t>(group_of_[i])];
        out[at(i)] = centering() ? lambda2_ * folded_v[at(fold(i))] - group_part : group_part;
    }
}

void TCDIENET_Solver::zeroPenaltyState() {
    TCDLASSO_Solver::zeroPenaltyState();
    std::fill(group_sums_.begin(), group_sums_.end(), 0.0);
    folded_sums_.setZero();
}

// The order matters: the base's state goes in first, then the group sums, then the folded sums,
// and restorePenaltyState takes them back from the last to the first.
void TCDIENET_Solver::keepPenaltyState(KeptSums& kept) const {
    TCDENET_Solver::keepPenaltyState(kept);
    kept.keep(Eigen::Map<const Eigen::VectorXd>(group_sums_.data(), at(group_sums_.size())));
    kept.keep(folded_sums_);
}

void TCDIENET_Solver::restorePenaltyState(KeptSums& kept) noexcept {
    // Kept last, so taken back first. Moving the vector avoids an allocation, whose failure would
    // end the program in a noexcept function.
    folded_sums_ = std::move(kept.takeBack());
    // The group count is fixed once the state is built: the sums are copied
    // back in place, with nothing to allocate.
    const Eigen::VectorXd& sums = kept.takeBack();
    // The shorter length bounds the copy, so neither buffer is overrun.
    const std::size_t count = std::min(group_sums_.size(), static_cast<std::size_t>(sums.size()));
    std::copy(sums.data(), sums.data() + count, group_sums_.begin());
    TCDENET_Solver::restorePenaltyState(kept);
}

void TCDIENET_Solver::penaltyRoundings(double penalty_reach, Eigen::VectorXd& out) const {
    if (!groupKind()) {
        TCDLASSO_Solver::penaltyRoundings(penalty_reach, out);
        return;
    }
    // One sum of a group or a fold with the magnitude and count of its terms.
    struct Sum {
        long double value = 0.0L;
        double magnitude = 0.0;
        double terms = 0.0;
        void add(double beta) {
            value += beta;
            magnitude += std::abs(beta);
            terms += 1.0;
        }
    };
    std::vector<Sum> groups(group_sizes_.size());
    std::vector<Sum> folds(centering() ? p_ : 0);
    // Summing the active set alone relies on every nonzero coefficient being in it.
    for (const std::size_t k : active_set_) {
        const double beta = beta_cd_[at(k)];
        if (beta == 0.0) continue;  // a NaN counts
        groups[static_cast<std::size_t>(group_of_[k])].add(beta);
        if (centering()) folds[fold(k)].add(beta);
    }
    const std::size_t P = p_ + d_;
    out = Eigen::VectorXd::Zero(at(P));
    if (lambda2_ <= 0.0) return;
    // Follows the platform's long double, so the rounding term grows where that type is no finer
    // than double.
    constexpr long double unit = std::numeric_limits<long double>::epsilon();
    for (std::size_t j = 0; j < P; ++j) {
        const Sum& group = groups[static_cast<std::size_t>(group_of_[j])];
        const long double coef = coefOf(j);
        long double extended = coef * group.value;
        long double magnitude = coef * group.magnitude;
        double terms = group.terms;
        if (centering()) {
            const Sum& folded = folds[fold(j)];
            extended = static_cast<long double>(lambda2_) * folded.value - extended;
            magnitude += static_cast<long double>(lambda2_) * folded.magnitude;
            terms += folded.terms;
        }
        // Each sum is off by at most its terms' count of units times their
        // magnitudes, the products and the difference by a unit more each.
        const long double own = (static_cast<long double>(terms) + 4.0L) * unit * magnitude;
        const long double gradient = penaltyGradient(j);
        const auto bound = static_cast<double>(std::abs(gradient - extended) + own);
        // The conversion to double may have rounded down; one step up keeps this an upper bound.
        out[at(j)] = std::nextafter(bound, std::numeric_limits<double>::infinity());
    }
}

std::size_t TCDIENET_Solver::memoryBytes() const {
    using namespace solver_utils::memory_bytes;
    std::size_t bytes = TCDLASSO_Solver::memoryBytes();
    bytes = saturatingAdd(bytes, capacityBytes(group_of_));
    bytes = saturatingAdd(bytes, capacityBytes(group_sizes_));
    bytes = saturatingAdd(bytes, capacityBytes(group_sums_));
    bytes = saturatingAdd(bytes, capacityBytes(group_coef_));
    return saturatingAdd(bytes, sizeBytes(folded_sums_));
}

void TCDIENET_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TCDIENET_Solver TCDIENET_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TCDIENET_Solver>(path, X, D);
}

template <class Archive>
void TCDIENET_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<TCDENET_Solver>(this));
    // The coefficients and sums are left out because ensureCdState derives them. The order of
    // these fields is the file's layout, so writing and reading must share it.
    archive(solver_archive::counted(group_of_, "the column group ids"),
            solver_archive::counted(group_sizes_, "the group sizes"));
    if constexpr (Archive::is_loading::value) validateOwnSection();
}

void TCDIENET_Solver::validateOwnSection() const {
    using solver_archive::requireSavedState;
    const std::string label = solverTypeToString();
    // Must come first: the loop below reads the first p_ ids.
    requireSavedState(group_of_.size() == p_ + d_, label,
                      "the column group ids do not number p + d");
    // Everything else follows from the ids of the real columns, exactly as
    // assignGroupsLayered derives it.
    Eigen::VectorXi real(at(p_));
    for (std::size_t j = 0; j < p_; ++j) real[at(j)] = group_of_[j];
    Layering layering;
    try {
        layering = layerGroups(real, p_, d_, label);
    } catch (const std::invalid_argument& e) {
        // Reports ids the layering refuses as a bad saved state, not as a caller's bad argument.
        solver_archive::failSavedState(label, e.what());
    }
    // With p = d = 2, stored ids 0, 1, 1, 0 are refused, since the layering of 0, 1 gives 0, 1, 0,
    // 1.
    requireSavedState(layering.group_of == group_of_, label,
                      "the dummy layers do not repeat the group ids of the real columns");
    requireSavedState(layering.sizes == group_sizes_, label,
                      "the group sizes are not the counts of the real columns' ids");
}

template void TCDIENET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TCDIENET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
