// What the user's interrupt costs the work that never sees one: one call of
// the checkpoint on the thread that owns the probe (R's thread; the probe here
// does nothing, as R's does when no interrupt is pending) and on a thread that
// does not, the checkpoint of a parallel loop per iteration, and whole runs of
// work that pass checkpoints all along, with the probe installed (as inside R)
// and without it (as in the core's own build, where only the flag is read):
// a clustering, a ridge cross-validation and elastic-net paths, whose sweeps
// of coordinate descent count their work towards a checkpoint.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <omp.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clustering/distance_policy.h"
#include "clustering/single_linkage.h"
#include "ml/enet_gaussian.h"
#include "ml/ridge_cv.h"
#include "utils/interrupt.h"

namespace {

namespace interrupt = zelk::utils::interrupt;
namespace agglo = zelk::ml_methods::clustering::hierarchical::agglomerative;

void quietProbe() {}

// Installs the quiet probe on this thread for one benchmark, or none.
class Probe {
public:
    explicit Probe(bool installed) { interrupt::setProbe(installed ? &quietProbe : nullptr); }
    ~Probe() { interrupt::setProbe(nullptr); }
};

Eigen::MatrixXd gaussian(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd X(rows, cols);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = normal(engine);
    return X;
}

void BM_CheckpointOnOwnerThread(benchmark::State& state) {
    const Probe probe(true);
    for (auto _ : state) interrupt::checkpoint();
}

void BM_CheckpointOnOtherThread(benchmark::State& state) {
    const Probe probe(true);
    // The benchmark runs on a thread that did not install the probe.
    std::thread worker([&] {
        for (auto _ : state) interrupt::checkpoint();
    });
    worker.join();
}

// Arg: team size. Each iteration of the loop asks skip() once and does nothing
// else, so the time per iteration is the checkpoint's whole cost, contention
// between the team's threads included.
void BM_TeamCheckpointPerIteration(benchmark::State& state) {
    const Probe probe(true);
    const int threads = static_cast<int>(state.range(0));
    constexpr int kIterations = 1 << 16;
    for (auto _ : state) {
        interrupt::TeamCheckpoint checkpoint;
        int skipped = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) reduction(+ : skipped)
        for (int k = 0; k < kIterations; ++k) skipped += checkpoint.skip() ? 1 : 0;
        checkpoint.rethrowIfInterrupted();
        benchmark::DoNotOptimize(skipped);
    }
    state.SetItemsProcessed(state.iterations() * kIterations);
}

// Arg: probe installed (1) or not (0). Single linkage of 4,000 items with 20
// features: one checkpoint per item added.
void BM_SingleLinkageCheckpoints(benchmark::State& state) {
    const Probe probe(state.range(0) != 0);
    const Eigen::MatrixXd X = gaussian(20, 4000, 3);
    using Policy = agglo::DistancePolicy<agglo::DenseData, agglo::DistanceMetric::SquaredEuclidean>;
    for (auto _ : state) {
        const std::vector<agglo::MergeStep> merges = agglo::cluster_single_linkage<agglo::DenseData, Policy>(X, 1);
        benchmark::DoNotOptimize(merges.data());
    }
    state.SetLabel(state.range(0) != 0 ? "probe installed" : "no probe");
}

// Arg: probe installed (1) or not (0). Ten-fold ridge cross-validation by the
// kernel route of 200 rows and 4,000 columns: one checkpoint per fold and per
// block of columns.
void BM_RidgeCvCheckpoints(benchmark::State& state) {
    const Probe probe(state.range(0) != 0);
    const Eigen::MatrixXd X = gaussian(200, 4000, 4);
    const Eigen::VectorXd y = X.leftCols(5).rowwise().sum() + gaussian(200, 1, 5);
    zelk::ml_methods::model_selection::ridge_cv_svd model(true);
    model.set_num_threads(1);
    for (auto _ : state) {
        model.fit(X, y, 10, 50, 1e-3, 1);
        benchmark::DoNotOptimize(model.get_cv_errors().data());
    }
    state.SetLabel(state.range(0) != 0 ? "probe installed" : "no probe");
}

// Args: route (0 copying, 1 raw) and probe installed (1) or not (0). A path of
// 100 levels on 200 rows and 1,000 columns, each level's sweeps run to a tight
// tolerance: some hundred thousand sweeps of a few columns each.
void BM_EnetPathCheckpoints(benchmark::State& state) {
    const Probe probe(state.range(1) != 0);
    const Eigen::MatrixXd X = gaussian(200, 1000, 6);
    const Eigen::VectorXd y = X.leftCols(5).rowwise().sum() + gaussian(200, 1, 7);
    zelk::ml_methods::model_selection::enet_gaussian model(state.range(0) != 0, 1);
    for (auto _ : state) {
        model.fit(X, y, 0.5, 100, 1e-3, true, true, true, 100000, 1e-12);
        benchmark::DoNotOptimize(model.get_coef().data());
    }
    state.SetLabel(std::string(state.range(0) != 0 ? "raw" : "copying") +
                   (state.range(1) != 0 ? ", probe installed" : ", no probe"));
}

}  // namespace

BENCHMARK(BM_CheckpointOnOwnerThread);
BENCHMARK(BM_CheckpointOnOtherThread);
BENCHMARK(BM_TeamCheckpointPerIteration)->Arg(1)->Arg(4)->ArgName("threads")->UseRealTime();
BENCHMARK(BM_SingleLinkageCheckpoints)->Arg(0)->Arg(1)->ArgName("probe")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RidgeCvCheckpoints)->Arg(0)->Arg(1)->ArgName("probe")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnetPathCheckpoints)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"raw", "probe"})
    ->Unit(benchmark::kMillisecond);
