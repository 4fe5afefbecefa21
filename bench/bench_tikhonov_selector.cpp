// Tikhonov selections with TCDTIKNET, K = 20 and 4 outer threads.
//
// BM_TikhonovPilot: n = 300, p = 2,000 in groups of 10 (within-group
// correlation 0.5), group centring from the true groups: the pilot with its
// default grid (runPilotOnly) beside one full selection at the pilot's pick,
// and the seconds of every grid value's probe (probe<j>_s; the probes share
// one loop, so their spans overlap). Target: the pilot costs at most one full
// selection.
//
// BM_TikhonovGroupHooks: the same data and lambda_2 = 10: group centring on
// the solvers' group hooks (hooks 1) beside the general path with the same
// K_GC (hooks 0), with 4 outer threads or 1, over the true groups of 10 or
// prior groups of 100. Target: hooks at most 0.8 x the general path. Compare
// the arms run in processes of their own (--benchmark_filter=.../hooks:1/...):
// in one process the later selection ran 10-15 % faster than the first,
// whichever arm it was.
//
// BM_TikhonovCvShare: the same data with lambda_2 by CV_1SE_IEN_CCD: the
// whole selection and the share of it spent choosing lambda_2.
//
// BM_TikhonovFdr: replications of n = 300, p = 500 in blocks of 5 with
// within-block correlation 0.8, 3 active blocks with one coefficient per block
// (+-1), standard normal noise, target FDR 0.1, group centring with the true
// blocks as prior groups, lambda_2 by PILOT_KNEE (method 4) or CV_1SE_IEN_CCD
// (method 0). Reports the mean FDP with its standard error and the mean TPP,
// and the core selector's (least-angle regression) on the same replications.
// Replication r draws its data from seed 900 + r and selects with seed r
// whichever run it falls in, so the study's 100 replications can be run in
// one piece (first:0/reps:100) or in ranges of 5 (first:0, 5, ..., 95),
// even side by side, and summed with bench/fdr_chunks.py. The seconds per
// replication of either selector are reported beside.
#include "fdr_tally.h"
#include "selector/selector_fixtures.h"
#include "selectors/variants/zelk_tikhonov_selector.h"
#include "stopwatch.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace tik = zelk::zelk_selector_methods::ad::zelk_tikhonov;
using selector_fixtures::Inputs;

namespace {

using bench_stopwatch::Clock;
using bench_stopwatch::secondsSince;

// Blocks of `width` columns sharing one factor with weight sqrt(rho).
Eigen::MatrixXd blockDesign(long n, long p, long width, double rho, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd X(n, p);
    Eigen::VectorXd shared(n);
    for (long j = 0; j < p; ++j) {
        if (j % width == 0)
            for (long r = 0; r < n; ++r) shared[r] = normal(engine);
        for (long r = 0; r < n; ++r) X(r, j) = std::sqrt(rho) * shared[r] + std::sqrt(1.0 - rho) * normal(engine);
    }
    return X;
}

// Standard normal noise plus the listed blocks, coefficient +1, -1, +1, ...
Eigen::VectorXd blockResponse(const Eigen::MatrixXd& X, long width, const std::vector<long>& blocks, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::VectorXd y(X.rows());
    for (Eigen::Index r = 0; r < y.size(); ++r) y[r] = normal(engine);
    for (std::size_t b = 0; b < blocks.size(); ++b)
        y += (b % 2 == 0 ? 1.0 : -1.0) * X.middleCols(blocks[b] * width, width).rowwise().sum();
    return y;
}

std::vector<std::int64_t> groupsOf(long p, long width) {
    std::vector<std::int64_t> groups(static_cast<std::size_t>(p));
    for (long k = 0; k < p; ++k) groups[k] = k / width;
    return groups;
}

core::ZelkControlParameter coreControl() {
    core::ZelkControlParameter ctrl = selector_fixtures::control(20);
    ctrl.parallel_rnd_experiments = true;
    ctrl.max_outer_threads = 4;
    return ctrl;
}

tik::ZelkTikhonovControlParameter groupCentring(long p, long width) {
    tik::ZelkTikhonovControlParameter ctrl;
    ctrl.penalty_structure = tik::PenaltyStructure::GROUP_CENTERING;
    ctrl.prior_groups = groupsOf(p, width);
    ctrl.zelk_ctrl = coreControl();
    ctrl.zelk_ctrl.solver_type = core::SolverTypeForZelk::TCDTIKNET;
    return ctrl;
}

struct LargeData {
    static constexpr long n = 300, p = 2000, width = 10;
    Eigen::MatrixXd X = blockDesign(n, p, width, 0.5, 31);
    Eigen::VectorXd y = blockResponse(X, width, {3, 50, 120, 170}, 32);
};

const LargeData& largeData() {
    static const LargeData data;
    return data;
}

}  // namespace

