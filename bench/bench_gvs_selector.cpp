// Grouped selections with K = 20 on designs of correlated blocks.
//
// BM_GVSSelect: n = 300, p = 2,000 in blocks of 5 (within-block correlation
// 0.5), a fixed lambda_2: wall time of one grouped selection (EN, TENET) at 1,
// 2 and 4 outer threads beside the core selection with TENET at the same
// lambda_2 and threads (kind -1), with the time of the grouped selector's
// experiment loop (its evaluateStep calls) and set-up on their own.
//
// BM_GVSLambda2Share: the same grouped selection with lambda_2 chosen by the
// default cross-validation (CV_1SE_CCD): the share of the selection's time
// spent choosing lambda_2.
//
// BM_GVSDummyMemory: the same grouped selection under SKIPL with
// max_dummy_multiplier 5, dummies in memory and in memory-mapped files, at 1
// and 4 outer threads: peak resident memory beside the size of the in-memory
// dummy storage.
//
// BM_GVSFdr: 100 replications of n = 300, p = 500 in blocks of 5 (within-block
// correlation 0.8, blocks independent), 3 active blocks whose 15 members all
// have coefficient 1, standard normal noise, K = 20, target FDR 0.1, for EN
// (TENET, CV_1SE_CCD) and IEN (TIENET, CV_1SE_IEN_CCD) with groups from the
// clustering: mean FDP with its standard error and mean TPP, and the core
// selector's on the same replications.
#include "fdr_tally.h"
#include "process_memory.h"
#include "selector/selector_fixtures.h"
#include "selectors/variants/zelk_gvs_selector.h"
#include "stopwatch.h"
#include "timed_gvs_selector.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace zelk_gvs = zelk::zelk_selector_methods::ad::zelk_gvs;
using bench_memory::peakMemoryMiB;
using bench_memory::resetPeakMemory;
using selector_fixtures::Inputs;

namespace {

using bench_stopwatch::Clock;
using bench_stopwatch::secondsSince;
using bench_timed_gvs::TimedGVSSelector;

constexpr double kLambda2 = 0.1;

// Blocks of 5 columns with correlation rho inside a block and 0 across.
Eigen::MatrixXd blockDesign(long n, long p, double rho, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd X(n, p);
    Eigen::VectorXd shared(n);
    for (long j = 0; j < p; ++j) {
        if (j % 5 == 0)
            for (long r = 0; r < n; ++r) shared[r] = normal(engine);
        for (long r = 0; r < n; ++r) X(r, j) = std::sqrt(rho) * shared[r] + std::sqrt(1.0 - rho) * normal(engine);
    }
    return X;
}

core::ZelkControlParameter coreControl(int outer) {
    core::ZelkControlParameter ctrl = selector_fixtures::control(20);
    ctrl.parallel_rnd_experiments = outer > 1;
    ctrl.max_outer_threads = outer;
    ctrl.max_dummy_multiplier = 2;
    return ctrl;
}

zelk_gvs::ZelkGVSControlParameter gvsControl(core::ZelkControlParameter core_ctrl, double lambda_2) {
    zelk_gvs::ZelkGVSControlParameter ctrl;
    core_ctrl.solver_type = core::SolverTypeForZelk::TENET;
    ctrl.zelk_ctrl = core_ctrl;
    ctrl.lambda_2 = lambda_2;
    return ctrl;
}

// The timing design: 10 actives of amplitude 0.5 among blocks of 0.5.
std::unique_ptr<Inputs> timingInputs() {
    Eigen::MatrixXd X = blockDesign(300, 2000, 0.5, 7);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 10, 0.5, 8);
    return std::make_unique<Inputs>(std::move(X), std::move(y));
}

}  // namespace

