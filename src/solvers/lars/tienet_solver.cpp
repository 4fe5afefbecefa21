/*
 * Follows a LARS path whose quadratic penalty acts on the sum of the coefficients in each group,
 * weighted by lambda2 over the group size. The base class drives the path, and the overrides here
 * supply the penalty's share of the correlations, the direction products and the Gram matrix. They
 * share two vectors with one entry per group: the sums of the current coefficients and those of
 * the current direction. For each direction prepareDirection must run before directionPenalty or
 * advancePenalty, which read what it stored. Dummy columns belong to groups too, through the
 * column-to-group table.
 */
#include "solvers/lars/tienet_solver.h"

#include <stdexcept>

#include "solvers/base/memory_bytes.h"
#include "solvers/lars/group_layout.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

namespace {

// The construction checks, in their order, before X and D are touched.
const SolverOptions& checkedInputs(const TSolver_Base::MatrixMap& X, const TSolver_Base::MatrixMap& D,
                                   const Eigen::VectorXi& groups, const SolverOptions& options) {
    // The function hands options back so that the constructor can run these checks inside the base
    // initialiser, ahead of the base constructor. If several inputs are bad, the first failing
    // check decides the message.
    PenalisedLarsNet::checkLambda2(options.lambda2, "TIENET_Solver");
    group_layout::checkedGroupCount(groups, static_cast<std::size_t>(X.cols()), "TIENET_Solver");
    PenalisedLarsNet::checkDummyLayers(X.cols(), D.cols(), options.lambda2, "TIENET_Solver",
                                       group_layout::kGroupAlignedLayers);
    return options;
}

}  // namespace

TIENET_Solver::TIENET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                             const Eigen::VectorXi& groups, const SolverOptions& options)
    : PenalisedLarsNet(X, D, y, checkedInputs(X, D, groups, options), SolverTypeLarsBased::TIENET),
      groups_(groups),
      num_groups_(group_layout::checkedGroupCount(groups, p_, "TIENET_Solver")) {
    // The tables build on one another: the sizes need the group count and the weights need the
    // sizes. With lambda2 = 6, groups of 2 and 3 columns get weights 3 and 2.
    column_group_ = group_layout::columnGroups(groups_, d_);
    group_sizes_ = group_layout::groupSizes(groups_, num_groups_);
    group_weights_ = lambda2_ / group_sizes_.array();
    // The path starts with all coefficients at zero, so every group sum does as well.
    group_beta_sums_ = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(num_groups_));
    group_dir_sums_ = group_beta_sums_;
    // The penalty is one squared sum per group, so it can raise the rank of the Gram matrix by at
    // most num_groups_, unlike a full ridge, which acts on every column.
    setActiveBound(num_groups_);
}

TIENET_Solver::TIENET_Solver() : PenalisedLarsNet(SolverTypeLarsBased::TIENET) {}

TIENET_Solver::~TIENET_Solver() = default;

// The penalty's gradient for column j depends on the whole group, so an inactive column feels it
// as soon as a member of its group is active. With a weight of 3 and coefficients 0.5 and -0.2 in
// the group it is 0.9; opposite signs cancel.
double TIENET_Solver::correlationPenalty(std::size_t j) const {
    return weightOf(j) * group_beta_sums_[column_group_[j]];
}

double TIENET_Solver::directionPenalty(std::size_t j) const {
    return weightOf(j) * group_dir_sums_[column_group_[j]];
}

// Gives the penalty's part of the Gram entries between column j and the active columns, in
// active-set order, with the diagonal last. It expects j not to be in active_set_ yet. If the
// active columns lie in groups 0, 1, 0 and j is in group 0 with weight 3, the result is 3, 0, 3,
// 3.
Eigen::VectorXd TIENET_Solver::gramPenalty(std::size_t j) {
    const std::int32_t g = column_group_[j];
    const auto k = static_cast<Eigen::Index>(active_set_.size());
    Eigen::VectorXd penalty(k + 1);
    for (Eigen::Index i = 0; i < k; ++i) {
        penalty[i] = column_group_[active_set_[static_cast<std::size_t>(i)]] == g ? weightOf(j) : 0.0;
    }
    penalty[k] = weightOf(j);
    return penalty;
}

