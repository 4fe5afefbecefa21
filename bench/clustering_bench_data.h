// The data of the clustering benchmarks: 20,000 items with 100 features as
// the rows of a memory-mapped file (the file named by ZELK_BENCH_CLUSTER_DATA,
// raw column-major doubles as the driver scripts write it, or a Gaussian one
// written here and removed at exit), its transposed view, and a dense copy
// with the items as columns.
#pragma once

#include <unistd.h>

#include <Eigen/Core>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "clustering/clustering_codes.h"
#include "utils/memory_mapped_matrix.h"

namespace bench_clustering {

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
        const char* given = std::getenv("ZELK_BENCH_CLUSTER_DATA");
        if (given != nullptr) {
            file_ = std::make_unique<MemoryMappedMatrix<double>>(given, kItems, kFeatures, AccessMode::ReadOnly);
        } else {
            ownPath_ = std::filesystem::temp_directory_path() / ("zelk_bench_cluster_" + std::to_string(::getpid()) + ".bin");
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

inline const BenchData& benchData() {
    static const BenchData data;
    return data;
}

}  // namespace bench_clustering
