// TENET_Solver: the elastic-net path on [X | D] by LARS-EN, stopped once
// T_stop dummy columns are active. With the ridge penalty lambda2 and
// m = 1/sqrt(1 + lambda2) it runs the LASSO-modified least-angle path on the
// augmented problem
//
//     design m [X | D; sqrt(lambda2) I],   response [y; 0]   (p + d penalty rows),
//
// without ever forming the augmented design: correlations, equiangular
// vectors, step lengths and the triangular factor are computed from X, D and
// the two blocks of the augmented residual r = [r1; r2] (n data rows, then one
// penalty row per column). Coefficients are reported as the augmented ones
// divided by m, which is the elastic net of the data rescaled by
// (1 + lambda2); the lambda record holds the current lambda of the augmented
// LASSO after every step (one entry more than steps).
//
// With lambda2 > 0 the augmented design has full column rank, so the active
// set may grow beyond n_eff, up to every column that was not dropped.
//
// Its saved state is that of KAVRA_Solver followed by lambda2, sqrt(lambda2),
// m and the L1 norm of the rescaled coefficients, four f64.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <string>
#include <vector>

#include "solvers/lars/kavra_solver.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

class TENET_Solver : public KAVRA_Solver {
public:
    // KAVRA_Solver's construction with kind TENET and the ridge penalty
    // options.lambda2, which is checked before anything is claimed: a negative,
    // NaN or infinite value throws std::invalid_argument.
    TENET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver, the state a load fills.
    TENET_Solver();

    TENET_Solver(TENET_Solver&&) = default;
    ~TENET_Solver() override;

    // lambda2 itself; std::invalid_argument "Ridge penalty lambda2 must be
    // non-negative" unless it is finite and >= 0.
    static double validateLambda2(double lambda2);

    void executeStep(std::size_t T_stop, bool early_stop) override;

    // The coefficients of the augmented problem divided by m, then by the
    // column scales when the columns were normalised.
    Eigen::VectorXd getBeta(int step) const override;
    SparseBetaPath getBetaPathSparse() const override;

    // Mallows' Cp with the noise variance RSS_last / (N - p - d - 1), N the
    // observations; all NaN when N <= p + d + 1 or RSS_last is not positive.
    std::vector<double> getCp() const override;
    using TSolver_Base::getCp;

    // std::runtime_error "Augmented residual dimension mismatch." when the
    // residual does not have X.rows + p + d entries, then the base's
    // reconnection.
    void reconnect(MatrixMap& X, MatrixMap& D) override;

    // The mixing ratio lambda / (lambda2 + lambda) of the current lambda; 1
    // before the first step or when lambda2 + lambda < eps.
    double getAlpha() const;

    double lambda2() const { return lambda2_; }
    double betaL1Norm() const { return beta_l1_norm_; }

    void save(const std::string& path) const override;
    static TENET_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    // KAVRA_Solver's sections, then the four doubles. Reading checks that they
    // are the values the constructor derives from lambda2.
    template <class Archive>
    void serialize(Archive& archive);

protected:
    // The factor grown in the augmented Gram matrix, whose entries are
    // (x_i^T x_j + lambda2 [i = j]) / (1 + lambda2).
    Eigen::MatrixXd updateR(const Eigen::Ref<const Eigen::VectorXd>& x, double threshold) override;

    // u = m [X_A w; sqrt(lambda2) w scattered to the active rows], n + p + d.
    Eigen::VectorXd equiangularVector(const ConstVectorRef& w) const override;

    std::size_t activeSetBound() const override { return max_active_; }
    bool lambdaPathFitsSteps() const override;
    std::size_t penaltyRows() const override { return p_ + d_; }

    // m (x_j^T v1 + sqrt(lambda2) v2_j) for an augmented vector v = [v1; v2]:
    // the product of augmented column j with v. Through it the drop machinery
    // refreshes correlations from both residual blocks.
    double columnProduct(std::size_t j, const Eigen::VectorXd& v) const override;

    // Exact augmented correlations of every inactive column.
    void updateCorrelationsENET();

    // The step length at which an inactive correlation meets the active ones,
    // C / A when none does before that or the active set is full. Candidates
    // must exceed eps, with denominators above eps in magnitude.
    double computeStepSizeEN(double C, const Eigen::VectorXd& u) const;

    double lambda2_ = 0.0;
    double sqrt_lambda2_ = 0.0;
    double aug_scale_ = 0.0;
    double beta_l1_norm_ = 0.0;

private:
    bool takeAdmissionStepEN(std::size_t T_stop, bool early_stop);
    bool takeDropContinuationStepEN();
    void finishStepEN(const Direction& direction, double gamma,
                      const std::vector<std::size_t>& held_out);
    // (p + d) minus the dropped columns, and no more than n_eff without a ridge.
    std::size_t activeLimit() const;
    void validateOwnSection() const;
};

extern template void TENET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TENET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
