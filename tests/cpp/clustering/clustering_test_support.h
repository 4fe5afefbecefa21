// Test support for the clustering: the names of the engine and a dense matrix
// seen through the same transposed view as a memory-mapped file.
#pragma once

#include <Eigen/Core>

#include "clustering/clustering_codes.h"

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

}  // namespace zelk_test
