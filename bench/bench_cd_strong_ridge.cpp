// Wall time of the coordinate-descent nets under a strong ridge on unit-norm
// columns, where the penalty couples every real column with its dummy copies
// far more than the data do (the regime of the Tikhonov selector's pilot grid,
// which reaches lambda2 = 3000 on L2-scaled data):
//   case 0: n = 40, p = 9 in blocks of 3 (rho 0.5), one dummy layer,
//           TCDTIKNET_Solver with K = I and folded coupling, ten experiments
//           (fresh dummies each) on the certified path to T = 5;
//   case 1: n = 300, p = 500 in blocks of 5 (rho 0.8), one dummy layer,
//           TCDIENET_Solver with group centring over the blocks, one
//           experiment on the certified path to T = 10.
// Counters per experiment set: solves, sweeps, sweep-budget hits, certified
// points that failed, runs that fell back to the legacy driver, and the
// largest KKT violation of the final iterate relative to its level.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <algorithm>
#include <memory>

#include "bench_design.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/cd/tcdtiknet_solver.h"

namespace {

namespace cd = zelk::tsolvers::ad::linear_model::cd_based;
using bench_design::Design;

struct StrongRidgeCase {
    Eigen::Index n, p, width;
    double rho;
    int experiments;
    std::size_t T;
};

constexpr StrongRidgeCase kCases[] = {{40, 9, 3, 0.5, 10, 5}, {300, 500, 5, 0.8, 1, 10}};

std::unique_ptr<cd::TCDLASSO_Solver> strongRidgeNet(int which, bench_design::DesignViews& v,
                                                    const StrongRidgeCase& c, double lambda2) {
    zelk::tsolvers::ad::SolverOptions options = bench_design::readerOptions(1);
    options.lambda2 = lambda2;
    options.fold_dummies = true;
    options.group_penalty = 1;
    if (which == 0) {
        Eigen::SparseMatrix<double> K(c.p, c.p);
        K.setIdentity();
        return std::make_unique<cd::TCDTIKNET_Solver>(v.X, v.D, v.y, K, options);
    }
    Eigen::VectorXi groups(c.p);
    for (Eigen::Index j = 0; j < c.p; ++j) groups[j] = static_cast<int>(j / c.width);
    return std::make_unique<cd::TCDIENET_Solver>(v.X, v.D, v.y, groups, options);
}

// Arguments: the case, lambda2.
void BM_CdStrongRidge(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const StrongRidgeCase& c = kCases[which];
    const auto lambda2 = static_cast<double>(state.range(1));
    std::vector<Design> designs;
    for (int e = 0; e < c.experiments; ++e) {
        designs.push_back(Design::blocks(c.n, c.p, c.p, c.width, c.rho, 100 + static_cast<std::uint64_t>(e)));
        // One response and one X for every experiment; only the dummies differ.
        designs.back().X = designs.front().X;
        designs.back().y = designs.front().y;
    }
    for (auto _ : state) {
        double solves = 0, sweeps = 0, cap_hits = 0, failures = 0, fallbacks = 0, kkt = 0;
        for (Design& design : designs) {
            bench_design::DesignViews v(design);
            auto solver = strongRidgeNet(which, v, c, lambda2);
            solver->executeStep(c.T, true);
            benchmark::DoNotOptimize(solver->numSteps());
            state.PauseTiming();
            solves += solver->numSolves();
            sweeps += solver->totalSweeps();
            cap_hits += solver->getSweepCapHits();
            failures += solver->certifyFailures();
            fallbacks += solver->certifiedDegraded() ? 1 : 0;
            if (solver->lambdaCurrent() > 0.0) {
                kkt = std::max(kkt, solver->getKktViolation(-1.0) / solver->lambdaCurrent());
            }
            state.ResumeTiming();
        }
        state.counters["solves"] = solves;
        state.counters["sweeps"] = sweeps;
        state.counters["sweep_cap_hits"] = cap_hits;
        state.counters["certify_failures"] = failures;
        state.counters["fallbacks"] = fallbacks;
        state.counters["max_kkt_rel"] = kkt;
    }
}

}  // namespace

BENCHMARK(BM_CdStrongRidge)
    ->ArgsProduct({{0, 1}, {30, 1000, 3000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
