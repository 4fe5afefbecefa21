// The summaries of FDR simulations, reported as benchmark counters: over the
// replications, the mean false discovery proportion with its standard error
// and the mean true positive proportion; and, for a method that reports its
// own FDR estimate, whether that estimate is honest. The raw sums are reported
// too, so that a study split into runs over ranges of replications can be
// summed afterwards (bench/fdr_chunks.py).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace bench_fdr {

// The standard error of the mean of m values from their sum and their sum of
// squares; rounding may leave the variance slightly negative, read as 0.
inline double standardError(double sum, double squares, double m) {
    const double mean = sum / m;
    return std::sqrt(std::max(0.0, squares - m * mean * mean) / (m - 1.0) / m);
}

// `selected` predictors chosen, `hits` of them true. An empty selection has
// FDP 0.
inline double falseDiscoveryProportion(std::size_t selected, std::size_t hits) {
    return selected == 0 ? 0.0 : static_cast<double>(selected - hits) / static_cast<double>(selected);
}

struct FdrTally {
    double fdp = 0.0, fdp_squares = 0.0, tpp = 0.0, m = 0.0;

    // One replication: `selected` predictors chosen, `hits` of them true,
    // out of `actives` true ones.
    void add(std::size_t selected, std::size_t hits, std::size_t actives) {
        const double f = falseDiscoveryProportion(selected, hits);
        fdp += f;
        fdp_squares += f * f;
        tpp += static_cast<double>(hits) / static_cast<double>(actives);
        m += 1.0;
    }

    // prefix + "FDP", prefix + "se_FDP" (standard error of the mean) and
    // prefix + "TPP"; the sums as prefix + "sum_FDP", "sum_FDP2", "sum_TPP"
    // and "replications".
    void report(benchmark::State& state, const std::string& prefix) const {
        state.counters[prefix + "FDP"] = fdp / m;
        state.counters[prefix + "se_FDP"] = standardError(fdp, fdp_squares, m);
        state.counters[prefix + "TPP"] = tpp / m;
        state.counters[prefix + "sum_FDP"] = fdp;
        state.counters[prefix + "sum_FDP2"] = fdp_squares;
        state.counters[prefix + "sum_TPP"] = tpp;
        state.counters[prefix + "replications"] = m;
    }
};

// A reported FDR is honest when the mean FDP exceeds the mean reported value
// by at most two standard errors of their paired difference: each
// replication's estimate belongs to its own selection, so the pairing removes
// the spread the two share.
struct HonestyTally {
    FdrTally truth;
    double estimate = 0.0, difference = 0.0, difference_squares = 0.0;

    // One replication as FdrTally::add, with the FDR the method reported for
    // its selection.
    void add(std::size_t selected, std::size_t hits, std::size_t actives, double reported) {
        truth.add(selected, hits, actives);
        const double d = falseDiscoveryProportion(selected, hits) - reported;
        estimate += reported;
        difference += d;
        difference_squares += d * d;
    }

    // FdrTally's counters, "est_FDR" (the mean reported FDR), "se_diff" and
    // "honest" (1 or 0).
    void report(benchmark::State& state) const {
        truth.report(state, "");
        const double m = truth.m;
        const double se = standardError(difference, difference_squares, m);
        state.counters["est_FDR"] = estimate / m;
        state.counters["se_diff"] = se;
        state.counters["honest"] = difference / m <= 2.0 * se ? 1.0 : 0.0;
    }
};

}  // namespace bench_fdr
