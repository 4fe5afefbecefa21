// One core selection per solver code (n = 300, p = 1,000, K = 20, experiments
// on 4 outer threads, one thread per solver): wall time and the peak resident
// memory of the selection side by side, so that a change that slows one class
// or makes it hold more shows against the others. Codes 11 and 12 get the
// group assignment (groups of five, centring) or the Tikhonov matrix (banded,
// five entries per column) from the selector, as the grouped and Tikhonov
// selectors hand them to their runs. A code whose class is not part of this
// build is reported as skipped.
//
//   build/core/zelk_bench --benchmark_filter=BM_SelectionPerCode
#include "bench_design.h"
#include "process_memory.h"
#include "selector/selector_fixtures.h"
#include "selectors/core/solver_dispatch.h"
#include "selectors/core/zelk_selector.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <exception>
#include <string>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace sd = zelk::zelk_selector_methods::ad::utils::solver_dispatch;

namespace {

// The core selector with the penalty inputs its runs hand the solvers.
class PenaltyInputsSelector : public core::ZelkSelector {
public:
    using core::ZelkSelector::ZelkSelector;
    const Eigen::VectorXi* groups = nullptr;
    const Eigen::SparseMatrix<double>* K = nullptr;
    bool fold_dummies = false;

protected:
    ExperimentRunnerConfig buildRunnerConfig(std::uint64_t L, std::uint64_t T, bool warm_start,
                                             ExperimentStrategy strategy, std::uint64_t seed_layer,
                                             std::uint64_t base_columns) const override {
        ExperimentRunnerConfig config =
            core::ZelkSelector::buildRunnerConfig(L, T, warm_start, strategy, seed_layer, base_columns);
        config.tikhonov_groups = groups;
        config.tikhonov_group_centering = groups != nullptr;
        config.tikhonov_K = K;
        config.tikhonov_fold_dummies = fold_dummies;
        return config;
    }
};

// What the variant of a code selects, for the label.
std::string variantName(sd::SolverTypeForZelk code, std::int64_t variant) {
    using S = sd::SolverTypeForZelk;
    switch (code) {
        case S::TCDLASSO: return variant == 0 ? " certified" : " legacy";
        case S::TCDTIKNET: return variant == 0 ? " independent" : " folded";
        case S::TNCGMP: return variant == 0 ? " line search" : " fully corrective";
        default: return "";
    }
}

}  // namespace

static void BM_SelectionPerCode(benchmark::State& state) {
    using S = sd::SolverTypeForZelk;
    constexpr Eigen::Index kP = 1000;
    const auto code = static_cast<S>(state.range(0));
    const std::int64_t variant = state.range(1);
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(300, kP, 7);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 10, 0.5, 8);
    selector_fixtures::Inputs in(std::move(X), std::move(y));
    core::ZelkControlParameter ctrl = selector_fixtures::control(20);
    ctrl.solver_type = code;
    ctrl.ncgmp_variant = code == S::TNCGMP ? static_cast<std::int32_t>(variant) : 0;
    ctrl.cd_certified_localization = !(code == S::TCDLASSO && variant == 1);
    ctrl.parallel_rnd_experiments = true;
    ctrl.max_outer_threads = 4;
    ctrl.max_inner_threads = 1;
    state.SetLabel(sd::solverTypeName(code) + variantName(code, variant));
    Eigen::VectorXi groups(kP);
    for (Eigen::Index j = 0; j < kP; ++j) groups[j] = static_cast<int>(j / 5);
    const Eigen::SparseMatrix<double> K = bench_design::bandedK(kP);
    double peak = 0.0;
    std::uint64_t T = 0, L = 0, selected = 0;
    for (auto _ : state) {
        bench_memory::resetPeakMemory();
        try {
            PenaltyInputsSelector selector(in.X, in.y, 0.1, ctrl, 11, false);
            if (code == S::TCDIENET) selector.groups = &groups;
            if (code == S::TCDTIKNET) {
                selector.K = &K;
                selector.fold_dummies = variant == 1;
            }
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

// The codes a core selector runs, and the two the grouped and Tikhonov
// selectors add; the coordinate-descent lasso with each localisation, the
// Tikhonov net with each dummy coupling, TNCGMP once per variant.
static void selectionCodes(benchmark::internal::Benchmark* bench) {
    for (int code : {0, 1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}) bench->Args({code, 0});
    for (int code : {9, 12, 17}) bench->Args({code, 1});
}
BENCHMARK(BM_SelectionPerCode)
    ->ArgNames({"code", "variant"})
    ->Apply(selectionCodes)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
