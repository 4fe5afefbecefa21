// Screening many phenotypes against one design with the least-angle solver
// and K = 20.
//
// BM_BiobankFdr: whether the reported FDR is honest. One independent design
// n = 300, p = 1,000 and 100 phenotypes, each with its own 10 actives (a
// random set, coefficients +-1) and standard normal noise, screened by one
// driver with the default window [0.05, 0.15] and fallback target 0.1, 4
// outer threads. Reports the mean FDP of the final selections and the mean
// reported estimated_FDR with the standard error of their paired difference
// (pass: mean FDP <= mean estimate + 2 standard errors), the shares of
// ordinary, bootstrap and fallback decisions and the mean TPP.
//
// BM_BiobankPerPhenotype: n = 1,000, p = 5,000, 4 outer threads, STANDARD
// and SEEDED: the wall time per phenotype of screenPhenotypes() over q
// phenotypes (q = 1, 10, 100; each a pure screening, the window [0, 1]
// admitting every estimate, so no fallback runs), beside one standalone
// screening selector on the same data (q = 0 rows; construction included in
// both, since the driver builds one selector per phenotype). Target: per
// phenotype at most 1.05x the standalone screening. The CPU seconds per
// phenotype of every thread (cpu_s) are reported beside the wall time, which a
// loaded machine stretches, and peak resident memory, which must not grow
// with q. SEEDED is also run with one outer thread (q = 0, 1).
#include "fdr_tally.h"
#include "process_memory.h"
#include "selector/selector_fixtures.h"
#include "selectors/variants/biobank_screen_zelk.h"
#include "stopwatch.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace biobank = zelk::zelk_selector_methods::ad::zelk_biobank_screening;
namespace zelk_screening = zelk::zelk_selector_methods::ad::zelk_screening;
using bench_memory::peakMemoryMiB;
using bench_memory::resetPeakMemory;

namespace {

using bench_stopwatch::Clock;
using bench_stopwatch::processCpuSeconds;
using bench_stopwatch::secondsSince;

Eigen::MatrixXd gaussian(long rows, long cols, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd M(rows, cols);
    for (long j = 0; j < cols; ++j)
        for (long r = 0; r < rows; ++r) M(r, j) = normal(engine);
    return M;
}

biobank::BiobankScreenZelkControl driverControl(core::LLoopStrategy strategy, int outer = 4) {
    biobank::BiobankScreenZelkControl ctrl;
    ctrl.screen_ctrl.zelk_ctrl = selector_fixtures::control(20);
    ctrl.screen_ctrl.zelk_ctrl.lloop_strategy = strategy;
    ctrl.screen_ctrl.zelk_ctrl.parallel_rnd_experiments = outer > 1;
    ctrl.screen_ctrl.zelk_ctrl.max_outer_threads = outer;
    return ctrl;
}

}  // namespace

static void BM_BiobankFdr(benchmark::State& state) {
    constexpr long n = 300, p = 1000, q = 100, kActives = 10;
    for (auto _ : state) {
        Eigen::MatrixXd X = gaussian(n, p, 2024);
        Eigen::MatrixXd Y = gaussian(n, q, 2025);
        std::vector<std::set<long>> actives(q);
        std::mt19937 engine(2026);
        std::vector<long> columns(p);
        std::iota(columns.begin(), columns.end(), 0L);
        for (long k = 0; k < q; ++k) {
            std::shuffle(columns.begin(), columns.end(), engine);
            for (long a = 0; a < kActives; ++a) {
                actives[k].insert(columns[a]);
                Y.col(k) += (a % 2 == 0 ? 1.0 : -1.0) * X.col(columns[a]);
            }
        }
        Eigen::Map<Eigen::MatrixXd> X_view(X.data(), n, p), Y_view(Y.data(), n, q);
        biobank::BiobankScreenZelk driver(X_view, Y_view, driverControl(core::LLoopStrategy::STANDARD), 17, false);
        const std::vector<biobank::BiobankScreenZelkResult> results = driver.screenPhenotypes();

        bench_fdr::HonestyTally tally;
        for (const biobank::BiobankScreenZelkResult& r : results) {
            std::size_t hits = 0;
            for (std::uint64_t j : r.selected_indices) hits += actives[r.phenotype_index].count(static_cast<long>(j));
            tally.add(r.selected_indices.size(), hits, kActives, r.estimated_FDR);
        }
        tally.report(state);
        const biobank::BiobankScreenZelkSummary summary = driver.getBiobankScreenZelkResult(results);
        const double m = static_cast<double>(results.size());
        state.counters["ordinary"] = static_cast<double>(summary.num_ordinary) / m;
        state.counters["bootstrap"] = static_cast<double>(summary.num_bootstrap) / m;
        state.counters["fallback"] = static_cast<double>(summary.num_fallback) / m;
    }
}
BENCHMARK(BM_BiobankFdr)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

static void BM_BiobankPerPhenotype(benchmark::State& state) {
    constexpr long n = 1000, p = 5000;
    const long q = state.range(0);
    const auto strategy = state.range(1) == 0 ? core::LLoopStrategy::STANDARD : core::LLoopStrategy::SEEDED;
    Eigen::MatrixXd X = gaussian(n, p, 31);
    Eigen::MatrixXd Y = gaussian(n, std::max(q, 1L), 32);
    for (long k = 0; k < Y.cols(); ++k)
        for (long a = 0; a < 10; ++a) Y.col(k) += 0.5 * X.col((37 * k + 101 * a) % p);
    biobank::BiobankScreenZelkControl ctrl = driverControl(strategy, static_cast<int>(state.range(2)));
    ctrl.lower_bound_FDR = 0.0;
    ctrl.upper_bound_FDR = 1.0;
    double peak = 0.0, cpu = 0.0;
    for (auto _ : state) {
        Eigen::Map<Eigen::MatrixXd> X_view(X.data(), n, p);
        resetPeakMemory();
        const Clock::time_point start = Clock::now();
        const double cpu_start = processCpuSeconds();
        if (q == 0) {
            Eigen::VectorXd y = Y.col(0);
            Eigen::Map<Eigen::VectorXd> y_view(y.data(), n);
            zelk_screening::ScreenZelkSelector alone(X_view, y_view, ctrl.screen_ctrl, 17, false);
            alone.select();
        } else {
            Eigen::Map<Eigen::MatrixXd> Y_view(Y.data(), n, q);
            biobank::BiobankScreenZelk driver(X_view, Y_view, ctrl, 17, false);
            benchmark::DoNotOptimize(driver.screenPhenotypes().data());
        }
        const double phenotypes = static_cast<double>(std::max(q, 1L));
        state.SetIterationTime(secondsSince(start) / phenotypes);
        cpu += (processCpuSeconds() - cpu_start) / phenotypes;
        peak = std::max(peak, peakMemoryMiB());
    }
    state.counters["peak_MiB"] = peak;
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
// q: 0 one standalone screening selector, else the driver over q phenotypes;
// strategy: 0 STANDARD, 1 SEEDED; outer threads. One outer thread shows the
// driver's share of serial work undiluted by the parallel experiments.
BENCHMARK(BM_BiobankPerPhenotype)
    ->ArgNames({"q", "strategy", "outer"})
    ->ArgsProduct({{0, 1, 10, 100}, {0, 1}, {4}})
    ->ArgsProduct({{0, 1}, {1}, {1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();
