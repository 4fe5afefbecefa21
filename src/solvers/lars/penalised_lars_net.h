// PenalisedLarsNet: the LASSO-type path on [X | D] under a quadratic penalty
// on the coefficients that the path computes natively, without augmenting the
// design: the shared ground of the group-ridge and the Tikhonov net.
//
// The penalty ½ βᵀPβ enters in three places: the correlation of column j is
// x_jᵀr − (Pβ)_j, its rate along the equiangular direction w is
// x_jᵀu + (P w)_j, and the triangular factor is grown in the penalised Gram
// matrix XᵀX + P. Everything else (admission, sign-change drops, held-out
// columns, records) is the lasso step of KAVRA_Solver. A derived net keeps Pβ
// and P w in whatever compact form its penalty allows, through the hooks below.
//
// With a penalty the active set may outgrow n_eff: the penalised Gram matrix
// has full rank on the coordinates the penalty reaches, so the bound is
// min(q, n_eff + rank of the penalty's reach), q the columns not dropped. A
// step taken at that bound is the terminal least-squares step.
//
// Saved state: KAVRA_Solver's sections, then lambda2 (f64), then the net's own.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <string>

#include "solvers/lars/kavra_solver.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

class PenalisedLarsNet : public KAVRA_Solver {
public:
    PenalisedLarsNet(PenalisedLarsNet&&) = default;
    ~PenalisedLarsNet() override;

    void executeStep(std::size_t T_stop, bool early_stop) override;

    double lambda2() const { return lambda2_; }

    // The checks a net runs on its inputs before anything is claimed, so
    // that a refusal leaves X and D untouched. checkLambda2 refuses
    // a lambda2 outside kRidgeWeights in the owner's name (NaN or infinity
    // would make every penalised correlation NaN).
    // checkDummyLayers refuses dummies without real predictors (the layered
    // convention maps dummy k to predictor k mod p, meaningless for p = 0),
    // then, with lambda2 > 0, a d that is not a multiple of p
    // (solver_utils::requireDummyLayers with `layering`).
    static void checkLambda2(double lambda2, const std::string& owner);
    static void checkDummyLayers(Eigen::Index p, Eigen::Index d, double lambda2,
                                 const std::string& owner, const std::string& layering);

    template <class Archive>
    void serialize(Archive& archive);

protected:
    // KAVRA_Solver's construction of the given kind; lambda2 is taken from the
    // options and checked by the derived net (its own messages).
    PenalisedLarsNet(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options,
                     SolverTypeLarsBased type);
    explicit PenalisedLarsNet(SolverTypeLarsBased type);

    // Sets the active-set bound min(q, n_eff + reach) with lambda2 > 0 and
    // min(q, n_eff) otherwise, and the step limit 8 times that.
    void setActiveBound(std::size_t reach);

    // ---- What a net says about its penalty ----

    // (Pβ)_j for the running coefficients β, from the net's kept form.
    virtual double correlationPenalty(std::size_t j) const = 0;
    // (P w)_j for the direction prepared by prepareDirection.
    virtual double directionPenalty(std::size_t j) const = 0;
    // P's entries between column j and each active column (active-set order),
    // followed by P_jj.
    virtual Eigen::VectorXd gramPenalty(std::size_t j) = 0;
    // Moves the kept Pβ along the prepared direction by gamma.
    virtual void advancePenalty(double gamma) = 0;
    // Recomputes the kept Pβ exactly from the running coefficients.
    virtual void recomputePenalty() = 0;

    double lambda2_ = 0.0;

private:
    Eigen::MatrixXd growFactorFor(std::size_t j, double threshold) override;
    double exactCorrelation(std::size_t j) const override;
    double directionProduct(std::size_t j, const Eigen::VectorXd& u) const override;
    StepSize computeStepSize(double C, const Eigen::VectorXd& u) const override;
    void updateCorrelations(double gamma, const ConstVectorRef& a) override;
    std::size_t activeSetBound() const override { return max_active_; }
};

extern template void PenalisedLarsNet::serialize(cereal::PortableBinaryOutputArchive&);
extern template void PenalisedLarsNet::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
