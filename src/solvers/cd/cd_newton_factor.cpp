// The kept Cholesky factor of H = X_S^T X_S + Q_SS on a support S, which
// the Newton steps of TCDLASSO_Solver reuse: carried from one support to the
// next, where a fresh factor of a support near n columns or beyond would be
// the dearest part of a solve; built for the nets' large supports once the
// conjugate gradients run long without it.
#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "solvers/cd/cd_interrupt.h"
#include "solvers/cd/cholesky_columns.h"
#include "solvers/cd/newton_refactor.h"
#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

// A net's factor is built once the conjugate gradients take more iterations
// than kRefactorIterations, and dropped once more than this fraction of the
// support's columns entered or left since its last step: a factor costs as
// much as a few hundred products, a stale one or none a few dozen per step.
constexpr std::size_t kRefactorShare = 8;

// The kept factor's storage grows by doubling, from at least this order, so
// appending a column costs no copy of the factor.
constexpr Eigen::Index kLeastRoom = 64;

// An entering column whose pivot keeps less than this share of its diagonal
// is (numerically) in the span of the factored ones.
constexpr double kSmallestPivotShare = 1e-12;

}  // namespace

void TCDLASSO_Solver::refreshNewtonFactor(const NewtonSystem& system) {
    const std::vector<std::size_t>& S = system.support;
    const std::size_t k = S.size();
    if (k > newton_factor_limit_) {
        newton_factor_ = NewtonFactor{};
        return;
    }
    if (newton_factor_.columns > 0) {
        std::size_t shared = 0;
        for (const std::size_t j : S) shared += newton_factor_.position[j] >= 0 ? 1 : 0;
        const std::size_t moved = (k - shared) + (newton_factor_.columns - shared);
        if (moved * kRefactorShare <= k) {
            // A factor near the support follows it column by column at a
            // fraction of a fresh one's cost, and then solves the step
            // exactly.
            trackNewtonFactor(system);
            return;
        }
        newton_factor_ = NewtonFactor{};
    }
    // Where the divisors alone bring the conjugate gradients there in a few
    // iterations (a penalty that keeps H well conditioned), no factor pays.
    if (newton_factor_.last_iterations <= kRefactorIterations) return;
    const auto singular = [&] {
        newton_factor_ = NewtonFactor{};
        newton_factor_.singular_support = S;
        newton_factor_.singular_from_gram = system.data_is_gram;
    };
    if (S == newton_factor_.singular_support && system.data_is_gram == newton_factor_.singular_from_gram) {
        singular();
        return;
    }

    // The lower triangle of H is all the factorisation reads.
    const Eigen::Index size = at(k);
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(size, size);
    if (system.data_is_gram) {
        H.triangularView<Eigen::Lower>() = system.data;
    } else {
        H.selfadjointView<Eigen::Lower>().rankUpdate(system.data.transpose());
    }
    penaltyBlock(S, H, true);
    const Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>> factor(H);
    if (factor.info() != Eigen::Success) {
        singular();
        return;
    }
    newton_factor_.lower = std::move(H);
    newton_factor_.position.assign(p_ + d_, -1);
    for (std::size_t a = 0; a < k; ++a) newton_factor_.position[S[a]] = static_cast<std::int64_t>(a);
    newton_factor_.order = S;
    newton_factor_.columns = k;
    newton_factor_.last_iterations = 0;
}

bool TCDLASSO_Solver::trackNewtonFactor(const NewtonSystem& system) {
    NewtonFactor& f = newton_factor_;
    const std::vector<std::size_t>& S = system.support;
    if (S.size() > newton_factor_limit_) {
        f = NewtonFactor{};
        return false;
    }
    if (f.columns == 0) {
        f = NewtonFactor{};
        f.position.assign(p_ + d_, -1);
    }
    // Of each factor position, 1 + the place of its column in S, 0 where
    // the column left S.
    std::vector<std::size_t> place(f.columns, 0);
    for (std::size_t a = 0; a < S.size(); ++a) {
        const std::int64_t i = f.position[S[a]];
        if (i >= 0) place[static_cast<std::size_t>(i)] = a + 1;
    }

    // A column that left S is deleted from the factor.
    Eigen::MatrixXd& L = f.lower;
    std::vector<std::uint8_t> deleted(f.columns, 0);
    for (std::size_t i = 0; i < f.columns; ++i) deleted[i] = place[i] == 0 ? 1 : 0;
    const std::vector<Eigen::Index> kept = removeCholeskyColumns(L, at(f.columns), deleted);
    if (kept.size() < f.columns) {
        std::vector<std::size_t> order, kept_place;
        for (std::size_t i = 0; i < f.columns; ++i) {
            if (deleted[i] != 0) f.position[f.order[i]] = -1;
        }
        for (const Eigen::Index i : kept) {
            order.push_back(f.order[static_cast<std::size_t>(i)]);
            kept_place.push_back(place[static_cast<std::size_t>(i)]);
        }
        f.order = std::move(order);
        place = std::move(kept_place);
        for (std::size_t t = 0; t < f.order.size(); ++t) f.position[f.order[t]] = static_cast<std::int64_t>(t);
        f.columns = f.order.size();
    }

    // Appending j: L l = H_Fj, and the pivot H_jj - l^T l. H_Fj comes from
    // the system's gathered data: X_S^T X_S, or X_S^T x_j in one product.
    for (std::size_t a_j = 0; a_j < S.size(); ++a_j) {
        const std::size_t j = S[a_j];
        if (f.position[j] >= 0) continue;
        const Eigen::Index k = at(f.columns);
        solve_interrupt.add(static_cast<double>(k * k) + static_cast<double>(system.data.size()));
        const Eigen::Index sj = at(a_j);
        Eigen::VectorXd column;
        if (system.data_is_gram) {
            column = system.data.col(sj);
        } else {
            column.noalias() = system.data.transpose() * system.data.col(sj);
        }
        Eigen::VectorXd l(k);
        for (Eigen::Index a = 0; a < k; ++a) {
            const std::size_t i = f.order[static_cast<std::size_t>(a)];
            l[a] = column[at(place[static_cast<std::size_t>(a)] - 1)] + penaltyPair(i, j);
        }
        if (k > 0) L.topLeftCorner(k, k).triangularView<Eigen::Lower>().solveInPlace(l);
        const double diagonal = column[sj] + penaltyPair(j, j);
        const double pivot = diagonal - l.squaredNorm();
        if (!(pivot > kSmallestPivotShare * diagonal)) continue;
        if (L.rows() <= k) {
            const Eigen::Index room = std::max<Eigen::Index>(2 * (k + 1), kLeastRoom);
            L.conservativeResize(room, room);
        }
        L.row(k).head(k) = l.transpose();
        L(k, k) = std::sqrt(pivot);
        f.position[j] = k;
        f.order.push_back(j);
        place.push_back(a_j + 1);
        ++f.columns;
    }
    f.last_iterations = 0;
    return true;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
