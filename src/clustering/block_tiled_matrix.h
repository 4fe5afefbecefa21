// The distance store of the engines that need every pairwise distance: the
// full n x n square of doubles, computed once in parallel and kept in tiles of
// 256 x 256 (tiles row-major, each tile row-major) in RAM or in a memory-mapped
// scratch file, with the bookkeeping of which slot holds which cluster as the
// engine merges them. In RAM a merge rewrites the merged slot's row and column
// in place; over the file it writes only the new row, and the current
// distances are read through FileStoreRows.
#pragma once

#include "clustering/clustering_codes.h"
#include "clustering/file_store_rows.h"
#include "clustering/lance_williams.h"
#include "clustering/large_pages.h"
#include "clustering/merge_step.h"
#include "clustering/scratch_mapping.h"
#include "utils/checked_arith.h"
#include "utils/console.h"
#include "utils/disk_space.h"
#include "utils/interrupt.h"
#include "utils/openmp_budget.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

namespace detail {

// Refuses the RAM backend (std::runtime_error naming both sizes in GiB with
// two decimals and the memory-mapped remedy) when the physical memory is known
// (not 0) and below bytes_needed; equality passes.
void checkRamBudget(unsigned long long bytes_needed, unsigned long long physical_bytes);

// How many merged rows of row_bytes a file-backed store of n items keeps in
// memory: as many as can be in use at once (every merged cluster still in use
// holds two items or more, so at most n / 2), but within a quarter of the
// physical memory when it is known (not 0). The rest go to the file.
std::int64_t mergedRowsInMemory(std::int64_t n, unsigned long long row_bytes, unsigned long long physical_bytes);

}  // namespace detail

// Distances is the distance policy over Data for the store's metric; linkage
// only selects the coefficients of merge_clusters. The data must outlive the
// store. tile_side is 256 but for tests that want many tiles from few items.
template <class Data, class Distances, LinkageMethod linkage, std::int64_t tile_side = 256>
class BlockTiledMatrixPolicy {
public:
    static constexpr std::int64_t kTileSide = tile_side;
    static constexpr std::int64_t kTileElements = kTileSide * kTileSide;

    // Computes and stores every pairwise distance of the columns of X, with
    // item i in slot i. Sizes are formed with checked multiplication before
    // anything is allocated; the RAM backend is refused beyond the physical
    // memory; verbose prints the backend line. The fill runs with
    // threads_for(n_threads, n x n x rows) threads and gives the same values
    // for any thread count; the user's interrupt stops it between two rows
    // (two tiles over the file).
    BlockTiledMatrixPolicy(const Data& X, bool use_mmap, bool verbose, int n_threads)
        : use_mmap(use_mmap), distance_policy(X, -1, n_threads), n_threads(n_threads) {
        n = X.cols();
        n_blocks = static_cast<std::int64_t>(std::ceil(static_cast<double>(n) / static_cast<double>(kTileSide)));
        const auto blocks = static_cast<unsigned long long>(n_blocks);
        const unsigned long long count = utils::checked_arith::checked_mul(
            utils::checked_arith::checked_mul(blocks, blocks, "BlockTiledMatrix"), kTileElements, "BlockTiledMatrix");
        const unsigned long long bytes = utils::checked_arith::checked_mul(count, sizeof(double), "BlockTiledMatrix");
        if (use_mmap) {
            mapping = std::make_unique<detail::ScratchMapping>(bytes);
            data = mapping->data();
            const unsigned long long row_bytes = static_cast<unsigned long long>(n_blocks * kTileSide) * sizeof(double);
            rows_ = std::make_unique<detail::FileStoreRows>(
                *mapping, n, n_blocks, kTileSide,
                detail::mergedRowsInMemory(n, row_bytes, utils::physical_memory::physicalMemoryBytes()));
            if (verbose) {
                utils::console::out("  -> [Backend] Mmap allocated " + std::to_string(bytes >> 30) +
                                    " GB on NVMe.\n\n");
            }
        } else {
            detail::checkRamBudget(bytes, utils::physical_memory::physicalMemoryBytes());
            ram_buffer.reserve(count);
            detail::preferLargePages(ram_buffer.data(), bytes);
            ram_buffer.assign(count, 0.0);
            data = ram_buffer.data();
            if (verbose) utils::console::out("  -> [Backend] RAM allocated " + std::to_string(bytes >> 20) + " MB.\n\n");
        }
        id_to_slot.assign(static_cast<std::size_t>(std::max<std::int64_t>(2 * n - 1, 0)), -1);
        slot_to_id.assign(static_cast<std::size_t>(n), -1);
        vacant_.assign(static_cast<std::size_t>(n), 0.0);
        fill(static_cast<double>(X.rows()));
    }

