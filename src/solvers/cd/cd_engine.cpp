// The coordinate-descent engine of TCDLASSO_Solver at one penalty level: the
// sweeps over the working set (on the Gram cache or on the residual), the KKT
// passes that grow the working set, and the measures of the iterate.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "solvers/cd/cd_interrupt.h"
#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

// Rounding leaves every coordinate update a change of a few units in the last
// place of the coefficients, up to this many.
constexpr double kRoundingUnits = 16.0;

// Weighted by a large curvature ratio that noise alone can exceed a tight
// tolerance, and the sweeps would run to the budget. The weight is held to
// what the tolerance can tell apart from rounding.
double weightCap(double tol) {
    return std::max(1.0, tol / (kRoundingUnits * std::numeric_limits<double>::epsilon()));
}

// Sweeps between two Newton steps of a lasso solve that stalls, and between
// two looks at its contraction before.
constexpr std::size_t kLassoNewtonPeriod = 5;

// Columns of one slice of a product pass over [X | D]: wide enough that a
// slice costs far more than handing it to a thread.
constexpr Eigen::Index kProductSlice = 256;

// A KKT check that finds the working set far off asks the sweeps for changes
// smaller by its ratio to the target, but by no more than this at once: the
// Newton step it engages covers the rest.
constexpr double kSmallestTightening = 1e-3;

// The KKT violation of a column with score s (its correlation less its
// penalty gradient) and coefficient beta at level lambda: the distance of s
// from lambda sign(beta) on the support, its excess over lambda off it.
double columnViolation(double s, double beta, double lambda) {
    return beta != 0.0 ? std::abs(s - lambda * (beta > 0.0 ? 1.0 : -1.0)) : std::abs(s) - lambda;
}

}  // namespace

double TCDLASSO_Solver::coordinateUpdate(std::size_t j, double g, double lambda) {
    const double beta = beta_cd_[at(j)];
    double z = g + col_sq_norms_[at(j)] * beta;
    // Only the off-diagonal part of Q beta acts as a fixed offset here.
    z -= penaltyGradient(j) - penalty_diag_[at(j)] * beta;
    double shrunk = 0.0;
    if (z > lambda) {
        shrunk = z - lambda;
    } else if (z < -lambda) {
        shrunk = z + lambda;
    }
    const double beta_new = shrunk / (penalty_diag_[at(j)] + col_sq_norms_[at(j)]);
    const double delta = beta_new - beta;
    if (delta != 0.0) {  // a NaN change is a change too
        beta_cd_[at(j)] = beta_new;
        penaltyRankUpdate(j, delta);
    }
    return delta;
}

double TCDLASSO_Solver::weightedChange(std::size_t j, double delta, double weight_cap) const {
    const double data = col_sq_norms_[at(j)];
    if (!(data > 0.0)) return std::abs(delta);
    return std::abs(delta) * std::min(weight_cap, (data + penalty_diag_[at(j)]) / data);
}

