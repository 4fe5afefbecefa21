// The training and held-out copies of one fold, both in the rows' order in X.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace zelk::ml_methods::model_selection {

struct FoldSplit {
    Eigen::MatrixXd train_X;
    Eigen::VectorXd train_y;
    Eigen::MatrixXd test_X;
    Eigen::VectorXd test_y;
};

// in_test needs an entry per row of X, non-zero for a held-out row, and n_test must be the number
// of those entries, since the four arrays are sized from it before a row is copied.
inline FoldSplit split_fold(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X,
                            const Eigen::Ref<const Eigen::VectorXd>& y, const std::vector<char>& in_test,
                            std::int64_t n_test) {
    const std::int64_t n = X.rows();
    FoldSplit s{Eigen::MatrixXd(n - n_test, X.cols()), Eigen::VectorXd(n - n_test), Eigen::MatrixXd(n_test, X.cols()),
                Eigen::VectorXd(n_test)};
    // a and b count the rows written to each side; X and y are read at the same r, so a row keeps
    // its target.
    for (std::int64_t r = 0, a = 0, b = 0; r < n; ++r) {
        if (in_test[r]) {
            s.test_X.row(b) = X.row(r);
            s.test_y(b++) = y(r);
        } else {
            s.train_X.row(a) = X.row(r);
            s.train_y(a++) = y(r);
        }
    }
    return s;
}

}  // namespace zelk::ml_methods::model_selection
