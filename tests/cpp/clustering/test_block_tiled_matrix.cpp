// The tiled distance store: tile addressing, the filled square, the RAM budget,
// the memory-mapped scratch file and what it leaves behind, and the
// Lance-Williams update of a merge.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "clustering/block_tiled_matrix.h"
#include "clustering/distance_policy.h"
#include "clustering/lance_williams.h"
#include "clustering_test_support.h"
#include "selector/console_capture.h"
#include "solver_base/thrown_message.h"
#include "support/file_size_limit.h"
#include "support/scratch_dir.h"

namespace {

using namespace zelk_test;
using agglo::BlockTiledMatrixPolicy;
using agglo::DistancePolicy;

// A store filled through GivenDistances, so it starts with exactly the matrix a test writes down.
// The linkage only selects the update used by a merge. GivenStore<> takes Average, where two
// clusters of equal size give the plain mean of their rows.
template <LinkageMethod linkage = LinkageMethod::Average>
using GivenStore = BlockTiledMatrixPolicy<Eigen::MatrixXd, GivenDistances, linkage>;
using ManhattanStore =
    BlockTiledMatrixPolicy<DenseData, DistancePolicy<DenseData, DistanceMetric::Manhattan>, LinkageMethod::Average>;

bool isEmptyDirectory(const std::filesystem::path& dir) { return std::filesystem::is_empty(dir); }

// A tile is 256 x 256 doubles, 65536 values or 524288 bytes, and it is allocated whole: n = 1
// costs as much as n = 256. With 257 items there are two tiles a side, so four tiles and 2097152
// bytes. Cell (256, 0) opens tile 1 * 2 + 0 = 2 and cell (0, 256) opens tile 1, while inside the
// first tile (1, 2) lies one row of 256 plus 2 further on.
TEST(ClusteringTiledStore, TilesAreAddressedRowMajorInRowMajorTiles) {
    for (const Eigen::Index n : {1, 2, 255, 256}) {
        const Eigen::MatrixXd X = gaussian(2, n, 1);
        const ManhattanStore store(X, false, false, 1);
        EXPECT_EQ(store.ram_buffer.size() * sizeof(double), 524288u) << n;
        EXPECT_EQ(store.n_blocks, 1) << n;
    }
    const Eigen::MatrixXd X = gaussian(2, 257, 2);
    const ManhattanStore store(X, false, false, 1);
    EXPECT_EQ(store.ram_buffer.size() * sizeof(double), 2097152u);
    EXPECT_EQ(&store.at(256, 256) - store.data, 3 * 65536);
    EXPECT_EQ(&store.at(256, 0) - store.data, 2 * 65536);
    EXPECT_EQ(&store.at(0, 256) - store.data, 1 * 65536);
    EXPECT_EQ(&store.at(1, 2) - store.data, 256 + 2);
}

TEST(ClusteringTiledStore, HoldsEveryDistanceSymmetricallyWithZeroDiagonalAndPadding) {
    const Eigen::MatrixXd X = gaussian(40, 300, 3);  // over a million operations: eight threads fill
    const DistancePolicy<DenseData, DistanceMetric::Manhattan> distances(X, -1, 1);
    const ManhattanStore one(X, false, false, 1);
    const ManhattanStore eight(X, false, false, 8);
    // Compared bit for bit over the whole buffer, padding included, so the way rows are shared
    // among threads must not change a single value.
    EXPECT_EQ(one.ram_buffer, eight.ram_buffer);
    for (Eigen::Index r = 0; r < 300; ++r) {
        EXPECT_EQ(one.slot_of(r), r);
        EXPECT_EQ(one.slot_to_id[r], r);
        for (Eigen::Index c = 0; c < 300; ++c) {
            // Both (r, c) and (c, r) are held against the same call with the larger index first,
            // which proves symmetry without relying on the policy being symmetric to the last bit.
            // ASSERT stops at the first bad cell instead of reporting up to 90000.
            ASSERT_EQ(one.at(r, c), distances.get_distance(std::max(r, c), std::min(r, c))) << r << ", " << c;
        }
    }
    // Rows 300 .. 511 of every tile are padding.
    for (Eigen::Index r = 300; r < 512; ++r) {
        for (Eigen::Index c = 0; c < 512; ++c) ASSERT_EQ(one.at(r, c), 0.0) << r << ", " << c;
    }
    // 300 items and the 299 clusters their merges can make need 2 * 300 - 1 = 599 ids.
    EXPECT_EQ(one.id_to_slot.size(), 599u);
    // Id 300 belongs to the first merge, which has not happened: it has no slot, and a distance to
    // it reads as the largest double, so it cannot win a search for a minimum.
    EXPECT_EQ(one.slot_of(300), -1);
    EXPECT_EQ(one.cluster_distance(5, 300), std::numeric_limits<double>::max());
    EXPECT_EQ(one.cluster_distance(5, 7), one.at(5, 7));
}

TEST(ClusteringTiledStore, RamBudget) {
    using agglo::detail::checkRamBudget;
    // A machine size of 0 switches the check off, even for 2^50 bytes. The next line fixes the
    // boundary: a matrix that needs exactly all the RAM still passes.
    EXPECT_NO_THROW(checkRamBudget(1ULL << 50, 0));
    EXPECT_NO_THROW(checkRamBudget(1000, 1000));
    // 20141047808 bytes are 196 x 196 tiles of 524288 bytes. One byte less of RAM is refused
    // although both figures round to 18.76 GiB, so the comparison is made on bytes and not on the
    // printed numbers.
    EXPECT_EQ(thrownMessage<std::runtime_error>([] { checkRamBudget(20141047808ULL, 20141047807ULL); }),
              "BlockTiledMatrix: the distance matrix needs 18.76 GiB of RAM, but the machine has 18.76 GiB. Use the "
              "memory-mapped backend (use_mmap = true) for this size.");
    EXPECT_EQ(thrownMessage<std::runtime_error>([] { checkRamBudget(20141047808ULL, 16ULL << 30); }),
              "BlockTiledMatrix: the distance matrix needs 18.76 GiB of RAM, but the machine has 16.00 GiB. Use the "
              "memory-mapped backend (use_mmap = true) for this size.");
}

TEST(ClusteringTiledStore, MappedBackendHoldsTheSameValuesAndLeavesNothingBehind) {
    const ScratchDir scratch("hac_store");
    // Declared after scratch and so destroyed before it: the global setting is restored while the
    // directory object still exists.
    const GlobalTempDir redirect(scratch.path());
    const Eigen::MatrixXd X = gaussian(5, 700, 4);
    const ManhattanStore ram(X, false, false, 1);
    {
        // The capture starts after the silent RAM store is built, so the one line expected below
        // comes from the mapped store alone. Its 4.5 MiB print as 0 GB.
        const console_capture::Capture capture;
        const ManhattanStore mapped(X, true, true, 8);
        EXPECT_EQ(capture.out(), std::vector<std::string>{"  -> [Backend] Mmap allocated 0 GB on NVMe.\n\n"});
        EXPECT_TRUE(mapped.ram_buffer.empty());
        // 700 items take three tiles a side, hence 9 tiles. The comparison runs over them whole,
        // padding included, and also sets one filling thread against eight.
        const std::size_t count = 9 * 65536;
        EXPECT_TRUE(std::equal(ram.data, ram.data + count, mapped.data));
        EXPECT_TRUE(isEmptyDirectory(scratch.path())) << "the mapping needs no name once it exists";
    }
    // Checked again once the mapped store is destroyed, since its destructor must not leave a file
    // either.
    EXPECT_TRUE(isEmptyDirectory(scratch.path()));
    const console_capture::Capture capture;
    const ManhattanStore small(gaussian(3, 256, 5), false, true, 1);
    EXPECT_EQ(capture.out(), std::vector<std::string>{"  -> [Backend] RAM allocated 0 MB.\n\n"});
}

TEST(ClusteringTiledStore, MappedBackendFailuresLeaveNothingBehind) {
    const ScratchDir scratch("hac_failures");
    const Eigen::MatrixXd X = gaussian(3, 600, 6);  // 9 tiles: 4.5 MiB
    {
        const GlobalTempDir redirect(scratch.path());
        // 1 MiB is less than the 4.5 MiB the store asks for, so the file can be created but not
        // grown to size. The inner scope ends the limit and the redirection before the test writes
        // a file of its own.
        const FileSizeLimit limit(1 << 20);
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { ManhattanStore(X, true, false, 1); }),
                  "Failed to allocate disk space.");
    }
    EXPECT_TRUE(isEmptyDirectory(scratch.path()));
    const std::string regularFile = scratch.file("not_a_directory");
    std::ofstream(regularFile) << "x";
    for (const std::filesystem::path& base : {scratch.path() / "missing", std::filesystem::path(regularFile)}) {
        const GlobalTempDir redirect(base);
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { ManhattanStore(X, true, false, 1); }),
                  "Failed to create mmap file.")
            << base;
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "missing"));
    // The one entry left is the regular file made above, so neither failed attempt added anything
    // beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
}