std::int32_t TCDLASSO_Solver::solveAtLambda(double lambda, double tol,
                                            const std::vector<std::size_t>* candidates,
                                            const std::vector<std::size_t>* strong) {
    std::int64_t sweeps = 0;
    bool budget_spent = false;
    newton_engaged_ = quadraticPenalty();
    sweep_limit_ = max_sweeps_;
    // The sweeps' test bounds the last changes, which under a slow
    // contraction say little of the distance to the optimum: the solve ends
    // once the working set's KKT violation is within tol of the level. Each
    // check that finds it above asks the sweeps for proportionally smaller
    // changes, with the Newton step engaged; two checks in a row that do not
    // halve it mean that rounding holds it there.
    const double target = tol * lambda;
    double sweep_tol = tol;
    double best_violation = std::numeric_limits<double>::infinity();
    int checks_without_progress = 0;
    // Once the sweeps passed their test at tol, the rounds that chase the
    // violation below it may meet the budget where the problem is too ill
    // conditioned for the sweeps to get further: the solve then ends as the
    // sweeps' test alone would have let it, not as a capped one, unless a
    // column entered in the last pass. Such an end is still short of the
    // bound and counted with the budget's, unless the violation is within the
    // rounding of the scores. An end where rounding holds the violation is a
    // stall, counted apart: more sweeps would not move it.
    bool chasing = false;
    bool short_of_bound = false;
    bool stalled = false;
    const std::vector<std::size_t>* pass_over = strong != nullptr ? strong : candidates;
    for (;;) {
        const bool converged = gram_mode_ ? sweepGram(lambda, sweep_tol, sweeps)
                                          : sweepResidual(lambda, sweep_tol, sweeps);
        budget_spent = !converged && !chasing;
        bool entered = kktPass(lambda, pass_over);
        if (!entered && !budget_spent && pass_over != candidates) {
            // The strong columns are settled: the pass over the asked ones
            // confirms them, or lets in what the rule missed.
            pass_over = candidates;
            entered = kktPass(lambda, pass_over);
        }
        if (!converged) {
            budget_spent = budget_spent || entered;
            if (!budget_spent) {
                const double violation = workingSetViolation(lambda);
                short_of_bound = violation > target && violation > workingSetRounding();
            }
            break;
        }
        if (entered) {
            // A new column changes the problem: the progress measured on the
            // old working set says nothing of the new one.
            best_violation = std::numeric_limits<double>::infinity();
            checks_without_progress = 0;
            continue;
        }
        const double violation = workingSetViolation(lambda);
        if (!(violation > target)) break;
        if (violation < 0.5 * best_violation) {
            best_violation = violation;
            checks_without_progress = 0;
        } else if (++checks_without_progress >= 2) {
            stalled = violation > workingSetRounding();
            break;
        }
        // Changes below the rounding of the coefficients cannot be told apart.
        sweep_tol = std::max(sweep_tol * std::max(target / violation, kSmallestTightening),
                             kRoundingUnits * std::numeric_limits<double>::epsilon());
        engageNewton(sweeps);
        chasing = true;
        newtonStepOnSigns(lambda, sweep_tol);
    }
    last_solve_capped_ = budget_spent;
    if (budget_spent || short_of_bound) {
        const bool first = sweep_cap_hits_ == 0;
        bumpCounter(sweep_cap_hits_, 1);
        if (first) {
            logWarning("solveAtLambda hit the sweep budget (" + std::to_string(max_sweeps_) +
                       "); accepting the current iterate (further hits counted silently; a larger "
                       "cd_max_sweeps removes them).");
        }
    }
    if (stalled) {
        const bool first = stall_hits_ == 0;
        bumpCounter(stall_hits_, 1);
        if (first) {
            logWarning("solveAtLambda stalled: two KKT checks in a row did not halve the working set's "
                       "violation, which rounding holds above the tolerance; accepting the current iterate "
                       "(further stalls counted silently; a larger cd_max_sweeps does not remove them, a "
                       "larger cd_tol_certify or cd_tol_probe accepts them).");
        }
    }
    pruneWorkingSet();
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(sweeps, std::numeric_limits<std::int32_t>::max()));
}

bool TCDLASSO_Solver::sweepGram(double lambda, double tol, std::int64_t& sweeps) {
    const double weight_cap = weightCap(tol);
    double stall_mark = -1.0;
    for (std::size_t unconverged = 1;; ++unconverged) {
        solve_interrupt.add(static_cast<double>(active_set_.size()) * static_cast<double>(gram_cols_.size()));
        ++sweeps;
        double largest_change = 0.0;
        double scale = 1.0;
        for (const std::size_t j : active_set_) {
            const auto slot = static_cast<std::size_t>(gram_slot_[j]);
            const double delta = coordinateUpdate(j, gram_corr_[at(slot)], lambda);
            if (delta != 0.0) {
                residual_stale_ = true;
                gram_corr_.noalias() -= delta * gram_rows_[slot];
                largest_change = std::max(largest_change, weightedChange(j, delta, weight_cap));
            }
            scale = std::max(scale, std::abs(beta_cd_[at(j)]));
        }
        if (largest_change < scale * tol) return true;
        const double excess = largest_change / (scale * tol);
        if (!continueSweeps(lambda, tol, sweeps, unconverged, excess, stall_mark)) return false;
    }
}

