// The LARS path step of KAVRA_Solver and the members it is built from, which
// the whole LARS family shares.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "solvers/lars/kavra_solver.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

// Advances the LARS path one step at a time and keeps coefficients, residual and correlations
// consistent with each other. A step admits the tied columns, solves for the equiangular direction
// through the triangular factor, finds how far to move, then updates the state along that
// direction. Active columns and their signs are parallel lists, and the rates are matched to the
// inactive set by position, so neither may be reordered in mid-step. A step that cannot go on is
// rolled back before the loop ends.
void KAVRA_Solver::executeStep(std::size_t T_stop, bool early_stop) {
    runSteps(T_stop, early_stop, [&] {
        const auto step = openAdmissionStep(
            T_stop, early_stop, "Max |corr| approx. 0 or no variables to add; terminating.");
        if (!step) return false;
        const auto direction = equiangularMove(*step);
        if (!direction) return false;
        const StepSize move = computeStepSize(step->C, direction->u);

        updateBetaPath(direction->w, move.gamma);
        recordBetaStep();
        // The residual moves before updateCorrelations, whose refresh branch computes from it.
        // updateInactiveSet comes last because move.a is matched to inactive_set_ by position.
        residual_.noalias() -= move.gamma * direction->u;
        recordStepStatistics();
        updateCorrelations(move.gamma, move.a);
        updateInactiveSet();
        return true;
    });
}

std::optional<KAVRA_Solver::OpenedStep> KAVRA_Solver::openAdmissionStep(
    std::size_t T_stop, bool early_stop, const char* exhausted_message) {
    TiedMaxCorrelations ties = findTiedMaxCorrelations();
    const double C = ties.max_abs;
    if (std::isnan(C) || std::isinf(C)) {
        // A path through non-finite correlations would be recorded as if it
        // were a result; end it instead.
        logWarning("Max |corr| is not finite (" + std::to_string(C) +
                   "); the path ends here. Check X, D and y for NaN or Inf values.");
        // Lowering the step limit to the steps already taken closes the path for good; the
        // exhausted case below leaves the limit alone.
        max_steps_ = num_steps_;
        return std::nullopt;
    }
    if (ties.indices.empty() || 100.0 * eps_ > C) {
        logInfo(exhausted_message);
        warnIfTiesEndPath(ties);
        return std::nullopt;
    }
    pruneTiedDummies(ties.indices, T_stop, early_stop);

    // The sizes are taken before any admission, so that abandonStep can tell this step's columns
    // from the earlier ones.
    const OpenedStep step{C, active_set_.size(), count_active_dummies_};
    ++num_steps_;
    lambda_path_.push_back(C);
    actions_.push_back(updateActiveSet(ties.indices));

    // Reached, for example, when every tied column of a first step is dropped as collinear. With
    // earlier columns still active, a step whose ties were all dropped goes on.
    if (active_set_.empty() || R_.size() == 0) {
        logWarning("Active set or Cholesky is empty; aborting.");
        rollBackStepRecords();
        updateInactiveSet();
        return std::nullopt;
    }
    return step;
}

std::optional<KAVRA_Solver::Direction> KAVRA_Solver::equiangularMove(const OpenedStep& step) {
    Eigen::VectorXd w = equiangularDirection(signVector());
    // A zero or negative s^T G^-1 s makes the scale infinite or NaN. Testing it here keeps such a
    // direction away from prepareDirection and the coefficients.
    if (!std::isfinite(equiangular_scale_)) {
        abandonStep(step);
        return std::nullopt;
    }
    prepareDirection(w);
    Eigen::VectorXd u = equiangularVector(w);
    return Direction{std::move(w), std::move(u)};
}

// Admissions are undone before the inactive set is rebuilt, because rollBackAdmissions marks that
// set dirty. No coefficient or residual has moved yet, so nothing else needs restoring.
void KAVRA_Solver::abandonStep(const OpenedStep& step) {
    logWarning(
        "Equiangular scale is not finite (the factor of the active columns is "
        "numerically singular); the step is undone and the path ends here.");
    rollBackAdmissions(step.active_before, step.dummies_before);
    rollBackStepRecords();
    updateInactiveSet();
    max_steps_ = num_steps_;
}

