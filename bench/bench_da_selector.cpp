// Dependency-aware selections with the least-angle solver and K = 20.
//
// BM_DASelect: n = 500, p = 1,000 and 5,000, 1 and 4 outer threads, G = 20:
// one selection by AR1, NN, BT and PRIOR_GROUPS (blocks of 50 columns as
// labels) beside the core selection on the same data and controls (method
// code -1). Every selection runs in a process of its own, so that its peak
// resident memory (peak_MiB; data_MiB of it is the data alone) is its own.
// The methods stop their loops where their corrected estimates say, mostly
// at another L and T_stop than the core, so a method's row also holds the
// core paced to exactly the steps the method evaluated (core_*): same data,
// seed, dummies and experiments, only the stop forced. time_ratio, cpu_ratio
// and peak_ratio compare the method with that paced core. Each row reports
// where its loops stopped (L, T_stop), the steps evaluated in both loops,
// their seconds per step (step_s), and the set-up (setup_s, onSelectBegin).
// The clustering of BT and PRIOR_GROUPS runs on the process-wide default
// thread count (session): 1, and 4 in extra rows of those two methods.
//
// BM_DAFdr: 100 replications of n = 300, p = 500, 10 actives with
// coefficients +-1 and standard normal noise, target FDR 0.1, for each pair of
// design and method: AR1 on Toeplitz designs with rho = 0.5 and 0.8, EQUI on
// an equicorrelated design with rho = 0.3, BT and NN on Toeplitz 0.8 and on
// equicorrelated blocks of 10 with rho = 0.8, PRIOR_GROUPS on those blocks with
// the true blocks as labels. Reports the mean FDP with its standard error and
// the mean TPP, and the core selector's on the same replications.
#include "fdr_tally.h"
#include "own_process.h"
#include "process_memory.h"
#include "selector/selector_fixtures.h"
#include "selectors/variants/zelk_da_selector.h"
#include "stopwatch.h"
#include "timed_selector.h"
#include "utils/openmp_budget.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace zelk_da = zelk::zelk_selector_methods::ad::zelk_da;
using bench_own_process::Values;
using selector_fixtures::Inputs;
using zelk_da::DAMethod;

namespace {

using bench_stopwatch::Clock;
using bench_stopwatch::processCpuSeconds;
using bench_stopwatch::secondsSince;
using bench_timed::TimedSelector;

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

// The core selector made to evaluate exactly the steps another selection
// evaluated: dummies added up to L, then the T-loop up to T_stop. Only the FDP
// estimates that decide where the loops stop are replaced, after each step
// has been computed as usual; with the same data and seed the steps run the
// same experiments as the selection it is paced to.
class PacedSelector : public TimedSelector<core::ZelkSelector> {
public:
    PacedSelector(Inputs& in, core::ZelkControlParameter ctrl, std::uint64_t L, std::uint64_t T_stop)
        : TimedSelector(in.X, in.y, 0.1, withoutStagnationStop(ctrl), 11, false), L_(L), T_stop_(T_stop) {}

protected:
    StepView evaluateStep(std::uint64_t L, std::uint64_t T, bool warm, ExperimentStrategy strategy,
                          std::uint64_t layer, std::uint64_t base) override {
        StepView view = TimedSelector::evaluateStep(L, T, warm, strategy, layer, base);
        // Above the target everywhere adds dummies; below it everywhere goes
        // on with the T-loop, which ends once the top voting level is above.
        const bool enough_dummies = L >= L_;
        view.fdp_hat.setConstant(enough_dummies ? 0.0 : 1.0);
        if (enough_dummies && T >= T_stop_) view.fdp_hat[view.fdp_hat.size() - 1] = 1.0;
        return view;
    }

private:
    // The stagnation stop reads the counts of the replaced estimates.
    static core::ZelkControlParameter withoutStagnationStop(core::ZelkControlParameter ctrl) {
        ctrl.tloop_stagnation_stop_set = true;
        ctrl.tloop_stagnation_stop = false;
        return ctrl;
    }