bool TCDLASSO_Solver::sweepResidual(double lambda, double tol, std::int64_t& sweeps) {
    if (residual_stale_) refreshResidualCd();
    const double weight_cap = weightCap(tol);
    double stall_mark = -1.0;
    for (std::size_t unconverged = 1;; ++unconverged) {
        solve_interrupt.add(2.0 * static_cast<double>(active_set_.size()) * static_cast<double>(y_.size()));
        double largest_change = 0.0;
        double scale = 1.0;
        for (const std::size_t j : active_set_) {
            const ColumnView x = getColumn(j);
            const double delta = coordinateUpdate(j, x.dot(residual_), lambda);
            if (delta != 0.0) {
                residual_.noalias() -= delta * x;
                largest_change = std::max(largest_change, weightedChange(j, delta, weight_cap));
            }
            scale = std::max(scale, std::abs(beta_cd_[at(j)]));
        }
        ++sweeps;
        if (scale * tol > largest_change) return true;
        const double excess = largest_change / (scale * tol);
        if (!continueSweeps(lambda, tol, sweeps, unconverged, excess, stall_mark)) return false;
    }
}

bool TCDLASSO_Solver::continueSweeps(double lambda, double tol, std::int64_t sweeps,
                                     std::size_t unconverged, double excess, double& stall_mark) {
    if (static_cast<std::uint64_t>(sweeps) >= sweep_limit_) {
        if (newton_engaged_ || max_sweeps_ < newton_period_) return false;
        // The lasso's plain sweeps stalled: from here on it solves as a net.
        engageNewton(sweeps);
        newtonStepOnSigns(lambda, tol);
        return true;
    }
    // The lasso's steps follow a kept factor and cost a few sweeps, so a
    // stalled lasso solve takes them more often than a net, whose steps may
    // factorise afresh.
    const std::size_t period = quadraticPenalty() ? netNewtonPeriod() : kLassoNewtonPeriod;
    if (unconverged % period != 0) return true;
    if (!newton_engaged_) {
        if (sweepsOutlastNewton(excess, stall_mark, period)) engageNewton(sweeps);
        stall_mark = excess;
    }
    if (newton_engaged_) newtonStepOnSigns(lambda, tol);
    return true;
}

void TCDLASSO_Solver::engageNewton(std::int64_t sweeps) {
    if (newton_engaged_) return;
    // A lasso solve that turns to Newton steps gets a whole budget for them,
    // whether its sweeps stalled early or at the budget.
    newton_engaged_ = true;
    const auto spent = static_cast<std::uint64_t>(sweeps);
    sweep_limit_ = max_sweeps_ > std::numeric_limits<std::uint64_t>::max() - spent
                       ? std::numeric_limits<std::uint64_t>::max()
                       : spent + max_sweeps_;
}