std::vector<std::int32_t> KAVRA_Solver::updateActiveSet(const std::vector<std::size_t>& ties) {
    inactive_dirty_ = false;
    std::vector<std::int32_t> entries;
    entries.reserve(ties.size());
    for (const std::size_t j : ties) {
        const std::int32_t entry = admitColumn(j);
        // Only admitted columns get a sign, which keeps active_signs_ parallel to active_set_. A
        // correlation of exactly zero counts as positive, NaN as negative.
        if (entry > 0) {
            const double c = correlations_[static_cast<Eigen::Index>(j)];
            active_signs_.push_back(c < 0.0 || std::isnan(c) ? -1 : 1);
        }
        entries.push_back(entry);
    }
    return entries;
}

// Relies on admissions being appended: cutting the lists and the factor to their leading part
// restores the earlier state. Going back from 5 active columns to 3 takes 2 off num_additions_ and
// keeps the top left 3 x 3 block. eval() copies that block first, since R_ is both source and
// target.
void KAVRA_Solver::rollBackAdmissions(std::size_t active_before, std::size_t dummies_before) {
    const std::size_t admitted = active_set_.size() - active_before;
    active_set_.resize(active_before);
    active_signs_.resize(active_before);
    const auto k = static_cast<Eigen::Index>(active_before);
    R_ = R_.topLeftCorner(k, k).eval();
    R_size_ = static_cast<std::int32_t>(active_before);
    num_additions_ -= admitted;
    count_active_dummies_ = dummies_before;
    inactive_dirty_ = true;
}

void KAVRA_Solver::rollBackStepRecords() {
    actions_.pop_back();
    lambda_path_.pop_back();
    --num_steps_;
}

Eigen::VectorXd KAVRA_Solver::signVector() const {
    Eigen::VectorXd s(static_cast<Eigen::Index>(active_signs_.size()));
    for (std::size_t i = 0; i < active_signs_.size(); ++i) {
        s[static_cast<Eigen::Index>(i)] = static_cast<double>(active_signs_[i]);
    }
    return s;
}

// Solves G g = s by two triangular solves with G = R^T R, then scales g. For one column with R = 2
// and s = -1, g is -0.25, A is 2 and w is -0.5. An empty s gives an infinite scale, which
// equiangularMove treats as a failed step.
Eigen::VectorXd KAVRA_Solver::equiangularDirection(const ConstVectorRef& s) {
    if (s.size() == 0) {
        equiangular_scale_ = std::numeric_limits<double>::infinity();
        return Eigen::VectorXd();
    }
    Eigen::VectorXd g;
    if (R_.rows() == 1) {
        g = Eigen::VectorXd::Constant(1, s[0] / (R_(0, 0) * R_(0, 0)));
    } else {
        g = backsolve(R_, backsolveT(R_, s));
    }
    const double A = 1.0 / std::sqrt(s.dot(g));
    equiangular_scale_ = A;
    return A * g;
}

Eigen::VectorXd KAVRA_Solver::equiangularVector(const ConstVectorRef& w) const {
    Eigen::VectorXd u = Eigen::VectorXd::Zero(y_.size());
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        u.noalias() += w[static_cast<Eigen::Index>(i)] * getColumn(active_set_[i]);
    }
    return u;
}

