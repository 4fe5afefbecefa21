// The elastic nets, lambda2 = 1, on the designs of bench_kavra.cpp.
//
// BM_TenetStep: one TENET_Solver step (the first 50 steps of a path), beside
// BM_LarsStep of bench_kavra.cpp on the same [X | D] (run both with
// --benchmark_filter='BM_(Lars|Tenet)Step'); TENET reads [X | D] twice per
// step (exact correlation refresh and step-size scan) where KAVRA reads it
// once.
// BM_EnetPathTo10Dummies: wall time of a path until 10 dummies are active for
// TENET_Solver (0) and TENETAug_Solver (1), with TENETAug's memoryBytes;
// enet_vs_sklearn.py runs it on the data it writes (ZELK_BENCH_LARS_DATA)
// beside scikit-learn's lars_path on the explicit augmentation.
// BM_SelectEnet: a core selection (K = 20, n = 300, p = 1,000) with TENET (2)
// and TENET_AUG (3), with the peak resident memory of each.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "bench_design.h"
#include "process_memory.h"
#include "selector/selector_fixtures.h"
#include "selectors/core/zelk_selector.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tenetaug_solver.h"

namespace {

using bench_design::Design;
using bench_design::kRows;
using zelk::tsolvers::ad::SolverOptions;
using zelk::tsolvers::ad::TSolver_Base;
using zelk::tsolvers::ad::linear_model::lars_based::TENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TENETAug_Solver;
namespace core = zelk::zelk_selector_methods::ad::zelk_core;
using zelk::zelk_selector_methods::ad::utils::solver_dispatch::SolverTypeForZelk;

constexpr double kLambda2 = 1.0;

SolverOptions enetOptions(int threads) {
    SolverOptions options = bench_design::readerOptions(threads);
    options.lambda2 = kLambda2;
    return options;
}

void BM_TenetStep(benchmark::State& state) {
    bench_design::stepBenchmark<TENET_Solver>(state, enetOptions);
}

void BM_EnetPathTo10Dummies(benchmark::State& state) {
    const char* file = std::getenv("ZELK_BENCH_LARS_DATA");
    Design design = file ? Design::fromFile(file) : Design::gaussian(kRows, 1000, 1000);
    bench_design::DesignViews v(design);
    std::size_t steps = 0, bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<TSolver_Base> solver;
        if (state.range(0) == 0) {
            solver = std::make_unique<TENET_Solver>(v.X, v.D, v.y, enetOptions(1));
        } else {
            solver = std::make_unique<TENETAug_Solver>(v.X, v.D, v.y, enetOptions(1));
        }
        solver->executeStep(10, true);
        steps = solver->numSteps();
        bytes = solver->memoryBytes();
    }
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["memory_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void BM_SelectEnet(benchmark::State& state) {
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(300, 1000, 7);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 10, 0.5, 8);
    selector_fixtures::Inputs in(std::move(X), std::move(y));
    core::ZelkControlParameter ctrl = selector_fixtures::control(20);
    ctrl.solver_type = static_cast<SolverTypeForZelk>(state.range(0));
    ctrl.lambda2 = kLambda2;
    double peak = 0.0;
    for (auto _ : state) {
        bench_memory::resetPeakMemory();
        core::ZelkSelector s(in.X, in.y, 0.1, ctrl, 11, false);
        const core::ZelkSelector::SelectionResult r = s.select();
        peak = std::max(peak, bench_memory::peakMemoryMiB());
        benchmark::DoNotOptimize(r.selected_var.data());
    }
    state.counters["peak_MiB"] = peak;
}

}  // namespace

BENCHMARK(BM_TenetStep)->ArgsProduct({{2000, 20000}, {1, 4}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnetPathTo10Dummies)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectEnet)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
