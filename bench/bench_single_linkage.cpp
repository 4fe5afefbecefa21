// Single linkage of 20,000 items with 100 features by SLINK, over a dense
// copy (items as columns) and over a memory-mapped file whose rows are the
// items, with 1 and 8 threads, and the peak memory the run adds beyond the
// data. single_linkage_vs_fastcluster.R runs it on the data it writes
// (ZELK_BENCH_SLINK_DATA: raw doubles of the 20,000 x 100 matrix, column-major)
// beside fastcluster::hclust.vector on the same matrix.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <Eigen/Core>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "clustering/distance_policy.h"
#include "clustering/single_linkage.h"
#include "process_memory.h"
#include "utils/memory_mapped_matrix.h"

namespace {

namespace agglo = zelk::ml_methods::clustering::hierarchical::agglomerative;
using zelk::utils::memmap::AccessMode;
using zelk::utils::memmap::MemoryMappedMatrix;

constexpr unsigned long long kItems = 20000;
constexpr unsigned long long kFeatures = 100;

// The file (given, or written here with Gaussian entries and removed at exit),
// its transposed view, and a dense copy of the items as columns.
class BenchData {
public:
    BenchData() {
        const char* given = std::getenv("ZELK_BENCH_SLINK_DATA");
        if (given != nullptr) {
            file_ = std::make_unique<MemoryMappedMatrix<double>>(given, kItems, kFeatures, AccessMode::ReadOnly);
        } else {
            ownPath_ = std::filesystem::temp_directory_path() / ("zelk_bench_slink_" + std::to_string(::getpid()) + ".bin");
            file_ = std::make_unique<MemoryMappedMatrix<double>>(ownPath_.string(), kItems, kFeatures,
                                                                 AccessMode::ReadWrite);
            std::mt19937_64 engine(42);
            std::normal_distribution<double> normal;
            double* values = file_->data();
            for (unsigned long long k = 0; k < kItems * kFeatures; ++k) values[k] = normal(engine);
        }
        const MemoryMappedMatrix<double>& readOnly = *file_;
        rows_ = std::make_unique<Eigen::Map<const Eigen::MatrixXd>>(readOnly.getMap());
        view_ = std::make_unique<agglo::FileRowsData>(*rows_);
        dense_ = rows_->transpose();  // also brings every page of the file in
    }
    ~BenchData() {
        view_.reset();
        rows_.reset();
        file_.reset();
        if (!ownPath_.empty()) std::filesystem::remove(ownPath_);
    }

    const agglo::FileRowsData& view() const { return *view_; }
    const agglo::DenseData& dense() const { return dense_; }

private:
    std::filesystem::path ownPath_;
    std::unique_ptr<MemoryMappedMatrix<double>> file_;
    std::unique_ptr<Eigen::Map<const Eigen::MatrixXd>> rows_;
    std::unique_ptr<agglo::FileRowsData> view_;
    agglo::DenseData dense_;
};

const BenchData& benchData() {
    static const BenchData data;
    return data;
}

template <class Data>
std::vector<agglo::MergeStep> squaredEuclideanSingle(const Data& X, int threads) {
    return agglo::cluster_single_linkage<Data, agglo::DistancePolicy<Data, agglo::DistanceMetric::SquaredEuclidean>>(
        X, threads);
}

// Args: threads, input (0 dense copy, 1 memory-mapped file).
void BM_SingleLinkage(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const bool fromFile = state.range(1) != 0;
    const BenchData& data = benchData();
    std::vector<agglo::MergeStep> merges;
    double extraMiB = 0.0;
    for (auto _ : state) {
        const double before = bench_memory::statusMiB("VmRSS:");
        bench_memory::resetPeakMemory();
        merges = fromFile ? squaredEuclideanSingle(data.view(), threads) : squaredEuclideanSingle(data.dense(), threads);
        extraMiB = bench_memory::peakMemoryMiB() - before;
        benchmark::DoNotOptimize(merges.data());
    }
    state.counters["peak_extra_MiB"] = extraMiB;
    state.counters["top_height"] = merges.back().distance;
    state.SetLabel(fromFile ? "memory-mapped" : "dense");
}

}  // namespace

BENCHMARK(BM_SingleLinkage)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->ArgNames({"threads", "mmap"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