bool TCDLASSO_Solver::sweepsOutlastNewton(double excess, double stall_mark, std::size_t period) const {
    if (!(stall_mark > 0.0) || max_sweeps_ < newton_period_) return false;
    // The changes contract by the same factor over each period, so they fall
    // below the test after log(excess) / -log(ratio) more periods.
    const double ratio = excess / stall_mark;
    const double periods = ratio < 1.0 ? std::log(excess) / -std::log(ratio)
                                       : std::numeric_limits<double>::infinity();
    const double k = static_cast<double>(active_set_.size());
    // A product with the working set's data: its Gram block or its columns.
    const double product = k * (gram_mode_ ? k : 2.0 * static_cast<double>(y_.size()));
    const double sweep_work = gram_mode_ ? k * static_cast<double>(gram_cols_.size()) : product;
    double newton_work = k * (0.5 * product + k * k / 3.0);  // H gathered and factorised
    if (!quadraticPenalty() && newton_factor_.columns > 0) {
        // The kept factor: a product and a triangular solve per entering
        // column, and a few products for the step and its arc.
        double entering = 0.0;
        for (const std::size_t j : active_set_) entering += newton_factor_.position[j] < 0 ? 1.0 : 0.0;
        newton_work = entering * (product + k * k) + 4.0 * product;
    }
    return periods * static_cast<double>(period) * sweep_work > newton_work;
}

TCDLASSO_Solver::ScoreReach TCDLASSO_Solver::scoreReach() const {
    ScoreReach reach{y_.norm() + residual_.norm(), 0.0};
    for (const std::size_t j : active_set_) {
        const double beta = std::abs(beta_cd_[at(j)]);
        reach.data += beta * col_norms_[at(j)];
        reach.penalty += beta * std::sqrt(std::max(penalty_diag_[at(j)], 0.0));
    }
    return reach;
}

double TCDLASSO_Solver::scoreAllowance(std::size_t j, const ScoreReach& reach) const {
    return roundingAllowance(j, reach.data,
                             std::sqrt(std::max(penalty_diag_[at(j)], 0.0)) * reach.penalty);
}

double TCDLASSO_Solver::roundingAllowance(std::size_t j, double data_reach,
                                          double penalty_scale) const {
    const double rows = std::sqrt(static_cast<double>(y_.size()));
    return kRoundingUnits * std::numeric_limits<double>::epsilon() *
           (rows * col_norms_[at(j)] * data_reach + penalty_scale);
}

double TCDLASSO_Solver::workingSetRounding() const {
    const ScoreReach reach = scoreReach();
    double widest = 0.0;
    for (const std::size_t j : active_set_) widest = std::max(widest, scoreAllowance(j, reach));
    return widest;
}

double TCDLASSO_Solver::workingSetViolation(double lambda) const {
    double worst = 0.0;
    for (const std::size_t j : active_set_) {
        const double g = gram_mode_ ? gram_corr_[gram_slot_[j]] : getColumn(j).dot(residual_);
        const double v = columnViolation(g - penaltyGradient(j), beta_cd_[at(j)], lambda);
        if (!(v <= worst)) worst = v;  // a NaN stays
    }
    return worst;
}

bool TCDLASSO_Solver::kktPass(double lambda, const std::vector<std::size_t>* candidates) {
    bumpCounter(candidates != nullptr ? candidate_kkt_checks_ : full_kkt_checks_, 1);
    const std::size_t count = candidates != nullptr ? candidates->size() : p_ + d_;
    const auto candidate = [candidates](std::size_t i) {
        return candidates != nullptr ? (*candidates)[i] : i;
    };
    const auto outside = [this](std::size_t j) {
        return in_work_set_[j] == 0 && excluded_[j] == 0;
    };

    // Columns that are not cached are scored on the residual, which must be
    // exact by then; the scan stops at the first such column.
    bool needs_residual = !gram_mode_;
    for (std::size_t i = 0; i < count && !needs_residual; ++i) {
        const std::size_t j = candidate(i);
        needs_residual = outside(j) && gram_slot_[j] < 0;
    }
    if (needs_residual && residual_stale_) refreshResidualCd();

    // A full pass scores every column at once (or, screened, only those its
    // bounds leave open); nothing in the pass changes r.
    const double threshold = (1.0 + kkt_slack_) * lambda;
    Eigen::VectorXd products;
    std::vector<std::uint8_t> settled;
    if (candidates == nullptr && needs_residual) {
        if (screen_kkt_) settled = settledBelow(threshold);
        if (settled.empty()) {
            products = columnProducts(residual_);
            keepCorrelationReference(products);
        } else {
            bumpCounter(screened_kkt_passes_, 1);
        }
    }

    // Entering changes no score of the pass, so the violators are found
    // first and entered after, in the pass's order.
    std::vector<Violator> violators;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t j = candidate(i);
        if (!outside(j)) continue;
        double g;
        if (gram_mode_ && gram_slot_[j] >= 0) {
            g = gram_corr_[gram_slot_[j]];
        } else if (!settled.empty() && settled[j] != 0) {
            continue;
        } else if (products.size() != 0) {
            g = products[at(j)];
        } else {
            g = getColumn(j).dot(residual_);
        }
        correlations_[at(j)] = g;
        const double excess = std::abs(g - penaltyGradient(j)) - threshold;
        if (excess > 0.0) violators.push_back({i, j, excess});
    }
    admitStrongest(violators);
    bool entered = false;
    for (const Violator& v : violators) {
        if (!outside(v.column)) continue;  // listed twice
        enterWorkingSet(v.column);
        entered = true;
    }
    return entered;
}

