// Whole selections with the least-angle solver and K = 20.
//
// BM_Select: wall time of select() for n = 300, p = 1,000 and n = 500,
// p = 5,000 with 1, 2 and 4 outer threads (experiments in parallel, one
// thread per solver), and with 4 outer and 4 inner threads, with the share of
// that time spent in the experiment runner (solver construction and path
// steps, plus reading the dummies and condensing the paths), the share spent
// preparing dummies (drawn with outer x inner threads before the loop), the
// page faults of the selection, and the peak resident memory of the selection
// (the process's high-water mark, reset before each run).
//
// BM_SelectLarge: the same at n = 500 and n = 1,000 with p = 20,000, with one
// thread, 8 outer threads, and 8 outer and 8 inner threads; one run each (a
// selection takes seconds to a minute, and up to 7 GB of dummies at n = 1,000).
//
// BM_FdrReplications: 50 replications of a sparse Gaussian design (n = 300,
// p = 1,000, 10 actives at SNR about 1, target FDR 0.1) and 50 of the global
// null; reports the mean FDP and TPP with their standard errors and the share
// of null replications that select anything, with its standard error.
#include "fdr_tally.h"
#include "process_memory.h"
#include "selector/selector_fixtures.h"
#include "selectors/core/zelk_selector.h"
#include "stopwatch.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
using core::ZelkSelector;
using bench_fdr::standardError;
using bench_memory::minorPageFaults;
using bench_memory::peakMemoryMiB;
using bench_memory::resetPeakMemory;
using selector_fixtures::Inputs;

namespace {

using bench_stopwatch::Clock;
using bench_stopwatch::secondsSince;

class TimedSelector : public ZelkSelector {
public:
    using ZelkSelector::ZelkSelector;
    double runner_seconds = 0.0;
    double prepare_seconds = 0.0;

protected:
    StepView evaluateStep(std::uint64_t L, std::uint64_t T, bool warm_start, ExperimentStrategy strategy,
                          std::uint64_t seed_layer, std::uint64_t base_columns) override {
        const Clock::time_point start = Clock::now();
        StepView view = ZelkSelector::evaluateStep(L, T, warm_start, strategy, seed_layer, base_columns);
        runner_seconds += secondsSince(start);
        return view;
    }
    void prepareDummiesForLStep(LStepContext& context) override {
        const Clock::time_point start = Clock::now();
        ZelkSelector::prepareDummiesForLStep(context);
        prepare_seconds += secondsSince(start);
    }
};

}  // namespace

static void BM_Select(benchmark::State& state) {
    const long n = state.range(0);
    const long p = state.range(1);
    const int threads = static_cast<int>(state.range(2));
    const int inner = static_cast<int>(state.range(3));
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(n, p, 7);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 10, 0.5, 8);
    Inputs in(std::move(X), std::move(y));
    core::ZelkControlParameter ctrl = selector_fixtures::control(20);
    ctrl.parallel_rnd_experiments = threads > 1;
    ctrl.max_outer_threads = threads;
    ctrl.max_inner_threads = inner;
    double total = 0.0, runner = 0.0, prepare = 0.0, peak = 0.0, faults = 0.0;
    std::uint64_t L = 0, T = 0;
    for (auto _ : state) {
        resetPeakMemory();
        const double faults_before = minorPageFaults();
        const Clock::time_point start = Clock::now();
        TimedSelector s(in.X, in.y, 0.1, ctrl, 11, false);
        const ZelkSelector::SelectionResult r = s.select();
        total += secondsSince(start);
        faults += minorPageFaults() - faults_before;
        runner += s.runner_seconds;
        prepare += s.prepare_seconds;
        peak = std::max(peak, peakMemoryMiB());
        L = r.num_dummies;
        T = r.T_stop;
        benchmark::DoNotOptimize(r.selected_var.data());
    }
    state.counters["runner_share"] = runner / total;
    state.counters["prepare_share"] = prepare / total;
    state.counters["peak_MiB"] = peak;
    state.counters["page_faults"] = faults / static_cast<double>(state.iterations());
    state.counters["L"] = static_cast<double>(L);
    state.counters["T_stop"] = static_cast<double>(T);
}
BENCHMARK(BM_Select)
    ->ArgNames({"n", "p", "outer", "inner"})
    ->Args({300, 1000, 1, 1})
    ->Args({300, 1000, 2, 1})
    ->Args({300, 1000, 4, 1})
    ->Args({300, 1000, 4, 4})
    ->Args({500, 5000, 1, 1})
    ->Args({500, 5000, 2, 1})
    ->Args({500, 5000, 4, 1})
    ->Args({500, 5000, 4, 4})
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Select)
    ->Name("BM_SelectLarge")
    ->ArgNames({"n", "p", "outer", "inner"})
    ->ArgsProduct({{500, 1000}, {20000}, {1}, {1}})
    ->ArgsProduct({{500, 1000}, {20000}, {8}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

static void BM_FdrReplications(benchmark::State& state) {
    constexpr int kReplications = 50;
    constexpr long kActives = 10;
    constexpr double kTarget = 0.1;
    const double amplitude = 1.0 / std::sqrt(static_cast<double>(kActives));  // SNR about 1
    for (auto _ : state) {
        double fdp_sum = 0.0, fdp_sq = 0.0, tpp_sum = 0.0, tpp_sq = 0.0;
        int null_any = 0;
        for (int rep = 0; rep < kReplications; ++rep) {
            for (bool null_model : {false, true}) {
                const unsigned seed = 1000u + static_cast<unsigned>(rep);
                Eigen::MatrixXd X = selector_fixtures::gaussianDesign(300, 1000, seed);
                Eigen::VectorXd y =
                    selector_fixtures::plantedResponse(X, null_model ? 0 : kActives, amplitude, seed + 5000u);
                Inputs in(std::move(X), std::move(y));
                core::ZelkControlParameter ctrl = selector_fixtures::control(20);
                ctrl.parallel_rnd_experiments = true;
                ctrl.max_outer_threads = 4;
                ZelkSelector s(in.X, in.y, kTarget, ctrl, rep, false);
                s.select();
                const auto& selected = s.selectedIndices();
                if (null_model) {
                    null_any += selected.empty() ? 0 : 1;
                    continue;
                }
                std::size_t hits = 0;
                for (std::int64_t j : selected) hits += j < kActives ? 1 : 0;
                const double fdp = bench_fdr::falseDiscoveryProportion(selected.size(), hits);
                const double tpp = static_cast<double>(hits) / kActives;
                fdp_sum += fdp;
                fdp_sq += fdp * fdp;
                tpp_sum += tpp;
                tpp_sq += tpp * tpp;
            }
        }
        const double m = kReplications;
        const double fdp_mean = fdp_sum / m, tpp_mean = tpp_sum / m;
        const double share = null_any / m;
        state.counters["mean_FDP"] = fdp_mean;
        state.counters["se_FDP"] = standardError(fdp_sum, fdp_sq, m);
        state.counters["mean_TPP"] = tpp_mean;
        state.counters["se_TPP"] = standardError(tpp_sum, tpp_sq, m);
        state.counters["null_any_share"] = share;
        state.counters["se_null_share"] = std::sqrt(share * (1.0 - share) / m);
    }
}
BENCHMARK(BM_FdrReplications)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