    std::uint64_t L_, T_stop_;
};

// One selection of the timing design in this process: by the method, or by
// the core (method < 0), or by the core paced to `pace` (pace_L, pace_T_stop).
Values measureSelection(long p, int outer, int method, int session, const Values& pace) {
    zelk::utils::openmp::detail::default_threads().store(session);
    Eigen::MatrixXd X = correlatedDesign(500, p, Design::Toeplitz, 0.5, 7);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 10, 0.5, 8);
    Inputs in(std::move(X), std::move(y));
    const core::ZelkControlParameter ctrl = coreControl(outer);
    const double data = bench_memory::statusMiB("VmRSS:");
    const auto run = [&](auto& s) {
        const double cpu = processCpuSeconds();
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(s.select().selected_var.data());
        const double seconds = secondsSince(start);
        return Values{{"select_s", seconds},
                      {"cpu_s", processCpuSeconds() - cpu},
                      {"setup_s", s.setup_seconds},
                      {"loop_s", s.loop_seconds},
                      {"steps", static_cast<double>(s.steps)},
                      {"T_stop", static_cast<double>(s.tStop())},
                      {"L", static_cast<double>(s.numDummies())},
                      {"peak_MiB", bench_memory::peakMemoryMiB()},
                      {"data_MiB", data}};
    };
    if (!pace.empty()) {
        const auto L = static_cast<std::uint64_t>(pace.at("pace_L"));
        const auto T_stop = static_cast<std::uint64_t>(pace.at("pace_T_stop"));
        PacedSelector s(in, ctrl, L, T_stop);
        Values figures = run(s);
        if (s.numDummies() != L || s.tStop() != T_stop)
            throw std::runtime_error("the paced core selection stopped at L = " + std::to_string(s.numDummies()) +
                                     ", T_stop = " + std::to_string(s.tStop()));
        return figures;
    }
    if (method < 0) {
        TimedSelector<core::ZelkSelector> s(in.X, in.y, 0.1, ctrl, 11, false);
        return run(s);
    }
    TimedSelector<zelk_da::ZelkDASelector> s(in.X, in.y, 0.1, daControl(method, p, 50, ctrl), 11, false);
    return run(s);
}

// The case's selection and, for a method, the core paced to its steps, each
// in a process of its own, with the seconds per evaluated step.
Values selectionInOwnProcesses(const std::string& filter, int method) {
    Values figures = bench_own_process::runCase(filter, {});
    figures["step_s"] = figures.at("loop_s") / figures.at("steps");
    if (method < 0) return figures;
    const Values core = bench_own_process::runCase(
        filter, {{"pace_L", figures.at("L")}, {"pace_T_stop", figures.at("T_stop")}});
    for (const char* name : {"select_s", "cpu_s", "peak_MiB"}) figures[std::string("core_") + name] = core.at(name);
    figures["core_step_s"] = core.at("loop_s") / core.at("steps");
    figures["time_ratio"] = figures.at("select_s") / core.at("select_s");
    figures["cpu_ratio"] = figures.at("cpu_s") / core.at("cpu_s");
    figures["peak_ratio"] = figures.at("peak_MiB") / core.at("peak_MiB");
    return figures;
}

}  // namespace

static void BM_DASelect(benchmark::State& state) {
    const long p = state.range(0);
    const int outer = static_cast<int>(state.range(1));
    const int method = static_cast<int>(state.range(2));
    const int session = static_cast<int>(state.range(3));
    const std::string filter = "^BM_DASelect/p:" + std::to_string(p) + "/outer:" + std::to_string(outer) +
                               "/method:" + std::to_string(method) + "/session:" + std::to_string(session) + "/";
    const std::optional<Values> given = bench_own_process::inputs();
    Values figures;
    for (auto _ : state) {
        try {
            figures = given ? measureSelection(p, outer, method, session, *given) : selectionInOwnProcesses(filter, method);
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(figures.at("select_s"));
    }
    if (given) bench_own_process::handBack(figures);
    for (const auto& [name, value] : figures) state.counters[name] = value;
}
// Method codes of DAMethod (0 AR1, 3 NN, 2 BT, 4 PRIOR_GROUPS); -1 the core.
BENCHMARK(BM_DASelect)
    ->ArgNames({"p", "outer", "method", "session"})
    ->ArgsProduct({{1000, 5000}, {1, 4}, {-1, 0, 3, 2, 4}, {1}})
    ->ArgsProduct({{1000, 5000}, {1, 4}, {2, 4}, {4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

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
