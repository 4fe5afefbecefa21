// The file-backed distance store: its current rows through random merges
// against a dense matrix updated in place, whether merged rows stay in memory
// or go to the file, and whole clusterings over tiles of 4 x 4 (every merge
// touches many tiles and the row cache overflows) against the in-memory store.
#include <gtest/gtest.h>

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "clustering/block_tiled_matrix.h"
#include "clustering/distance_policy.h"
#include "clustering/file_store_rows.h"
#include "clustering/linkage_engine.h"
#include "clustering/scratch_mapping.h"
#include "clustering_test_support.h"
#include "support/scratch_dir.h"

namespace {

using namespace zelk_test;
using agglo::detail::FileStoreRows;
using agglo::detail::ScratchMapping;

// The symmetric matrix D written to a scratch file in tiles of side x side.
void writeTiled(const ScratchMapping& file, const Eigen::MatrixXd& D, std::int64_t side) {
    // Tiles follow one another row by row, and so do the entries within each tile. With n = 75 and
    // side = 4 there are (75 + 3) / 4 = 19 tiles per side. Entry (5, 10) lies in tile (1, 2) at
    // place (1, 2), so its index is (19 + 2) * 16 + 1 * 4 + 2 = 342.
    const std::int64_t n = D.rows();
    const std::int64_t blocks = (n + side - 1) / side;
    // Partial tiles at the right and bottom edges are stored at full size, their unused entries
    // staying 0. Both triangles are written.
    std::vector<double> image(static_cast<std::size_t>(blocks * blocks * side * side), 0.0);
    for (std::int64_t r = 0; r < n; ++r) {
        for (std::int64_t c = 0; c < n; ++c) {
            image[((r / side) * blocks + c / side) * side * side + (r % side) * side + c % side] = D(r, c);
        }
    }
    file.write(image.data(), image.size() * sizeof(double), 0);
}

// Applies the same random merges to the store and to a dense matrix D, and compares them before
// and after each merge. Only columns of active items are compared, since entries for absorbed
// items are no longer maintained.
TEST(ClusteringFileBackedStore, RowsFollowADenseMatrixUpdatedInPlace) {
    constexpr std::int64_t n = 75, side = 4, blocks = 19;
    const ScratchDir scratch("file_store_rows");
    // Declared after scratch and therefore destroyed before it, so the redirection ends while the
    // directory object still exists.
    const GlobalTempDir redirect(scratch.path());
    struct Case {
        const char* name;
        std::int64_t memory_rows;
        bool all_in_file, none_in_file;
    };
    // Each merged row stands for at least two of the 75 items, so at most 37 can be in use at once
    // and room for 38 always suffices. With three rows some, but not all, have to go to the file.
    for (const Case& c : {Case{"no memory", 0, true, false}, Case{"three rows", 3, false, false},
                          Case{"room for every row", (n + 1) / 2, false, true}}) {
        // Seeding inside the loop gives each case the same start matrix and the same sequence of
        // reads and merges.
        std::mt19937_64 rng(7);
        std::uniform_int_distribution<int> small(0, 9);  // many ties, so a wrong row shows
        Eigen::MatrixXd D(n, n);
        for (std::int64_t r = 0; r < n; ++r) {
            D(r, r) = 0.0;
            for (std::int64_t k = 0; k < r; ++k) D(r, k) = D(k, r) = small(rng);
        }
        const ScratchMapping file(blocks * blocks * side * side * sizeof(double));
        writeTiled(file, D, side);
        FileStoreRows rows(file, n, blocks, side, c.memory_rows);
        std::vector<std::int64_t> active(n);
        for (std::int64_t s = 0; s < n; ++s) active[s] = s;

        const auto expectCurrent = [&](std::int64_t s, const std::string& when) {
            // The pointer is read again after each at() call below, so the check also relies on
            // at() leaving this row in place.
            const double* row = rows.row(s);
            for (const std::int64_t k : active) {
                ASSERT_EQ(row[k], D(s, k)) << c.name << ", " << when << ", row " << s << " at " << k;
                ASSERT_EQ(rows.at(s, k), D(s, k)) << c.name << ", " << when << ", at(" << s << ", " << k << ")";
            }
        };
        for (int merge = 1; active.size() > 1; ++merge) {
            const std::string when = "after " + std::to_string(merge - 1) + " merges";
            // Pieces of a few rows, so that the cache holds partial rows
            // when the merge comes, and more rows than it can keep.
            for (int read = 0; read < 40; ++read) {
                const std::int64_t s = active[rng() % active.size()];
                const std::int64_t block = static_cast<std::int64_t>(rng() % blocks);
                // A piece holds the entries of row s within one tile column, indexed from the
                // start of that tile, hence k % side.
                const double* piece = rows.piece(s, block);
                for (const std::int64_t k : active) {
                    if (k / side == block) ASSERT_EQ(piece[k % side], D(s, k)) << c.name << ", " << when;
                }
            }
            expectCurrent(active[rng() % active.size()], when);

            const std::size_t ia = rng() % active.size();
            // Draws a position different from ia without retrying: one value fewer is drawn, and
            // those from ia upward move up by one. With five active items and ia = 2, draws 0, 1,
            // 2, 3 become 0, 1, 3, 4.
            std::size_t ib = rng() % (active.size() - 1);
            if (ib >= ia) ++ib;
            const std::int64_t a = active[ia], b = active[ib];
            // Called for its effect on the store; the result is dropped. Row a is fetched last
            // because its pointer is the one written through below.
            rows.row(b);
            double* row_a = rows.row(a);
            for (const std::int64_t k : active) {
                if (k == a || k == b) continue;
                // Writes the new distance to the store's row a and to both triangles of D. The
                // term 0.5 * merge shifts the values with each merge, so stale entries tend to
                // show, and multiples of 0.5 are exact in double, which allows comparison by
                // equality.
                row_a[k] = D(a, k) = D(k, a) = small(rng) + 0.5 * merge;
            }
            // Must follow the filling of row a. From here on a stands for the union and b is gone,
            // and other rows have to show the new distances in column a, which the loop below
            // checks for every remaining item.
            rows.merged(a, b);
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(ib));
            for (const std::int64_t s : active) expectCurrent(s, "after merge " + std::to_string(merge));
        }
        // The file count is compared with n - 1, the number of merges. For the case of three rows
        // both flags are false, so the count must be neither 0 nor 74.
        EXPECT_EQ(rows.rows_in_file() == n - 1, c.all_in_file) << c.name;
        EXPECT_EQ(rows.rows_in_file() == 0, c.none_in_file) << c.name;
    }
}

