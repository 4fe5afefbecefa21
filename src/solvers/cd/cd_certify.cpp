// Certified points of TCDLASSO_Solver: the duality gap of the iterate and the
// proof that a penalty level's support and signs are those of the exact
// solution (a gap-safe sphere test for the columns outside the support and a
// strong-convexity radius around the coefficients inside it).
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

double signOf(double beta) { return beta > 0.0 ? 1.0 : -1.0; }

// Restores a value on every exit of the scope, an exception included.
template <class T>
class RestoreOnExit {
public:
    RestoreOnExit(T& slot, T temporary) : slot_(slot), kept_(slot) { slot_ = temporary; }
    ~RestoreOnExit() { slot_ = kept_; }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;

private:
    T& slot_;
    T kept_;
};

}  // namespace

double TCDLASSO_Solver::outTestCoefficient(std::size_t j) const {
    const double norm_sq = col_sq_norms_[at(j)];
    const bool matrix_kind = static_cast<std::int32_t>(penalty_kind_) >= 2;
    return std::sqrt(matrix_kind ? norm_sq + penalty_diag_[at(j)] : norm_sq);
}

double TCDLASSO_Solver::dataGram(std::size_t i, std::size_t j) const {
    if (gram_mode_ && gram_slot_[i] >= 0 && gram_slot_[j] >= 0) {
        return gram_rows_[static_cast<std::size_t>(gram_slot_[i])][gram_slot_[j]];
    }
    if (i == j) return col_sq_norms_[at(i)];
    return getColumn(i).dot(getColumn(j));
}

double TCDLASSO_Solver::eigenvalueRadius(Eigen::ComputationInfo info, const Eigen::VectorXd& eigenvalues,
                                         double gap) {
    // Eigenvalues that did not converge could certify a wrong support.
    if (info != Eigen::Success || eigenvalues.size() == 0) return -1.0;
    const double smallest = eigenvalues.minCoeff();
    const double largest = eigenvalues.maxCoeff();
    if (!(smallest > 1e-10 * std::max(1.0, largest))) return -1.0;
    return std::sqrt(2.0 * gap / smallest);
}

double TCDLASSO_Solver::currentGap(double lambda, double& dual_infeasibility) {
    if (residual_stale_) refreshResidualCd();
    // The engine leaves the correlations of columns pruned in its last sweep
    // (and, screened, of the columns its bounds settled) as they were; the
    // dual point needs the largest score exactly, which only columns whose
    // bound reaches the largest score found so far can hold.
    beginScoreRefresh();
    double s_max = 0.0;
    for (const std::size_t j : active_set_) s_max = std::max(s_max, std::abs(freshScore(j)));
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        if (excluded_[j] != 0 || !(scoreCeiling(j) >= s_max)) continue;
        s_max = std::max(s_max, std::abs(freshScore(j)));
    }
    dual_infeasibility = s_max;

    double B = 0.0, L = 0.0, T = 0.0;
    for (const std::size_t j : active_set_) {
        const double beta = beta_cd_[at(j)];
        const double g = penaltyGradient(j);
        const double s = correlations_[at(j)] - g;
        B += beta * s;
        L += (lambda * signOf(beta) - s) * beta;
        T += beta * g;
    }
    // The residual scaled by 1 - t is the nearest dual point on its ray that
    // is feasible at lambda.
    const double t = s_max > lambda ? (s_max - lambda) / s_max : 0.0;
    const double gap = t * B + L + 0.5 * t * t * (residual_.squaredNorm() + T);
    return gap < 0.0 ? 0.0 : gap;  // a NaN passes through
}

bool TCDLASSO_Solver::certifyPoint(double lambda, CertifiedPoint& out) {
    bumpCounter(certify_calls_, 1);
    // The proof needs the exact optimality conditions, not the engine's slack.
    RestoreOnExit<double> slack(kkt_slack_, 0.0);
    RestoreOnExit<bool> screen(screen_kkt_, true);
    if (certify_attempts_ == 0) {
        bumpCounter(certify_failures_, 1);
        return false;
    }
    double tol = tol_certify_;
    std::vector<std::size_t> uncertain;
    for (std::size_t attempt = 0;;) {
        bumpCounter(total_sweeps_, solveAtLambda(lambda, tol, nullptr));
        bumpCounter(num_solves_, 1);
        if (residual_stale_) refreshResidualCd();
        double s_max = 0.0;
        const double G = currentGap(lambda, s_max);
        const double rho = std::sqrt(2.0 * G);

        uncertain.clear();
        double violation = 0.0;
        for (std::size_t j = 0; j < p_ + d_; ++j) {
            if (excluded_[j] != 0) continue;
            const double beta = beta_cd_[at(j)];
            if (in_work_set_[j] != 0 && beta != 0.0) {
                violation = std::max(violation, std::abs(freshScore(j) - lambda * signOf(beta)));
                uncertain.push_back(j);
            } else {
                // Passing the safe test on its bound, the column also stays
                // below the level: it adds nothing to the violation either.
                if (lambda > outTestCoefficient(j) * rho + scoreCeiling(j)) continue;
                const double s = freshScore(j);
                violation = std::max(violation, std::abs(s) - lambda);
                if (!(lambda > outTestCoefficient(j) * rho + std::abs(s))) uncertain.push_back(j);
            }
        }

        // Radius around the iterate's coefficients that holds every optimum
        // on the uncertain columns; negative when no bound is available.
        double radius = -1.0;
        const double mu = strongConvexityMu();
        if (mu > 0.0) {
            radius = std::sqrt(2.0 * G / mu);
        } else if (uncertain.empty()) {
            radius = 0.0;
        } else if (uncertain.size() <= dense_support_cap_) {
            const auto k = at(uncertain.size());
            Eigen::MatrixXd H(k, k);
            for (Eigen::Index a = 0; a < k; ++a) {
                for (Eigen::Index b = 0; b <= a; ++b) {
                    const std::size_t i = uncertain[static_cast<std::size_t>(a)];
                    const std::size_t j = uncertain[static_cast<std::size_t>(b)];
                    H(a, b) = H(b, a) = dataGram(i, j) + penaltyPair(i, j);
                }
            }
            const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(H, Eigen::EigenvaluesOnly);
            radius = eigenvalueRadius(eigen.info(), eigen.eigenvalues(), G);
        }

        if (radius >= 0.0) {
            const bool proven = std::none_of(uncertain.begin(), uncertain.end(), [&](std::size_t j) {
                return in_work_set_[j] == 0 || !(std::abs(beta_cd_[at(j)]) > radius);
            });
            if (proven) {
                out = CertifiedPoint{};
                out.lambda = lambda;
                out.support = active_set_;
                std::sort(out.support.begin(), out.support.end());
                for (const std::size_t j : out.support) {
                    const double beta = beta_cd_[at(j)];
                    out.signs.push_back(beta > 0.0 ? 1 : -1);
                    out.beta.push_back(beta);
                    if (j >= p_ && beta != 0.0) ++out.num_dummies;
                }
                out.gap = G;
                out.kkt = std::max(violation, 0.0);
                out.rss = residual_.squaredNorm();
                lambda_cur_ = lambda;
                return true;
            }
        }

        ++attempt;
        tol = std::max(1e-15, 0.1 * tol);
        if (attempt >= certify_attempts_) {
            bumpCounter(certify_failures_, 1);
            return false;
        }
    }
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
