// The Newton step of TCDLASSO_Solver's engine. With the signs s of the
// non-zero coefficients S held, the objective is the quadratic
//     1/2 ||y - X_S b||^2 + 1/2 b^T Q_SS b + lambda s^T b,
// whose minimiser solves H b = X_S^T y - lambda s with H = X_S^T X_S + Q_SS.
// On a support far wider than the rows, the low-rank route (LowRankNewton:
// the penalty's small blocks and an n x n system) solves it exactly, and
// where H is singular there finds the direction along which the objective
// falls; elsewhere a factorisation of H or the kept factor of the support
// (or, where neither serves, conjugate gradients preconditioned by the
// diagonal the sweeps divide by, or by the kept factor of a nearby support).
// The step reaches the minimiser where the sweeps need thousands of passes
// once the penalty dwarfs the data (the condition number of the sweeps grows
// with lambda2), or once the support outgrows the rows and H is left to the
// penalty's structure. The lasso takes
// it only where its plain sweeps stall (a support near n columns leaves
// X_S^T X_S nearly singular). Coefficients the step would take through zero
// stop there, so the signs stay valid, and an exact step goes on with them
// held; the move is taken only when it lowers the objective, and the sweeps
// that follow judge convergence as before and take care of the columns at
// zero.
#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "solvers/cd/cd_interrupt.h"
#include "solvers/cd/cholesky_columns.h"
#include "solvers/cd/low_rank_newton.h"
#include "solvers/cd/newton_refactor.h"
#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

// Rounding ends the progress of a long conjugate-gradient run before the
// iteration count does: once the preconditioned residual has set no new low
// for this many iterations, further products buy nothing the sweeps would not.
constexpr std::size_t kStalledIterations = 25;

// The projected arc is halved at most down to this step before the step cut
// at the first zero is taken.
constexpr double kSmallestArcStep = 1.0 / 256.0;

// The fraction of its starting residual at which a conjugate-gradient step
// ends.
constexpr double kNewtonForcing = 1e-3;

// The legs of an exact step, each on a face with more coefficients held at
// zero than the last, where each leg factorises its face or solves it with
// the kept factor (the low-rank route's legs cost far less and may be more).
constexpr std::size_t kFaceLegs = 32;

// The ridge, relative to the diagonal, on a factorised H whose step did not
// descend.
constexpr double kSingularRidge = 1e-8;

// The kept factor's face solves delete at most this share of its positions
// (the factored columns outside the support and the held ones), and at least
// kFewestFaceDeletions: each deletion costs up to a few products with the
// data, and beyond that share more than a fresh factor would.
constexpr std::size_t kFaceDeletionShare = 8;
constexpr std::size_t kFewestFaceDeletions = 32;

// The products of a gathered block run in fixed slices of its rows or
// columns, each summed by one thread, so they do not depend on the team.
constexpr Eigen::Index kSlice = 64;

Eigen::Index slices(Eigen::Index length) { return (length + kSlice - 1) / kSlice; }

// out = A v.
void blockProduct(const Eigen::MatrixXd& A, const Eigen::VectorXd& v, Eigen::VectorXd& out,
                  int threads) {
    out.resize(A.rows());
    const Eigen::Index count = slices(A.rows());
    utils::openmp::parallel_for(threads, count, [&](Eigen::Index s) {
        const Eigen::Index first = s * kSlice;
        const Eigen::Index length = std::min(kSlice, A.rows() - first);
        out.segment(first, length).noalias() = A.middleRows(first, length) * v;
    });
}

// out = A^T u.
void blockTransposeProduct(const Eigen::MatrixXd& A, const Eigen::VectorXd& u,
                           Eigen::VectorXd& out, int threads) {
    out.resize(A.cols());
    const Eigen::Index count = slices(A.cols());
    utils::openmp::parallel_for(threads, count, [&](Eigen::Index s) {
        const Eigen::Index first = s * kSlice;
        const Eigen::Index length = std::min(kSlice, A.cols() - first);
        out.segment(first, length).noalias() = A.middleCols(first, length).transpose() * u;
    });
}

// Turns a system gathered for products into a factorised one: H from its
// data block and the penalty block of its support (addPenalty(S, H)).
template <class System, class AddPenalty>
void factoriseNewtonSystem(System& system, const AddPenalty& addPenalty) {
    if (system.data_is_gram) {
        system.hessian = std::move(system.data);
    } else {
        system.hessian.noalias() = system.data.transpose() * system.data;
    }
    system.data.resize(0, 0);
    addPenalty(system.support, system.hessian);
    system.factorised = true;
}

}  // namespace

void TCDLASSO_Solver::buildNewtonSystem(const std::vector<std::size_t>& S, NewtonSystem& system,
                                         bool columns) const {
    const Eigen::Index k = at(S.size());
    system.support = S;
    // The lasso's steps follow the kept factor (trackNewtonFactor) instead.
    system.factorised = !columns && S.size() <= newton_direct_limit_ && quadraticPenalty();
    system.curvature.resize(k);
    system.data_norms.resize(k);
    for (Eigen::Index a = 0; a < k; ++a) {
        const std::size_t j = S[static_cast<std::size_t>(a)];
        system.data_norms[a] = col_sq_norms_[at(j)] > 0.0 ? col_sq_norms_[at(j)] : 1.0;
        system.curvature[a] = col_sq_norms_[at(j)] + penalty_diag_[at(j)];
        if (!(system.curvature[a] > 0.0)) system.curvature[a] = 1.0;
    }
    system.data_is_gram = gram_mode_ && !columns;
    Eigen::MatrixXd& data = system.factorised ? system.hessian : system.data;
    if (system.data_is_gram) {
        // Every working-set column is cached while Gram mode holds.
        data.resize(k, k);
        for (Eigen::Index a = 0; a < k; ++a) {
            const Eigen::VectorXd& row = gram_rows_[static_cast<std::size_t>(gram_slot_[S[a]])];
            for (Eigen::Index b = 0; b < k; ++b) data(a, b) = row[gram_slot_[S[b]]];
        }
    } else {
        Eigen::MatrixXd columns(y_.size(), k);
        for (Eigen::Index a = 0; a < k; ++a) columns.col(a) = getColumn(S[a]);
        if (system.factorised) {
            data.noalias() = columns.transpose() * columns;
        } else {
            data = std::move(columns);
        }
    }
    system.threads = teamFor(2.0 * static_cast<double>(system.data.size()));
    if (system.factorised) penaltyBlock(S, system.hessian, false);
}

void TCDLASSO_Solver::newtonProduct(const NewtonSystem& system, const Eigen::VectorXd& v,
                                    Eigen::VectorXd& out) const {
    if (system.factorised) {
        out.noalias() = system.hessian * v;
        return;
    }
    if (system.data_is_gram) {
        blockProduct(system.data, v, out, system.threads);
    } else {
        Eigen::VectorXd fitted;
        blockProduct(system.data, v, fitted, system.threads);
        blockTransposeProduct(system.data, fitted, out, system.threads);
    }
    addPenaltyOnSupport(system.support, v, out);
}

bool TCDLASSO_Solver::newtonSupport(std::vector<std::size_t>& S) const {
    S.clear();
    S.reserve(active_set_.size());
    for (const std::size_t j : active_set_) {
        const double beta = beta_cd_[at(j)];
        if (!std::isfinite(beta)) return false;
        if (beta != 0.0) S.push_back(j);
    }
    return true;
}

std::size_t TCDLASSO_Solver::netNewtonPeriod() const {
    const auto rows = static_cast<std::size_t>(y_.size());
    const std::size_t low_rank_period = std::min(std::max<std::size_t>(rows / 2, 1), newton_period_);
    if (low_rank_period == newton_period_ || active_set_.size() < low_rank_share_ * rows) return newton_period_;
    std::vector<std::size_t> S;
    if (!newtonSupport(S) || lowRankSystem(S) == nullptr) return newton_period_;
    return low_rank_period;
}

bool TCDLASSO_Solver::newtonStepOnSigns(double lambda, double tol) {
    std::vector<std::size_t> S;
    if (!newtonSupport(S) || S.empty()) return false;
    if (!gram_mode_ && residual_stale_) refreshResidualCd();

    // b = X_S^T r - (Q beta)_S - lambda s: the step that solves H step = b
    // lands on the minimiser.
    const Eigen::Index k = at(S.size());
    Eigen::VectorXd b(k), beta(k), sign(k);
    for (Eigen::Index a = 0; a < k; ++a) {
        const std::size_t j = S[static_cast<std::size_t>(a)];
        beta[a] = beta_cd_[at(j)];
        const double g = gram_mode_ ? gram_corr_[gram_slot_[j]] : getColumn(j).dot(residual_);
        sign[a] = beta[a] > 0.0 ? 1.0 : -1.0;
        b[a] = g - penaltyGradient(j) - lambda * sign[a];
    }

    // H^-1 b on the coefficients not held, the held ones moved to zero: the
    // minimiser of the sign-held quadratic on the face where they vanish.
    NewtonSystem system;
    const std::shared_ptr<const LowRankNewton> low_rank = lowRankSystem(S);
    buildNewtonSystem(S, system, low_rank != nullptr);
    bool factorised = system.factorised;
    if (!factorised && !low_rank) {
        // The nets rebuild their factor where that pays; the lasso carries
        // its factor from support to support.
        if (quadraticPenalty()) {
            const bool refactors = newton_factor_.columns == 0 &&
                                   newton_factor_.last_iterations > kRefactorIterations &&
                                   S.size() <= newton_factor_limit_;
            refreshNewtonFactor(system);
            if (refactors && newton_factor_.columns == 0) {
                // The fresh factor failed: H is singular on S, as a folded
                // net's is on a few rows once the support pairs more real
                // columns with their dummies than the rows can tell apart.
                // The conjugate gradients cannot follow the directions H
                // leaves free, and the sweeps crawl along them for good; the
                // factorised route of the small supports, whose ridge lets
                // such a direction run until a coefficient reaches zero,
                // takes the step instead.
                factoriseNewtonSystem(system, [this](const std::vector<std::size_t>& support, Eigen::MatrixXd& H) {
                    penaltyBlock(support, H, false);
                });
                factorised = true;
            }
        } else {
            trackNewtonFactor(system);
        }
    }
    // A kept factor whose columns include the whole support solves the step
    // exactly, as a factorisation of H would.
    std::optional<CholeskyFaces> face;
    if (!factorised && !low_rank && newton_factor_.columns > 0) {
        std::vector<std::int64_t> place(newton_factor_.columns, -1);
        bool covers = true;
        for (std::size_t a = 0; a < S.size() && covers; ++a) {
            const std::int64_t i = newton_factor_.position[S[a]];
            covers = i >= 0;
            if (covers) place[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(a);
        }
        if (covers) {
            const std::size_t room =
                std::max(kFewestFaceDeletions, newton_factor_.columns / kFaceDeletionShare);
            face.emplace(newton_factor_.lower, newton_factor_.columns, std::move(place), room);
        }
    }
    double ridge = 0.0;  // of the factorised solves, relative to H's diagonal
    // The solve of a face from the point `from` (a move, the held positions
    // at zero): its minimiser, or, where the low-rank route finds the face
    // falling without bound along a direction, a target twice as far along
    // it as the first coefficient it takes to zero.
    const auto solveOnFace = [&](const std::vector<std::uint8_t>& held, const Eigen::VectorXd& from, bool& exact) {
        Eigen::VectorXd shift = Eigen::VectorXd::Zero(k);
        std::vector<Eigen::Index> free_at;
        free_at.reserve(S.size());
        for (Eigen::Index a = 0; a < k; ++a) {
            if (held[static_cast<std::size_t>(a)] != 0) {
                shift[a] = -beta[a];
            } else {
                free_at.push_back(a);
            }
        }
        const auto f = at(free_at.size());
        Eigen::VectorXd rhs(f), solved, product;
        if (f < k) newtonProduct(system, shift, product);
        for (Eigen::Index i = 0; i < f; ++i) {
            rhs[i] = b[free_at[i]] - (f < k ? product[free_at[i]] : 0.0);
        }
        if (factorised) {
            Eigen::MatrixXd H_free(f, f);
            for (Eigen::Index i = 0; i < f; ++i) {
                for (Eigen::Index c = 0; c < f; ++c) {
                    H_free(i, c) = system.hessian(free_at[i], free_at[c]);
                }
            }
            H_free.diagonal() *= 1.0 + ridge;
            const Eigen::LDLT<Eigen::MatrixXd> factor(H_free);
            if (factor.info() == Eigen::Success) solved = factor.solve(rhs);
        } else if (low_rank) {
            const LowRankNewton::Outcome outcome = low_rank->solve(free_at, rhs, solved);
            if (outcome == LowRankNewton::Outcome::FAILED) {
                solved.resize(0);
            } else if (outcome == LowRankNewton::Outcome::DESCENT) {
                double first_zero = std::numeric_limits<double>::infinity();
                for (Eigen::Index i = 0; i < f; ++i) {
                    const Eigen::Index a = free_at[i];
                    if (sign[a] * solved[i] < 0.0) first_zero = std::min(first_zero, -(beta[a] + from[a]) / solved[i]);
                }
                if (!(first_zero < std::numeric_limits<double>::infinity())) {
                    solved.resize(0);
                } else {
                    for (Eigen::Index i = 0; i < f; ++i) solved[i] = from[free_at[i]] + 2.0 * first_zero * solved[i];
                }
            }
        } else if (face.has_value()) {
            face->solve(held, free_at, rhs, solved);
        }
        exact = solved.size() == f && solved.allFinite();
        if (!exact) solved = conjugateGradientStep(system, free_at, rhs, tol);
        Eigen::VectorXd step = shift;
        for (Eigen::Index i = 0; i < f; ++i) step[free_at[i]] = solved[i];
        return step;
    };

    // The move along the projected arc of a direction: beta + t direction
    // with every coefficient that would cross zero held at zero, for t = 1,
    // 1/2, 1/4, ... down to the cut at the first such coefficient, the first
    // that lowers the objective. Within the closed orthant of the signs the
    // objective changes by -b^T m + 1/2 m^T H m for a move m.
    Eigen::VectorXd move(k), product;
    const auto changeFor = [&](const Eigen::VectorXd& m) {
        newtonProduct(system, m, product);
        return 0.5 * m.dot(product) - b.dot(m);
    };
    const auto arc = [&](const Eigen::VectorXd& direction) {
        double cut = 1.0;
        for (Eigen::Index a = 0; a < k; ++a) {
            if (sign[a] * direction[a] < 0.0) cut = std::min(cut, -beta[a] / direction[a]);
        }
        for (double t = 1.0;; t *= 0.5) {
            const bool last = !(t > cut) || t < kSmallestArcStep;
            if (last) t = cut;
            for (Eigen::Index a = 0; a < k; ++a) {
                const double reached = beta[a] + t * direction[a];
                const bool stops = sign[a] * reached < 0.0 || (last && -beta[a] / direction[a] == t);
                move[a] = stops ? -beta[a] : t * direction[a];
            }
            const double change = changeFor(move);
            if (change < 0.0 || last) return change;
        }
    };

    // An exact step follows the faces of the signs' orthant: from beta
    // towards the minimiser of the face it is on (at first the plain Newton
    // point), up to where coefficients reach zero, which are then held there
    // while the next face's minimiser is solved. The objective is convex and
    // each leg heads for the minimiser of the face it runs on, so it falls
    // along every leg; under a strong coupling a coefficient that turns
    // drags its partners along, and a step cut where it reaches zero would
    // leave them far from their best values (the sweeps would then bring it
    // back, and the next step cut there again). An inexact step cannot tell
    // which coefficients turn, since its own error turns small ones: it
    // takes the projected arc.
    const std::vector<std::uint8_t> none(S.size(), 0);
    // A leg of the low-rank route costs O(k n^2), a few sweeps, where a
    // factorised one costs O(k^3). On a few rows a folded net under a strong
    // coupling holds hundreds of real columns beside their dummies with the
    // same signs, along directions that only the rows see, and its step takes
    // one coefficient to zero per leg on the way to the face's minimiser: cut
    // after 32 legs, the sweeps that follow pair the columns again, and the
    // solves run into their budget. That route takes as many legs as the
    // support holds multiples of the rows.
    const std::size_t face_legs =
        low_rank ? std::max(kFaceLegs, S.size() / static_cast<std::size_t>(y_.size())) : kFaceLegs;
    const auto followFaces = [&](const Eigen::VectorXd& first, bool& undone) {
        // A leg that does not lower the objective ends the step where that
        // leg started, and marks the step undone: a solve on a nearly
        // singular H can be exact in name only.
        undone = false;
        std::vector<std::uint8_t> held = none, next_held;
        Eigen::VectorXd reached(k), target = first;
        double reached_so_far = 0.0;
        move.setZero();
        for (std::size_t leg = 1;; ++leg) {
            const Eigen::VectorXd direction = target - move;
            double reach = 1.0;
            for (Eigen::Index a = 0; a < k; ++a) {
                if (held[static_cast<std::size_t>(a)] == 0 && sign[a] * direction[a] < 0.0) {
                    reach = std::min(reach, -(beta[a] + move[a]) / direction[a]);
                }
            }
            next_held = held;
            bool blocked = false;
            for (Eigen::Index a = 0; a < k; ++a) {
                reached[a] = move[a];
                if (held[static_cast<std::size_t>(a)] != 0) continue;
                reached[a] += reach * direction[a];
                // The first to reach zero, and any that rounding takes past it.
                if (sign[a] * direction[a] < 0.0 &&
                    (-(beta[a] + move[a]) / direction[a] == reach || sign[a] * (beta[a] + reached[a]) <= 0.0)) {
                    reached[a] = -beta[a];
                    next_held[static_cast<std::size_t>(a)] = 1;
                    blocked = true;
                }
            }
            const double reached_change = changeFor(reached);
            if (!(reached_change < reached_so_far)) {
                undone = true;
                break;
            }
            move = reached;
            reached_so_far = reached_change;
            held.swap(next_held);
            if (!blocked || leg == face_legs) break;
            bool exact = false;
            target = solveOnFace(held, move, exact);
            if (!exact) break;
        }
        return reached_so_far;
    };
    bool exact = false, undone = false;
    const Eigen::VectorXd newton = solveOnFace(none, Eigen::VectorXd::Zero(k), exact);
    double change = exact ? followFaces(newton, undone) : 0.0;
    if ((!(change < 0.0) || undone) && factorised) {
        // Where the support outgrows the rows and meets directions the
        // penalty leaves free or nearly so, H is singular or nearly so and
        // the solves of its factorisation point anywhere along them: a leg
        // rises, and a step that stops there moves the coefficients by
        // rounding while the sweeps crawl. A ridge on its diagonal makes
        // every leg descend, and a direction H leaves free runs until a
        // coefficient reaches zero, as the objective does along it. The
        // lower of the two steps is taken.
        const Eigen::VectorXd plain_move = move;
        ridge = kSingularRidge;
        const Eigen::VectorXd ridged = solveOnFace(none, Eigen::VectorXd::Zero(k), exact);
        const double ridged_change = exact ? followFaces(ridged, undone) : 0.0;
        if (ridged_change < change) {
            change = ridged_change;
        } else {
            move = plain_move;
        }
    }
    if (!(change < 0.0)) change = arc(newton);
    if (!(change < 0.0)) return false;

    bool moved = false;
    for (Eigen::Index a = 0; a < k; ++a) {
        const double delta = move[a];
        if (delta == 0.0) continue;
        const std::size_t j = S[static_cast<std::size_t>(a)];
        moved = true;
        // beta + (-beta) is exactly 0: a coefficient held at zero leaves S.
        beta_cd_[at(j)] = beta[a] + delta;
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

Eigen::VectorXd TCDLASSO_Solver::conjugateGradientStep(const NewtonSystem& system,
                                                       const std::vector<Eigen::Index>& F,
                                                       const Eigen::VectorXd& b, double tol) {
    const Eigen::Index f = at(F.size());
    const Eigen::Index k = at(system.support.size());
    Eigen::VectorXd curvature(f), data(f);
    double scale = 1.0;
    for (Eigen::Index i = 0; i < f; ++i) {
        curvature[i] = system.curvature[F[static_cast<std::size_t>(i)]];
        data[i] = system.data_norms[F[static_cast<std::size_t>(i)]];
        const std::size_t j = system.support[static_cast<std::size_t>(F[static_cast<std::size_t>(i)])];
        scale = std::max(scale, std::abs(beta_cd_[at(j)]));
    }
    // M^-1 r: the kept factor's solve on the columns it covers, the sweeps'
    // divisors on the others (a principal part of an inverse, so symmetric
    // and positive definite like the factor).
    const bool factored = !system.factorised && newton_factor_.columns > 0;
    std::vector<std::int64_t> slot(F.size(), -1);
    if (factored) {
        for (Eigen::Index i = 0; i < f; ++i) {
            const std::size_t a = static_cast<std::size_t>(F[static_cast<std::size_t>(i)]);
            slot[static_cast<std::size_t>(i)] = newton_factor_.position[system.support[a]];
        }
    }
    Eigen::VectorXd covered;
    const auto precondition = [&](const Eigen::VectorXd& r, Eigen::VectorXd& z) {
        z = r.cwiseQuotient(curvature);
        if (!factored) return;
        covered = Eigen::VectorXd::Zero(at(newton_factor_.columns));
        for (Eigen::Index i = 0; i < f; ++i) {
            if (slot[static_cast<std::size_t>(i)] >= 0) covered[slot[static_cast<std::size_t>(i)]] = r[i];
        }
        const auto columns = at(newton_factor_.columns);
        const auto L = newton_factor_.lower.topLeftCorner(columns, columns).triangularView<Eigen::Lower>();
        L.solveInPlace(covered);
        L.adjoint().solveInPlace(covered);
        for (Eigen::Index i = 0; i < f; ++i) {
            if (slot[static_cast<std::size_t>(i)] >= 0) z[i] = covered[slot[static_cast<std::size_t>(i)]];
        }
    };

    // H_FF d: the product over the whole support with the held positions at 0.
    Eigen::VectorXd spread = Eigen::VectorXd::Zero(k), full;
    const auto product_on_face = [&](const Eigen::VectorXd& d, Eigen::VectorXd& out) {
        for (Eigen::Index i = 0; i < f; ++i) spread[F[static_cast<std::size_t>(i)]] = d[i];
        newtonProduct(system, spread, full);
        out.resize(f);
        for (Eigen::Index i = 0; i < f; ++i) out[i] = full[F[static_cast<std::size_t>(i)]];
    };

    // The residual over x_j^T x_j is each coordinate's change in the next
    // sweep as its convergence test weighs it. The step need not be exact:
    // the sweeps and the next step go on from it, so once that change is a
    // small fraction of where it started (or well below the sweep
    // tolerance), further products cost more than they save.
    const double start = b.cwiseQuotient(data).cwiseAbs().maxCoeff();
    const double target = std::max(0.1 * tol * scale, kNewtonForcing * start);
    Eigen::VectorXd step = Eigen::VectorXd::Zero(f);
    Eigen::VectorXd residual = b;
    Eigen::VectorXd z;
    precondition(residual, z);
    Eigen::VectorXd direction = z;
    Eigen::VectorXd product(f);
    double rz = residual.dot(z);
    double lowest_rz = rz;
    std::size_t lowest_at = 0;
    const std::size_t iterations = std::min(F.size(), newton_iterations_);
    std::size_t it = 0;
    const double factor_work = factored ? static_cast<double>(newton_factor_.columns * newton_factor_.columns) : 0.0;
    const double product_work = static_cast<double>(system.data.size() + system.hessian.size()) + factor_work;
    for (; it < iterations; ++it) {
        solve_interrupt.add(product_work);
        if (!(residual.cwiseQuotient(data).cwiseAbs().maxCoeff() > target)) break;
        if (rz < lowest_rz) {
            lowest_rz = rz;
            lowest_at = it;
        } else if (it - lowest_at >= kStalledIterations) {
            break;
        }
        product_on_face(direction, product);
        const double dHd = direction.dot(product);
        if (!(dHd > 0.0) || !std::isfinite(dHd)) break;
        const double alpha = rz / dHd;
        step.noalias() += alpha * direction;
        residual.noalias() -= alpha * product;
        precondition(residual, z);
        const double rz_next = residual.dot(z);
        direction = z + (rz_next / rz) * direction;
        rz = rz_next;
    }
    newton_factor_.last_iterations = it;
    return step;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
