// TENETAug_Solver: the elastic-net path by data augmentation. It copies
// m [X | D; sqrt(lambda2) I] and [y; 0] (m = 1/sqrt(1 + lambda2); the penalty
// rows of the X columns first, then those of the D columns) into owned
// buffers, runs an inner TLASSO_Solver (or KAVRA_Solver with the option
// tenet_aug_use_lars) on them and reports the coefficients divided by m: the
// path of TENET_Solver, at the cost of two dense matrices of n + p + d rows.
// With lambda2 > 0 the augmented D is whole only while a step runs; between
// steps the net keeps its n data rows and the d penalty entries.
//
// With lambda2 = 0 the copies are plain copies and the inner solver gets the
// caller's normalize, intercept and precentered; it then centres and scales
// the copies, never the caller's data. With lambda2 > 0 the copies are neither
// centred nor scaled and the inner solver runs without an intercept: the
// flags then have no effect (a warning says so), the intercept is 0, and the
// degrees of freedom count one more for an intercept or precentred data.
//
// Its saved state has no base section: lambda2, m, eps, the inner kind, p, d,
// the dummy start, n_eff, the four flags, the three copies, then the inner
// solver as a polymorphic pointer.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "solvers/lars/augmented_lars_net.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

// The augmented X of the nets that differ only in D and y (the experiments of
// one selection step): the first net made with the slot builds it, the later
// ones read that copy instead of writing K identical (n + p + d) x p matrices
// into fresh memory. A net whose X (buffer and shape), D width or lambda2
// differ from the first one's builds its own copy. The nets that read the
// slot's copy hand their augmented D buffers on to each other between steps.
// Safe for nets made concurrently; X must not change while the slot is in use.
class SharedAugmentedX {
public:
    SharedAugmentedX() = default;
    SharedAugmentedX(const SharedAugmentedX&) = delete;
    SharedAugmentedX& operator=(const SharedAugmentedX&) = delete;

private:
    friend class TENETAug_Solver;
    std::mutex mutex_;
    std::shared_ptr<Eigen::MatrixXd> matrix_;
    std::shared_ptr<SpareAugmentedD> spare_d_;
    const double* x_data_ = nullptr;
    Eigen::Index x_rows_ = 0;
    Eigen::Index x_cols_ = 0;
    std::size_t d_ = 0;
    double lambda2_ = 0.0;
};

class TENETAug_Solver : public AugmentedLarsNet {
public:
    // Builds the copies and the inner solver. Throws the base's message for
    // n_threads < 1 first, std::invalid_argument "TENETAug_Solver: lambda2
    // must be non-negative." unless lambda2 is finite and >= 0, and refuses
    // copies that overflow or exceed the physical memory. Rows of X, D and y
    // that differ are refused by the inner solver.
    TENETAug_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // The same net, taking its augmented X from the slot (or filling it);
    // with lambda2 = 0 there is nothing to share and the slot is left alone.
    // Path, results and saved state are those of the net above.
    TENETAug_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options,
                    SharedAugmentedX& shared);

    // Empty object, the state a load fills.
    TENETAug_Solver();

    TENETAug_Solver(TENETAug_Solver&&) = default;
    ~TENETAug_Solver() override;

    std::string solverTypeToString() const override { return "TENETAug"; }

    // m [X; sqrt(lambda2) I_p-rows]: (n + p + d) x p, penalty entry (n + i, i).
    static Eigen::MatrixXd buildXAug(const Eigen::Ref<const Eigen::MatrixXd>& X, std::size_t p,
                                     std::size_t d, double s, double m);
    // m [D; ...]: (n + p + d) x d, penalty entry (n + p + j, j).
    static Eigen::MatrixXd buildDAug(const Eigen::Ref<const Eigen::MatrixXd>& D, std::size_t p,
                                     std::size_t d, double s, double m);
    // y followed by k zeros.
    static Eigen::VectorXd buildYAug(const Eigen::Ref<const Eigen::VectorXd>& y, std::size_t k);

    void save(const std::string& path) const override;
    // Reads a state saved by save; X and D only serve to check p and d
    // ("TENETAug::load: X/D dimensions do not match serialized state.").
    static TENETAug_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    template <class Archive>
    void serialize(Archive& archive) {
        serializeCommon(
            archive, [this](Archive& a) { a(aug_scale_); }, [this] { validateScale(); });
    }

protected:
    std::size_t penaltyRows() const override { return lambda2_ > 0.0 ? p_ + d_ : 0; }
    // The penalty rows of D hold one entry per column.
    bool restsCompactBetweenSteps() const override { return true; }

private:
    TENETAug_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options,
                    SharedAugmentedX* shared);

    // The slot's copy when it was built from the same X, D width and
    // lambda2, after building it if the slot is empty, and the net then
    // shares the slot's spare D buffers; null otherwise.
    std::shared_ptr<Eigen::MatrixXd> sharedCopy(const MatrixMap& X, SharedAugmentedX& shared, double s);

    void validateScale() const;
};

extern template void TENETAug_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TENETAug_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based

CEREAL_REGISTER_TYPE(zelk::tsolvers::ad::linear_model::lars_based::TENETAug_Solver)
CEREAL_REGISTER_POLYMORPHIC_RELATION(zelk::tsolvers::ad::TSolver_Base,
                                     zelk::tsolvers::ad::linear_model::lars_based::TENETAug_Solver)