static void BM_TikhonovPilot(benchmark::State& state) {
    const LargeData& d = largeData();
    double pilot = 0.0, select = 0.0, lambda = 0.0;
    std::vector<double> probes;
    for (auto _ : state) {
        Inputs pilot_in(d.X, d.y);
        tik::ZelkTikhonovSelector pilot_only(pilot_in.X, pilot_in.y, 0.1, groupCentring(d.p, d.width), 5, false);
        Clock::time_point start = Clock::now();
        const tik::Lambda2PilotResult& result = pilot_only.runPilotOnly();
        pilot = secondsSince(start);
        lambda = result.lambda2;
        probes = result.probe_seconds;

        tik::ZelkTikhonovControlParameter at_pick = groupCentring(d.p, d.width);
        at_pick.lambda_2 = lambda;
        Inputs in(d.X, d.y);
        tik::ZelkTikhonovSelector s(in.X, in.y, 0.1, at_pick, 5, false);
        start = Clock::now();
        benchmark::DoNotOptimize(s.select().selected_var.data());
        select = secondsSince(start);
    }
    state.counters["pilot_s"] = pilot;
    state.counters["select_s"] = select;
    state.counters["pilot_over_select"] = pilot / select;
    state.counters["lambda2"] = lambda;
    for (std::size_t j = 0; j < probes.size(); ++j) state.counters["probe" + std::to_string(j) + "_s"] = probes[j];
}
BENCHMARK(BM_TikhonovPilot)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