    BlockTiledMatrixPolicy(const BlockTiledMatrixPolicy&) = delete;
    BlockTiledMatrixPolicy& operator=(const BlockTiledMatrixPolicy&) = delete;

    // The current value of slots r and c; the order of r and c does not
    // matter. In RAM both triangles are kept; over the file the value is
    // where FileStoreRows finds it.
    double& at(std::int64_t r, std::int64_t c) const { return use_mmap ? rows_->at(r, c) : data[index(r, c)]; }

    // The value for two cluster ids; the largest finite double when either has
    // no slot.
    double cluster_distance(std::int64_t a, std::int64_t b) const {
        const std::int64_t sa = slot_of(a), sb = slot_of(b);
        if (sa == -1 || sb == -1) return std::numeric_limits<double>::max();
        return at(sa, sb);
    }

    std::int64_t slot_of(std::int64_t id) const { return id_to_slot[id]; }

    // The smallest value of slot's row over the occupied slots in
    // [first, last), all within one tile column; the largest finite double
    // when none is smaller (NaN and +inf never count). Four running minima
    // keep the reduction off one chain of dependent compares, and a minimum
    // is the same under any grouping.
    double occupied_minimum(std::int64_t slot, std::int64_t first, std::int64_t last) const {
        const double* values = stretch(slot, first);
        const double* vacant = vacant_.data() + first;
        const std::int64_t length = last - first;
        double m[4];
        std::fill(m, m + 4, std::numeric_limits<double>::max());
        std::int64_t t = 0;
        for (; t + 4 <= length; t += 4) {
            for (int u = 0; u < 4; ++u) {
                const double v = values[t + u] + vacant[t + u];
                m[u] = v < m[u] ? v : m[u];
            }
        }
        for (; t < length; ++t) {
            const double v = values[t] + vacant[t];
            m[0] = v < m[0] ? v : m[0];
        }
        return std::min(std::min(m[0], m[1]), std::min(m[2], m[3]));
    }

    // The first occupied slot in [first, last), all within one tile column,
    // whose value in slot's row equals value, which must be there (as found
    // by occupied_minimum).
    std::int64_t first_occupied_at(std::int64_t slot, std::int64_t first, double value) const {
        const double* values = stretch(slot, first);
        std::int64_t t = 0;
        while (values[t] + vacant_[first + t] != value) ++t;
        return first + t;
    }

    // The active cluster nearest to cluster id and its distance: the smallest
    // value of id's row, the lowest cluster id among equal ones; NaN, +inf and
    // the largest finite double are never chosen ({-1, largest finite double}
    // when nothing else qualifies). The row is read in memory order, a tile
    // at a time, rather than in the order of the ids.
    std::pair<std::int64_t, double> nearest_active(std::int64_t id) const {
        const std::int64_t row = id_to_slot[id];
        std::int64_t nearest = -1;
        double best = std::numeric_limits<double>::max();
        for (std::int64_t first = 0; first < n; first += kTileSide) {
            const double* values = stretch(row, first);
            const std::int64_t len = std::min(kTileSide, n - first);
            for (std::int64_t t = 0; t < len; ++t) {
                const std::int64_t other = slot_to_id[first + t];
                if (other == -1 || first + t == row) continue;
                const double g = values[t];
                if (g < best || (g == best && other < nearest)) {
                    best = g;
                    nearest = other;
                }
            }
        }
        return {nearest, best};
    }

    // Merges id_a and id_b into new_id, which takes over id_a's slot (id_b's
    // is retired), and replaces its distances to every other active slot by the
    // Lance-Williams update of the store's linkage. Every old value is read
    // before anything is written, so new_id may equal id_b. sizes, indexed by
    // id, must still hold the sizes of id_a, id_b and every active cluster.
    void merge_clusters(const MergeClustersArgs& args, const std::vector<long long>& sizes) {
        merge_clusters(args, sizes, [](std::int64_t, double) {});
    }

    // The same, and then hands every other active slot, in increasing order,
    // with its new value to updated(slot, value) once the store holds it, so
    // that an engine needs no second pass over them.
    template <class Updated>
    void merge_clusters(const MergeClustersArgs& args, const std::vector<long long>& sizes, Updated&& updated) {
        const std::int64_t slot_a = id_to_slot[args.id_a];
        const std::int64_t slot_b = id_to_slot[args.id_b];
        if (!use_mmap) {
            update_merged_row(
                args, sizes, [&](std::int64_t k) { return tile_at(slot_a, k); },
                [&](std::int64_t k) { return tile_at(slot_b, k); },
                [&](std::int64_t k, double v) {
                    tile_at(slot_a, k) = v;
                    tile_at(k, slot_a) = v;
                    updated(k, v);
                });
            return;
        }
        // Row b first: reading row a then keeps both in the cache.
        const double* row_b = rows_->row(slot_b);
        double* row_a = rows_->row(slot_a);
        update_merged_row(
            args, sizes, [&](std::int64_t k) { return row_a[k]; }, [&](std::int64_t k) { return row_b[k]; },
            [&](std::int64_t k, double v) { row_a[k] = v; });
        rows_->merged(slot_a, slot_b);
        for (const std::int64_t k : merge_slots_) updated(k, row_a[k]);
    }

