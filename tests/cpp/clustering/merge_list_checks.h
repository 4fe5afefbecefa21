// Shared by the engine tests: the raw merges of an engine over a store filled
// from given distances, a list against the merges expected step by step, and
// a whole clustering against a scipy tree of the same columns, whose heights
// are Euclidean where the engine's are squared.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "clustering/block_tiled_matrix.h"
#include "clustering/merge_step.h"
#include "clustering_test_support.h"

namespace zelk_test {

using Merges = std::vector<agglo::MergeStep>;

// Engine is NNChain or GenericLinkage; the store holds exactly D.
template <template <class, class> class Engine, LinkageMethod linkage>
Merges rawMerges(const Eigen::MatrixXd& D) {
    Engine<Eigen::MatrixXd, agglo::BlockTiledMatrixPolicy<Eigen::MatrixXd, GivenDistances, linkage>> engine(
        D, false, false, 1);
    engine.cluster();
    return engine.merges;
}

inline void expectMerges(const Merges& actual, const Merges& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t s = 0; s < expected.size(); ++s) {
        EXPECT_EQ(actual[s].left, expected[s].left) << what << ", merge " << s;
        EXPECT_EQ(actual[s].right, expected[s].right) << what << ", merge " << s;
        EXPECT_DOUBLE_EQ(actual[s].distance, expected[s].distance) << what << ", merge " << s;
        EXPECT_EQ(actual[s].size, expected[s].size) << what << ", merge " << s;
    }
}

// Z is scipy's linkage matrix in its own row order: ids and sizes exactly,
// heights squared to 1e-10 relative.
inline void expectSquaredScipyTree(const Merges& merges, const Eigen::MatrixXd& Z, const std::string& what) {
    ASSERT_EQ(merges.size(), static_cast<std::size_t>(Z.rows())) << what;
    for (Eigen::Index s = 0; s < Z.rows(); ++s) {
        EXPECT_EQ(merges[s].left, static_cast<std::int64_t>(std::min(Z(s, 0), Z(s, 1)))) << what << ", merge " << s;
        EXPECT_EQ(merges[s].right, static_cast<std::int64_t>(std::max(Z(s, 0), Z(s, 1)))) << what << ", merge " << s;
        EXPECT_EQ(merges[s].size, static_cast<std::int64_t>(Z(s, 3))) << what << ", merge " << s;
        EXPECT_NEAR(merges[s].distance, Z(s, 2) * Z(s, 2), 1e-10 * Z(s, 2) * Z(s, 2)) << what << ", merge " << s;
    }
}

}  // namespace zelk_test
