// The penalised lasso step shared by the group-ridge and the Tikhonov net:
// KAVRA_Solver's lasso step with the penalty's share in the correlations, the
// rates, the factor and the exact refreshes.
#include "solvers/lars/penalised_lars_net.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "solvers/base/dummy_layers.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

// Runs the lasso step of the LARS solver with a quadratic penalty added to the correlations, the
// rates and the Gram factor. The base's step logic calls the overrides here, and these ask the
// derived net for its penalty's share through virtual hooks. The net's kept penalty term must
// advance together with the coefficients, because exact correlations subtract it from the
// residual's product.
PenalisedLarsNet::PenalisedLarsNet(MatrixMap& X, MatrixMap& D, VectorMap& y,
                                   const SolverOptions& options, SolverTypeLarsBased type)
    : KAVRA_Solver(X, D, y, options, type), lambda2_(options.lambda2) {}

PenalisedLarsNet::PenalisedLarsNet(SolverTypeLarsBased type) : KAVRA_Solver(type) {}

PenalisedLarsNet::~PenalisedLarsNet() = default;

void PenalisedLarsNet::checkLambda2(double lambda2, const std::string& owner) {
    requirePenaltyStrength(owner, "lambda2", lambda2);
}

void PenalisedLarsNet::checkDummyLayers(Eigen::Index p, Eigen::Index d, double lambda2,
                                        const std::string& owner, const std::string& layering) {
    // Refused whatever lambda2 is, whereas the layering below matters only when a penalty is
    // active.
    if (p == 0 && d > 0) {
        throw std::invalid_argument(owner +
                                    ": dummy columns need real predictors (X has no columns); "
                                    "each dummy follows predictor k mod p.");
    }
    if (lambda2 > 0.0)
        solver_utils::requireDummyLayers(static_cast<std::size_t>(p), static_cast<std::size_t>(d), owner, layering);
}

// With 150 usable columns, n_eff_ = 50 and a reach of 100, the bound is 150 and the step limit
// 1200; with lambda2 at zero they are 50 and 400. The limit exceeds the bound because columns can
// leave the path and join again.
void PenalisedLarsNet::setActiveBound(std::size_t reach) {
    const std::size_t q = p_ + d_ - dropped_.size();
    max_active_ = std::min(q, lambda2_ > 0.0 ? n_eff_ + reach : n_eff_);
    max_steps_ = 8 * max_active_;
}

void PenalisedLarsNet::executeStep(std::size_t T_stop, bool early_stop) {
    runSteps(T_stop, early_stop, [&] { return takeLassoStep(T_stop, early_stop); });
}

// Builds the new column of X^T X + P: k cross products with the active columns, in factor order,
// and the diagonal. penalty therefore holds k + 1 entries, the last being the diagonal one.
Eigen::MatrixXd PenalisedLarsNet::growFactorFor(std::size_t j, double threshold) {
    const Eigen::VectorXd penalty = gramPenalty(j);
    const auto k = static_cast<Eigen::Index>(active_set_.size());
    const auto x = getColumn(j);
    Eigen::VectorXd cross(k);
    for (Eigen::Index i = 0; i < k; ++i) {
        cross[i] = getColumn(active_set_[static_cast<std::size_t>(i)]).dot(x) + penalty[i];
    }
    return growFactor(x.squaredNorm() + penalty[k], cross, threshold);
}

double PenalisedLarsNet::exactCorrelation(std::size_t j) const {
    return getColumn(j).dot(residual_) - correlationPenalty(j);
}

// The penalty is added here but subtracted in exactCorrelation: moving the coefficients by gamma w
// lowers the correlation by gamma times (x_j^T u + (P w)_j). prepareDirection must already have
// run for the current w.
double PenalisedLarsNet::directionProduct(std::size_t j, const Eigen::VectorXd& u) const {
    return getColumn(j).dot(u) + directionPenalty(j);
}

KAVRA_Solver::StepSize PenalisedLarsNet::computeStepSize(double C, const Eigen::VectorXd& u) const {
    // Below the bound the base's search serves unchanged, since it takes its rates from the
    // directionProduct override.
    if (active_set_.size() < max_active_) return KAVRA_Solver::computeStepSize(C, u);
    // At the bound no column may join: the rates are still needed to carry
    // the inactive correlations along the terminal step.
    const auto m = static_cast<Eigen::Index>(inactive_set_.size());
    StepSize result{C / equiangular_scale_, Eigen::VectorXd(m)};
    for (Eigen::Index i = 0; i < m; ++i) {
        result.a[i] = directionProduct(inactive_set_[static_cast<std::size_t>(i)], u);
    }
    logInfo("Active set at rank bound; joining disabled, terminal LS step.");
    return result;
}

void PenalisedLarsNet::updateCorrelations(double gamma, const ConstVectorRef& a) {
    // The kept penalty term advances on every step, also when only the incremental update follows.
    advancePenalty(gamma);
    if (num_steps_ % kahan_refresh_interval_ != 0) {
        // The base is called only off refresh steps, because its own refresh uses the plain
        // product with the residual and would lose the penalty.
        KAVRA_Solver::updateCorrelations(gamma, a);
        return;
    }
    // Must precede the loop, where exactCorrelation reads the recomputed term.
    recomputePenalty();
    const auto m = static_cast<std::int64_t>(inactive_set_.size());
    const int threads = teamFor(static_cast<double>(m) * static_cast<double>(residual_.size()));
    utils::openmp::parallel_for(threads, m, [&](std::int64_t i) {
        const std::size_t j = inactive_set_[static_cast<std::size_t>(i)];
        correlations_[static_cast<Eigen::Index>(j)] = exactCorrelation(j);
        kahan_comp_[static_cast<Eigen::Index>(j)] = 0.0;
    });
}

template <class Archive>
void PenalisedLarsNet::serialize(Archive& archive) {
    archive(cereal::base_class<KAVRA_Solver>(this));
    archive(lambda2_);
    if constexpr (Archive::is_loading::value) {
        // NaN fails the first comparison and infinity the second test, so neither can enter the
        // correlations from a file.
        solver_archive::requireSavedState(lambda2_ >= 0.0 && std::isfinite(lambda2_),
                                          solverTypeToString(), "lambda2 is negative or not finite");
    }
}

// The template's body is visible only here, so both archive kinds are instantiated to match the
// header's extern declarations.
template void PenalisedLarsNet::serialize(cereal::PortableBinaryOutputArchive&);
template void PenalisedLarsNet::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
