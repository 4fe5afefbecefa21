// Test support for the coordinate-descent solvers: the solver with its
// protected state opened to the tests (and a count of its penalty rank
// updates), the reference designs of make_cd_fixtures.py, and dense
// computations of the penalty matrix and the KKT conditions.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "runner/runner_test_support.h"
#include "solver_base/probe_solver.h"
#include "solvers/cd/tcdlasso_solver.h"
#include "support/fixture_matrix.h"

namespace zelk_test {

using zelk::tsolvers::ad::linear_model::cd_based::CdPenaltyKind;
using zelk::tsolvers::ad::linear_model::cd_based::SolverTypeCdBased;
using zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver;

class CdProbe : public TCDLASSO_Solver {
public:
    using TCDLASSO_Solver::TCDLASSO_Solver;
    CdProbe(TCDLASSO_Solver&& solver) : TCDLASSO_Solver(std::move(solver)) {}

    int rank_updates = 0;
    void penaltyRankUpdate(std::size_t j, double delta) override {
        ++rank_updates;
        TCDLASSO_Solver::penaltyRankUpdate(j, delta);
    }

    // The penalty configuration, as a derived net would set it before its
    // first step.
    void setRidge(const Eigen::VectorXd& weights, double lambda2, double kappa) {
        penalty_kind_ = CdPenaltyKind::RIDGE_WEIGHTS;
        ridge_weights_ = weights;
        lambda2_ = lambda2;
        kappa_dummy_ = kappa;
    }
    void setTikhonov(const Eigen::MatrixXd& K, double lambda2, double kappa) {
        penalty_kind_ = CdPenaltyKind::TIKHONOV_MATRIX;
        tikhonov_K_ = K.sparseView();
        lambda2_ = lambda2;
        kappa_dummy_ = kappa;
    }

    std::pair<double, double> prevProbe() const { return {prev_probe_lambda_, prev_probe_score_}; }
    void setRecords(std::vector<double> gaps, std::vector<double> kkt) {
        record_gaps_ = std::move(gaps);
        record_kkt_ = std::move(kkt);
    }

    // The certified localisation.
    using TCDLASSO_Solver::BracketStatus;
    using TCDLASSO_Solver::BracketVerdict;
    using TCDLASSO_Solver::certifyBracket;
    using TCDLASSO_Solver::certifyPoint;
    using TCDLASSO_Solver::closeBatch;
    using TCDLASSO_Solver::continuation;
    using TCDLASSO_Solver::continuationCached;
    using TCDLASSO_Solver::currentGap;
    using TCDLASSO_Solver::referenceCeiling;
    using TCDLASSO_Solver::referenceSlack;
    using TCDLASSO_Solver::settledBelow;
    using TCDLASSO_Solver::dataGram;
    using TCDLASSO_Solver::eigenvalueRadius;
    using TCDLASSO_Solver::frontierInsert;
    using TCDLASSO_Solver::loadContinuation;
    using TCDLASSO_Solver::loadIterate;
    using TCDLASSO_Solver::outTestCoefficient;
    using TCDLASSO_Solver::certify_attempts_;
    using TCDLASSO_Solver::continuation_cache_;
    using TCDLASSO_Solver::crossing_safety_;
    using TCDLASSO_Solver::kkt_slack_;
    using TCDLASSO_Solver::nudge_retries_;
    using TCDLASSO_Solver::xty_;

    using TCDLASSO_Solver::bumpCounter;
    using TCDLASSO_Solver::collectCandidates;
    using TCDLASSO_Solver::padUncertifiedRecords;
    using TCDLASSO_Solver::predictNextCrossing;
    using TCDLASSO_Solver::predictNextCrossingFrom;
    using TCDLASSO_Solver::supportOnlyDummyGrowth;
    using TCDLASSO_Solver::coordinateUpdate;
    using TCDLASSO_Solver::countActiveDummiesCd;
    using TCDLASSO_Solver::buildNewtonSystem;
    using TCDLASSO_Solver::conjugateGradientStep;
    using TCDLASSO_Solver::gramEnter;
    using TCDLASSO_Solver::trackNewtonFactor;
    using TCDLASSO_Solver::refreshNewtonFactor;
    using typename TCDLASSO_Solver::NewtonSystem;
    using TCDLASSO_Solver::penaltyGradient;
    using TCDLASSO_Solver::penaltyMatVec;
    using TCDLASSO_Solver::penaltyPair;
    using TCDLASSO_Solver::rebuildPenaltyState;
    using TCDLASSO_Solver::recordCrossingStep;
    using TCDLASSO_Solver::recordKnotStep;
    using TCDLASSO_Solver::EntryOnPath;
    using TCDLASSO_Solver::entryOnPath;
    using TCDLASSO_Solver::closeEntry;
    using TCDLASSO_Solver::SolveStateGuard;
    using TCDLASSO_Solver::solutionPastEntry;
    using TCDLASSO_Solver::refreshResidualCd;
    using TCDLASSO_Solver::solveAtLambda;
    using TCDLASSO_Solver::strongConvexityMu;
    using TCDLASSO_Solver::zeroPenaltyState;

