// The current distances of a file-backed store while an engine merges.
//
// Rewriting a merged slot's column in the file dirties one page for every two
// rows of the square at every merge; once the file outgrows what the kernel
// lets stay dirty, it writes those pages back and protects them again, and the
// next merge faults on each of them and dirties it anew, so the run writes the
// file over and over. Here the file keeps the distances it was filled with,
// and a merge writes only the merged slot's new row: into memory, or, once the
// memory set aside for such rows is taken, over the slot's own row in the
// file, whose filled values nothing reads again. Every slot carries the number
// of the merge that wrote its row last (0 for none), and the current distance
// of two slots is in the row of the one written later: when that row was
// written, the other slot already held the cluster it holds now. Both unwritten,
// it is in either row as filled.
//
// The rows that the engines read are put together from these, a tile column at
// a time, in a small cache, and every merge sets its new value into each
// cached row, so that a row read again after a few merges costs nothing. The
// file is read and written with explicit calls (a merge's reads never map the
// file's pages into the process), except for single values of rows in the
// file, read through the mapping.
#pragma once

#include "clustering/scratch_mapping.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail {

class FileStoreRows {
public:
    // Rows of the cache; a read never evicts either of the two slots read
    // last, so a merge can hold both of its rows while it writes the new one.
    static constexpr int kCachedRows = 32;

    // Over the filled file of n items in tiles of tile_side x tile_side,
    // n_blocks per side; memory_rows merged rows may be kept in memory (the
    // rest go to the file). The file must outlive this object.
    FileStoreRows(const ScratchMapping& file, std::int64_t n, std::int64_t n_blocks, std::int64_t tile_side,
                  std::int64_t memory_rows);
    FileStoreRows(const FileStoreRows&) = delete;
    FileStoreRows& operator=(const FileStoreRows&) = delete;

    // The tile_side current values of slot's row in tile column block: the
    // distances to every slot still in use, 0 at slot itself, anything at
    // retired slots and padding. Valid until a read of a third slot.
    const double* piece(std::int64_t slot, std::int64_t block);

    // The whole current row of slot (n_blocks x tile_side values, as piece),
    // writable so that a merge can overwrite it with the merged cluster's
    // distances before it calls merged. Valid as piece.
    double* row(std::int64_t slot);

    // Where the current value of slots r and c lives.
    double& at(std::int64_t r, std::int64_t c) const;

    // After slot_a's row (as returned by row) holds the merged cluster's
    // distance to every slot still in use: keeps that row as slot_a's, makes
    // it the value of every cached row at slot_a, and retires slot_b.
    void merged(std::int64_t slot_a, std::int64_t slot_b);

    // Merged rows kept in the file so far, for want of memory.
    std::int64_t rows_in_file() const { return rows_in_file_; }

private:
    // A slot's current row: its merged row in memory itself, where it has
    // one (the values set into it by later merges are current values too,
    // and nothing reads a slot's row at a slot written later), else a copy
    // in a buffer of its own.
    struct CachedRow {
        std::int64_t slot = -1;
        std::uint64_t used = 0;
        double* values = nullptr;
        std::vector<double> buffer;
        std::vector<char> ready;  // per tile column
    };

    CachedRow& cached(std::int64_t slot);
    void assemble(CachedRow& row, std::int64_t block);
    // The value at column c of the row that slot wrote, in memory or in the
    // file.
    double& written(std::int64_t slot, std::int64_t c) const;
    double* memory_row(std::int64_t slot) const;
    double& in_file(std::int64_t r, std::int64_t c) const;
    std::uint64_t file_offset(std::int64_t r, std::int64_t c) const;
    void keep_row(CachedRow& row);

    const ScratchMapping& file_;
    std::int64_t n_;
    std::int64_t n_blocks_;
    std::int64_t tile_side_;
    std::int64_t width_;  // n_blocks x tile_side
    // The merge that wrote each slot's row last; 0 for a slot as filled and
    // for a retired one.
    std::vector<std::uint64_t> written_at_;
    std::uint64_t merges_ = 0;
    // Merged rows in memory: index of each slot's row, -1 for none, and the
    // rows free for the next merge.
    std::unique_ptr<double[]> memory_;
    std::vector<std::int64_t> memory_row_;
    std::vector<std::int64_t> free_rows_;
    std::int64_t rows_in_file_ = 0;
    std::vector<CachedRow> cache_;
    std::vector<int> cache_of_;  // entry of each slot in cache_, -1 for none
    std::uint64_t reads_ = 0;
    std::vector<std::int64_t> later_;  // scratch of assemble
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail
