// Dependency-aware selections with the least-angle solver and K = 20.
//
// BM_DASelect: n = 500, p = 1,000 and 5,000, 1 and 4 outer threads, G = 20:
// wall time and peak resident memory of one selection by AR1, NN, BT and
// PRIOR_GROUPS (blocks of 50 columns as labels) beside the core selection on
// the same data and controls (method code -1), with the time of the set-up
// (onSelectBegin) on its own.
//
// BM_DAFdr: 100 replications of n = 300, p = 500, 10 actives with
// coefficients +-1 and standard normal noise, target FDR 0.1, for each pair of
// design and method: AR1 on Toeplitz designs with rho = 0.5 and 0.8, EQUI on
// an equicorrelated design with rho = 0.3, BT and NN on Toeplitz 0.8 and on
// equicorrelated blocks of 10 with rho = 0.8, PRIOR_GROUPS on those blocks with
// the true blocks as labels. Reports the mean FDP with its standard error and
// the mean TPP, and the core selector's on the same replications.
#include "fdr_tally.h"
#include "process_memory.h"
#include "selector/selector_fixtures.h"
#include "selectors/variants/zelk_da_selector.h"
#include "stopwatch.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace zelk_da = zelk::zelk_selector_methods::ad::zelk_da;
using bench_memory::peakMemoryMiB;
using bench_memory::resetPeakMemory;
using selector_fixtures::Inputs;
using zelk_da::DAMethod;

namespace {

using bench_stopwatch::Clock;
using bench_stopwatch::secondsSince;

class TimedDASelector : public zelk_da::ZelkDASelector {
public:
    using ZelkDASelector::ZelkDASelector;
    double setup_seconds = 0.0;

protected:
    void onSelectBegin() override {
        const Clock::time_point start = Clock::now();
        ZelkDASelector::onSelectBegin();
        setup_seconds += secondsSince(start);
    }
};

enum class Design { Toeplitz, Equicorrelated, Blocks };

// Columns with correlation rho^|i - j| (Toeplitz), rho between all pairs, or
// rho within blocks of 10 and 0 across them.
Eigen::MatrixXd correlatedDesign(long n, long p, Design design, double rho, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd X(n, p);
    Eigen::VectorXd shared(n);
    for (long r = 0; r < n; ++r) shared[r] = normal(engine);
    for (long j = 0; j < p; ++j) {
        if (design == Design::Blocks && j % 10 == 0)
            for (long r = 0; r < n; ++r) shared[r] = normal(engine);
        for (long r = 0; r < n; ++r) {
            const double e = normal(engine);
            if (design == Design::Toeplitz)
                X(r, j) = j == 0 ? e : rho * X(r, j - 1) + std::sqrt(1.0 - rho * rho) * e;
            else
                X(r, j) = std::sqrt(rho) * shared[r] + std::sqrt(1.0 - rho) * e;
        }
    }
    return X;
}

zelk_da::ZelkDAControlParameter daControl(int method, long p, long block, core::ZelkControlParameter core_ctrl) {
    zelk_da::ZelkDAControlParameter ctrl;
    ctrl.zelk_ctrl = core_ctrl;
    ctrl.hc_grid_length = 20;
    ctrl.da_method = static_cast<DAMethod>(method);
    if (ctrl.da_method == DAMethod::PRIOR_GROUPS) {
        std::vector<std::int64_t> labels(static_cast<std::size_t>(p));
        for (long k = 0; k < p; ++k) labels[k] = k / block;
        ctrl.prior_groups = {labels};
    }
    return ctrl;
}

core::ZelkControlParameter coreControl(int outer) {
    core::ZelkControlParameter ctrl = selector_fixtures::control(20);
    ctrl.parallel_rnd_experiments = outer > 1;
    ctrl.max_outer_threads = outer;
    return ctrl;
}

}  // namespace

static void BM_DASelect(benchmark::State& state) {
    const long n = 500, p = state.range(0);
    const int outer = static_cast<int>(state.range(1));
    const int method = static_cast<int>(state.range(2));
    Eigen::MatrixXd X = correlatedDesign(n, p, Design::Toeplitz, 0.5, 7);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 10, 0.5, 8);
    Inputs in(std::move(X), std::move(y));
    const core::ZelkControlParameter ctrl = coreControl(outer);
    double setup = 0.0, peak = 0.0;
    for (auto _ : state) {
        resetPeakMemory();
        if (method < 0) {
            core::ZelkSelector s(in.X, in.y, 0.1, ctrl, 11, false);
            benchmark::DoNotOptimize(s.select().selected_var.data());
        } else {
            TimedDASelector s(in.X, in.y, 0.1, daControl(method, p, 50, ctrl), 11, false);
            benchmark::DoNotOptimize(s.select().selected_var.data());
            setup += s.setup_seconds;
        }
        peak = std::max(peak, peakMemoryMiB());
    }
    state.counters["setup_s"] = setup / static_cast<double>(state.iterations());
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_DASelect)
    ->ArgNames({"p", "outer", "method"})
    ->ArgsProduct({{1000, 5000}, {1, 4}, {-1, 0, 3, 2, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

static void BM_DAFdr(benchmark::State& state) {
    constexpr int kReplications = 100;
    constexpr long kActives = 10, n = 300, p = 500;
    const auto design = static_cast<Design>(state.range(0));
    const double rho = static_cast<double>(state.range(1)) / 10.0;
    const int method = static_cast<int>(state.range(2));
    for (auto _ : state) {
        bench_fdr::FdrTally tally[2];  // the DA selector, the core
        for (int rep = 0; rep < kReplications; ++rep) {
            const unsigned seed = 500u + static_cast<unsigned>(rep);
            const Eigen::MatrixXd X = correlatedDesign(n, p, design, rho, seed);
            // Actives spread over the design, one per block of 50.
            std::mt19937 engine(seed + 77u);
            std::normal_distribution<double> normal;
            Eigen::VectorXd y(n);
            for (long r = 0; r < n; ++r) y[r] = normal(engine);
            for (long a = 0; a < kActives; ++a) y += (a % 2 == 0 ? 1.0 : -1.0) * X.col(a * 50);
            for (int which = 0; which < 2; ++which) {
                Inputs in(X, y);
                const core::ZelkControlParameter ctrl = coreControl(4);
                std::vector<std::int64_t> selected;
                if (which == 0) {
                    zelk_da::ZelkDASelector s(in.X, in.y, 0.1, daControl(method, p, 10, ctrl), rep, false);
                    s.select();
                    selected = s.selectedIndices();
                } else {
                    core::ZelkSelector s(in.X, in.y, 0.1, ctrl, rep, false);
                    s.select();
                    selected = s.selectedIndices();
                }
                std::size_t hits = 0;
                for (std::int64_t j : selected) hits += j % 50 == 0 ? 1 : 0;
                tally[which].add(selected.size(), hits, kActives);
            }
        }
        tally[0].report(state, "");
        tally[1].report(state, "core_");
    }
}
// Design codes: 0 Toeplitz, 1 equicorrelated, 2 blocks; rho in tenths;
// method codes of DAMethod.
BENCHMARK(BM_DAFdr)
    ->ArgNames({"design", "rho10", "method"})
    ->Args({0, 5, 0})
    ->Args({0, 8, 0})
    ->Args({1, 3, 1})
    ->Args({0, 8, 2})
    ->Args({0, 8, 3})
    ->Args({2, 8, 2})
    ->Args({2, 8, 3})
    ->Args({2, 8, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
