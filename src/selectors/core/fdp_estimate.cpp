/*
 * Turns relative occurrences into a selection through stateless functions that pass matrices
 * along. selectFromPhiT drives the chain: for each T it deflates the occurrences with
 * computePhiPrime, feeds them to computeFDPHat for one row of estimates, and finally lets
 * selectedVariables search the stacked rows. Orientation changes on the way: the deflation reads
 * predictors as rows and T-steps as columns, while the search expects T-steps as rows.
 */
#include "selectors/core/fdp_estimate.h"

#include "selectors/core/selector_progress.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zelk::zelk_selector_methods::ad::zelk_core::statistics {

namespace {

// A threshold of 1.0 agrees with the zero vector, since no share of experiments can exceed it.
SelectionResult emptySelection(std::uint64_t p) {
    SelectionResult result;
    result.selected_var = Eigen::VectorXi::Zero(static_cast<Eigen::Index>(p));
    result.voting_threshold = 1.0;
    result.R_mat.resize(0, 0);
    return result;
}

}  // namespace

Eigen::VectorXd computePhiPrime(ConstMatrixRef Phi, ConstVectorRef phi, std::uint64_t L,
                                const SelectionContext& context) {
    const Eigen::Index T = Phi.cols();
    const Eigen::Index rows = Phi.rows();
    // The smallest of the three sizes bounds the index j, which reads both phi and the rows of
    // Phi.
    const Eigen::Index candidates =
        std::min({static_cast<Eigen::Index>(context.p), phi.size(), rows});

    // Summed over all rows, not just the majority set: the mean number of active predictors per
    // experiment at each step.
    const Eigen::VectorXd colsum = Phi.colwise().sum().transpose();

    // Occurrence mass of the predictors that win a majority vote at this T,
    // per step, then as increments from step to step.
    Eigen::VectorXd delta = Eigen::VectorXd::Zero(T);
    for (Eigen::Index j = 0; j < candidates; ++j)
        if (phi[j] > 0.5) delta += Phi.row(j).transpose();
    // Runs backwards because it works in place: delta[t - 1] must still hold the cumulative mass
    // when it is subtracted. Cumulative masses 3, 5, 6 become 3, 2, 1, and delta[0] stays as the
    // first increment.
    for (Eigen::Index t = T - 1; t >= 1; --t) delta[t] -= delta[t - 1];

    // Weight of step t: one minus the expected null increment (the predictors
    // not yet counted, spread over the dummies not yet included) relative to
    // the observed increment of the majority set.
    const double p = static_cast<double>(context.p);
    Eigen::VectorXd weights = Eigen::VectorXd::Zero(T);
    for (Eigen::Index t = 0; t < T; ++t) {
        // The floor keeps the division below away from a zero or tiny increment; such a step keeps
        // weight 0 and adds nothing to Phi'.
        if (delta[t] > context.eps) {
            const double remaining = static_cast<double>(L) - static_cast<double>(t);
            // With p = 100, L = 100, colsum[0] = 10 and delta[0] = 3, the expected null increment
            // is 90 / 100 = 0.9 and the weight 1 - 0.9 / 3 = 0.7. The weight turns negative once
            // the expected null increment exceeds the observed one.
            weights[t] = 1.0 - ((p - colsum[t]) / remaining) / delta[t];
        }
    }

    Eigen::VectorXd phi_prime = Eigen::VectorXd::Zero(rows);
    if (T == 0) return phi_prime;
    // The first step has no predecessor, so its whole column counts as the increment; this also
    // needs the T == 0 return above.
    phi_prime += Phi.col(0) * weights[0];
    for (Eigen::Index t = 1; t < T; ++t) phi_prime += (Phi.col(t) - Phi.col(t - 1)) * weights[t];
    return phi_prime.cwiseMin(1.0);
}

// For phi = (0.9, 0.8, 0.4), phi_prime = (0.7, 0.5, 0.1) and v = 0.5, two predictors pass, the
// null mass is 0.3 + 0.5 = 0.8 and the estimate 0.4.
Eigen::VectorXd computeFDPHat(ConstVectorRef levels, ConstVectorRef phi, ConstVectorRef phi_prime) {
    const Eigen::Index m = std::min(phi.size(), phi_prime.size());
    Eigen::VectorXd fdp(levels.size());
    for (Eigen::Index g = 0; g < levels.size(); ++g) {
        const double v = levels[g];
        Eigen::Index count = 0;
        double null_mass = 0.0;
        for (Eigen::Index k = 0; k < m; ++k) {
            if (phi[k] > v) {
                ++count;
                null_mass += 1.0 - phi_prime[k];
            }
        }
        if (count == 0) {
            fdp[g] = 0.0;
            continue;
        }
        const double e = null_mass / static_cast<double>(count);
        // Negative weights can push Phi' below 0 and so the mean above 1, hence the upper clamp.
        // NaN becomes 1, the most pessimistic estimate, so it cannot pass for a low one.
        fdp[g] = (e >= 1.0 || std::isnan(e)) ? 1.0 : (e <= 0.0 ? 0.0 : e);
    }
    return fdp;
}

