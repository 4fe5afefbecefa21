// Certified points of TCDLASSO_Solver: the duality gap of the iterate and the
// proof that a penalty level's support and signs are those of the exact
// solution (a gap-safe sphere test for the columns outside the support and a
// strong-convexity radius around the coefficients inside it).
#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <limits>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

double signOf(double beta) { return beta > 0.0 ? 1.0 : -1.0; }

// A smallest eigenvalue of the Hessian at most this share of the largest (or
// of 1) proves nothing: the problem counts as not strongly convex.
constexpr double kCurvatureFloor = 1e-10;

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

void TCDLASSO_Solver::supportHessian(const std::vector<std::size_t>& S, Eigen::MatrixXd& H) const {
    const auto k = at(S.size());
    H.resize(k, k);
    for (Eigen::Index b = 0; b < k; ++b) {
        const std::size_t j = S[static_cast<std::size_t>(b)];
        for (Eigen::Index a = b; a < k; ++a) H(a, b) = dataGram(S[static_cast<std::size_t>(a)], j);
    }
    penaltyBlock(S, H, true);
    H.triangularView<Eigen::StrictlyUpper>() = H.transpose();
}

double TCDLASSO_Solver::smallestCurvature(Eigen::ComputationInfo info,
                                          const Eigen::VectorXd& eigenvalues) {
    // Eigenvalues that did not converge could certify a wrong support.
    if (info != Eigen::Success || eigenvalues.size() == 0) return -1.0;
    const double smallest = eigenvalues.minCoeff();
    const double largest = eigenvalues.maxCoeff();
    if (!(smallest > kCurvatureFloor * std::max(1.0, largest))) return -1.0;
    return smallest;
}

double TCDLASSO_Solver::eigenvalueRadius(Eigen::ComputationInfo info, const Eigen::VectorXd& eigenvalues,
                                         double gap) {
    const double curvature = smallestCurvature(info, eigenvalues);
    return curvature > 0.0 ? std::sqrt(2.0 * gap / curvature) : -1.0;
}

double TCDLASSO_Solver::subgradientCurvatureDemand(double lambda,
                                                   const std::vector<std::size_t>& uncertain) {
    // A score is a product over the n rows of a residual summed from the
    // support, less (Q beta)_j: each gets an allowance for the rounding of
    // both. The penalty hooks bound the second from the terms (Q beta)_j
    // sums; a bound through the whole support (sqrt(Q_jj Q_kk) |beta_k| per
    // term) grows with it, and under a group penalty of thousands on a
    // support of hundreds outweighs the violation itself a thousandfold.
    const ScoreReach reach = scoreReach();
    Eigen::VectorXd penalty_roundings;
    penaltyRoundings(reach.penalty, penalty_roundings);
    const auto allowance = [&](std::size_t j) {
        return roundingAllowance(j, reach.data, 0.0) + penalty_roundings[at(j)];
    };

    // The smallest subgradient g_S of the problem restricted to the support S.
    double violations = 0.0, allowances = 0.0;
    for (const std::size_t j : uncertain) {
        const double beta = beta_cd_[at(j)];
        if (in_work_set_[j] == 0 || beta == 0.0) continue;
        const double e = std::abs(freshScore(j) - lambda * signOf(beta));
        const double a = allowance(j);
        violations += e * e;
        allowances += a * a;
    }
    const double g = std::sqrt(violations) + std::sqrt(allowances);
    // Under a curvature l the optimum b of that problem lies within g / l of
    // the iterate, and sqrt(D^T H_SS D) <= g / sqrt(l) for D = beta_S - b, so
    // the score of any other column moves by at most outTestCoefficient(j)
    // g / sqrt(l) from the iterate's to b's. Where every other uncertain
    // column stays below the level there, b (zero elsewhere) is the optimum
    // on U, which is unique, and its signs are the iterate's where
    // |beta_j| > g / l.
    double demand = 0.0;
    for (const std::size_t j : uncertain) {
        const double beta = beta_cd_[at(j)];
        if (in_work_set_[j] != 0 && beta != 0.0) {
            demand = std::max(demand, g / std::abs(beta));
            continue;
        }
        const double room = lambda - std::abs(freshScore(j)) - allowance(j);
        if (!(room > 0.0)) return std::numeric_limits<double>::infinity();
        const double root = outTestCoefficient(j) * g / room;
        demand = std::max(demand, root * root);
    }
    return std::isnan(demand) ? std::numeric_limits<double>::infinity() : demand;
}

bool TCDLASSO_Solver::curvatureExceeds(const std::vector<std::size_t>& uncertain, double level) const {
    const auto k = at(uncertain.size());
    const auto n = at(y_.size());
    const auto margin = [&](double trace) {
        return 2.0 * static_cast<double>(n + k + 2) * std::numeric_limits<double>::epsilon() * trace;
    };
    if (const auto low_rank = lowRankSystem(uncertain)) {
        // Its count of the eigenvalues below a level is exact for a
        // perturbation of the blocks and the data by a few units of rounding,
        // within the same share of the trace.
        return std::isfinite(level) && low_rank->exceeds(level + margin(low_rank->trace()));
    }
    Eigen::MatrixXd columns(n, k);
    for (Eigen::Index a = 0; a < k; ++a) columns.col(a) = getColumn(uncertain[static_cast<std::size_t>(a)]);
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(k, k);
    H.selfadjointView<Eigen::Lower>().rankUpdate(columns.transpose());
    penaltyBlock(uncertain, H, true);
    double trace = 0.0;
    for (Eigen::Index b = 0; b < k; ++b) trace += std::abs(H(b, b));
    // The products and the factorisation perturb H by at most a few units of
    // rounding per term, entry by entry within sqrt(H_aa H_bb) of the whole,
    // so by at most that share of the trace in norm: a factor of H less
    // level and that share proves every eigenvalue of the exact H above level.
    H.diagonal().array() -= level + margin(trace);
    const Eigen::LLT<Eigen::MatrixXd> factor(H);
    return factor.info() == Eigen::Success && std::isfinite(level);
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

    Eigen::VectorXd scores(at(active_set_.size()));
    for (std::size_t k = 0; k < active_set_.size(); ++k) {
        const std::size_t j = active_set_[k];
        scores[at(k)] = correlations_[at(j)] - penaltyGradient(j);
    }
    return gapFromScores(lambda, scores, s_max);
}

