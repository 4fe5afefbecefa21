// The summary of an FDR simulation: over the replications, the mean false
// discovery proportion with its standard error and the mean true positive
// proportion, reported as benchmark counters. The raw sums are reported too,
// so that a study split into runs over ranges of replications can be summed
// afterwards (bench/fdr_chunks.py).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace bench_fdr {

struct FdrTally {
    double fdp = 0.0, fdp_squares = 0.0, tpp = 0.0, m = 0.0;

    // One replication: `selected` predictors chosen, `hits` of them true,
    // out of `actives` true ones. An empty selection has FDP 0.
    void add(std::size_t selected, std::size_t hits, std::size_t actives) {
        const double f = selected == 0 ? 0.0 : static_cast<double>(selected - hits) / static_cast<double>(selected);
        fdp += f;
        fdp_squares += f * f;
        tpp += static_cast<double>(hits) / static_cast<double>(actives);
        m += 1.0;
    }

    // prefix + "FDP", prefix + "se_FDP" (standard error of the mean) and
    // prefix + "TPP"; the sums as prefix + "sum_FDP", "sum_FDP2", "sum_TPP"
    // and "replications".
    void report(benchmark::State& state, const std::string& prefix) const {
        const double mean = fdp / m;
        state.counters[prefix + "FDP"] = mean;
        state.counters[prefix + "se_FDP"] = std::sqrt(std::max(0.0, fdp_squares - m * mean * mean) / (m - 1.0) / m);
        state.counters[prefix + "TPP"] = tpp / m;
        state.counters[prefix + "sum_FDP"] = fdp;
        state.counters[prefix + "sum_FDP2"] = fdp_squares;
        state.counters[prefix + "sum_TPP"] = tpp;
        state.counters[prefix + "replications"] = m;
    }
};

}  // namespace bench_fdr
