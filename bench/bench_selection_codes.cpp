// One core selection per solver code (n = 300, p = 1,000, K = 20, experiments
// on 4 outer threads, one thread per solver): wall time and the peak resident
// memory of the selection side by side, so that a change that slows one class
// or makes it hold more shows against the others. A code whose class is not
// part of this build is reported as skipped.
//
//   build/core/zelk_bench --benchmark_filter=BM_SelectionPerCode
#include "process_memory.h"
#include "selector/selector_fixtures.h"
#include "selectors/core/solver_dispatch.h"
#include "selectors/core/zelk_selector.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <exception>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace sd = zelk::zelk_selector_methods::ad::utils::solver_dispatch;

static void BM_SelectionPerCode(benchmark::State& state) {
    const auto code = static_cast<sd::SolverTypeForZelk>(state.range(0));
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(300, 1000, 7);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 10, 0.5, 8);
    selector_fixtures::Inputs in(std::move(X), std::move(y));
    core::ZelkControlParameter ctrl = selector_fixtures::control(20);
    ctrl.solver_type = code;
    ctrl.ncgmp_variant = static_cast<std::int32_t>(state.range(1));
    ctrl.parallel_rnd_experiments = true;
    ctrl.max_outer_threads = 4;
    ctrl.max_inner_threads = 1;
    state.SetLabel(sd::solverTypeName(code) + (code == sd::SolverTypeForZelk::TNCGMP
                                                   ? (state.range(1) == 0 ? " line search" : " fully corrective")
                                                   : ""));
    double peak = 0.0;
    std::uint64_t T = 0, L = 0, selected = 0;
    for (auto _ : state) {
        bench_memory::resetPeakMemory();
        try {
            core::ZelkSelector selector(in.X, in.y, 0.1, ctrl, 11, false);
            const core::ZelkSelector::SelectionResult result = selector.select();
            T = result.T_stop;
            L = result.num_dummies;
            selected = selector.selectedIndices().size();
        } catch (const std::exception& refused) {
            state.SkipWithError(refused.what());
            break;
        }
        peak = std::max(peak, bench_memory::peakMemoryMiB());
    }
    state.counters["peak_MiB"] = peak;
    state.counters["T_stop"] = static_cast<double>(T);
    state.counters["L"] = static_cast<double>(L);
    state.counters["selected"] = static_cast<double>(selected);
}

// The codes a core selector runs; TNCGMP once per variant.
static void selectionCodes(benchmark::internal::Benchmark* bench) {
    for (int code : {0, 1, 2, 3, 7, 8, 9, 10, 13, 14, 15, 16, 17, 18, 19}) bench->Args({code, 0});
    bench->Args({17, 1});
}
BENCHMARK(BM_SelectionPerCode)
    ->ArgNames({"code", "variant"})
    ->Apply(selectionCodes)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