double TCDLASSO_Solver::gapFromScores(double lambda, const Eigen::VectorXd& scores, double s_max) const {
    double B = 0.0, L = 0.0, T = 0.0;
    for (std::size_t k = 0; k < active_set_.size(); ++k) {
        const std::size_t j = active_set_[k];
        const double beta = beta_cd_[at(j)];
        const double s = scores[at(k)];
        B += beta * s;
        L += (lambda * signOf(beta) - s) * beta;
        T += beta * penaltyGradient(j);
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
    double earlier_gap = std::numeric_limits<double>::infinity();
    std::vector<std::size_t> uncertain;
    for (std::size_t attempt = 0;;) {
        bumpCounter(total_sweeps_, solveAtLambda(lambda, tol, nullptr));
        bumpCounter(num_solves_, 1);
        if (residual_stale_) refreshResidualCd();
        // Q beta kept by rank updates drifts from the coefficients by the
        // rounding of every update, and the gap, whose terms are products
        // with beta, takes that drift times ||beta||_1; the proof reads it
        // freshly summed.
        rebuildPenaltyState();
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
        // The optimum on them is unique where the problem restricted to
        // them is strongly convex, with the smallest eigenvalue of their
        // Hessian (or mu) as its curvature.
        double radius = -1.0;
        double curvature = -1.0;
        const double mu = strongConvexityMu();
        if (mu > 0.0) {
            curvature = mu;
            radius = std::sqrt(2.0 * G / mu);
        } else if (uncertain.empty()) {
            radius = 0.0;
        } else if (uncertain.size() <= dense_support_cap_) {
            Eigen::ComputationInfo info = Eigen::Success;
            Eigen::VectorXd eigenvalues;
            if (const auto low_rank = lowRankSystem(uncertain)) {
                // Only the two ends of the spectrum enter the proof.
                const std::optional<LowRankNewton::Extremes> ends = low_rank->extremes(kCurvatureFloor);
                if (ends) {
                    eigenvalues = Eigen::Vector2d(ends->smallest, ends->largest);
                } else {
                    info = Eigen::NumericalIssue;
                }
            } else {
                Eigen::MatrixXd H;
                supportHessian(uncertain, H);
                const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(H, Eigen::EigenvaluesOnly);
                info = eigen.info();
                eigenvalues = eigen.eigenvalues();
            }
            curvature = smallestCurvature(info, eigenvalues);
            radius = eigenvalueRadius(info, eigenvalues, G);
        }
        const auto provenWithin = [&](double r) {
            return r >= 0.0 && std::none_of(uncertain.begin(), uncertain.end(), [&](std::size_t j) {
                       return in_work_set_[j] == 0 || !(std::abs(beta_cd_[at(j)]) > r);
                   });
        };

        // The gap is first order in the rounding of the scores times
        // ||beta||_1, so where a penalty of thousands (or coefficients far
        // above the level) lifts that floor above what a tighter tolerance
        // can reach, the gap stops falling, and its radius stays wider than
        // a coefficient that has just entered and its sphere wider than the
        // room of a column about to. The scores themselves then bound the
        // distance to the optimum (subgradientCurvatureDemand); further solves at a
        // tighter tolerance would only repeat this one.
        const bool gap_stalled = attempt > 0 && !(G < 0.5 * earlier_gap);
        earlier_gap = G;
        // Beyond the eigenvalues' reach (a support that saturates the rows,
        // held up by the penalty alone) the scores prove the point wherever a
        // factorisation shows the curvature they ask for, with a margin of 2
        // while a tighter solve may still lower the gap. Once the gap has
        // stalled no solve can, and the factorisation is asked for the demand
        // itself, as the eigenvalues are below: a folded net on a few rows
        // pairs real columns with their dummies along directions that only
        // the rows see, and its smallest curvature can lie within that margin
        // of the demand at every level near a dummy's entry.
        const auto provenOnLargeSupport = [&] {
            if (curvature > 0.0 || mu > 0.0 || uncertain.size() <= dense_support_cap_ ||
                uncertain.size() > newton_factor_limit_) {
                return false;
            }
            const double demand = subgradientCurvatureDemand(lambda, uncertain);
            return std::isfinite(demand) && curvatureExceeds(uncertain, (gap_stalled ? 1.0 : 2.0) * demand);
        };
        if (provenWithin(radius) ||
            (gap_stalled && curvature > 0.0 && subgradientCurvatureDemand(lambda, uncertain) < curvature) ||
            provenOnLargeSupport()) {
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

        ++attempt;
        tol = std::max(1e-15, 0.1 * tol);
        if (attempt >= certify_attempts_ || gap_stalled) {
            bumpCounter(certify_failures_, 1);
            return false;
        }
    }
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