    bool use_mmap;
    // The tiles in the RAM backend; empty in the other.
    std::vector<double> ram_buffer;
    // The mapped scratch file in the memory-mapped backend.
    std::unique_ptr<detail::ScratchMapping> mapping;
    // First element of tile 0 in either backend.
    double* data = nullptr;
    std::int64_t n = 0;
    std::int64_t n_blocks = 0;
    // Slot of every cluster id (2n - 1 entries), -1 for none.
    std::vector<long long> id_to_slot;
    // Cluster id in every slot, -1 for a retired slot.
    std::vector<long long> slot_to_id;
    Distances distance_policy;
    int n_threads;

private:
    // 0 for an occupied slot and +inf for a retired one: added to a stored
    // value it leaves an occupied slot's value as it is and puts a retired
    // one beyond every minimum (a NaN stays a NaN).
    std::vector<double> vacant_;
    std::vector<std::int64_t> merge_slots_;
    std::vector<double> merge_d_ak_;
    std::vector<double> merge_d_bk_;
    // The current rows over the file; null in RAM.
    std::unique_ptr<detail::FileStoreRows> rows_;

    std::int64_t index(std::int64_t r, std::int64_t c) const {
        return ((r / kTileSide) * n_blocks + (c / kTileSide)) * kTileElements + (r % kTileSide) * kTileSide +
               (c % kTileSide);
    }

    double& tile_at(std::int64_t r, std::int64_t c) const { return data[index(r, c)]; }

    // The current values of slot's row from column first to the end of its
    // tile column.
    const double* stretch(std::int64_t slot, std::int64_t first) const {
        if (!use_mmap) return &tile_at(slot, first);
        return rows_->piece(slot, first / kTileSide) + first % kTileSide;
    }

    // The Lance-Williams pass of a merge over the rows of its two slots, read
    // through old_a(k) and old_b(k): every old value is collected before
    // write(k, v) gives any slot k its new one, in increasing order.
    template <class OldA, class OldB, class Write>
    void update_merged_row(const MergeClustersArgs& args, const std::vector<long long>& sizes, OldA&& old_a,
                           OldB&& old_b, Write&& write) {
        const std::int64_t slot_a = id_to_slot[args.id_a];
        const std::int64_t slot_b = id_to_slot[args.id_b];
        const double n_a = static_cast<double>(sizes[args.id_a]);
        const double n_b = static_cast<double>(sizes[args.id_b]);
        const double d_ab = old_a(slot_b);
        // Scratch lists kept across merges, so that a merge allocates nothing.
        std::vector<std::int64_t>& others = merge_slots_;
        std::vector<double>& d_ak = merge_d_ak_;
        std::vector<double>& d_bk = merge_d_bk_;
        others.clear();
        d_ak.clear();
        d_bk.clear();
        others.reserve(static_cast<std::size_t>(n));
        for (std::int64_t k = 0; k < n; ++k) {
            if (k == slot_a || k == slot_b || slot_to_id[k] == -1) continue;
            others.push_back(k);
            d_ak.push_back(old_a(k));
            d_bk.push_back(old_b(k));
        }
        id_to_slot[args.new_id] = slot_a;
        slot_to_id[slot_a] = args.new_id;
        slot_to_id[slot_b] = -1;
        vacant_[slot_b] = std::numeric_limits<double>::infinity();
        for (std::size_t t = 0; t < others.size(); ++t) {
            const std::int64_t k = others[t];
            const double n_k = static_cast<double>(sizes[slot_to_id[k]]);
            write(k, lance_williams_update(lance_williams_coefficients<linkage>(n_a, n_b, n_k), d_ak[t], d_bk[t],
                                           d_ab));
        }
    }

    // Each pair is computed once, from the row of its larger index, and
    // written to both triangles.
    void fill(double rows) {
        const int threads = utils::openmp::threads_for(n_threads, static_cast<double>(n) * static_cast<double>(n) * rows);
        if (use_mmap) {
            fill_file(threads);
        } else {
            fill_memory(threads);
        }
    }

