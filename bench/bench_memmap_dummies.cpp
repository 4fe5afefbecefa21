// One selection with the dummies in memory and in memory-mapped files, in the
// same run: n = 500, p = 5,000, K = 20, least-angle solver, L-loop STANDARD
// (one file of n x max_dummy_multiplier * p doubles per experiment).
//
// Reported per row: wall time; peak_MiB, the process's peak resident set
// during the selection (reset before it), which counts the mapped file pages
// the selection touched as well as its own allocations; anon_MiB and
// file_MiB, the largest anonymous and file-backed resident memory seen at the
// end of a step. File-backed pages are written back after every experiment and
// can be dropped by the system under memory pressure; anonymous ones cannot.
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <algorithm>
#include <utility>

#include "process_memory.h"
#include "runner/runner_test_support.h"
#include "selector/selector_fixtures.h"
#include "selectors/core/zelk_selector.h"

namespace {

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
using bench_memory::statusMiB;
using core::ZelkSelector;

class SampledSelector : public ZelkSelector {
public:
    using ZelkSelector::ZelkSelector;
    double anon_MiB = 0.0;
    double file_MiB = 0.0;

protected:
    StepView evaluateStep(std::uint64_t L, std::uint64_t T, bool warm_start,
                          ExperimentStrategy strategy, std::uint64_t seed_layer,
                          std::uint64_t base_columns) override {
        StepView view =
            ZelkSelector::evaluateStep(L, T, warm_start, strategy, seed_layer, base_columns);
        anon_MiB = std::max(anon_MiB, statusMiB("RssAnon:"));
        file_MiB = std::max(file_MiB, statusMiB("RssFile:"));
        return view;
    }
};

void BM_SelectWithMappedDummies(benchmark::State& state) {
    const bool mapped = state.range(0) != 0;
    zelk_test::ScratchTempDir scratch("bench_memmap");
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(500, 5000, 7);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 10, 0.5, 8);
    selector_fixtures::Inputs in(std::move(X), std::move(y));
    core::ZelkControlParameter ctrl = selector_fixtures::control(20);
    ctrl.use_memory_mapping = mapped;
    for (auto _ : state) {
        bench_memory::resetPeakMemory();
        SampledSelector s(in.X, in.y, 0.1, ctrl, 11, false);
        const ZelkSelector::SelectionResult r = s.select();
        state.counters["peak_MiB"] = bench_memory::peakMemoryMiB();
        state.counters["anon_MiB"] = s.anon_MiB;
        state.counters["file_MiB"] = s.file_MiB;
        state.counters["L"] = static_cast<double>(r.num_dummies);
        state.counters["T_stop"] = static_cast<double>(r.T_stop);
        benchmark::DoNotOptimize(r.selected_var.data());
    }
}
BENCHMARK(BM_SelectWithMappedDummies)
    ->ArgName("mapped")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
