// Bounds on the correlations of TCDLASSO_Solver. A certification decides
// most columns by inequalities with room to spare (a score far below the
// level, a safe test passed by a wide margin), so it needs c_j = x_j^T r
// exactly only for the few columns near a boundary. The others are settled
// by |c_j - c_j'| <= ||x_j|| ||r - r'|| against the products c' of the last
// full product pass and the residual r' it used; a product pass over every
// column costs as much as the rest of a certification together.
#include <cmath>
#include <limits>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

// A screened KKT pass pays one product per unsettled column, each slower than
// the same column in a full product pass; above this share a full pass is
// cheaper.
constexpr double kMostUnsettled = 0.125;

}  // namespace

void TCDLASSO_Solver::keepCorrelationReference(const Eigen::VectorXd& products) {
    corr_ref_products_ = products;
    corr_ref_residual_ = residual_;
    corr_ref_norm_ = residual_.norm();
}

void TCDLASSO_Solver::dropCorrelationReference() {
    corr_ref_products_.resize(0);
    corr_ref_residual_.resize(0);
    corr_ref_norm_ = 0.0;
}

double TCDLASSO_Solver::referenceSlack() const {
    if (corr_ref_products_.size() != at(p_ + d_) || corr_ref_residual_.size() != residual_.size()) {
        return -1.0;
    }
    const double gamma = productRounding();
    const double drift = (residual_ - corr_ref_residual_).norm();
    const double slack = drift * (1.0 + gamma) + gamma * (residual_.norm() + corr_ref_norm_);
    return std::isfinite(slack) ? slack : -1.0;
}

double TCDLASSO_Solver::referenceCeiling(std::size_t j, double slack) const {
    const double reach = col_norms_[at(j)] * slack;
    return (1.0 + productRounding()) *
           (std::abs(corr_ref_products_[at(j)] - penaltyGradient(j)) + reach);
}

std::vector<std::uint8_t> TCDLASSO_Solver::settledBelow(double threshold) const {
    const double slack = referenceSlack();
    if (slack < 0.0) return {};
    const std::size_t P = p_ + d_;
    std::vector<std::uint8_t> settled(P, 0);
    std::size_t unsettled = 0;
    for (std::size_t j = 0; j < P; ++j) {
        if (in_work_set_[j] != 0 || excluded_[j] != 0 || (gram_mode_ && gram_slot_[j] >= 0)) {
            continue;
        }
        if (referenceCeiling(j, slack) <= threshold) {
            settled[j] = 1;
        } else {
            ++unsettled;
        }
    }
    if (static_cast<double>(unsettled) > kMostUnsettled * static_cast<double>(P)) return {};
    return settled;
}

void TCDLASSO_Solver::beginScoreRefresh() {
    const std::size_t P = p_ + d_;
    corr_slack_ = referenceSlack();
    if (corr_slack_ < 0.0) {
        refreshAllCorrelations();
        corr_fresh_.assign(P, 1);
    } else {
        corr_fresh_.assign(P, 0);
    }
}

double TCDLASSO_Solver::freshScore(std::size_t j) {
    if (corr_fresh_[j] == 0) {
        correlations_[at(j)] = getColumn(j).dot(residual_);
        corr_fresh_[j] = 1;
    }
    return correlations_[at(j)] - penaltyGradient(j);
}

double TCDLASSO_Solver::scoreCeiling(std::size_t j) const {
    if (corr_fresh_[j] != 0) return std::abs(correlations_[at(j)] - penaltyGradient(j));
    return referenceCeiling(j, corr_slack_);
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
