// One-pass screening with the least-angle solver and K = 20.
//
// BM_ScreenSelect: n = 500, p = 5,000, 1 and 4 outer threads, stored dummies
// (STANDARD): the wall time of select() in three forms, each on a freshly
// constructed selector (construction, which normalises X, is not timed):
//   kind 0 - the runner's batch alone: the K experiments at L = p, T = 1 with
//            their dummies drawn and stored, and nothing else;
//   kind 1 - the screening with its bootstrap selection (R_boot 1,000);
//   kind 2 - a full core selection (L-loop and T-loop) at target FDR 0.1.
// The screening's target is within 1.1x of the batch. Peak resident memory is
// reported beside each.
//
// BM_ScreenFdr: whether the estimated FDR 1 / |S| is honest. 100 replications
// of n = 300, p = 1,000, 10 actives with coefficients +-1 spread over the
// design and standard normal noise, K = 20: ordinary screening on an
// independent design (design 0) and ZELK_DA_AR1 on a Toeplitz design with
// rho = 0.5 (design 1). Reports the mean FDP and the mean estimated FDR with
// the standard error of their paired difference (pass: mean FDP <= mean
// estimate + 2 standard errors), the mean TPP and the mean number of false
// discoveries.
#include "fdr_tally.h"
#include "process_memory.h"
#include "selector/selector_fixtures.h"
#include "selectors/variants/screen_zelk_selector.h"
#include "stopwatch.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace zelk_screening = zelk::zelk_selector_methods::ad::zelk_screening;
using bench_memory::peakMemoryMiB;
using bench_memory::resetPeakMemory;
using selector_fixtures::Inputs;

namespace {

using bench_stopwatch::Clock;
using bench_stopwatch::secondsSince;

// The runner's batch of a screening on its own: what one pass costs before
// any selection is made from it.
class BatchOnly : public core::ZelkSelector {
public:
    using ZelkSelector::ZelkSelector;

    ExperimentResults runBatch() {
        LStepContext context{1, p, ctrl.lloop_strategy, 0};
        prepareDummiesForLStep(context);
        ExperimentRunnerConfig config = buildRunnerConfig(p, 1, false, ExperimentStrategy::STANDARD, 1, 0);
        config.collect_final_coefficients = true;
        return runExperiments(config);
    }
};

core::ZelkControlParameter coreControl(int outer) {
    core::ZelkControlParameter ctrl = selector_fixtures::control(20);
    ctrl.parallel_rnd_experiments = outer > 1;
    ctrl.max_outer_threads = outer;
    return ctrl;
}

// Columns with correlation rho^|i - j|; rho = 0 gives independent columns.
Eigen::MatrixXd toeplitzDesign(long n, long p, double rho, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd X(n, p);
    for (long j = 0; j < p; ++j)
        for (long r = 0; r < n; ++r) {
            const double e = normal(engine);
            X(r, j) = j == 0 ? e : rho * X(r, j - 1) + std::sqrt(1.0 - rho * rho) * e;
        }
    return X;
}

}  // namespace

static void BM_ScreenSelect(benchmark::State& state) {
    const long n = 500, p = 5000;
    const int outer = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const Eigen::MatrixXd X = toeplitzDesign(n, p, 0.0, 7);
    const Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 10, 0.5, 8);
    const core::ZelkControlParameter ctrl = coreControl(outer);
    double peak = 0.0;
    std::size_t selected = 0;
    for (auto _ : state) {
        Inputs in(X, y);
        resetPeakMemory();
        double seconds = 0.0;
        if (kind == 0) {
            BatchOnly s(in.X, in.y, 0.0, [&] {
                core::ZelkControlParameter one = ctrl;
                one.max_dummy_multiplier = 1;
                return one;
            }(), 11, false);
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(s.runBatch().relative_occurrences.data());
            seconds = secondsSince(start);
        } else if (kind == 1) {
            zelk_screening::ScreenZelkControlParameter screen;
            screen.zelk_ctrl = ctrl;
            screen.use_bootstrap_CI = true;
            zelk_screening::ScreenZelkSelector s(in.X, in.y, screen, 11, false);
            const Clock::time_point start = Clock::now();
            s.select();
            seconds = secondsSince(start);
            selected = s.selectedIndices().size();
        } else {
            core::ZelkSelector s(in.X, in.y, 0.1, ctrl, 11, false);
            const Clock::time_point start = Clock::now();
            s.select();
            seconds = secondsSince(start);
            selected = s.selectedIndices().size();
        }
        state.SetIterationTime(seconds);
        peak = std::max(peak, peakMemoryMiB());
    }
    state.counters["peak_MiB"] = peak;
    state.counters["selected"] = static_cast<double>(selected);
}
// kind: 0 the runner's batch alone, 1 the screening with its bootstrap,
// 2 a full core selection.
BENCHMARK(BM_ScreenSelect)
    ->ArgNames({"outer", "kind"})
    ->ArgsProduct({{1, 4}, {0, 1, 2}})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

static void BM_ScreenFdr(benchmark::State& state) {
    constexpr int kReplications = 100;
    constexpr long kActives = 10, n = 300, p = 1000;
    const bool dependent = state.range(0) != 0;
    for (auto _ : state) {
        bench_fdr::HonestyTally tally;
        double false_sum = 0.0;
        for (int rep = 0; rep < kReplications; ++rep) {
            const unsigned seed = 900u + static_cast<unsigned>(rep);
            const Eigen::MatrixXd X = toeplitzDesign(n, p, dependent ? 0.5 : 0.0, seed);
            std::mt19937 engine(seed + 77u);
            std::normal_distribution<double> normal;
            Eigen::VectorXd y(n);
            for (long r = 0; r < n; ++r) y[r] = normal(engine);
            // One active per block of 100 columns.
            for (long a = 0; a < kActives; ++a) y += (a % 2 == 0 ? 1.0 : -1.0) * X.col(a * 100);
            Inputs in(X, y);
            zelk_screening::ScreenZelkControlParameter screen;
            screen.zelk_ctrl = coreControl(4);
            if (dependent) screen.zelk_method = zelk_screening::ScreenZelkMethod::ZELK_DA_AR1;
            zelk_screening::ScreenZelkSelector s(in.X, in.y, screen, rep, false);
            s.select();
            const std::vector<std::int64_t>& selected = s.selectedIndices();
            std::size_t hits = 0;
            for (std::int64_t j : selected) hits += j % 100 == 0 ? 1 : 0;
            tally.add(selected.size(), hits, kActives, s.getScreenResult().estimated_fdr);
            false_sum += static_cast<double>(selected.size() - hits);
        }
        tally.report(state);
        state.counters["false_disc"] = false_sum / kReplications;
    }
}
// design: 0 independent columns with the ordinary rule, 1 Toeplitz rho = 0.5
// with ZELK_DA_AR1.
BENCHMARK(BM_ScreenFdr)->ArgName("design")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
