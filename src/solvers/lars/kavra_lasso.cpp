// The LASSO modification of the least-angle step, shared by the lasso solver
// and the penalised nets: a step ends early where an active coefficient would
// change sign, that column leaves the active set, and the next step moves the
// remaining columns without admitting one while the removed columns are held
// out, so that they cannot re-enter at once.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "solvers/lars/kavra_solver.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

namespace {

// Removes j from the list, keeping the order of the others; false when absent.
bool eraseColumn(std::vector<std::size_t>& list, std::size_t j) {
    const auto it = std::find(list.begin(), list.end(), j);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

}  // namespace

// The flag is cleared before the active set is looked at, so it is consumed even when the drop
// left nothing active; such a path goes on with an admission step. finishLassoStep sets it again
// if the step drops a column.
bool KAVRA_Solver::takeLassoStep(std::size_t T_stop, bool early_stop) {
    const bool continue_after_drop = std::exchange(dropped_last_step_, false) && !active_set_.empty();
    return continue_after_drop ? takeDropContinuationStep()
                               : takeLassoAdmissionStep(T_stop, early_stop);
}

bool KAVRA_Solver::takeLassoAdmissionStep(std::size_t T_stop, bool early_stop) {
    const auto step =
        openAdmissionStep(T_stop, early_stop, "Max |corr| approx 0 or no variables to add; exiting.");
    if (!step) return false;
    const auto direction = equiangularMove(*step);
    if (!direction) return false;
    finishLassoStep(*direction, computeStepSize(step->C, direction->u), {});
    return true;
}

std::optional<KAVRA_Solver::DropContinuation> KAVRA_Solver::openDropContinuationStep() {
    double C = 0.0;
    for (const std::size_t j : active_set_) C = std::max(C, std::abs(exactCorrelation(j)));
    if (100.0 * eps_ > C) {
        logInfo("Active |corr| approx 0 after drop; exiting.");
        warnIfScaleEndsPath(ToleranceEnd::ACTIVE_CORRELATION, C);
        return std::nullopt;
    }
    const OpenedStep step{C, active_set_.size(), count_active_dummies_};
    // The count, the lambda path and the actions grow together, and removeActiveColumn writes into
    // the last action entry, so that entry has to exist before any drop.
    ++num_steps_;
    lambda_path_.push_back(C);
    actions_.emplace_back();

    std::vector<std::size_t> held_out = holdOutJustDropped();
    // Abandoning the step rebuilds the inactive set, held-out columns included.
    auto direction = equiangularMove(step);
    if (!direction) return std::nullopt;
    return DropContinuation{C, std::move(held_out), std::move(*direction)};
}

// Held-out columns are absent from the inactive set, so their limits on the step are worked out
// separately, from their product with the direction and their current correlation. The result is
// never larger than the gamma passed in.
double KAVRA_Solver::capGammaByHeldOut(double gamma, const DropContinuation& step) const {
    std::vector<std::pair<double, double>> pairs;
    pairs.reserve(step.held_out.size());
    for (const std::size_t j : step.held_out) {
        pairs.emplace_back(directionProduct(j, step.direction.u),
                           correlations_[static_cast<Eigen::Index>(j)]);
    }
    return capGammaByExcluded(gamma, step.C, pairs, kHeldOutFloor);
}

bool KAVRA_Solver::takeDropContinuationStep() {
    const auto step = openDropContinuationStep();
    if (!step) return false;
    StepSize move = computeStepSize(step->C, step->direction.u);
    move.gamma = capGammaByHeldOut(move.gamma, *step);
    finishLassoStep(step->direction, move, step->held_out);
    return true;
}

double KAVRA_Solver::columnProduct(std::size_t j, const Eigen::VectorXd& v) const {
    return getColumn(j).dot(v);
}

void KAVRA_Solver::finishLassoStep(const Direction& direction, const StepSize& step,
                                   const std::vector<std::size_t>& held_out) {
    std::vector<bool> hits(active_set_.size(), false);
    // Reads the coefficients from before the move, so it has to precede updateBetaPath. The hits
    // are positions in the active set, valid until processLassoDrops starts removing columns.
    const double gamma = computeGammaSignChange(step.gamma, hits, direction.w);
    updateBetaPath(direction.w, gamma);
    residual_.noalias() -= gamma * direction.u;
    updateCorrelations(gamma, step.a);
    for (const std::size_t j : held_out) {
        inactive_set_.push_back(j);
        refreshDroppedCorrelation(j);
    }
    const std::uint64_t removals_before = num_removals_;
    processLassoDrops(hits);
    // Recorded after the drops, so a removed coefficient enters the path as exactly 0.
    recordBetaStep();
    dropped_last_step_ = num_removals_ > removals_before;
    recordStepStatistics();
    updateInactiveSet();
}

std::vector<std::size_t> KAVRA_Solver::holdOutJustDropped() {
    std::vector<std::size_t> held_out;
    for (const std::size_t j : just_dropped_) {
        if (eraseColumn(inactive_set_, j)) held_out.push_back(j);
    }
    return held_out;
}

double KAVRA_Solver::computeGammaSignChange(double gamma, std::vector<bool>& hits,
                                            const ConstVectorRef& w) const {
    const std::size_t k = active_set_.size();
    std::vector<double> zero_at(k);
    double first = gamma;
    bool taken = false;
    for (std::size_t i = 0; i < k; ++i) {
        // A coefficient b reaches zero where b + g * w = 0. With b = 0.6 and w = -0.2 that is g =
        // 3, which shortens a gamma of 5; with w = 0.2 it is -3 and ignored. A zero w gives an
        // infinite or NaN value, which never passes both comparisons below.
        zero_at[i] = -runningBeta(active_set_[i]) / w[static_cast<Eigen::Index>(i)];
        if (zero_at[i] > eps_ && zero_at[i] < first) {
            first = zero_at[i];
            taken = true;
        }
    }
    if (!taken) return gamma;
    // Coefficients reaching zero within eps_ of the earliest one leave in the same step.
    for (std::size_t i = 0; i < k; ++i) hits[i] = std::abs(zero_at[i] - first) <= eps_;
    return first;
}

// The active correlations fall as C - g * A while an excluded column's moves as c - g * a; the two
// ratios give the g at which it meets that level with a positive or a negative sign. For C = 2, A
// = 0.5, c = 1 and a = 0.1 they are 2.5 and 5, so with a floor below 2.5 gamma ends at 2.5 or
// less.
double KAVRA_Solver::capGammaByExcluded(double gamma, double C,
                                        const std::vector<std::pair<double, double>>& pairs,
                                        double factor) const {
    const double A = equiangular_scale_;
    // C / A is where the active correlations reach zero. A column dropped a moment ago still has a
    // correlation close to C in size, so its ratio can be nearly 0; the floor keeps that from
    // stopping the step at once.
    const double floor = (C / A) * factor;
    for (const auto& [a, c] : pairs) {
        for (const auto& [numerator, denominator] : {std::pair{C - c, A - a}, std::pair{C + c, A + a}}) {
            if (std::abs(denominator) <= eps_) continue;
            const double g = numerator / denominator;
            if (g > floor && std::isfinite(g)) gamma = std::min(gamma, g);
        }
    }
    return gamma;
}

void KAVRA_Solver::processLassoDrops(const std::vector<bool>& hits) {
    just_dropped_.clear();
    // Goes from the back, because removing a position shifts the later ones: with hits at 1 and 3,
    // taking out 3 first leaves 1 in place.
    for (std::size_t pos = active_set_.size(); pos-- > 0;) {
        if (!hits[pos]) continue;
        const std::size_t j = active_set_[pos];
        just_dropped_.push_back(j);
        if (j >= dummy_start_ && count_active_dummies_ > 0) {
            --count_active_dummies_;
            logInfo("Dummy variable " + std::to_string(j) + " removed from active set (count: " +
                    std::to_string(count_active_dummies_) + ")");
        }
        // The coefficient is zero up to rounding: the column leaves exactly at 0.
        removeRunningBeta(j);
        inactive_set_.push_back(j);
        removeActiveColumn(pos);
    }
}

void KAVRA_Solver::removeActiveColumn(std::size_t pos) {
    const std::size_t j = active_set_[pos];
    R_ = downdateR(R_, pos, eps_);
    R_size_ = static_cast<std::int32_t>(R_.rows());
    // The complement marks a removal and, unlike a minus sign, also works for column 0: 0 is
    // stored as -1 and 4 as -5.
    actions_.back().push_back(~static_cast<std::int32_t>(j));
    refreshDroppedCorrelation(j);
    active_set_.erase(active_set_.begin() + static_cast<std::ptrdiff_t>(pos));
    active_signs_.erase(active_signs_.begin() + static_cast<std::ptrdiff_t>(pos));
    ++num_removals_;
}

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