TEST(ClusteringFileBackedStore, MergedRowsInMemoryAreThoseInUseAtMostWithinAQuarterOfTheMemory) {
    using agglo::detail::mergedRowsInMemory;
    struct Case {
        std::int64_t n;
        unsigned long long row_bytes, physical, expected;
    };
    // The count is the smaller of (n + 1) / 2 and what fits into a quarter of physical memory; a
    // physical size of 0 sets no limit. For 1 GiB the quarter is 268435456 bytes, and divided by
    // 161792 this gives 1659 whole rows. In the last case a quarter of 16 bytes cannot hold one
    // row of 8.
    for (const Case& c : {Case{20000, 161792, 0, 10000}, Case{20001, 161792, 0, 10001},
                          Case{20000, 161792, 24ULL << 30, 10000}, Case{20000, 161792, 1ULL << 30, 1659},
                          Case{3, 8, 16, 0}}) {
        EXPECT_EQ(mergedRowsInMemory(c.n, c.row_bytes, c.physical), static_cast<std::int64_t>(c.expected))
            << c.n << ", " << c.physical;
    }
}

// Selects the engine at compile time: GenericLinkage for linkages that run on the queue, NNChain
// for the others. Both have to offer the same constructor, cluster() and merges for the helper
// below.
template <class Data, class Store, LinkageMethod linkage>
using EngineOver = std::conditional_t<agglo::runs_on_queue<linkage>, agglo::GenericLinkage<Data, Store>,
                                      agglo::NNChain<Data, Store>>;

// Runs the same data through two engines that share one store type with tiles of side 4, then
// requires identical merges in identical order. Distances are compared without tolerance, so both
// stores must do the same arithmetic.
template <LinkageMethod linkage>
void expectFileBackedMergesEqual(const Eigen::MatrixXd& X, const std::string& data) {
    using Store = agglo::BlockTiledMatrixPolicy<DenseData, agglo::DistancePolicy<DenseData, DistanceMetric::SquaredEuclidean>,
                                                linkage, 4>;
    EngineOver<DenseData, Store, linkage> in_memory(X, false, false, 1);
    EngineOver<DenseData, Store, linkage> over_file(X, true, false, 2);
    in_memory.cluster();
    over_file.cluster();
    const std::string what = data + ", linkage " + std::to_string(static_cast<int>(linkage));
    ASSERT_EQ(over_file.merges.size(), in_memory.merges.size()) << what;
    for (std::size_t s = 0; s < in_memory.merges.size(); ++s) {
        EXPECT_EQ(over_file.merges[s].left, in_memory.merges[s].left) << what << ", merge " << s;
        EXPECT_EQ(over_file.merges[s].right, in_memory.merges[s].right) << what << ", merge " << s;
        EXPECT_EQ(over_file.merges[s].distance, in_memory.merges[s].distance) << what << ", merge " << s;
        EXPECT_EQ(over_file.merges[s].size, in_memory.merges[s].size) << what << ", merge " << s;
    }
}

TEST(ClusteringFileBackedStore, EveryLinkageOverTinyTilesMergesAsInMemory) {
    const ScratchDir scratch("file_backed_linkages");
    const GlobalTempDir redirect(scratch.path());
    // 70 items: 18 tile columns, the last one partial, and more rows than the
    // row cache holds. Points on a small grid tie everywhere.
    const Eigen::MatrixXd gaussianPoints = gaussian(3, 70, 11);
    std::mt19937_64 rng(12);
    std::uniform_int_distribution<int> cell(0, 4);
    Eigen::MatrixXd gridPoints(2, 70);
    // The grid has 5 x 5 = 25 cells for 70 points, so many points coincide and have distance 0.
    for (Eigen::Index k = 0; k < gridPoints.size(); ++k) gridPoints.data()[k] = cell(rng);
    // The first pair spells out its type with a reference, so that the matrices are not copied
    // into the list.
    for (const auto& [X, data] : {std::pair<const Eigen::MatrixXd&, std::string>{gaussianPoints, "Gaussian points"},
                                  {gridPoints, "grid points"}}) {
        expectFileBackedMergesEqual<LinkageMethod::Ward>(X, data);
        expectFileBackedMergesEqual<LinkageMethod::Average>(X, data);
        expectFileBackedMergesEqual<LinkageMethod::Complete>(X, data);
        expectFileBackedMergesEqual<LinkageMethod::WPGMA>(X, data);
        expectFileBackedMergesEqual<LinkageMethod::Median>(X, data);
        expectFileBackedMergesEqual<LinkageMethod::Centroid>(X, data);
    }
    // The engines are local to the helper and already destroyed here, so a file still in the
    // directory would be one they left behind.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

}  // namespace
