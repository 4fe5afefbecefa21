// TIENETAug_Solver: the group-ridge path of TIENET_Solver by data
// augmentation. It appends one penalty row per group to copies of X, D and y,
//
//     [X | D; B | B ... B] and [y; 0],   B[g(j), j] = sqrt(lambda2 / |g(j)|),
//
// one B per layer of p dummy columns (dummy k belongs to the group of
// predictor k mod p), and runs an inner TLASSO_Solver (or KAVRA_Solver with
// the option tenet_aug_use_lars) on them. The squared penalty rows add
// Σ_g (lambda2 / |g|)(Σ_{j in g} β_j)² to the least-squares term: G rows
// instead of the p + d of TENETAug_Solver.
//
// With lambda2 = 0 the copies are plain copies and the inner solver gets the
// caller's normalize, intercept and precentered. With lambda2 > 0 the net
// centres (intercept) and scales (normalize) the copies itself before
// stacking, and runs the inner solver without preprocessing; it keeps the
// column means and scales of the data it is attached to, so that coefficients
// and intercept are reported in the units of the caller's columns. Those
// statistics are not part of the saved state: after a load they come from
// the X and D (and, through attachResponse, the y) the state is loaded over.
//
// Saved state, no base section: lambda2, the groups (Eigen record of int32),
// G (u64), eps, the inner kind, p, d, the dummy start, n_eff, the four flags,
// the three copies, then the inner solver as a polymorphic pointer.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>

#include "solvers/lars/augmented_lars_net.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

class TIENETAug_Solver : public AugmentedLarsNet {
public:
    // Builds the copies and the inner solver. Throws, in this order, the
    // base's message for n_threads < 1, std::invalid_argument for a negative
    // or non-finite lambda2, the group checks of group_layout, (lambda2 > 0)
    // a d that is not a multiple of p (p = 0 included) and rows of X, D and y
    // that differ (the base's messages), and refuses copies that overflow or
    // exceed the physical memory. X, D and y are only read.
    TIENETAug_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const Eigen::VectorXi& groups,
                     const SolverOptions& options);

    // Empty object, the state a load fills.
    TIENETAug_Solver();

    TIENETAug_Solver(TIENETAug_Solver&&) = default;
    ~TIENETAug_Solver() override;

    std::string solverTypeToString() const override { return "TIENETAug"; }

    // In the caller's units: with lambda2 > 0 the inner coefficients divided
    // by the column scales, and the intercept mean(y) − Σ_j mean_j β_j when
    // intercept is set (0 otherwise). With lambda2 = 0 the inner results.
    // getIntercept throws std::runtime_error when the response mean is
    // unknown (a state loaded without y).
    Eigen::VectorXd getBeta(int step) const override;
    double getIntercept(int step) const override;
    SparseBetaPath getBetaPathSparse() const override;

    std::size_t memoryBytes() const override;

    // The base check of X and D, then the column statistics taken from them.
    void reconnect(MatrixMap& X, MatrixMap& D) override;
    // A loaded state that reports in the caller's units takes its statistics
    // from the data it is attached to, so these must be the data it was made
    // from: X, D and y, preprocessed as this solver will after the load (the
    // state's flags and tolerance, this solver's scaling mode), must give the
    // data rows of the saved copies bit for bit, as the same data through the
    // same arithmetic do. Data that give them only up to rounding, such as an
    // affine image of the columns, are other data: their coefficients would
    // come out in their own units. Throws the base's refusal naming the first
    // differing entry; changes nothing.
    void requireStatisticsOf(const TSolver_Base& loaded, const MatrixMap& X, const MatrixMap& D,
                             const VectorMap& y) const override;
    // The response mean taken from y (a load over a solver's own data).
    void attachResponse(const VectorMap& y);

    // G x p, zero but for B[groups[j], j] = sqrt(lambda2) / sqrt(|group of j|).
    static Eigen::MatrixXd buildGroupBlock(const Eigen::VectorXi& groups, std::size_t G,
                                           double lambda2);

    // Per column: subtract the mean (center), then divide by
    // s = ||column|| / q (scale; s < eps gives 1), q = sqrt(rows − 1) in the
    // z-score mode with more than one row, else 1. Nothing without rows or
    // flags. Returns the means (0 without center) and scales (1 without scale).
    struct ColumnStatistics {
        Eigen::VectorXd means;
        Eigen::VectorXd scales;
    };
    static ColumnStatistics centerAndScaleColumns(Eigen::Ref<Eigen::MatrixXd> M, double eps,
                                                  ScalingMode mode, bool center, bool scale);

    double lambda2() const { return lambda2_; }
    std::uint64_t numGroups() const { return num_groups_; }
    const Eigen::VectorXi& groups() const { return groups_; }

    void save(const std::string& path) const override;
    // Reads a state saved by save; X and D serve to check p and d (a D with
    // other rows loads) and give the column statistics; y is unknown.
    static TIENETAug_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    template <class Archive>
    void serialize(Archive& archive) {
        serializeCommon(
            archive,
            [this](Archive& a) {
                a(groups_, num_groups_);
                if constexpr (Archive::is_loading::value) forgetStatistics();
            },
            [this] { validateGroups(); });
    }

protected:
    std::size_t penaltyRows() const override { return lambda2_ > 0.0 ? num_groups_ : 0; }
    // The copies are centred and scaled here, so the flags are honoured.
    void warnIfFlagsIgnored() override {}

private:
    // Whether coefficients are reported through the kept statistics.
    bool reportsInCallerUnits() const { return lambda2_ > 0.0; }
    void attachColumns(const MatrixMap& X, const MatrixMap& D);
    void forgetStatistics();
    void validateGroups() const;

    Eigen::VectorXi groups_;
    std::uint64_t num_groups_ = 0;
    // Means (0 without intercept) and scales (1 without normalize) of the
    // columns of [X | D]; empty until attached.
    Eigen::VectorXd column_means_;
    Eigen::VectorXd column_scales_;
    double y_mean_ = 0.0;
    bool y_mean_known_ = false;
};

extern template void TIENETAug_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TIENETAug_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based

CEREAL_REGISTER_TYPE(zelk::tsolvers::ad::linear_model::lars_based::TIENETAug_Solver)
CEREAL_REGISTER_POLYMORPHIC_RELATION(zelk::tsolvers::ad::TSolver_Base,
                                     zelk::tsolvers::ad::linear_model::lars_based::TIENETAug_Solver)
