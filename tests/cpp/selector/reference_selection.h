// A plain, loop-by-loop rendering of the selection statistics, written from the
// method's definitions without the library's code, for tests that compare the
// library against it.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace reference_selection {

// Phi: p x T relative occurrences; phi: the column at the T of interest.
inline std::vector<double> phiPrime(const Eigen::MatrixXd& Phi, const Eigen::VectorXd& phi,
                                    std::uint64_t L, std::uint64_t p, double eps) {
    const long T = Phi.cols();
    const long rows = Phi.rows();
    std::vector<double> sums_majority(T, 0.0);  // undifferenced sums over the majority set
    std::vector<double> colsum(T, 0.0);
    for (long t = 0; t < T; ++t) {
        // colsum takes in every row, the majority sum only rows below p whose phi is strictly
        // above 0.5; a phi of exactly 0.5 stays out.
        for (long j = 0; j < rows; ++j) {
            colsum[t] += Phi(j, t);
            if (j < static_cast<long>(p) && phi[j] > 0.5) sums_majority[t] += Phi(j, t);
        }
    }
    std::vector<double> out(rows, 0.0);
    for (long t = 0; t < T; ++t) {
        const double delta = t == 0 ? sums_majority[0] : sums_majority[t] - sums_majority[t - 1];
        double w = 0.0;
        // A step at which the majority set gains nothing, or loses, keeps weight 0. The test also
        // keeps delta from being a zero divisor.
        if (delta > eps) {
            // The divisor L - t is zero at t = L, so T must not exceed L. With p = 40, colsum 8, L
            // = 80 and delta 4 at t = 0: (40 - 8) / 80 = 0.4 and w = 1 - 0.4 / 4 = 0.9.
            const double nulls_per_dummy =
                (static_cast<double>(p) - colsum[t]) / (static_cast<double>(L) - static_cast<double>(t));
            w = 1.0 - nulls_per_dummy / delta;
        }
        for (long j = 0; j < rows; ++j) {
            const double increment = t == 0 ? Phi(j, 0) : Phi(j, t) - Phi(j, t - 1);
            out[j] += increment * w;
        }
    }
    // Capped from above only: negative values, from predictors that lost occurrences, pass
    // through.
    for (double& v : out) v = std::min(v, 1.0);
    return out;
}

inline std::vector<double> fdpHat(const Eigen::VectorXd& levels, const Eigen::VectorXd& phi,
                                  const std::vector<double>& phi_prime) {
    std::vector<double> out;
    for (long g = 0; g < levels.size(); ++g) {
        double total = 0.0;
        int members = 0;
        for (long k = 0; k < phi.size(); ++k) {
            if (phi[k] > levels[g]) {
                total += 1.0 - phi_prime[k];
                ++members;
            }
        }
        // A level with no members gets 0 directly, since the mean would be 0 / 0. Otherwise it is
        // the mean of 1 - Phi': members at 0.9 and 0.7 give 0.4 / 2 = 0.2.
        double e = members == 0 ? 0.0 : total / members;
        if (members > 0) {
            // NaN needs its own test because it fails both comparisons; it counts as the worst
            // estimate, 1.
            if (std::isnan(e) || e >= 1.0) e = 1.0;
            if (e <= 0.0) e = 0.0;
        }
        out.push_back(e);
    }
    return out;
}

// The defaults are the answer when nothing qualifies: no relative occurrence is strictly above
// 1.0.
struct Choice {
    double threshold = 1.0;
    std::vector<int> selected;
    std::vector<std::vector<int>> counts;  // steps searched x levels
};

// fdp[t][g] and phi_rows[t][j] for the T-steps t = 0, 1, ...
inline Choice choose(const std::vector<std::vector<double>>& fdp,
                     const std::vector<std::vector<double>>& phi_rows, const Eigen::VectorXd& levels,
                     std::uint64_t T_stop, bool drop_last, double tFDR, std::size_t p) {
    Choice c;
    c.selected.assign(p, 0);
    std::size_t d = std::min<std::size_t>(T_stop, fdp.size());
    if (d == 0) return c;
    // A single row is kept even with drop_last, or nothing would be left to search. T_stop = 3
    // with five rows searches rows 0 and 1.
    if (drop_last && d > 1) d -= 1;
    for (std::size_t t = 0; t < d; ++t) {
        std::vector<int> row;
        for (long g = 0; g < levels.size(); ++g) {
            int count = 0;
            for (double v : phi_rows[t]) count += v > levels[g] ? 1 : 0;
            row.push_back(count);
        }
        c.counts.push_back(row);
    }
    // Most predictors first; then the higher level; then the later T-step.
    int best = -1;
    long best_g = -1;
    std::size_t best_t = 0;
    for (std::size_t t = 0; t < d; ++t) {
        for (long g = 0; g < levels.size(); ++g) {
            // Written as a negated <= so that a NaN estimate is skipped too.
            if (!(fdp[t][g] <= tFDR)) continue;
            const int r = c.counts[t][g];
            // best starts at -1, so a qualifying cell that counts no predictor still wins and sets
            // the threshold, with an empty selection.
            const bool better = r > best || (r == best && (g > best_g || (g == best_g && t > best_t)));
            if (better) {
                best = r;
                best_g = g;
                best_t = t;
            }
        }
    }
    if (best < 0) return c;
    c.threshold = levels[best_g];
    for (std::size_t j = 0; j < p; ++j) c.selected[j] = phi_rows[best_t][j] > c.threshold ? 1 : 0;
    return c;
}

}  // namespace reference_selection