void TIENET_Solver::prepareDirection(const ConstVectorRef& w) {
    // Clearing first matters because the loop accumulates. The weights w follow the order of
    // active_set_: 0.4, 0.1, 0.2 on groups 0, 1, 0 give the sums 0.6 and 0.1.
    group_dir_sums_.setZero();
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        group_dir_sums_[column_group_[active_set_[i]]] += w[static_cast<Eigen::Index>(i)];
    }
}

// The sums are linear in the coefficients, so a step of gamma along w moves them by gamma times
// the direction sums, with no pass over the columns. The direction sums must still be those of the
// step being taken.
void TIENET_Solver::advancePenalty(double gamma) { group_beta_sums_ += gamma * group_dir_sums_; }

// Rebuilds the sums from the running coefficients alone, so rounding gathered by repeated
// advancePenalty calls does not carry over.
void TIENET_Solver::recomputePenalty() {
    group_beta_sums_.setZero();
    for (std::size_t i = 0; i < running_beta_idx_.size(); ++i) {
        group_beta_sums_[column_group_[running_beta_idx_[i]]] += running_beta_val_[i];
    }
}

std::size_t TIENET_Solver::memoryBytes() const {
    using namespace solver_utils::memory_bytes;
    std::size_t bytes = KAVRA_Solver::memoryBytes();
    bytes = saturatingAdd(bytes, heapProduct(static_cast<std::size_t>(groups_.size()), 1,
                                             sizeof(std::int32_t)));
    // Counted by capacity, since a std::vector may hold more memory than its size shows; the Eigen
    // vectors below are counted by size.
    bytes = saturatingAdd(bytes, capacityBytes(column_group_));
    for (const Eigen::VectorXd* v :
         {&group_sizes_, &group_weights_, &group_beta_sums_, &group_dir_sums_}) {
        bytes = saturatingAdd(bytes, sizeBytes(*v));
    }
    return bytes;
}

void TIENET_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TIENET_Solver TIENET_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TIENET_Solver>(path, X, D);
}

template <class Archive>
void TIENET_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<PenalisedLarsNet>(this));
    using solver_archive::counted;
    // The order is the saved format, and the base section comes before it because
    // validateOwnSection compares these fields with p_, d_ and lambda2_.
    archive(counted(groups_, "the groups"), num_groups_,
            counted(column_group_, "the column groups"), counted(group_sizes_, "the group sizes"),
            counted(group_weights_, "the group weights"),
            counted(group_beta_sums_, "the group coefficient sums"),
            counted(group_dir_sums_, "the group direction sums"));
    if constexpr (Archive::is_loading::value) validateOwnSection();
}

void TIENET_Solver::validateOwnSection() const {
    using solver_archive::requireSavedState;
    const std::string label = solverTypeToString();
    // Comes first because the checks below derive their expected values from groups_ and
    // num_groups_.
    group_layout::requireSavedGroups(groups_, p_, num_groups_, label, "TIENET_Solver");
    const auto G = static_cast<std::size_t>(num_groups_);
    requireSavedState(p_ > 0 || d_ == 0, label, "dummy columns without real predictors");
    // Compared bit for bit: construction derives all three from the groups
    // and lambda2 alone.
    requireSavedState(column_group_ == group_layout::columnGroups(groups_, d_), label,
                      "the column groups do not follow from the groups");
    const Eigen::VectorXd sizes = group_layout::groupSizes(groups_, G);
    // The sizes are compared first because Eigen's == needs operands of equal dimensions.
    requireSavedState(group_sizes_.size() == sizes.size() && group_sizes_ == sizes, label,
                      "the group sizes do not follow from the groups");
    const Eigen::VectorXd weights = lambda2_ / sizes.array();
    requireSavedState(group_weights_.size() == weights.size() && group_weights_ == weights, label,
                      "the group weights do not follow from the groups and lambda2");
    const auto g = static_cast<Eigen::Index>(G);
    // These sums depend on how far the path has run, so only their length is checked; a shorter
    // vector would be indexed past its end through column_group_.
    requireSavedState(group_beta_sums_.size() == g && group_dir_sums_.size() == g, label,
                      "the group sums do not have one entry per group");
    requireSavedState(max_active_ <= p_ + d_, label, "the active-set bound exceeds p + d");
}

template void TIENET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TIENET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