TEST(ClusteringTiledStore, LanceWilliamsCoefficients) {
    using agglo::lance_williams_coefficients;
    using agglo::lance_williams_update;
    // The coefficients come from the sizes of a, b and k in that order. The update then combines
    // d_ak, d_bk and d_ab.
    struct Case {
        const char* name;
        agglo::LanceWilliamsCoefficients c;
        double d_ak, d_bk, d_ab, expected;
    };
    // Worked by hand: Average gives (1 * 4 + 3 * 8) / 4 = 7 and ignores d_ab = 100. Median gives
    // 4/2 + 8/2 - 4/4 = 5, and in the second case 1/2 + 1/2 - 8/4 = -1, which is raised to 0. Ward
    // gives (2 * 2 + 2 * 4 - 1 * 2) / 3 = 10/3.
    const std::vector<Case> cases = {
        {"Average, sizes 1 and 3", lance_williams_coefficients<LinkageMethod::Average>(1, 3, 7), 4, 8, 100, 7},
        {"Complete takes the larger", lance_williams_coefficients<LinkageMethod::Complete>(2, 9, 1), 2, 5, 3, 5},
        {"WPGMA ignores sizes", lance_williams_coefficients<LinkageMethod::WPGMA>(1, 40, 3), 4, 8, 9, 6},
        {"Median", lance_williams_coefficients<LinkageMethod::Median>(1, 1, 1), 4, 8, 4, 5},
        {"Median below zero is stored as 0", lance_williams_coefficients<LinkageMethod::Median>(1, 1, 1), 1, 1, 8, 0},
        {"Centroid", lance_williams_coefficients<LinkageMethod::Centroid>(1, 1, 5), 4, 8, 4, 5},
        {"Ward", lance_williams_coefficients<LinkageMethod::Ward>(1, 1, 1), 2, 4, 2, 10.0 / 3.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(lance_williams_update(c.c, c.d_ak, c.d_bk, c.d_ab), c.expected) << c.name;
    }
}

TEST(ClusteringTiledStore, MergeUpdatesTheMergedRowAndColumnAndRetiresASlot) {
    // Positions 0, 1, 3, 7 on a line; sizes by id, the new cluster 4 of size 2.
    Eigen::MatrixXd D(4, 4);
    D << 0, 1, 3, 7, 1, 0, 2, 6, 3, 2, 0, 4, 7, 6, 4, 0;
    GivenStore<LinkageMethod::Complete> store(D, false, false, 1);
    // Indexed by cluster id, not by slot: four items and up to three merged clusters make 2 * 4 -
    // 1 = 7 entries.
    std::vector<long long> sizes = {1, 1, 1, 1, 2, 1, 1};
    // The new id 4 takes over the slot of the first operand, 1, and the slot of the second, 0, is
    // retired. Complete linkage keeps the larger distance: max(2, 3) = 3 to item 2 and max(6, 7) =
    // 7 to item 3.
    store.merge_clusters({1, 0, 4}, sizes);
    EXPECT_EQ(store.slot_of(4), 1);
    EXPECT_EQ(store.slot_to_id[1], 4);
    EXPECT_EQ(store.slot_to_id[0], -1);
    EXPECT_EQ(store.cluster_distance(4, 2), 3.0);
    EXPECT_EQ(store.at(2, 1), 3.0);
    EXPECT_EQ(store.cluster_distance(4, 3), 7.0);
    EXPECT_EQ(store.at(0, 2), 3.0) << "the retired row keeps its stale values";
    // The second id continues the merged cluster: both old slots are read first.
    store.merge_clusters({4, 2, 2}, sizes);
    EXPECT_EQ(store.slot_of(2), 1);
    EXPECT_EQ(store.slot_to_id[2], -1);
    EXPECT_EQ(store.cluster_distance(2, 3), 7.0);
    // The last merge only moves the maps.
    store.merge_clusters({3, 2, 5}, sizes);
    EXPECT_EQ(store.slot_of(5), 3);
    EXPECT_EQ(store.slot_to_id[3], 5);
    EXPECT_EQ(store.slot_to_id[1], -1);
}

TEST(ClusteringTiledStore, RowMinimaSkipRetiredSlotsAndValuesThatNeverCount) {
    const double inf = std::numeric_limits<double>::infinity();
    const double largest = std::numeric_limits<double>::max();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Eigen::MatrixXd D(6, 6);
    // NaN, infinity and the largest double stand among ordinary values, and rows 0 and 2 hold ties
    // (3, 3 and 7, 7) to show which slot is reported first.
    D << 0, 5, nan, 3, 3, inf,
         5, 0, 1, 4, 6, 2,
         nan, 1, 0, 7, 7, largest,
         3, 4, 7, 0, 9, 1,
         3, 6, 7, 9, 0, 3,
         inf, 2, largest, 1, 3, 0;
    GivenStore<> store(D, false, false, 1);
    struct Case {
        std::int64_t slot, first, last;
        double minimum;
        std::int64_t at;  // first slot holding the minimum, -1 for none
    };
    const auto check = [&](const std::vector<Case>& cases, const std::string& when) {
        // The range is half open. When nothing in it counts, the minimum is the largest double and
        // there is no slot to look up, so the second check is skipped.
        for (const Case& c : cases) {
            const std::string what = when + ", row " + std::to_string(c.slot) + " from " + std::to_string(c.first);
            EXPECT_EQ(store.occupied_minimum(c.slot, c.first, c.last), c.minimum) << what;
            if (c.at != -1) EXPECT_EQ(store.first_occupied_at(c.slot, c.first, c.minimum), c.at) << what;
        }
    };
    // Row 0 from slot 1 passes over the NaN and finds 3 at slots 3 and 4, of which 3 is reported.
    // Row 1 from 2 to 2 is an empty range and yields the largest double, just like a range holding
    // only infinity.
    check({{0, 1, 6, 3, 3}, {0, 5, 6, largest, -1}, {2, 3, 6, 7, 3}, {2, 5, 6, largest, -1}, {1, 2, 6, 1, 2},
           {1, 2, 2, largest, -1}},
          "before the merge");
    // Average of the two rows; every other slot is handed over in order with
    // the value both of its places hold.
    std::vector<std::pair<std::int64_t, double>> handed;
    // Slot 4 survives and slot 3 retires, so neither is handed over. The means of the two rows are
    // (3 + 3) / 2 = 3, (6 + 4) / 2 = 5, (7 + 7) / 2 = 7 and (3 + 1) / 2 = 2 for slots 0, 1, 2 and
    // 5.
    store.merge_clusters({4, 3, 4}, std::vector<long long>(6, 1),
                         [&](std::int64_t k, double v) { handed.emplace_back(k, v); });
    const std::vector<std::pair<std::int64_t, double>> expected = {{0, 3}, {1, 5}, {2, 7}, {5, 2}};
    EXPECT_EQ(handed, expected);
    for (const auto& [k, v] : handed) {
        EXPECT_EQ(store.at(4, k), v) << k;
        EXPECT_EQ(store.at(k, 4), v) << k;
    }
    // Slot 3 keeps its stale 3 and 7 but no longer counts.
    check({{0, 1, 6, 3, 4}, {2, 3, 6, 7, 4}, {5, 3, 5, 2, 4}}, "after the merge");
}

}  // namespace