// Active correlations shrink as C - gamma A and an inactive one moves as c - gamma a; the step
// ends where the first inactive one meets them in absolute value. With C = 10, A = 2, c = 4 and a
// = 0.5 the candidates are 6 / 1.5 = 4 and 14 / 2.5 = 5.6; at gamma = 4 both correlations equal 2.
KAVRA_Solver::StepSize KAVRA_Solver::computeStepSize(double C, const Eigen::VectorXd& u) const {
    const auto m = static_cast<std::int64_t>(inactive_set_.size());
    const double A = equiangular_scale_;
    const double eps = eps_;
    constexpr double kNoCandidate = std::numeric_limits<double>::max();
    StepSize result{kNoCandidate, Eigen::VectorXd(m)};
    double gamma_min = kNoCandidate;
    const int threads = teamFor(static_cast<double>(m) * static_cast<double>(u.size()));

#pragma omp parallel num_threads(threads)
    {
        double local_min = kNoCandidate;
#pragma omp for schedule(static)
        for (std::int64_t i = 0; i < m; ++i) {
            const std::size_t j = inactive_set_[static_cast<std::size_t>(i)];
            const double a = directionProduct(j, u);
            result.a[i] = a;
            const double c = correlations_[static_cast<Eigen::Index>(j)];
            for (const double candidate : {(C - c) / (A - a), (C + c) / (A + a)}) {
                // Drops columns already tied, whose step would have no length, as well as
                // divisions by zero when a equals A or -A.
                if (candidate > eps && std::isfinite(candidate) && candidate < local_min) {
                    local_min = candidate;
                }
            }
        }
#pragma omp critical
        {
            // Each thread searches its own share and only the minima are merged under the lock;
            // the rates need none, since each index is written once.
            if (local_min < gamma_min) gamma_min = local_min;
        }
    }

    if (gamma_min == kNoCandidate) {
        if (m > 0) {
            logWarning("No valid gamma among " + std::to_string(m) +
                       " inactive candidates; using fallback step.");
        } else {
            logInfo("Inactive set empty; taking terminal LS step.");
        }
        // The full step C / A takes the active correlations to zero, the least-squares fit on the
        // active columns.
        result.gamma = C / A;
    } else {
        result.gamma = gamma_min;
    }
    return result;
}

void KAVRA_Solver::updateBetaPath(const ConstVectorRef& w, double gamma) {
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        runningBetaRef(active_set_[i]) += gamma * w[static_cast<Eigen::Index>(i)];
    }
}

void KAVRA_Solver::updateCorrelations(double gamma, const ConstVectorRef& a) {
    const auto m = static_cast<std::int64_t>(inactive_set_.size());
    // The current step is already counted, so an interval of 20 refreshes at steps 20, 40 and so
    // on. Exact values carry no rounding debt, hence the cleared terms.
    if (num_steps_ % kahan_refresh_interval_ == 0) {
        const int threads =
            teamFor(static_cast<double>(m) * static_cast<double>(residual_.size()));
        utils::openmp::parallel_for(threads, m, [&](std::int64_t i) {
            const auto j = static_cast<Eigen::Index>(inactive_set_[static_cast<std::size_t>(i)]);
            correlations_[j] = getColumn(static_cast<std::size_t>(j)).dot(residual_);
            kahan_comp_[j] = 0.0;
        });
        return;
    }
    for (std::int64_t i = 0; i < m; ++i) {
        const auto j = static_cast<Eigen::Index>(inactive_set_[static_cast<std::size_t>(i)]);
        // Kahan summation: kahan_comp_ holds the rounding error of the last addition, which the
        // next one takes back. Adding 1e-17 to 1.0 leaves 1.0 and stores -1e-17, so the next
        // increment grows by 1e-17. Simplifying the expressions algebraically would cancel the
        // correction.
        const double y = -gamma * a[i] - kahan_comp_[j];
        const double t = correlations_[j] + y;
        kahan_comp_[j] = (t - correlations_[j]) - y;
        correlations_[j] = t;
    }
}

// updateCorrelations covers inactive columns only, so the stored value of a column leaving the
// active set is out of date and its old compensation term no longer applies.
void KAVRA_Solver::refreshDroppedCorrelation(std::size_t j) {
    const auto k = static_cast<Eigen::Index>(j);
    correlations_[k] = exactCorrelation(j);
    kahan_comp_[k] = 0.0;
}

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
