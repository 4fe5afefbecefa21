// Sparse principal components by grouped selections.
//
// BM_SPCA: n = 500, p = 2,000, M = 3, K = 20, the default controls of the R
// list (TENET_AUG, lambda_2 by CV_1SE_CCD), 1 and 4 outer threads. One run of
// the driver beside what it is made of, done by hand on a centred copy of the
// same X: the PCA and three standalone grouped selections of its scores with
// the components' records and seeds. Counters: both wall times, their ratio
// (target <= 1.0), the same for the CPU time of the process (fairer on a
// loaded machine), and the shares of the hand-made sum taken by the PCA, the
// clustering, the lambda_2 cross-validation and the experiments. The driver
// clusters X once per call, the standalone selections once each.
//
// The design: 2,000 standard normal columns, three spikes of 20 columns that
// share a factor each, loadings 3, 2 and 1.5.
#include "selectors/variants/zelk_spca.h"
#include "ml/pca.h"
#include "stopwatch.h"
#include "timed_gvs_selector.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <random>

namespace spca = zelk::zelk_selector_methods::ad::zelk_spca;

namespace {

using bench_stopwatch::Clock;
using bench_stopwatch::processCpuSeconds;
using bench_stopwatch::secondsSince;
using bench_timed_gvs::TimedGVSSelector;

Eigen::MatrixXd spikedDesign(long n, long p, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd X(n, p);
    for (long j = 0; j < p; ++j)
        for (long r = 0; r < n; ++r) X(r, j) = normal(engine);
    const double loadings[] = {3.0, 2.0, 1.5};
    for (int spike = 0; spike < 3; ++spike) {
        Eigen::VectorXd factor(n);
        for (long r = 0; r < n; ++r) factor[r] = normal(engine);
        for (long j = 0; j < 20; ++j) X.col(spike * 20 + j) += loadings[spike] * factor;
    }
    return X;
}

}  // namespace

static void BM_SPCA(benchmark::State& state) {
    const long n = 500, p = 2000;
    const std::int64_t M = 3;
    const int outer = static_cast<int>(state.range(0));
    const int seed = 17;
    const Eigen::MatrixXd original = spikedDesign(n, p, 5);
    spca::ZelkSPCAControlParameter ctrl;
    ctrl.gvs_ctrl.zelk_ctrl.parallel_rnd_experiments = outer > 1;
    ctrl.gvs_ctrl.zelk_ctrl.max_outer_threads = outer;
    for (auto _ : state) {
        Eigen::MatrixXd data = original;
        spca::ZelkSPCA::XMap X(data.data(), n, p);
        spca::ZelkSPCA driver(X, M, 0.1, ctrl, seed, false);
        Clock::time_point start = Clock::now();
        double cpu_start = processCpuSeconds();
        benchmark::DoNotOptimize(driver.select().V.data());
        const double driver_seconds = secondsSince(start);
        const double driver_cpu = processCpuSeconds() - cpu_start;
        double reference_cpu = 0.0;

        Eigen::MatrixXd centred = original.rowwise() - original.colwise().mean();
        spca::ZelkSPCA::XMap Xc(centred.data(), n, p);
        start = Clock::now();
        cpu_start = processCpuSeconds();
        zelk::ml_methods::pca::PCAFitResult fit;
        {
            zelk::ml_methods::pca::PCA pca(Xc, M, false, false, ctrl.gvs_ctrl.zelk_ctrl.max_inner_threads);
            fit = pca.fit();
        }
        const double pca_seconds = secondsSince(start);
        reference_cpu += processCpuSeconds() - cpu_start;
        double clustering = 0.0, cv = 0.0, setup = 0.0, selections = 0.0;
        for (std::int64_t i = 0; i < M; ++i) {
            Eigen::VectorXd y = fit.Z.col(i);
            Eigen::Map<Eigen::VectorXd> y_view(y.data(), n);
            {
                start = Clock::now();
                cpu_start = processCpuSeconds();
                TimedGVSSelector selector(Xc, y_view, 0.1, driver.componentControl(), spca::componentSeed(seed, i),
                                          false);
                selector.select();
                selections += secondsSince(start);
                reference_cpu += processCpuSeconds() - cpu_start;
                setup += selector.setup_seconds;
                cv += selector.lambda2Diagnostics().seconds;
            }
            // Timed apart on the same normalised X; the selection above ran
            // the same clustering inside its set-up.
            TimedGVSSelector probe(Xc, y_view, 0.1, driver.componentControl(), 0, false);
            start = Clock::now();
            benchmark::DoNotOptimize(probe.runClustering().size());
            clustering += secondsSince(start);
        }
        const double reference = pca_seconds + selections;
        state.counters["spca_s"] = driver_seconds;
        state.counters["reference_s"] = reference;
        state.counters["ratio"] = driver_seconds / reference;
        state.counters["spca_cpu_s"] = driver_cpu;
        state.counters["reference_cpu_s"] = reference_cpu;
        state.counters["cpu_ratio"] = driver_cpu / reference_cpu;
        state.counters["pca_share"] = pca_seconds / reference;
        state.counters["clustering_share"] = clustering / reference;
        state.counters["cv_share"] = cv / reference;
        state.counters["experiments_share"] = (selections - setup) / reference;
    }
}
BENCHMARK(BM_SPCA)->ArgName("outer")->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