void TCDLASSO_Solver::admitStrongest(std::vector<Violator>& violators) const {
    // A warm start far above the level finds thousands of columns over it,
    // many of which the fit of the strongest brings back under: admitted at
    // once they make every sweep and Newton step work on a support many
    // times wider than the rows, and leave at the end. The strongest enter
    // first, at most half as many as the working set holds or the rows, so
    // the working set grows geometrically; the next pass lets in what is
    // still over the level, and the solve ends on the same conditions.
    const std::size_t rows = static_cast<std::size_t>(y_.size());
    const std::size_t room = std::max<std::size_t>(1, std::max(active_set_.size(), rows) / 2);
    if (violators.size() <= room) return;
    const auto stronger = [](const Violator& a, const Violator& b) {
        return a.excess > b.excess || (a.excess == b.excess && a.place < b.place);
    };
    std::nth_element(violators.begin(), violators.begin() + static_cast<std::ptrdiff_t>(room),
                     violators.end(), stronger);
    violators.resize(room);
    std::sort(violators.begin(), violators.end(),
              [](const Violator& a, const Violator& b) { return a.place < b.place; });
}

Eigen::VectorXd TCDLASSO_Solver::columnProducts(const Eigen::VectorXd& v) const {
    Eigen::VectorXd out(at(p_ + d_));
    // Fixed slices of columns, none narrower than kProductSlice unless the
    // block is: Eigen sums each product of a slice as it sums it over the
    // whole block (a single column it would take as one dot product), so the
    // products do not depend on the team, and the pass over every column that
    // each level's solve makes is shared by the team.
    const auto slices = [](std::size_t columns) {
        return columns == 0 ? Eigen::Index{0} : std::max<Eigen::Index>(1, at(columns) / kProductSlice);
    };
    const Eigen::Index x_slices = slices(p_);
    const Eigen::Index all_slices = x_slices + slices(d_);
    const int threads = teamFor(static_cast<double>(v.size()) * static_cast<double>(p_ + d_));
    utils::openmp::parallel_for(threads, all_slices, [&](Eigen::Index s) {
        const bool real = s < x_slices;
        const MatrixMap& block = real ? *X_ : *D_;
        const Eigen::Index count = real ? x_slices : all_slices - x_slices;
        const Eigen::Index slice = real ? s : s - x_slices;
        const Eigen::Index first = slice * kProductSlice;
        const Eigen::Index width = slice + 1 == count ? block.cols() - first : kProductSlice;
        out.segment((real ? 0 : at(p_)) + first, width).noalias() = block.middleCols(first, width).transpose() * v;
    });
    return out;
}

void TCDLASSO_Solver::enterWorkingSet(std::size_t j) {
    active_set_.push_back(j);
    in_work_set_[j] = 1;
    if (!gram_mode_) return;
    if (gram_slot_[j] >= 0 || gram_cols_.size() < gram_cap_) {
        gramEnter(j);
        return;
    }
    leaveGramMode();
    if (residual_stale_) refreshResidualCd();
}