static void BM_TikhonovGroupHooks(benchmark::State& state) {
    const LargeData& d = largeData();
    const bool hooks = state.range(0) != 0;
    tik::ZelkTikhonovControlParameter ctrl = groupCentring(d.p, state.range(2));
    ctrl.lambda_2 = 10.0;
    ctrl.zelk_ctrl.max_outer_threads = static_cast<std::int32_t>(state.range(1));
    if (!hooks) {
        ctrl.penalty_structure = tik::PenaltyStructure::SPARSE_GENERAL;
        ctrl.tikhonov_K = tik::ZelkTikhonovSelector::buildGroupCenteringK(ctrl.prior_groups);
    }
    for (auto _ : state) {
        Inputs in(d.X, d.y);
        tik::ZelkTikhonovSelector s(in.X, in.y, 0.1, ctrl, 5, false);
        benchmark::DoNotOptimize(s.select().selected_var.data());
        if (s.usesGroupCenteringHooks() != hooks) state.SkipWithError("the hooks are not what was asked for");
    }
}
// With one outer thread the wall time is the work itself, which a loaded
// machine blurs less than four threads' wall time. Prior groups of 100
// columns (ten true groups each) show the penalty where it weighs: a column
// of K_GC holds as many entries as its group has members, the hooks one sum.
BENCHMARK(BM_TikhonovGroupHooks)
    ->ArgNames({"hooks", "threads", "group"})
    ->ArgsProduct({{1, 0}, {4, 1}, {10}})
    ->ArgsProduct({{1, 0}, {1}, {100}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

static void BM_TikhonovCvShare(benchmark::State& state) {
    const LargeData& d = largeData();
    tik::ZelkTikhonovControlParameter ctrl = groupCentring(d.p, d.width);
    ctrl.lambda2_method = tik::TikLambda2Method::CV_1SE_IEN_CCD;
    double share = 0.0, cv = 0.0;
    for (auto _ : state) {
        Inputs in(d.X, d.y);
        tik::ZelkTikhonovSelector s(in.X, in.y, 0.1, ctrl, 5, false);
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(s.select().selected_var.data());
        const double total = secondsSince(start);
        cv = s.getLambda2CVDiagnostics().seconds;
        share = cv / total;
    }
    state.counters["cv_s"] = cv;
    state.counters["cv_share"] = share;
}
BENCHMARK(BM_TikhonovCvShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

static void BM_TikhonovFdr(benchmark::State& state) {
    constexpr long n = 300, p = 500, width = 5;
    const std::vector<long> active = {7, 40, 83};
    const auto method = static_cast<tik::TikLambda2Method>(state.range(0));
    const int first = static_cast<int>(state.range(1));
    const int end = first + static_cast<int>(state.range(2));
    for (auto _ : state) {
        bench_fdr::FdrTally tally[2];  // the Tikhonov selector, the core
        double seconds[2] = {0.0, 0.0};
        // Which lambda_2 each replication chose and what it selected, summed,
        // so that two builds can be told apart or found equal.
        double lambda2_sum = 0.0, selected_sum = 0.0;
        for (int rep = first; rep < end; ++rep) {
            const unsigned seed = 900u + static_cast<unsigned>(rep);
            const Eigen::MatrixXd X = blockDesign(n, p, width, 0.8, seed);
            const Eigen::VectorXd y = blockResponse(X, width, active, seed + 7u);
            for (int which = 0; which < 2; ++which) {
                Inputs in(X, y);
                std::vector<std::int64_t> selected;
                const Clock::time_point start = Clock::now();
                if (which == 0) {
                    tik::ZelkTikhonovControlParameter ctrl = groupCentring(p, width);
                    ctrl.lambda2_method = method;
                    tik::ZelkTikhonovSelector s(in.X, in.y, 0.1, ctrl, rep, false);
                    s.select();
                    selected = s.selectedIndices();
                    lambda2_sum += s.getLambda2Used();
                    for (std::int64_t j : selected) selected_sum += static_cast<double>(j + 1);
                } else {
                    core::ZelkSelector s(in.X, in.y, 0.1, coreControl(), rep, false);
                    s.select();
                    selected = s.selectedIndices();
                }
                seconds[which] += secondsSince(start);
                std::size_t hits = 0;
                for (std::int64_t j : selected)
                    hits += std::find(active.begin(), active.end(), static_cast<long>(j / width)) != active.end();
                tally[which].add(selected.size(), hits, active.size() * width);
            }
        }
        tally[0].report(state, "");
        tally[1].report(state, "core_");
        state.counters["s_per_rep"] = seconds[0] / static_cast<double>(end - first);
        state.counters["core_s_per_rep"] = seconds[1] / static_cast<double>(end - first);
        state.counters["sum_lambda2"] = lambda2_sum;
        state.counters["sum_selected_index"] = selected_sum;
    }
}
// Method codes of TikLambda2Method: 4 PILOT_KNEE, 0 CV_1SE_IEN_CCD; the
// study's 100 replications in one run, or in twenty ranges of 5; two
// PILOT_KNEE replications as a quick check that a change keeps the picks.
BENCHMARK(BM_TikhonovFdr)
    ->ArgNames({"method", "first", "reps"})
    ->Args({4, 0, 100})
    ->Args({0, 0, 100})
    ->Args({4, 0, 2})
    ->ArgsProduct({{4, 0}, benchmark::CreateDenseRange(0, 95, 5), {5}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
