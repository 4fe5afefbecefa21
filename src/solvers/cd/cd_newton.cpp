// The Newton step of TCDLASSO_Solver's engine. With the signs s of the
// non-zero coefficients S held, the objective is the quadratic
//     1/2 ||y - X_S b||^2 + 1/2 b^T Q_SS b + lambda s^T b,
// whose minimiser solves H b = X_S^T y - lambda s with H = X_S^T X_S + Q_SS.
// Conjugate gradients, preconditioned by the diagonal the sweeps divide by,
// reach it in a few products where the sweeps need thousands once the
// penalty dwarfs the data (the condition number of the sweeps grows with
// lambda2). The move is cut where the first coefficient reaches zero, so the
// signs stay valid and the objective decreases; the sweeps that follow judge
// convergence as before and take care of the columns at zero.
#include <algorithm>
#include <cmath>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

}  // namespace

void TCDLASSO_Solver::supportHessianProduct(const std::vector<std::size_t>& S,
                                            const Eigen::VectorXd& v,
                                            Eigen::VectorXd& out) const {
    const Eigen::Index k = at(S.size());
    out.resize(k);
    if (gram_mode_) {
        // Every working-set column is cached while Gram mode holds.
        for (Eigen::Index a = 0; a < k; ++a) {
            const Eigen::VectorXd& row = gram_rows_[static_cast<std::size_t>(gram_slot_[S[a]])];
            double sum = 0.0;
            for (Eigen::Index b = 0; b < k; ++b) sum += row[gram_slot_[S[b]]] * v[b];
            out[a] = sum;
        }
    } else {
        Eigen::VectorXd fitted = Eigen::VectorXd::Zero(y_.size());
        for (Eigen::Index b = 0; b < k; ++b) fitted.noalias() += v[b] * getColumn(S[b]);
        for (Eigen::Index a = 0; a < k; ++a) out[a] = getColumn(S[a]).dot(fitted);
    }
    if (penalty_kind_ == CdPenaltyKind::NONE || !(lambda2_ > 0.0)) return;
    Eigen::VectorXd penalty;
    penaltyMatVec(S, v, penalty);
    for (Eigen::Index a = 0; a < k; ++a) out[a] += penalty[at(S[a])];
}

bool TCDLASSO_Solver::newtonStepOnSigns(double lambda, double tol) {
    std::vector<std::size_t> S;
    for (const std::size_t j : active_set_) {
        const double beta = beta_cd_[at(j)];
        if (!std::isfinite(beta)) return false;
        if (beta != 0.0) S.push_back(j);
    }
    if (S.empty()) return false;
    if (!gram_mode_ && residual_stale_) refreshResidualCd();

    // b = X_S^T r - (Q beta)_S - lambda s: the step that solves H step = b
    // lands on the minimiser.
    const Eigen::Index k = at(S.size());
    Eigen::VectorXd b(k), curvature(k), data(k), sign(k);
    double scale = 1.0;
    for (Eigen::Index a = 0; a < k; ++a) {
        const std::size_t j = S[static_cast<std::size_t>(a)];
        const double beta = beta_cd_[at(j)];
        const double g = gram_mode_ ? gram_corr_[gram_slot_[j]] : getColumn(j).dot(residual_);
        sign[a] = beta > 0.0 ? 1.0 : -1.0;
        b[a] = g - penaltyGradient(j) - lambda * sign[a];
        data[a] = col_sq_norms_[at(j)] > 0.0 ? col_sq_norms_[at(j)] : 1.0;
        curvature[a] = col_sq_norms_[at(j)] + penalty_diag_[at(j)];
        if (!(curvature[a] > 0.0)) curvature[a] = 1.0;
        scale = std::max(scale, std::abs(beta));
    }

    // The residual over x_j^T x_j is each coordinate's change in the next
    // sweep as its convergence test weighs it: once that is well below the
    // sweep tolerance, stop.
    const double target = 0.1 * tol * scale;
    Eigen::VectorXd step = Eigen::VectorXd::Zero(k);
    Eigen::VectorXd residual = b;
    Eigen::VectorXd z = residual.cwiseQuotient(curvature);
    Eigen::VectorXd direction = z;
    Eigen::VectorXd product(k);
    double rz = residual.dot(z);
    const std::size_t iterations = std::min(S.size(), newton_iterations_);
    for (std::size_t it = 0; it < iterations; ++it) {
        if (!(residual.cwiseQuotient(data).cwiseAbs().maxCoeff() > target)) break;
        supportHessianProduct(S, direction, product);
        const double dHd = direction.dot(product);
        if (!(dHd > 0.0) || !std::isfinite(dHd)) break;
        const double alpha = rz / dHd;
        step.noalias() += alpha * direction;
        residual.noalias() -= alpha * product;
        z = residual.cwiseQuotient(curvature);
        const double rz_next = residual.dot(z);
        direction = z + (rz_next / rz) * direction;
        rz = rz_next;
    }

    // Cut at the first coefficient the step would take through zero, and
    // take the step only when it lowers the objective, which rounding on a
    // nearly singular H could otherwise defeat.
    double t = 1.0;
    Eigen::Index blocking = -1;
    for (Eigen::Index a = 0; a < k; ++a) {
        if (sign[a] * step[a] >= 0.0) continue;
        const double reach = -beta_cd_[at(S[static_cast<std::size_t>(a)])] / step[a];
        if (reach < t) {
            t = reach;
            blocking = a;
        }
    }
    const double descent = b.dot(step);
    if (!(descent > 0.0) || !std::isfinite(descent)) return false;
    supportHessianProduct(S, step, product);
    const double change = t * (0.5 * t * step.dot(product) - descent);
    if (!(change < 0.0)) return false;

    bool moved = false;
    for (Eigen::Index a = 0; a < k; ++a) {
        const std::size_t j = S[static_cast<std::size_t>(a)];
        const double beta = beta_cd_[at(j)];
        double beta_new = beta + t * step[a];
        if (a == blocking || sign[a] * beta_new < 0.0) beta_new = 0.0;
        const double delta = beta_new - beta;
        if (delta == 0.0) continue;
        moved = true;
        beta_cd_[at(j)] = beta_new;
        penaltyRankUpdate(j, delta);
        if (gram_mode_) {
            gram_corr_.noalias() -= delta * gram_rows_[static_cast<std::size_t>(gram_slot_[j])];
            residual_stale_ = true;
        } else {
            residual_.noalias() -= delta * getColumn(j);
        }
    }
    if (moved) bumpCounter(newton_steps_, 1);
    return moved;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