static void BM_GVSSelect(benchmark::State& state) {
    const int outer = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const std::unique_ptr<Inputs> data = timingInputs();
    const core::ZelkControlParameter ctrl = coreControl(outer);
    double setup = 0.0, loop = 0.0;
    for (auto _ : state) {
        if (kind < 0) {
            core::ZelkControlParameter tenet = ctrl;
            tenet.solver_type = core::SolverTypeForZelk::TENET;
            tenet.lambda2 = kLambda2;
            core::ZelkSelector s(data->X, data->y, 0.1, tenet, 11, false);
            benchmark::DoNotOptimize(s.select().selected_var.data());
        } else {
            TimedGVSSelector s(data->X, data->y, 0.1, gvsControl(ctrl, kLambda2), 11, false);
            benchmark::DoNotOptimize(s.select().selected_var.data());
            setup += s.setup_seconds;
            loop += s.loop_seconds;
        }
    }
    state.counters["setup_s"] = setup / static_cast<double>(state.iterations());
    state.counters["loop_s"] = loop / static_cast<double>(state.iterations());
}
// kind -1: the core selector with TENET; 0: the grouped selector.
BENCHMARK(BM_GVSSelect)
    ->ArgNames({"outer", "kind"})
    ->ArgsProduct({{1, 2, 4}, {-1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

static void BM_GVSLambda2Share(benchmark::State& state) {
    const std::unique_ptr<Inputs> data = timingInputs();
    double share = 0.0, cv = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        TimedGVSSelector s(data->X, data->y, 0.1, gvsControl(coreControl(4), -1.0), 11, false);
        s.select();
        cv = s.lambda2Diagnostics().seconds;
        share = cv / secondsSince(start);
    }
    state.counters["cv_s"] = cv;
    state.counters["cv_share"] = share;
}
BENCHMARK(BM_GVSLambda2Share)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

static void BM_GVSDummyMemory(benchmark::State& state) {
    const bool mapped = state.range(0) != 0;
    const std::unique_ptr<Inputs> data = timingInputs();
    core::ZelkControlParameter ctrl = coreControl(static_cast<int>(state.range(1)));
    ctrl.lloop_strategy = core::LLoopStrategy::SKIPL;
    ctrl.max_dummy_multiplier = 5;
    ctrl.use_memory_mapping = mapped;
    double peak = 0.0, start = 0.0;
    for (auto _ : state) {
        resetPeakMemory();
        // What earlier benchmarks left resident (freed heap the allocator
        // keeps) counts in the peak too; the growth is this selection's own.
        start = bench_memory::statusMiB("VmRSS:");
        zelk_gvs::ZelkGVSSelector s(data->X, data->y, 0.1, gvsControl(ctrl, kLambda2), 11, false);
        benchmark::DoNotOptimize(s.select().selected_var.data());
        peak = std::max(peak, peakMemoryMiB());
    }
    state.counters["peak_MiB"] = peak;
    state.counters["growth_MiB"] = peak - start;
    state.counters["dummy_storage_MiB"] = 20.0 * 300.0 * 5.0 * 2000.0 * 8.0 / (1024.0 * 1024.0);
}
// Every experiment running holds its whole dummy block resident (its solver
// reads all of it), so the mapped run's peak grows with the outer threads.
BENCHMARK(BM_GVSDummyMemory)
    ->ArgNames({"mapped", "outer"})
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

static void BM_GVSFdr(benchmark::State& state) {
    constexpr int kReplications = 100;
    constexpr long n = 300, p = 500, kActives = 15;
    const bool ien = state.range(0) != 0;
    for (auto _ : state) {
        bench_fdr::FdrTally tally[2];  // the grouped selector, the core
        for (int rep = 0; rep < kReplications; ++rep) {
            const unsigned seed = 900u + static_cast<unsigned>(rep);
            const Eigen::MatrixXd X = blockDesign(n, p, 0.8, seed);
            // Blocks 0, 40 and 80 are active.
            std::mt19937 engine(seed + 77u);
            std::normal_distribution<double> normal;
            Eigen::VectorXd y(n);
            for (long r = 0; r < n; ++r) y[r] = normal(engine);
            const auto active = [](std::int64_t j) { return j < 5 || (j >= 200 && j < 205) || (j >= 400 && j < 405); };
            for (long j = 0; j < p; ++j)
                if (active(j)) y += X.col(j);
            for (int which = 0; which < 2; ++which) {
                Inputs in(X, y);
                core::ZelkControlParameter ctrl = selector_fixtures::control(20);
                ctrl.parallel_rnd_experiments = true;
                ctrl.max_outer_threads = 4;
                std::vector<std::int64_t> selected;
                if (which == 0) {
                    zelk_gvs::ZelkGVSControlParameter g = gvsControl(ctrl, -1.0);
                    if (ien) {
                        g.gvs_type = zelk_gvs::GVSType::IEN;
                        g.zelk_ctrl.solver_type = core::SolverTypeForZelk::TIENET;
                    }
                    zelk_gvs::ZelkGVSSelector s(in.X, in.y, 0.1, g, rep, false);
                    s.select();
                    selected = s.selectedIndices();
                } else {
                    core::ZelkSelector s(in.X, in.y, 0.1, ctrl, rep, false);
                    s.select();
                    selected = s.selectedIndices();
                }
                std::size_t hits = 0;
                for (std::int64_t j : selected) hits += active(j) ? 1 : 0;
                tally[which].add(selected.size(), hits, kActives);
            }
        }
        tally[0].report(state, "");
        tally[1].report(state, "core_");
    }
}
// 0: EN with TENET and CV_1SE_CCD; 1: IEN with TIENET and CV_1SE_IEN_CCD.
BENCHMARK(BM_GVSFdr)->ArgNames({"ien"})->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