    using TCDLASSO_Solver::actions_;
    using TCDLASSO_Solver::active_set_;
    using TCDLASSO_Solver::frontier_;
    using TCDLASSO_Solver::score_columns_;
    using TCDLASSO_Solver::scoreColumnCap;
    using TCDLASSO_Solver::grid_ratio_;
    using TCDLASSO_Solver::inactive_set_;
    using TCDLASSO_Solver::kappa_dummy_;
    using TCDLASSO_Solver::last_solve_capped_;
    using TCDLASSO_Solver::lambda_max_;
    using TCDLASSO_Solver::lambda_path_;
    using TCDLASSO_Solver::ledger_top_;
    using TCDLASSO_Solver::localization_mode_;
    using TCDLASSO_Solver::record_gaps_;
    using TCDLASSO_Solver::record_kkt_;
    using TCDLASSO_Solver::record_proving_point_;
    using TCDLASSO_Solver::beyond_last_;
    using TCDLASSO_Solver::ridge_weights_;
    using TCDLASSO_Solver::tikhonov_K_;
    using TCDLASSO_Solver::beta_cd_;
    using TCDLASSO_Solver::candidate_kkt_checks_;
    using TCDLASSO_Solver::cd_state_ready_;
    using TCDLASSO_Solver::col_sq_norms_;
    using TCDLASSO_Solver::correlations_;
    using TCDLASSO_Solver::count_active_dummies_;
    using TCDLASSO_Solver::dropped_;
    using TCDLASSO_Solver::dummy_start_;
    using TCDLASSO_Solver::excluded_;
    using TCDLASSO_Solver::full_kkt_checks_;
    using TCDLASSO_Solver::gram_cap_;
    using TCDLASSO_Solver::gram_cols_;
    using TCDLASSO_Solver::spare_states_;
    using TCDLASSO_Solver::gram_corr_;
    using TCDLASSO_Solver::gram_mode_;
    using TCDLASSO_Solver::in_work_set_;
    using TCDLASSO_Solver::lambda2_;
    using TCDLASSO_Solver::lambda_cur_;
    using TCDLASSO_Solver::max_active_;
    using TCDLASSO_Solver::max_solves_per_step_;
    using TCDLASSO_Solver::max_steps_;
    using TCDLASSO_Solver::max_sweeps_;
    using TCDLASSO_Solver::n_eff_;
    using TCDLASSO_Solver::newton_factor_;
    using TCDLASSO_Solver::newton_factor_limit_;
    using TCDLASSO_Solver::newton_period_;
    using TCDLASSO_Solver::num_solves_;
    using TCDLASSO_Solver::penalty_diag_;
    using TCDLASSO_Solver::penalty_grad_;
    using TCDLASSO_Solver::penalty_kind_;
    using TCDLASSO_Solver::residual_;
    using TCDLASSO_Solver::residual_stale_;
    using TCDLASSO_Solver::running_beta_idx_;
    using TCDLASSO_Solver::sweep_cap_hits_;
    using TCDLASSO_Solver::total_sweeps_;
    using TCDLASSO_Solver::warnings_;
    using TCDLASSO_Solver::y_;

    // [X | D] as the solver sees it (after its preprocessing).
    Eigen::MatrixXd design() const {
        Eigen::MatrixXd Z(y_.size(), static_cast<Eigen::Index>(p_ + d_));
        for (std::size_t j = 0; j < p_ + d_; ++j) Z.col(static_cast<Eigen::Index>(j)) = getColumn(j);
        return Z;
    }
};

// A fixture design of make_cd_fixtures.py split at its p real columns. The
// centred unit-norm designs run with plainRunOptions().
struct CdFixture {
    Eigen::MatrixXd Z;
    Problem data;
    CdFixture(const std::string& name, Eigen::Index p)
        : Z(readFixture("cd_" + name + "_Z.txt")),
          data(Z.leftCols(p), Z.rightCols(Z.cols() - p),
               readFixture("cd_" + name + "_y.txt").col(0)) {}
};

// p real and d dummy columns, Gaussian, centred and of unit norm, with a
// response driven by the first three real ones. Once the lasso's support
// holds most of the n rows, plain sweeps need thousands of passes per level.
inline Problem gaussianProblem(int n, int p, int d, unsigned seed) {
    const Eigen::MatrixXd Z = normalisedGaussian(n, p + d, seed);
    return Problem(Z.leftCols(p), Z.rightCols(d), sparseResponse(Z.leftCols(p), seed));
}

// The dense P x P penalty of the ridge kind (weights w on the real block,
// kappa on the dummies) and of the Tikhonov kind (K on the real block).
inline Eigen::MatrixXd denseRidgeQ(const Eigen::VectorXd& w, Eigen::Index d, double lambda2,
                                   double kappa) {
    Eigen::VectorXd diag(w.size() + d);
    diag << w, Eigen::VectorXd::Constant(d, kappa);
    return lambda2 * Eigen::MatrixXd(diag.asDiagonal());
}
inline Eigen::MatrixXd denseTikhonovQ(const Eigen::MatrixXd& K, Eigen::Index d, double lambda2,
                                      double kappa) {
    const Eigen::Index p = K.rows();
    Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(p + d, p + d);
    Q.topLeftCorner(p, p) = lambda2 * K;
    Q.bottomRightCorner(d, d) = lambda2 * kappa * Eigen::MatrixXd::Identity(d, d);
    return Q;
}

// Largest violation of the optimality conditions of
// 1/2 ||y - Z b||^2 + lambda ||b||_1 + 1/2 b^T Q b at b, computed densely.
inline double denseKktViolation(const Eigen::MatrixXd& Z, const Eigen::VectorXd& y,
                                const Eigen::MatrixXd& Q, const Eigen::VectorXd& b,
                                double lambda) {
    const Eigen::VectorXd score = Z.transpose() * (y - Z * b) - Q * b;
    double worst = 0.0;
    for (Eigen::Index j = 0; j < b.size(); ++j) {
        const double v = b[j] != 0.0 ? std::abs(score[j] - lambda * (b[j] > 0.0 ? 1.0 : -1.0))
                                     : std::abs(score[j]) - lambda;
        worst = std::max(worst, v);
    }
    return worst;
}

// Primal minus dual of the lasso with Q written as extra rows B (B^T B = Q):
// residual [r; -B beta], response [y; 0], dual point the residual scaled to
// feasibility at lambda. Only ||B beta||^2 = beta^T Q beta and
// [Z; B]^T [r; -B beta] = Z^T r - Q beta are needed.
inline double denseAugmentedGap(const Eigen::MatrixXd& Z, const Eigen::VectorXd& y,
                         const Eigen::MatrixXd& Q, const Eigen::VectorXd& b, double lambda) {
    const Eigen::VectorXd r = y - Z * b;
    const double quad = b.dot(Q * b);
    const Eigen::VectorXd s = Z.transpose() * r - Q * b;
    const double primal = 0.5 * r.squaredNorm() + lambda * b.lpNorm<1>() + 0.5 * quad;
    const double alpha = std::min(1.0, lambda / s.cwiseAbs().maxCoeff());
    const double dual =
        0.5 * y.squaredNorm() - 0.5 * ((y - alpha * r).squaredNorm() + alpha * alpha * quad);
    return primal - dual;
}

// The level at which b solves the problem with penalty Q: on b's support
// every penalised score has the magnitude of the level.
inline double optimalLevel(const Eigen::MatrixXd& Z, const Eigen::VectorXd& y, const Eigen::MatrixXd& Q,
                           const Eigen::VectorXd& b) {
    const Eigen::VectorXd score = Z.transpose() * (y - Z * b) - Q * b;
    double sum = 0.0;
    int count = 0;
    for (Eigen::Index j = 0; j < b.size(); ++j) {
        if (b[j] == 0.0) continue;
        sum += std::abs(score[j]);
        ++count;
    }
    return sum / count;
}

// The steps a certified run records for the dummy entries of an exact path
// (entry levels 1 x T, descending): an entry within tau below the knot of a
// step merges into it. Per step its knot, the dummy count after it and the
// index (from 1) of its first entry.
struct CertifiedSteps {
    std::vector<double> knots;
    std::vector<std::size_t> counts, first_entries;
    CertifiedSteps(const Eigen::MatrixXd& entries, double tau) {
        for (std::size_t t = 1; t <= static_cast<std::size_t>(entries.cols()); ++t) {
            const double x = entries(0, static_cast<Eigen::Index>(t - 1));
            if (!knots.empty() && x > knots.back() * (1.0 - tau)) {
                counts.back() = t;
            } else {
                knots.push_back(x);
                counts.push_back(t);
                first_entries.push_back(t);
            }
        }
    }
};

// The exact lasso coefficients at a level between two knots of an exact path
// (knot levels 1 x K descending, coefficients P x K): the path is linear
// between knots.
inline Eigen::VectorXd exactLassoAt(const Eigen::MatrixXd& knots, const Eigen::MatrixXd& coefs,
                                    double lambda) {
    for (Eigen::Index k = 0; k + 1 < knots.cols(); ++k) {
        const double upper = knots(0, k), lower = knots(0, k + 1);
        if (lambda <= upper && lambda >= lower) {
            const double w = (upper - lambda) / (upper - lower);
            return coefs.col(k) + w * (coefs.col(k + 1) - coefs.col(k));
        }
    }
    ADD_FAILURE() << "level " << lambda << " is outside the fixture's knots";
    return Eigen::VectorXd::Zero(coefs.rows());
}

// Two solvers took the same path, bit for bit: levels, actions, gap and KKT
// records, coefficients and residual.
inline void expectSameCdPath(const TCDLASSO_Solver& a, const TCDLASSO_Solver& b) {
    EXPECT_EQ(a.lambdaPath(), b.lambdaPath());
    EXPECT_EQ(a.actions(), b.actions());
    EXPECT_EQ(a.recordGaps(), b.recordGaps());
    EXPECT_EQ(a.recordKkt(), b.recordKkt());
    EXPECT_EQ(a.recordProvingPoint(), b.recordProvingPoint());
    const auto pa = a.getBetaPathSparse(), pb = b.getBetaPathSparse();
    ASSERT_EQ(pa.steps.size(), pb.steps.size());
    for (std::size_t k = 0; k < pa.steps.size(); ++k) {
        EXPECT_EQ(pa.steps[k].indices, pb.steps[k].indices) << k;
        EXPECT_EQ(pa.steps[k].values, pb.steps[k].values) << k;
    }
    ASSERT_EQ(pa.beyond_last.has_value(), pb.beyond_last.has_value());
    if (pa.beyond_last) {
        EXPECT_EQ(pa.beyond_last->indices, pb.beyond_last->indices);
        EXPECT_EQ(pa.beyond_last->values, pb.beyond_last->values);
    }
    EXPECT_EQ(a.residual(), b.residual());
}

inline double maxAbs(const Eigen::VectorXd& v) { return v.size() ? v.cwiseAbs().maxCoeff() : 0.0; }

// The coefficients beta of a certified step recorded at level recorded,
// against an exact path (knot levels 1 x K descending, coefficients P x K):
// they are the exact solution 1e-8 below a knot, that knot is the recorded
// one (separated: no other knot within tau below it) or one merged into the
// step from within 2 tau below it, and they equal the knot's own exact
// coefficients to 1e-6 relative to those of the segment below the knot.
// Returns the level they solve.
inline double expectSolutionJustBelowKnot(const Eigen::MatrixXd& Z, const Eigen::VectorXd& y,
                                          const Eigen::MatrixXd& Q, const Eigen::VectorXd& beta,
                                          double recorded, double tau, bool separated,
                                          const Eigen::MatrixXd& knots, const Eigen::MatrixXd& coefs) {
    const double level = optimalLevel(Z, y, Q, beta);
    Eigen::Index k = 0;  // the last knot at or above the level
    while (k + 1 < knots.cols() && knots(0, k + 1) >= level) ++k;
    const double knot = knots(0, k);
    EXPECT_NEAR(knot - level, 1e-8 * knot, 1e-9 * knot) << "level " << level << ", knot " << knot;
    if (separated) {
        EXPECT_NEAR(knot, recorded, 1e-9 * recorded);
    } else {
        EXPECT_LE(knot, recorded * (1.0 + 1e-9));
        EXPECT_GE(knot, recorded * (1.0 - 2.0 * tau));
    }
    const Eigen::VectorXd exact = exactLassoAt(knots, coefs, level);
    EXPECT_EQ(beta.cwiseSign(), exact.cwiseSign());
    EXPECT_LE(maxAbs(beta - exact), 1e-8 * std::max(1.0, maxAbs(exact)));
    // Relative to the coefficients of the segment below the knot: at a knot
    // at lambda_max the knot's own are all 0.
    const double scale = std::max(maxAbs(coefs.col(k)), maxAbs(coefs.col(std::min(k + 1, coefs.cols() - 1))));
    EXPECT_LE(maxAbs(beta - coefs.col(k)), 1e-6 * scale);
    return level;
}

// The non-zero entries of beta in descending column order, as the product
// hook takes them: the columns and their values.
inline std::pair<std::vector<std::size_t>, Eigen::VectorXd> descendingSupport(const Eigen::VectorXd& beta) {
    std::vector<std::size_t> support;
    for (Eigen::Index j = beta.size() - 1; j >= 0; --j) {
        if (beta[j] != 0.0) support.push_back(static_cast<std::size_t>(j));
    }
    Eigen::VectorXd values(static_cast<Eigen::Index>(support.size()));
    for (std::size_t k = 0; k < support.size(); ++k) {
        values[static_cast<Eigen::Index>(k)] = beta[static_cast<Eigen::Index>(support[k])];
    }
    return {support, values};
}

}  // namespace zelk_test
