// Test support for the clustering: the names of the engine, a dense matrix
// seen through the same transposed view as a memory-mapped file, a distance
// policy that serves given distances, and a redirected temporary directory.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include "clustering/clustering_codes.h"
#include "utils/temp_dir.h"

namespace zelk_test {

namespace agglo = zelk::ml_methods::clustering::hierarchical::agglomerative;
using agglo::DenseData;
using agglo::DistanceMetric;
using agglo::FileRowsData;
using agglo::LinkageMethod;
using agglo::MappedData;

// The columns of X stored as rows, the layout of a file whose rows are the
// items, and viewed as columns again without a copy.
class FileRowsCopy {
public:
    explicit FileRowsCopy(const Eigen::MatrixXd& X)
        : rows_(X.transpose()), map_(rows_.data(), rows_.rows(), rows_.cols()), view_(map_) {}
    FileRowsCopy(const FileRowsCopy&) = delete;
    FileRowsCopy& operator=(const FileRowsCopy&) = delete;

    const FileRowsData& view() const { return view_; }

private:
    Eigen::MatrixXd rows_;
    Eigen::Map<const Eigen::MatrixXd> map_;
    FileRowsData view_;
};

// An m x n matrix of standard normal draws.
inline Eigen::MatrixXd gaussian(Eigen::Index m, Eigen::Index n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd X(m, n);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = normal(rng);
    return X;
}

// A distance policy whose data is the distance matrix itself: a store filled
// through it holds exactly D, whatever D is (asymmetric, NaN, infinite).
class GivenDistances {
public:
    using data_type = Eigen::MatrixXd;
    GivenDistances(const Eigen::MatrixXd& D, std::int64_t, int) : D_(&D) {}
    double get_distance(std::int64_t i, std::int64_t j) const { return (*D_)(i, j); }
    void fill_row(std::int64_t i, std::int64_t begin, std::int64_t end, double* out) const {
        for (std::int64_t j = begin; j < end; ++j) out[j] = get_distance(i, j);
    }

private:
    const Eigen::MatrixXd* D_;
};

// Distances of n items that are all 1 (0 on the diagonal), for the ties.
inline Eigen::MatrixXd allEqual(Eigen::Index n) {
    Eigen::MatrixXd D = Eigen::MatrixXd::Ones(n, n);
    D.diagonal().setZero();
    return D;
}

// Points the process-wide temporary directory at path for one scope.
class GlobalTempDir {
public:
    explicit GlobalTempDir(const std::filesystem::path& path)
        : saved_(std::exchange(zelk::utils::_global_temp_dir_store(), path.string())) {}
    ~GlobalTempDir() { zelk::utils::_global_temp_dir_store() = saved_; }
    GlobalTempDir(const GlobalTempDir&) = delete;
    GlobalTempDir& operator=(const GlobalTempDir&) = delete;

private:
    std::string saved_;
};

}  // namespace zelk_test
