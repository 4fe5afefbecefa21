// The LARS-EN step of TENET_Solver: the LASSO-modified least-angle step of
// the lasso solver, on the implicitly augmented design. Admission, the
// equiangular direction, sign-change capping and the drops are the family's
// own; what differs is where the design enters (the augmented products, the
// factor and the two residual blocks), the exact correlation refresh of every
// step, and the lambda record, which follows the lambda each step reaches.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "solvers/lars/tenet_solver.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

void TENET_Solver::executeStep(std::size_t T_stop, bool early_stop) {
    runSteps(T_stop, early_stop, [&] {
        const bool continue_after_drop =
            std::exchange(dropped_last_step_, false) && !active_set_.empty();
        return continue_after_drop ? takeDropContinuationStepEN()
                                   : takeAdmissionStepEN(T_stop, early_stop);
    });
}

bool TENET_Solver::takeAdmissionStepEN(std::size_t T_stop, bool early_stop) {
    const bool first_lambda = lambda_path_.empty();
    const auto step = openAdmissionStep(T_stop, early_stop,
                                        "No variables to add or max correlation approx 0; exiting.");
    if (!step) return false;
    const auto direction = equiangularMove(*step);
    if (!direction) return false;
    // The shared admission records C for the undo of a failed step; this path
    // records C only as its starting lambda and then the lambda each step reaches.
    if (!first_lambda) lambda_path_.pop_back();
    if (inactive_dirty_) max_active_ = activeLimit();
    finishStepEN(*direction, computeStepSizeEN(step->C, direction->u), {});
    return true;
}

bool TENET_Solver::takeDropContinuationStepEN() {
    const auto step = openDropContinuationStep();
    if (!step) return false;
    lambda_path_.pop_back();  // C stood there only for the undo of a failed direction
    const double gamma = capGammaByHeldOut(computeStepSizeEN(step->C, step->direction.u), *step);
    finishStepEN(step->direction, gamma, step->held_out);
    return true;
}

void TENET_Solver::finishStepEN(const Direction& direction, double gamma,
                                const std::vector<std::size_t>& held_out) {
    std::vector<bool> hits(active_set_.size(), false);
    gamma = computeGammaSignChange(gamma, hits, direction.w);
    updateBetaPath(direction.w, gamma);
    residual_.noalias() -= gamma * direction.u;

    const double lambda = lambda_path_.back() - std::abs(gamma * equiangular_scale_);
    lambda_path_.push_back(lambda > 0.0 ? lambda : 0.0);
    // The penalty rows are not part of the fit's residual sum of squares.
    const double rss = residual_.head(y_.size()).squaredNorm();
    rss_path_.push_back(rss);
    r2_path_.push_back(1.0 - rss / rss_path_.front());
    double l1 = 0.0;
    for (const std::size_t j : active_set_) l1 += std::abs(runningBeta(j));
    beta_l1_norm_ = l1 / aug_scale_;

    inactive_set_.insert(inactive_set_.end(), held_out.begin(), held_out.end());
    updateCorrelationsENET();
    const std::uint64_t removals_before = num_removals_;
    processLassoDrops(hits);
    recordBetaStep();
    dropped_last_step_ = num_removals_ > removals_before;
    updateDummyTracking();
    const bool counts_intercept = intercept_ || precentered_;
    dof_path_.push_back(active_set_.size() + (counts_intercept ? 1 : 0));
    updateInactiveSet();
}

double TENET_Solver::columnProduct(std::size_t j, const Eigen::VectorXd& v) const {
    const Eigen::Index n = y_.size();
    return aug_scale_ * (getColumn(j).dot(v.head(n)) +
                         sqrt_lambda2_ * v[n + static_cast<Eigen::Index>(j)]);
}

void TENET_Solver::updateCorrelationsENET() {
    const auto m = static_cast<std::int64_t>(inactive_set_.size());
    const int threads = teamFor(static_cast<double>(m) * static_cast<double>(y_.size()));
    utils::openmp::parallel_for(threads, m, [&](std::int64_t i) {
        const std::size_t j = inactive_set_[static_cast<std::size_t>(i)];
        correlations_[static_cast<Eigen::Index>(j)] = columnProduct(j, residual_);
    });
}

double TENET_Solver::computeStepSizeEN(double C, const Eigen::VectorXd& u) const {
    const double A = equiangular_scale_;
    double gamma = C / A;
    if (active_set_.size() >= max_active_) return gamma;
    const auto m = static_cast<std::int64_t>(inactive_set_.size());
    const double eps = eps_;
    const int threads = teamFor(static_cast<double>(m) * static_cast<double>(y_.size()));
    // The minimum of the same candidates is the same double whichever thread
    // finds it, so the result does not depend on the team size.
#pragma omp parallel num_threads(threads)
    {
        double local = gamma;
#pragma omp for schedule(static)
        for (std::int64_t i = 0; i < m; ++i) {
            const std::size_t j = inactive_set_[static_cast<std::size_t>(i)];
            const double a = columnProduct(j, u);
            const double c = correlations_[static_cast<Eigen::Index>(j)];
            const double minus = (C - c) / (A - a);
            if (std::abs(A - a) > eps && minus > eps && minus < local) local = minus;
            const double plus = (C + c) / (A + a);
            if (std::abs(A + a) > eps && plus > eps && plus < local) local = plus;
        }
#pragma omp critical
        {
            if (local < gamma) gamma = local;
        }
    }
    return gamma;
}

Eigen::VectorXd TENET_Solver::equiangularVector(const ConstVectorRef& w) const {
    const Eigen::Index n = y_.size();
    Eigen::VectorXd u = Eigen::VectorXd::Zero(n + static_cast<Eigen::Index>(p_ + d_));
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        const auto k = static_cast<Eigen::Index>(i);
        u.head(n).noalias() += (aug_scale_ * w[k]) * getColumn(active_set_[i]);
        u[n + static_cast<Eigen::Index>(active_set_[i])] = sqrt_lambda2_ * aug_scale_ * w[k];
    }
    return u;
}

Eigen::MatrixXd TENET_Solver::updateR(const Eigen::Ref<const Eigen::VectorXd>& x,
                                      double threshold) {
    const double ridge = 1.0 + lambda2_;
    Eigen::VectorXd cross(static_cast<Eigen::Index>(active_set_.size()));
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        cross[static_cast<Eigen::Index>(i)] = getColumn(active_set_[i]).dot(x) / ridge;
    }
    return growFactor((lambda2_ + x.squaredNorm()) / ridge, cross, threshold);
}

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
