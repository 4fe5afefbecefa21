// Sparse principal components by grouped selections.
//
// BM_SPCA: n = 500, p = 2,000, M = 3, K = 20, the default controls of the R
// list (TENET_AUG, lambda_2 by CV_1SE_CCD), 1 and 4 outer threads, the driver
// first or the reference first. One run of the driver beside what it is made
// of, done by hand on a copy of the same X centred by the driver's scaler: the
// PCA and three standalone grouped selections of its scores with the
// components' records and seeds. Counters: both wall times, their ratio
// (target <= 1.0), the same for the CPU time of the process, each side's
// kernel seconds, and the shares of the hand-made sum taken by the PCA, the
// clustering, the lambda_2 cross-validation and the experiments. The driver
// clusters X once per call, the standalone selections once each.
//
// Both sides do the same work to the instruction, yet whichever runs first
// tends to pay more, so the order is an argument: run both orders before
// reading a ratio. The kernel seconds are mostly page faults on the
// experiments' augmented matrices (an augmented D of 72 MB per experiment
// here, and one augmented X of that size per step); they follow the
// machine's memory state more than the work.
//
// The design: 2,000 standard normal columns, three spikes of 20 columns that
// share a factor each, loadings 3, 2 and 1.5.
#include "selectors/variants/zelk_spca.h"
#include "ml/column_scalers.h"
#include "ml/pca.h"
#include "selectors/variants/zelk_gvs_selector.h"
#include "stopwatch.h"
#include "timed_selector.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <random>

namespace spca = zelk::zelk_selector_methods::ad::zelk_spca;

namespace {

using bench_stopwatch::Clock;
using bench_stopwatch::processCpuSeconds;
using bench_stopwatch::processKernelSeconds;
using bench_stopwatch::secondsSince;
using TimedGVSSelector = bench_timed::TimedSelector<zelk::zelk_selector_methods::ad::zelk_gvs::ZelkGVSSelector>;

constexpr std::int64_t kComponents = 3;
constexpr double kTargetFDR = 0.1;
constexpr int kSeed = 17;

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

struct Timing {
    double wall = 0.0, cpu = 0.0, kernel = 0.0;

    Timing& operator+=(const Timing& other) {
        wall += other.wall;
        cpu += other.cpu;
        kernel += other.kernel;
        return *this;
    }
};

template <class Work>
Timing timed(Work&& work) {
    const Clock::time_point start = Clock::now();
    const double cpu = processCpuSeconds(), kernel = processKernelSeconds();
    work();
    return {secondsSince(start), processCpuSeconds() - cpu, processKernelSeconds() - kernel};
}

Timing runDriver(const Eigen::MatrixXd& original, const spca::ZelkSPCAControlParameter& ctrl) {
    Eigen::MatrixXd data = original;
    spca::ZelkSPCA::XMap X(data.data(), data.rows(), data.cols());
    spca::ZelkSPCA driver(X, kComponents, kTargetFDR, ctrl, kSeed, false);
    return timed([&] { benchmark::DoNotOptimize(driver.select().V.data()); });
}

struct Reference {
    Timing total;
    double pca = 0.0, clustering = 0.0, cv = 0.0, setup = 0.0, selections = 0.0;
};

Reference runReference(const Eigen::MatrixXd& original, const spca::ZelkSPCAControlParameter& ctrl) {
    const long n = original.rows(), p = original.cols();
    const int threads = ctrl.gvs_ctrl.zelk_ctrl.max_inner_threads;
    Eigen::MatrixXd centred = original;
    spca::ZelkSPCA::XMap Xc(centred.data(), n, p);
    // The driver's own centring, so that the scores agree to the last bit.
    zelk::ml_methods::scaler_methods::LpNormScaler scaler(2, true, false, threads);
    scaler.fit(Xc, 1e-12);
    scaler.transform_inplace(Xc);
    // A selector gives X back only to rounding, so the clustering is timed on
    // a copy: on Xc it would hand the later selections other last bits than
    // the driver's selections see.
    Eigen::MatrixXd spare = centred;
    spca::ZelkSPCA::XMap X_spare(spare.data(), n, p);
    const auto component_ctrl = spca::ZelkSPCA(Xc, kComponents, kTargetFDR, ctrl, kSeed, false).componentControl();

    Reference reference;
    zelk::ml_methods::pca::PCAFitResult fit;
    reference.total = timed([&] { fit = zelk::ml_methods::pca::PCA(Xc, kComponents, false, false, threads).fit(); });
    reference.pca = reference.total.wall;
    for (std::int64_t i = 0; i < kComponents; ++i) {
        Eigen::VectorXd y = fit.Z.col(i);
        Eigen::Map<Eigen::VectorXd> y_view(y.data(), n);
        // Made and dropped inside the timing, as the driver does: the
        // selector normalises X when made and gives it back when dropped.
        const Timing selection = timed([&] {
            TimedGVSSelector selector(Xc, y_view, kTargetFDR, component_ctrl, spca::componentSeed(kSeed, i), false);
            selector.select();
            reference.setup += selector.setup_seconds;
            reference.cv += selector.lambda2Diagnostics().seconds;
        });
        reference.total += selection;
        reference.selections += selection.wall;

        TimedGVSSelector probe(X_spare, y_view, kTargetFDR, component_ctrl, 0, false);
        reference.clustering += timed([&] { benchmark::DoNotOptimize(probe.runClustering().size()); }).wall;
    }
    return reference;
}

}  // namespace

static void BM_SPCA(benchmark::State& state) {
    const int outer = static_cast<int>(state.range(0));
    const bool reference_first = state.range(1) != 0;
    const Eigen::MatrixXd original = spikedDesign(500, 2000, 5);
    spca::ZelkSPCAControlParameter ctrl;
    ctrl.gvs_ctrl.zelk_ctrl.parallel_rnd_experiments = outer > 1;
    ctrl.gvs_ctrl.zelk_ctrl.max_outer_threads = outer;
    for (auto _ : state) {
        Timing driver;
        Reference reference;
        if (reference_first) {
            reference = runReference(original, ctrl);
            driver = runDriver(original, ctrl);
        } else {
            driver = runDriver(original, ctrl);
            reference = runReference(original, ctrl);
        }
        const double sum = reference.total.wall;
        state.counters["spca_s"] = driver.wall;
        state.counters["reference_s"] = sum;
        state.counters["ratio"] = driver.wall / sum;
        state.counters["spca_cpu_s"] = driver.cpu;
        state.counters["reference_cpu_s"] = reference.total.cpu;
        state.counters["cpu_ratio"] = driver.cpu / reference.total.cpu;
        state.counters["spca_kernel_s"] = driver.kernel;
        state.counters["reference_kernel_s"] = reference.total.kernel;
        state.counters["pca_share"] = reference.pca / sum;
        state.counters["clustering_share"] = reference.clustering / sum;
        state.counters["cv_share"] = reference.cv / sum;
        state.counters["experiments_share"] = (reference.selections - reference.setup) / sum;
    }
}
BENCHMARK(BM_SPCA)
    ->ArgNames({"outer", "reference_first"})
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