SelectionResult selectedVariables(ConstMatrixRef FDP, ConstMatrixRef Phi, ConstVectorRef levels,
                                  std::uint64_t T_stop, bool drop_last,
                                  const SelectionContext& context) {
    if (FDP.rows() == 0 || Phi.rows() == 0) {
        printSelectorProgress(context.verbose,
                              "Warning: No valid T-steps recorded. Returning empty selection.");
        return emptySelection(context.p);
    }
    std::uint64_t d = std::min<std::uint64_t>({T_stop, static_cast<std::uint64_t>(FDP.rows()),
                                              static_cast<std::uint64_t>(Phi.rows())});
    if (d == 0) return emptySelection(context.p);
    if (FDP.cols() != levels.size())
        throw std::invalid_argument(
            "ZelkSelector::selectedVariables: the FDP matrix must have one column per voting level.");
    if (static_cast<std::uint64_t>(Phi.cols()) != context.p)
        throw std::invalid_argument(
            "ZelkSelector::selectedVariables: the relative-occurrence matrix must have one column "
            "per predictor.");
    // The last recorded T-step is the one that ended the T-loop; it is left
    // out unless it is the only one.
    if (drop_last && d != 1) --d;

    const Eigen::Index steps = static_cast<Eigen::Index>(d);
    const Eigen::Index G = levels.size();
    SelectionResult result;
    result.R_mat.resize(steps, G);
    for (Eigen::Index t = 0; t < steps; ++t)
        for (Eigen::Index g = 0; g < G; ++g)
            result.R_mat(t, g) = static_cast<double>((Phi.row(t).array() > levels[g]).count());

    // Starting below zero lets a qualifying cell with no predictors above its level win, so best
    // stays negative only when no cell meets the target.
    double best = -1.0;
    Eigen::Index best_t = 0, best_g = 0;
    for (Eigen::Index g = 0; g < G; ++g) {
        for (Eigen::Index t = 0; t < steps; ++t) {
            // With >= a later visit wins a tie. Levels form the outer loop, so equal counts at (t
            // = 2, g = 3) and (t = 0, g = 4) resolve to the latter; that is the higher level only
            // while levels ascend.
            if (context.tFDR >= FDP(t, g) && result.R_mat(t, g) >= best) {
                best = result.R_mat(t, g);
                best_t = t;
                best_g = g;
            }
        }
    }

    result.selected_var = Eigen::VectorXi::Zero(static_cast<Eigen::Index>(context.p));
    if (best < 0.0) {
        result.voting_threshold = 1.0;
        return result;
    }
    result.voting_threshold = levels[best_g];
    // Repeats the strict comparison that filled R_mat, so the number of ones equals best.
    result.selected_var = (Phi.row(best_t).array() > levels[best_g]).cast<int>().transpose();
    return result;
}

SelectionResult selectFromPhiT(ConstMatrixRef Phi, std::uint64_t L, ConstVectorRef levels,
                               bool drop_last, const SelectionContext& context) {
    const Eigen::Index T = Phi.cols();
    Eigen::MatrixXd phi_rows(T, Phi.rows());
    Eigen::MatrixXd fdp_rows(T, levels.size());
    for (Eigen::Index t = 0; t < T; ++t) {
        const Eigen::VectorXd phi_t = Phi.col(t);
        // Only the first t + 1 columns go in, because the majority set comes from phi_t and
        // changes with T; the weights of earlier steps are therefore recomputed each time.
        const Eigen::VectorXd phi_prime_t = computePhiPrime(Phi.leftCols(t + 1), phi_t, L, context);
        phi_rows.row(t) = phi_t.transpose();
        fdp_rows.row(t) = computeFDPHat(levels, phi_t, phi_prime_t).transpose();
    }
    return selectedVariables(fdp_rows, phi_rows, levels, static_cast<std::uint64_t>(T), drop_last,
                             context);
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core::statistics