void TCDLASSO_Solver::leaveGramMode() {
    gram_mode_ = false;
    gram_slot_.assign(gram_slot_.size(), -1);
    gram_cols_ = {};
    gram_rows_ = {};
    gram_corr_.resize(0);
}

void TCDLASSO_Solver::pruneWorkingSet() {
    std::size_t kept = 0;
    for (const std::size_t j : active_set_) {
        if (beta_cd_[at(j)] != 0.0) {  // a NaN coefficient stays
            active_set_[kept++] = j;
        } else {
            in_work_set_[j] = 0;
        }
    }
    active_set_.resize(kept);

    if (gram_mode_) {
        for (const std::size_t j : active_set_) {
            correlations_[at(j)] = gram_corr_[gram_slot_[j]];
        }
        return;
    }
    if (residual_stale_) refreshResidualCd();
    for (const std::size_t j : active_set_) {
        correlations_[at(j)] = getColumn(j).dot(residual_);
    }
}

void TCDLASSO_Solver::refreshResidualCd() {
    residual_ = y_;
    for (const std::size_t j : active_set_) {
        const double beta = beta_cd_[at(j)];
        if (beta != 0.0) residual_.noalias() -= beta * getColumn(j);
    }
    residual_stale_ = false;
}

std::size_t TCDLASSO_Solver::gramEnter(std::size_t j) {
    if (gram_slot_[j] >= 0) return static_cast<std::size_t>(gram_slot_[j]);
    const std::size_t s = gram_cols_.size();
    gram_cols_.push_back(j);
    for (Eigen::VectorXd& row : gram_rows_) {
        row.conservativeResize(at(s + 1));
        row[at(s)] = 0.0;
    }
    gram_rows_.push_back(Eigen::VectorXd::Zero(at(s + 1)));
    gram_corr_.conservativeResize(at(s + 1));
    gram_slot_[j] = static_cast<std::int64_t>(s);

    // x_j^T r = x_j^T y - sum_k (x_j^T x_k) beta_k: every non-zero
    // coefficient is cached while Gram mode holds.
    const ColumnView x = getColumn(j);
    double fitted = 0.0;
    for (std::size_t k = 0; k < s; ++k) {
        const double v = x.dot(getColumn(gram_cols_[k]));
        gram_rows_[s][at(k)] = v;
        gram_rows_[k][at(s)] = v;
        fitted += v * beta_cd_[at(gram_cols_[k])];
    }
    gram_rows_[s][at(s)] = col_sq_norms_[at(j)];
    gram_corr_[at(s)] = xty_[at(j)] - fitted;
    return s;
}

void TCDLASSO_Solver::rebuildPenaltyState() {
    zeroPenaltyState();
    for (const std::size_t j : active_set_) {
        const double beta = beta_cd_[at(j)];
        if (beta != 0.0) penaltyRankUpdate(j, beta);
    }
}

double TCDLASSO_Solver::getKktViolation(double lambda) {
    validateConnected();
    ensureCdState();
    if (!(lambda > 0.0)) lambda = lambda_cur_;
    if (residual_stale_) refreshResidualCd();
    double worst = 0.0;
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        if (excluded_[j] != 0) continue;
        // A column outside the working set is scored as off the support.
        const double beta = in_work_set_[j] != 0 ? beta_cd_[at(j)] : 0.0;
        const double s = getColumn(j).dot(residual_) - penaltyGradient(j);
        worst = std::max(worst, columnViolation(s, beta, lambda));
    }
    return worst;
}

std::size_t TCDLASSO_Solver::countActiveDummiesCd() const {
    return static_cast<std::size_t>(std::count_if(
        active_set_.begin(), active_set_.end(),
        [this](std::size_t j) { return j >= p_ && beta_cd_[at(j)] != 0.0; }));
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