    // One row per chunk, handed out dynamically, into the lower triangle; the
    // upper one is then copied over tile by tile, so that no thread writes
    // across tile rows one element at a time.
    void fill_memory(int threads) {
        utils::interrupt::TeamCheckpoint interrupt;
#pragma omp parallel num_threads(threads)
        {
            std::vector<double> row(static_cast<std::size_t>(n));
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t a = 0; a < n; ++a) {
                if (interrupt.skip()) continue;
                id_to_slot[a] = a;
                slot_to_id[a] = a;
                distance_policy.fill_row(a, 0, a, row.data());
                for (std::int64_t i = 0; i < a; ++i) tile_at(a, i) = row[i];
                tile_at(a, a) = 0.0;
            }
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t tile_row = 0; tile_row < n_blocks; ++tile_row) {
                if (!interrupt.skip()) mirror_tile_row(tile_row);
            }
        }
        interrupt.rethrowIfInterrupted();
    }

    // Copies the lower-triangle values of one tile row into the tiles above
    // the diagonal of that column.
    void mirror_tile_row(std::int64_t tile_row) {
        const std::int64_t first = tile_row * kTileSide;
        const std::int64_t last = std::min(n, first + kTileSide);
        for (std::int64_t tile_col = 0; tile_col <= tile_row; ++tile_col) {
            const std::int64_t first_c = tile_col * kTileSide;
            for (std::int64_t r = first; r < last; ++r) {
                const std::int64_t end_c = std::min(r, first_c + kTileSide);
                for (std::int64_t c = first_c; c < end_c; ++c) tile_at(c, r) = tile_at(r, c);
            }
        }
    }

    // The tiles of the lower triangle, one per chunk, each made in memory and
    // written to the file with its mirror image above the diagonal, one call
    // per tile: through the mapping, every page of the file would become
    // resident in the process at once.
    void fill_file(int threads) {
        for (std::int64_t a = 0; a < n; ++a) {
            id_to_slot[a] = a;
            slot_to_id[a] = a;
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> lower;
        for (std::int64_t tile_row = 0; tile_row < n_blocks; ++tile_row) {
            for (std::int64_t tile_col = 0; tile_col <= tile_row; ++tile_col) lower.emplace_back(tile_row, tile_col);
        }
        std::exception_ptr failure;
        std::atomic<bool> failed{false};
        utils::interrupt::TeamCheckpoint interrupt;
#pragma omp parallel num_threads(threads)
        {
            std::vector<double> row(static_cast<std::size_t>(n));
            std::vector<double> tile(static_cast<std::size_t>(kTileElements));
            std::vector<double> mirrored(static_cast<std::size_t>(kTileElements));
#pragma omp for schedule(dynamic, 1)
            for (std::size_t t = 0; t < lower.size(); ++t) {
                if (interrupt.skip() || failed.load()) continue;
                try {
                    fill_file_tile(lower[t].first, lower[t].second, row, tile, mirrored);
                } catch (...) {
#pragma omp critical(zelk_tiled_store_fill_error)
                    if (!failure) failure = std::current_exception();
                    failed = true;
                }
            }
        }
        interrupt.rethrowIfInterrupted();
        if (failure) std::rethrow_exception(failure);
    }

    void fill_file_tile(std::int64_t tile_row, std::int64_t tile_col, std::vector<double>& row,
                        std::vector<double>& tile, std::vector<double>& mirrored) const {
        const std::int64_t first_r = tile_row * kTileSide;
        const std::int64_t first_c = tile_col * kTileSide;
        std::fill(tile.begin(), tile.end(), 0.0);
        for (std::int64_t r = first_r; r < std::min(n, first_r + kTileSide); ++r) {
            const std::int64_t end = tile_row == tile_col ? r : std::min(n, first_c + kTileSide);
            if (end <= first_c) continue;
            distance_policy.fill_row(r, first_c, end, row.data());
            std::copy(row.begin() + first_c, row.begin() + end, tile.begin() + (r - first_r) * kTileSide);
        }
        double* above = tile_row == tile_col ? tile.data() : mirrored.data();
        for (std::int64_t r = 0; r < kTileSide; ++r) {
            for (std::int64_t c = tile_row == tile_col ? r + 1 : 0; c < kTileSide; ++c) {
                above[r * kTileSide + c] = tile[c * kTileSide + r];
            }
        }
        write_tile(tile_row, tile_col, tile.data());
        if (tile_row != tile_col) write_tile(tile_col, tile_row, mirrored.data());
    }

    void write_tile(std::int64_t tile_row, std::int64_t tile_col, const double* values) const {
        const auto tile = static_cast<std::uint64_t>(tile_row * n_blocks + tile_col);
        mapping->write(values, kTileElements * sizeof(double), tile * kTileElements * sizeof(double));
    }
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative
